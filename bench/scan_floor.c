/* The floor of a scan: the calls the job cannot do without, and nothing
   else. Per folder openat, getdents64 until it gives nothing, close; per
   regular file openat, fstat, one pread of min(size, 362) bytes from 0,
   close. It prints only totals, so that nothing is left out unseen.

       scan_floor WORKERS PATH

   Every folder is a task on one stack that all the workers share, taken
   from its top, so that the walk goes depth first and the stack holds no
   more than the folders beside those on the way down. A worker that lists
   a folder pushes its folders, then, with more than one worker, its files
   past the first slice as tasks of a slice each; it judges the first slice
   through the descriptor it holds. A slice's task opens the folder again,
   as trobek-scan's chunks do. So whatever the tree's shape, every worker
   has work while any is left, and the floor is what a walk could come to.

   With more than one worker, each calls unshare(CLONE_FILES) to have a
   descriptor table of its own, as trobek-scan's workers do: with one table
   shared, every open and close takes the table's lock. A descriptor of one
   table is nothing in another, so a task names its folder by its path from
   PATH, which each worker opens once. One worker runs in the main thread.
   Linux only. */

#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

/* A slice is as many files as trobek-scan's chunk: enough that handing it
   over costs little beside them, few enough that a large folder is shared
   among all the workers. */
enum { listing_buffer = 32768, head_length = 362, files_per_slice = 256 };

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

/* A folder's listing: its path from PATH and its files' names, kept while
   any slice of them is still to be judged. */
struct listing {
    char* path;
    char* text;    /* each name ended by a zero byte */
    size_t* files; /* offsets into text */
    size_t file_count;
    unsigned holders; /* tasks still to judge a slice, under the stack's lock */
};

/* A folder to list (listing NULL), or files begin to end of a listing. */
struct task {
    char* path;
    struct listing* listing;
    size_t begin;
    size_t end;
};

struct stack {
    pthread_mutex_t lock;
    pthread_cond_t changed;
    struct task* tasks;
    size_t count;
    size_t capacity;
    unsigned running; /* tasks taken and not yet done */
    unsigned workers;
    const char* path;
};

struct worker {
    pthread_t thread;
    struct stack* stack;
    struct totals totals;
};

static int open_flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW;
static int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;

static void* grow(void* block, size_t* capacity, size_t needed, size_t size)
{
    if (needed <= *capacity) {
        return block;
    }
    size_t wanted = *capacity ? *capacity : 64;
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

static void* allocate(size_t size)
{
    size_t none = 0;
    return grow(NULL, &none, 1, size);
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

static void judge_slice(int folder, const struct listing* listing, size_t begin, size_t end,
                        struct totals* totals)
{
    for (size_t at = begin; at < end; ++at) {
        judge(folder, listing->text + listing->files[at], totals);
    }
}

/* The names `folder` holds, files and folders apart, in the order the
   system gives them. False when a request failed. */
struct names {
    char* text;
    size_t length;
    size_t capacity;
    size_t* files;
    size_t file_count;
    size_t file_capacity;
    size_t* folders;
    size_t folder_count;
    size_t folder_capacity;
};

static size_t append_name(struct names* names, const char* name)
{
    const size_t length = strlen(name) + 1;
    const size_t at = names->length;
    names->text = grow(names->text, &names->capacity, at + length, 1);
    memcpy(names->text + at, name, length);
    names->length += length;
    return at;
}

static bool list(int folder, struct names* names)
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
            if (entry->d_type == DT_REG) {
                names->files = grow(names->files, &names->file_capacity, names->file_count + 1,
                                    sizeof(size_t));
                names->files[names->file_count++] = append_name(names, name);
            } else if (entry->d_type == DT_DIR) {
                names->folders = grow(names->folders, &names->folder_capacity,
                                      names->folder_count + 1, sizeof(size_t));
                names->folders[names->folder_count++] = append_name(names, name);
            }
        }
    }
}

static char* path_below(const char* path, const char* name)
{
    const size_t length = strlen(path);
    char* below = allocate(length + strlen(name) + 2);
    if (length == 0) {
        strcpy(below, name);
    } else {
        memcpy(below, path, length);
        below[length] = '/';
        strcpy(below + length + 1, name);
    }
    return below;
}

/* Called with the lock held. */
static void push(struct stack* stack, struct task task)
{
    stack->tasks = grow(stack->tasks, &stack->capacity, stack->count + 1, sizeof task);
    stack->tasks[stack->count++] = task;
}

static void free_listing(struct listing* listing)
{
    free(listing->path);
    free(listing->text);
    free(listing->files);
    free(listing);
}

/* The last task done with a shared listing lets it go. */
static void release(struct stack* stack, struct listing* listing)
{
    pthread_mutex_lock(&stack->lock);
    const bool last = --listing->holders == 0;
    pthread_mutex_unlock(&stack->lock);
    if (last) {
        free_listing(listing);
    }
}

/* Lists the folder, shares out its folders and its files past the first
   slice, and judges that slice. */
static void run_folder(struct stack* stack, int top, char* path, struct totals* totals)
{
    const int folder = openat(top, path[0] ? path : ".", folder_flags);
    if (folder < 0) {
        ++totals->failures;
        free(path);
        return;
    }
    ++totals->folders;
    struct names names = {0};
    if (!list(folder, &names)) {
        ++totals->failures;
    }
    struct listing* listing = allocate(sizeof *listing);
    *listing = (struct listing){.path = path,
                                .text = names.text,
                                .files = names.files,
                                .file_count = names.file_count,
                                .holders = 1};
    const size_t first_end = stack->workers > 1 && names.file_count > files_per_slice
                                 ? files_per_slice
                                 : names.file_count;
    if (names.folder_count > 0 || first_end < names.file_count) {
        pthread_mutex_lock(&stack->lock);
        for (size_t at = names.folder_count; at-- > 0;) {
            push(stack, (struct task){.path = path_below(path, names.text + names.folders[at])});
        }
        for (size_t begin = first_end; begin < names.file_count; begin += files_per_slice) {
            const size_t end = begin + files_per_slice;
            push(stack, (struct task){.listing = listing,
                                      .begin = begin,
                                      .end = end < names.file_count ? end : names.file_count});
            ++listing->holders;
        }
        /* One task wakes one worker, more wake them all. */
        if (names.folder_count + listing->holders - 1 > 1) {
            pthread_cond_broadcast(&stack->changed);
        } else {
            pthread_cond_signal(&stack->changed);
        }
        pthread_mutex_unlock(&stack->lock);
    }
    free(names.folders);
    judge_slice(folder, listing, 0, first_end, totals);
    close(folder);
    if (first_end == names.file_count) {
        free_listing(listing); /* no slice was shared out */
    } else {
        release(stack, listing);
    }
}

static void run_slice(struct stack* stack, int top, const struct task* task, struct totals* totals)
{
    struct listing* listing = task->listing;
    const int folder = openat(top, listing->path[0] ? listing->path : ".", folder_flags);
    if (folder < 0) {
        totals->failures += task->end - task->begin;
    } else {
        judge_slice(folder, listing, task->begin, task->end, totals);
        close(folder);
    }
    release(stack, listing);
}

/* Takes tasks from the top of the stack until it is empty and no task
   that could push more is running. */
static void work_through(struct stack* stack, int top, struct totals* totals)
{
    pthread_mutex_lock(&stack->lock);
    for (;;) {
        while (stack->count == 0 && stack->running > 0) {
            pthread_cond_wait(&stack->changed, &stack->lock);
        }
        if (stack->count == 0) {
            break;
        }
        const struct task task = stack->tasks[--stack->count];
        ++stack->running;
        pthread_mutex_unlock(&stack->lock);
        if (task.listing == NULL) {
            run_folder(stack, top, task.path, totals);
        } else {
            run_slice(stack, top, &task, totals);
        }
        pthread_mutex_lock(&stack->lock);
        if (--stack->running == 0 && stack->count == 0) {
            pthread_cond_broadcast(&stack->changed);
        }
    }
    pthread_mutex_unlock(&stack->lock);
}

static void* work(void* argument)
{
    struct worker* self = argument;
    if (unshare(CLONE_FILES) != 0) {
        perror("scan_floor: unshare");
        exit(2);
    }
    const int top = open(self->stack->path, folder_flags & ~O_NOFOLLOW);
    if (top < 0) {
        ++self->totals.failures;
        return NULL;
    }
    work_through(self->stack, top, &self->totals);
    close(top);
    return NULL;
}

static void add(struct totals* all, const struct totals* one)
{
    all->files += one->files;
    all->folders += one->folders;
    all->bytes += one->bytes;
    all->backups += one->backups;
    all->failures += one->failures;
}

int main(int argc, char** argv)
{
    if (argc != 3 || atoi(argv[1]) < 1) {
        fputs("usage: scan_floor WORKERS PATH\n", stderr);
        return 2;
    }
    struct stack stack = {.workers = (unsigned)atoi(argv[1]), .path = argv[2]};
    pthread_mutex_init(&stack.lock, NULL);
    pthread_cond_init(&stack.changed, NULL);
    push(&stack, (struct task){.path = path_below("", "")});
    struct totals all = {0};
    if (stack.workers == 1) {
        const int top = open(argv[2], folder_flags & ~O_NOFOLLOW);
        if (top < 0) {
            perror(argv[2]);
            return 2;
        }
        work_through(&stack, top, &all);
        close(top);
    } else {
        struct worker* pool = calloc(stack.workers, sizeof *pool);
        if (pool == NULL) {
            return 2;
        }
        for (unsigned i = 0; i < stack.workers; ++i) {
            pool[i].stack = &stack;
            if (pthread_create(&pool[i].thread, NULL, work, &pool[i]) != 0) {
                fputs("scan_floor: cannot start a worker\n", stderr);
                return 2;
            }
        }
        for (unsigned i = 0; i < stack.workers; ++i) {
            pthread_join(pool[i].thread, NULL);
            add(&all, &pool[i].totals);
        }
        free(pool);
    }
    free(stack.tasks);
    printf("%llu files, %llu folders, %llu bytes read, %llu backups, %llu failures\n",
           (unsigned long long)all.files, (unsigned long long)all.folders,
           (unsigned long long)all.bytes, (unsigned long long)all.backups,
           (unsigned long long)all.failures);
    return all.failures != 0;
}
