/* The floor of a scan: the calls the job cannot do without, and nothing
   else. Per folder openat, getdents64 until it gives nothing, close; per
   regular file openat, fstat, one pread of min(size, 362) bytes from 0,
   close. It prints only totals, so that nothing is left out unseen.

       scan_floor WORKERS PATH

   With more than one worker, each calls unshare(CLONE_FILES) to have a
   descriptor table of its own, as trobek-scan's workers do: with one table
   shared, every open and close takes the table's lock. The main thread
   lists PATH; its folders are shared out one at a time (a worker walks the
   whole of the folder it takes), and its files in slices, each worker
   opening PATH itself for its slice. Linux only. */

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
#include <sys/syscall.h>
#include <unistd.h>

enum { listing_buffer = 32768, head_length = 362 };

struct dirent64_raw {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

struct totals {
    uint64_t files;
    uint64_t folders;
    uint64_t bytes;
    uint64_t backups; /* only so that the bytes read are looked at */
    uint64_t failures;
};

/* Names as a listing gave them: a folder's folders, or PATH's files and
   folders. */
struct names {
    char* text; /* each name ended by a zero byte */
    size_t length;
    size_t capacity;
    size_t* files; /* offsets into text */
    size_t file_count;
    size_t* folders;
    size_t folder_count;
    size_t capacity_files;
    size_t capacity_folders;
};

static int open_flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW;
static int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;

static void* grow(void* block, size_t* capacity, size_t needed, size_t size)
{
    if (needed <= *capacity) {
        return block;
    }
    size_t wanted = *capacity ? *capacity : 1024;
    while (wanted < needed) {
        wanted *= 2;
    }
    void* moved = realloc(block, wanted * size);
    if (moved == NULL) {
        fputs("scan_floor: out of memory\n", stderr);
        exit(2);
    }
    *capacity = wanted;
    return moved;
}

/* Keeps a copy of `name`; returns where it lies in names->text. */
static size_t append_name(struct names* names, const char* name)
{
    const size_t length = strlen(name) + 1;
    const size_t at = names->length;
    names->text = grow(names->text, &names->capacity, at + length, 1);
    memcpy(names->text + at, name, length);
    names->length += length;
    return at;
}

static void judge(int folder, const char* name, struct totals* totals)
{
    unsigned char head[head_length];
    const int file = openat(folder, name, open_flags);
    if (file < 0) {
        ++totals->failures;
        return;
    }
    struct stat info;
    if (fstat(file, &info) == 0 && S_ISREG(info.st_mode)) {
        ++totals->files;
        const size_t wanted = info.st_size < head_length ? (size_t)info.st_size : head_length;
        const ssize_t got = pread(file, head, wanted, 0);
        if (got >= 0) {
            totals->bytes += (uint64_t)got;
            totals->backups += got >= 8 && memcmp(head, "**TI92**", 8) == 0;
        } else {
            ++totals->failures;
        }
    }
    close(file);
}

/* Reads the listing of `folder` in pieces, handing each entry to `visit`
   as it comes. False when a request failed. */
static bool list(int folder, void (*visit)(void*, const char*, unsigned char), void* context)
{
    static _Thread_local char buffer[listing_buffer] __attribute__((aligned(8)));
    for (;;) {
        const long got = syscall(SYS_getdents64, folder, buffer, sizeof buffer);
        if (got <= 0) {
            return got == 0;
        }
        for (long offset = 0; offset < got;) {
            const struct dirent64_raw* entry = (const void*)(buffer + offset);
            offset += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) {
                continue;
            }
            visit(context, name, entry->d_type);
        }
    }
}

struct walking {
    int folder;
    struct totals* totals;
    struct names below;
};

/* Files are judged as the listing gives them; folders are kept for after. */
static void walk_entry(void* context, const char* name, unsigned char type)
{
    struct walking* walking = context;
    if (type == DT_REG) {
        judge(walking->folder, name, walking->totals);
    } else if (type == DT_DIR) {
        append_name(&walking->below, name);
    }
}

static void walk(int at, const char* path, struct totals* totals);

static void walk_open(int folder, struct totals* totals)
{
    struct walking walking = {.folder = folder, .totals = totals};
    ++totals->folders;
    if (!list(folder, walk_entry, &walking)) {
        ++totals->failures;
    }
    const struct names* below = &walking.below;
    for (size_t offset = 0; offset < below->length; offset += strlen(below->text + offset) + 1) {
        walk(folder, below->text + offset, totals);
    }
    free(walking.below.text);
}

static void walk(int at, const char* path, struct totals* totals)
{
    const int folder = openat(at, path, folder_flags);
    if (folder < 0) {
        ++totals->failures;
        return;
    }
    walk_open(folder, totals);
    close(folder);
}

/* The main thread's listing of PATH, for the workers to share out. */
static void keep_entry(void* context, const char* name, unsigned char type)
{
    struct names* names = context;
    if (type == DT_REG) {
        names->files =
            grow(names->files, &names->capacity_files, names->file_count + 1, sizeof(size_t));
        names->files[names->file_count++] = append_name(names, name);
    } else if (type == DT_DIR) {
        names->folders =
            grow(names->folders, &names->capacity_folders, names->folder_count + 1, sizeof(size_t));
        names->folders[names->folder_count++] = append_name(names, name);
    }
}

struct shared {
    const char* path;
    struct names names;
    unsigned workers;
    atomic_size_t next_folder;
};

struct worker {
    pthread_t thread;
    struct shared* shared;
    unsigned index;
    struct totals totals;
};

static void* work(void* argument)
{
    struct worker* self = argument;
    struct shared* shared = self->shared;
    if (unshare(CLONE_FILES) != 0) {
        perror("scan_floor: unshare");
        exit(2);
    }
    const int top = open(shared->path, folder_flags & ~O_NOFOLLOW);
    if (top < 0) {
        ++self->totals.failures;
        return NULL;
    }
    /* This worker's slice of PATH's own files. */
    const size_t count = shared->names.file_count;
    const size_t begin = count * self->index / shared->workers;
    const size_t end = count * (self->index + 1) / shared->workers;
    for (size_t at = begin; at < end; ++at) {
        judge(top, shared->names.text + shared->names.files[at], &self->totals);
    }
    for (;;) {
        const size_t at = atomic_fetch_add(&shared->next_folder, 1);
        if (at >= shared->names.folder_count) {
            break;
        }
        walk(top, shared->names.text + shared->names.folders[at], &self->totals);
    }
    close(top);
    return NULL;
}

int main(int argc, char** argv)
{
    if (argc != 3 || atoi(argv[1]) < 1) {
        fputs("usage: scan_floor WORKERS PATH\n", stderr);
        return 2;
    }
    const unsigned workers = (unsigned)atoi(argv[1]);
    struct totals all = {0};
    const int top = open(argv[2], folder_flags & ~O_NOFOLLOW);
    if (top < 0) {
        perror(argv[2]);
        return 2;
    }
    if (workers == 1) {
        walk_open(top, &all);
        close(top);
    } else {
        struct shared shared = {.path = argv[2], .workers = workers};
        if (!list(top, keep_entry, &shared.names)) {
            perror(argv[2]);
            return 2;
        }
        close(top);
        atomic_init(&shared.next_folder, 0);
        struct worker* pool = calloc(workers, sizeof *pool);
        if (pool == NULL) {
            return 2;
        }
        for (unsigned i = 0; i < workers; ++i) {
            pool[i].shared = &shared;
            pool[i].index = i;
            if (pthread_create(&pool[i].thread, NULL, work, &pool[i]) != 0) {
                fputs("scan_floor: cannot start a worker\n", stderr);
                return 2;
            }
        }
        all.folders = 1;
        for (unsigned i = 0; i < workers; ++i) {
            pthread_join(pool[i].thread, NULL);
            all.files += pool[i].totals.files;
            all.folders += pool[i].totals.folders;
            all.bytes += pool[i].totals.bytes;
            all.backups += pool[i].totals.backups;
            all.failures += pool[i].totals.failures;
        }
        free(pool);
        free(shared.names.text);
        free(shared.names.files);
        free(shared.names.folders);
    }
    printf("%llu files, %llu folders, %llu bytes read, %llu backups, %llu failures\n",
           (unsigned long long)all.files, (unsigned long long)all.folders,
           (unsigned long long)all.bytes, (unsigned long long)all.backups,
           (unsigned long long)all.failures);
    return all.failures != 0;
}
