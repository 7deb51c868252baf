/* The floor of trobek-scan --fields=md5 or sha256 on one flat folder: N
 * threads take its files in turn, read each whole in pieces of 128 KiB
 * with pread and hash it with nettle, as trobek-scan does, and print
 * nothing but the count. No record, no order, no judging.
 *
 *     hash_floor md5|sha256 N DIR
 */
#include <dirent.h>
#include <fcntl.h>
#include <nettle/nettle-meta.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { piece = 128 * 1024, most_files = 1 << 20 };

static const struct nettle_hash* hash;
static int folder;
static char* names[most_files];
static size_t count;
static atomic_size_t next;
static atomic_size_t hashed;

static void* work(void* unused)
{
    (void)unused;
    unsigned char* buffer = malloc(piece);
    void* context = malloc(hash->context_size);
    unsigned char digest[64];
    for (size_t at; (at = atomic_fetch_add(&next, 1)) < count;) {
        int file = openat(folder, names[at], O_RDONLY | O_CLOEXEC);
        if (file < 0) {
            continue;
        }
        hash->init(context);
        off_t offset = 0;
        ssize_t got;
        while ((got = pread(file, buffer, piece, offset)) > 0) {
            hash->update(context, (size_t)got, buffer);
            offset += got;
        }
        hash->digest(context, hash->digest_size, digest);
        close(file);
        atomic_fetch_add(&hashed, got == 0 ? 1 : 0);
    }
    free(context);
    free(buffer);
    return NULL;
}

int main(int argc, char** argv)
{
    if (argc != 4 || (strcmp(argv[1], "md5") != 0 && strcmp(argv[1], "sha256") != 0)) {
        fprintf(stderr, "usage: hash_floor md5|sha256 N DIR\n");
        return 2;
    }
    hash = strcmp(argv[1], "md5") == 0 ? &nettle_md5 : &nettle_sha256;
    int jobs = atoi(argv[2]);
    folder = open(argv[3], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = folder < 0 ? NULL : fdopendir(dup(folder));
    if (listing == NULL || jobs < 1) {
        perror(argv[3]);
        return 2;
    }
    for (struct dirent* entry; (entry = readdir(listing)) != NULL && count < most_files;) {
        if (entry->d_type == DT_REG) {
            names[count++] = strdup(entry->d_name);
        }
    }
    pthread_t threads[1024];
    for (int at = 0; at < jobs && at < 1024; ++at) {
        pthread_create(&threads[at], NULL, work, NULL);
    }
    for (int at = 0; at < jobs && at < 1024; ++at) {
        pthread_join(threads[at], NULL);
    }
    printf("%zu\n", (size_t)hashed);
    return hashed == count ? 0 : 1;
}
