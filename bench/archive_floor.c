/* The floor of trobek-scan -z: the same work with the same zlib, and
   nothing else. It prints only totals, so that nothing is left out unseen.

       archive_floor zip WORKERS PATH
       archive_floor targz PATH

   zip: PATH is one zip, or a folder whose regular files are all zips. Per
   zip: openat, fstat, one pread of its first 362 bytes (the file itself is
   judged too), its end record read once from its last 22 bytes (its last
   65,557 when it has a comment), its central directory read whole in one
   pread; then per member one pread of its local header and of just enough
   of its data to inflate 362 bytes, the first read 512 bytes and each after
   it twice the last, as much as a member under 362 bytes holds. One zlib
   stream per worker, reset per member. With a folder the workers take its
   zips one at a time from a shared count; with more than one worker each
   calls unshare(CLONE_FILES), as trobek-scan's workers do, so that opens and
   closes do not contend for one descriptor table's lock.

   targz: the file read in 64 KiB pieces and inflated once, its tar headers
   read as they come and each member's data stepped over, its first 362
   bytes looked at.

   zip64 is not read (the benchmark's zips need none): such a zip counts as
   a failure. Linux only. */

#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

enum {
    head_length = 362,
    first_input = 512,
    end_length = 22,
    end_search = 22 + 65535,
    local_length = 30,
    central_length = 46,
    tar_block = 512,
    targz_piece = 64 * 1024,
};

struct totals {
    uint64_t archives;
    uint64_t members;
    uint64_t bytes;   /* inflated, or read for a stored member */
    uint64_t backups; /* only so that the bytes made are looked at */
    uint64_t failures;
};

static int open_flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW;

static unsigned le16(const unsigned char* at)
{
    return at[0] | (unsigned)at[1] << 8;
}

static uint32_t le32(const unsigned char* at)
{
    return le16(at) | (uint32_t)le16(at + 2) << 16;
}

static void* allocate(size_t size)
{
    void* block = malloc(size ? size : 1);
    if (block == NULL) {
        fputs("archive_floor: out of memory\n", stderr);
        exit(2);
    }
    return block;
}

static void look_at(const unsigned char* head, size_t length, struct totals* totals)
{
    totals->bytes += length;
    totals->backups += length >= 8 && memcmp(head, "**TI92**", 8) == 0;
}

/* A worker's zlib stream and its input, kept from one member to the next. */
struct inflater {
    z_stream zlib;
    unsigned char* input;
    size_t capacity;
};

static void inflater_start(struct inflater* inflater)
{
    memset(inflater, 0, sizeof *inflater);
    if (inflateInit2(&inflater->zlib, -MAX_WBITS) != Z_OK) {
        fputs("archive_floor: inflateInit2 failed\n", stderr);
        exit(2);
    }
}

static void inflater_end(struct inflater* inflater)
{
    inflateEnd(&inflater->zlib);
    free(inflater->input);
}

/* 362 bytes of a member, or all of a shorter one, whose data is
   `compressed` bytes at `offset`. */
static bool take_member(int file, struct inflater* inflater, uint64_t offset, uint64_t compressed,
                        unsigned method, uint64_t size, struct totals* totals)
{
    unsigned char head[head_length];
    const size_t wanted = size < head_length ? (size_t)size : head_length;
    if (method == 0) {
        if (compressed < wanted || pread(file, head, wanted, (off_t)offset) != (ssize_t)wanted) {
            return false;
        }
        look_at(head, wanted, totals);
        return true;
    }
    if (method != 8 || inflateReset(&inflater->zlib) != Z_OK) {
        return false;
    }
    z_stream* zlib = &inflater->zlib;
    zlib->next_out = head;
    zlib->avail_out = (uInt)wanted;
    size_t chunk = first_input;
    while (zlib->avail_out > 0) {
        if (compressed == 0) {
            return false;
        }
        const size_t count = compressed < chunk ? (size_t)compressed : chunk;
        if (count > inflater->capacity) {
            free(inflater->input);
            inflater->input = allocate(count);
            inflater->capacity = count;
        }
        if (pread(file, inflater->input, count, (off_t)offset) != (ssize_t)count) {
            return false;
        }
        offset += count;
        compressed -= count;
        chunk *= 2;
        zlib->next_in = inflater->input;
        zlib->avail_in = (uInt)count;
        const int result = inflate(zlib, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            break;
        }
        if (result != Z_OK && result != Z_BUF_ERROR) {
            return false;
        }
    }
    look_at(head, wanted - zlib->avail_out, totals);
    return zlib->avail_out == 0;
}

/* The end record of a zip of `size` bytes, into `end`. */
static bool find_end(int file, uint64_t size, unsigned char end[end_length])
{
    if (size < end_length) {
        return false;
    }
    if (pread(file, end, end_length, (off_t)(size - end_length)) != end_length) {
        return false;
    }
    if (le32(end) == 0x06054B50) {
        return true;
    }
    const size_t length = size < end_search ? (size_t)size : end_search;
    unsigned char* tail = allocate(length);
    bool found = false;
    if (pread(file, tail, length, (off_t)(size - length)) == (ssize_t)length) {
        for (size_t at = length - end_length + 1; at-- > 0;) {
            if (le32(tail + at) == 0x06054B50) {
                memcpy(end, tail + at, end_length);
                found = true;
                break;
            }
        }
    }
    free(tail);
    return found;
}

static bool take_zip(int file, struct inflater* inflater, struct totals* totals)
{
    struct stat info;
    unsigned char head[head_length];
    if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    const uint64_t size = (uint64_t)info.st_size;
    const size_t wanted = size < head_length ? (size_t)size : head_length;
    if (pread(file, head, wanted, 0) != (ssize_t)wanted) {
        return false;
    }
    look_at(head, wanted, totals);
    unsigned char end[end_length];
    if (!find_end(file, size, end)) {
        return false;
    }
    const unsigned entries = le16(end + 10);
    const uint32_t directory_size = le32(end + 12);
    const uint32_t directory_offset = le32(end + 16);
    if (entries == 0xFFFF || directory_offset == 0xFFFFFFFF ||
        (uint64_t)directory_offset + directory_size > size) {
        return false;
    }
    unsigned char* directory = allocate(directory_size);
    bool fine = pread(file, directory, directory_size, directory_offset) == (ssize_t)directory_size;
    ++totals->archives;
    size_t at = 0;
    for (unsigned entry = 0; fine && entry < entries; ++entry) {
        const unsigned char* central = directory + at;
        if (directory_size - at < central_length || le32(central) != 0x02014B50) {
            fine = false;
            break;
        }
        const unsigned method = le16(central + 10);
        const uint32_t compressed = le32(central + 20);
        const uint32_t member_size = le32(central + 24);
        const unsigned name_length = le16(central + 28);
        const uint32_t local_offset = le32(central + 42);
        at += central_length + name_length + le16(central + 30) + le16(central + 32);
        if (at > directory_size) {
            fine = false;
            break;
        }
        if (name_length > 0 && central[central_length + name_length - 1] == '/') {
            continue; /* a folder */
        }
        ++totals->members;
        unsigned char local[local_length];
        if (pread(file, local, local_length, local_offset) != local_length ||
            le32(local) != 0x04034B50) {
            ++totals->failures;
            continue;
        }
        const uint64_t data =
            (uint64_t)local_offset + local_length + le16(local + 26) + le16(local + 28);
        if (!take_member(file, inflater, data, compressed, method, member_size, totals)) {
            ++totals->failures;
        }
    }
    free(directory);
    return fine;
}

static void take_zip_at(int folder, const char* name, struct inflater* inflater,
                        struct totals* totals)
{
    const int file = openat(folder, name, open_flags);
    if (file < 0 || !take_zip(file, inflater, totals)) {
        ++totals->failures;
    }
    if (file >= 0) {
        close(file);
    }
}

/* The zips of a folder, listed once before the workers start. */
struct folder {
    const char* path;
    char** names;
    size_t count;
    atomic_size_t next;
};

struct worker {
    pthread_t thread;
    struct folder* folder;
    bool own_table;
    struct totals totals;
};

static void* work(void* argument)
{
    struct worker* self = argument;
    if (self->own_table && unshare(CLONE_FILES) != 0) {
        perror("archive_floor: unshare");
        exit(2);
    }
    const int folder = open(self->folder->path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        ++self->totals.failures;
        return NULL;
    }
    struct inflater inflater;
    inflater_start(&inflater);
    for (;;) {
        const size_t at = atomic_fetch_add(&self->folder->next, 1);
        if (at >= self->folder->count) {
            break;
        }
        take_zip_at(folder, self->folder->names[at], &inflater, &self->totals);
    }
    inflater_end(&inflater);
    close(folder);
    return NULL;
}

static void add(struct totals* all, const struct totals* one)
{
    all->archives += one->archives;
    all->members += one->members;
    all->bytes += one->bytes;
    all->backups += one->backups;
    all->failures += one->failures;
}

static void list_folder(struct folder* folder)
{
    DIR* listing = opendir(folder->path);
    if (listing == NULL) {
        perror(folder->path);
        exit(2);
    }
    size_t capacity = 0;
    for (struct dirent* entry; (entry = readdir(listing)) != NULL;) {
        if (entry->d_type != DT_REG) {
            continue;
        }
        if (folder->count == capacity) {
            capacity = capacity ? capacity * 2 : 256;
            folder->names = realloc(folder->names, capacity * sizeof *folder->names);
            if (folder->names == NULL) {
                exit(2);
            }
        }
        folder->names[folder->count++] = strdup(entry->d_name);
    }
    closedir(listing);
}

static void run_zips(unsigned workers, const char* path, struct totals* all)
{
    struct stat info;
    if (stat(path, &info) != 0) {
        perror(path);
        exit(2);
    }
    if (!S_ISDIR(info.st_mode)) {
        struct inflater inflater;
        inflater_start(&inflater);
        take_zip_at(AT_FDCWD, path, &inflater, all);
        inflater_end(&inflater);
        return;
    }
    struct folder folder = {.path = path};
    list_folder(&folder);
    struct worker* pool = calloc(workers, sizeof *pool);
    if (pool == NULL) {
        exit(2);
    }
    for (unsigned i = 0; i < workers; ++i) {
        pool[i].folder = &folder;
        pool[i].own_table = workers > 1;
    }
    if (workers == 1) {
        work(&pool[0]);
    } else {
        for (unsigned i = 0; i < workers; ++i) {
            if (pthread_create(&pool[i].thread, NULL, work, &pool[i]) != 0) {
                fputs("archive_floor: cannot start a worker\n", stderr);
                exit(2);
            }
        }
        for (unsigned i = 0; i < workers; ++i) {
            pthread_join(pool[i].thread, NULL);
        }
    }
    for (unsigned i = 0; i < workers; ++i) {
        add(all, &pool[i].totals);
    }
    for (size_t i = 0; i < folder.count; ++i) {
        free(folder.names[i]);
    }
    free(folder.names);
    free(pool);
}

/* Where the tar stream stands: filling a header, or in a member's data,
   of which the first 362 bytes are kept. */
struct tar_walk {
    unsigned char header[tar_block];
    size_t header_have;
    uint64_t data_left; /* the member's data and its padding */
    uint64_t data_size;
    unsigned char head[head_length];
    size_t head_have;
    bool regular;
    bool ended;
};

static uint64_t octal(const unsigned char* field, size_t length)
{
    uint64_t value = 0;
    for (size_t i = 0; i < length && field[i] >= '0' && field[i] <= '7'; ++i) {
        value = value * 8 + (field[i] - '0');
    }
    return value;
}

static void tar_bytes(struct tar_walk* walk, const unsigned char* bytes, size_t count,
                      struct totals* totals)
{
    while (count > 0 && !walk->ended) {
        if (walk->data_left > 0) {
            const size_t step = walk->data_left < count ? (size_t)walk->data_left : count;
            const uint64_t want = walk->data_size < head_length ? walk->data_size : head_length;
            if (walk->head_have < want) {
                const size_t keep = want - walk->head_have < step ? want - walk->head_have : step;
                memcpy(walk->head + walk->head_have, bytes, keep);
                walk->head_have += keep;
            }
            walk->data_left -= step;
            bytes += step;
            count -= step;
            if (walk->data_left == 0 && walk->regular) {
                look_at(walk->head, walk->head_have, totals);
            }
            continue;
        }
        const size_t step =
            tar_block - walk->header_have < count ? tar_block - walk->header_have : count;
        memcpy(walk->header + walk->header_have, bytes, step);
        walk->header_have += step;
        bytes += step;
        count -= step;
        if (walk->header_have < tar_block) {
            break;
        }
        walk->header_have = 0;
        if (walk->header[0] == 0) {
            walk->ended = true;
            break;
        }
        const uint64_t size = octal(walk->header + 124, 12);
        const unsigned char type = walk->header[156];
        walk->regular = type == '0' || type == 0;
        totals->members += walk->regular;
        walk->head_have = 0;
        walk->data_size = size;
        walk->data_left = (size + tar_block - 1) / tar_block * tar_block;
    }
}

static void run_targz(const char* path, struct totals* totals)
{
    const int file = open(path, open_flags);
    if (file < 0) {
        perror(path);
        exit(2);
    }
    static unsigned char input[targz_piece];
    static unsigned char output[targz_piece];
    static struct tar_walk walk;
    z_stream zlib = {0};
    if (inflateInit2(&zlib, 16 + MAX_WBITS) != Z_OK) {
        exit(2);
    }
    ++totals->archives;
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        const ssize_t got = read(file, input, sizeof input);
        if (got <= 0) {
            ++totals->failures;
            break;
        }
        zlib.next_in = input;
        zlib.avail_in = (uInt)got;
        while (zlib.avail_in > 0 && result != Z_STREAM_END) {
            zlib.next_out = output;
            zlib.avail_out = sizeof output;
            result = inflate(&zlib, Z_NO_FLUSH);
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
                ++totals->failures;
                result = Z_STREAM_END;
                break;
            }
            tar_bytes(&walk, output, sizeof output - zlib.avail_out, totals);
        }
    }
    inflateEnd(&zlib);
    close(file);
}

int main(int argc, char** argv)
{
    struct totals all = {0};
    if (argc == 4 && strcmp(argv[1], "zip") == 0 && atoi(argv[2]) >= 1) {
        run_zips((unsigned)atoi(argv[2]), argv[3], &all);
    } else if (argc == 3 && strcmp(argv[1], "targz") == 0) {
        run_targz(argv[2], &all);
    } else {
        fputs("usage: archive_floor zip WORKERS PATH\n"
              "       archive_floor targz PATH\n",
              stderr);
        return 2;
    }
    printf("%llu archives, %llu members, %llu bytes looked at, %llu backups, %llu failures\n",
           (unsigned long long)all.archives, (unsigned long long)all.members,
           (unsigned long long)all.bytes, (unsigned long long)all.backups,
           (unsigned long long)all.failures);
    return all.failures != 0;
}
