/* A test's own preload library: it plays another program at work on the
 * tree while it is walked. On the first open of one chosen name, it removes
 * the file, cuts it to 50 bytes or puts a symbolic link or a FIFO in its
 * place just before the open goes ahead, as may happen between a folder's
 * listing and the open of what it listed. It can also swap a folder for
 * another on its second open as a folder, the first being its listing, or
 * cut a file to 200 bytes between its fstat and its read. Which name and
 * what to do come from the environment:
 *
 *   TROBEK_RACE_NAME    the last part of the path, as the program opens it
 *   TROBEK_RACE_ACTION  remove, truncate, symlink, fifo, swap or cut-after-stat:
 *                       symlink, fifo and swap move the file or folder aside
 *                       (its name and a ~); symlink and fifo leave in its
 *                       place a symbolic link to TROBEK_RACE_TARGET or a
 *                       FIFO that no one writes, swap moves the folder
 *                       TROBEK_RACE_TARGET into its place
 *   TROBEK_RACE_MARKER  a file that gets a line once the deed is done, so
 *                       that the test knows it happened
 *
 * Every entry point to openat is wrapped: a fortified build calls
 * __openat_2 or, with 64-bit offsets, __openat64_2, not openat itself. So is
 * every entry point to fstat: fstat64 with 64-bit offsets, and before glibc
 * 2.33 __fxstat and __fxstat64, to which its headers turned fstat. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static atomic_flag acted = ATOMIC_FLAG_INIT;
static atomic_int folder_opens = 0;
static atomic_bool deed_tried = false;
/* The descriptor of the chosen file, open in this thread, waiting for its
 * fstat. A thread's own: the program's workers may each have a descriptor
 * table of their own, in which the same number is another file. */
static _Thread_local int watched = -1;

static const char* last_part(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash == NULL ? path : slash + 1;
}

/* The system's call itself, so that the deed opens nothing through the
 * wrappers below. */
static int plain_open(int folder, const char* path, int flags, mode_t mode)
{
    return (int)syscall(SYS_openat, folder, path, flags, mode);
}

static void note(const char* what)
{
    const int out = plain_open(AT_FDCWD, getenv("TROBEK_RACE_MARKER"),
                               O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) {
        return;
    }
    (void)!write(out, what, strlen(what));
    (void)close(out);
}

/* The action when `path` is the chosen name, else NULL. */
static const char* action_on(const char* path)
{
    const char* name = getenv("TROBEK_RACE_NAME");
    const char* action = getenv("TROBEK_RACE_ACTION");
    if (name == NULL || action == NULL || getenv("TROBEK_RACE_MARKER") == NULL || path == NULL ||
        strcmp(last_part(path), name) != 0) {
        return NULL;
    }
    return action;
}

static void move_aside_and_replace(int folder, const char* path, const char* action)
{
    const char* target = getenv("TROBEK_RACE_TARGET");
    char aside[4096];
    if (target == NULL || snprintf(aside, sizeof aside, "%s~", path) >= (int)sizeof aside ||
        renameat(folder, path, folder, aside) != 0) {
        return;
    }
    int placed = -1;
    if (strcmp(action, "symlink") == 0) {
        placed = symlinkat(target, folder, path);
    } else if (strcmp(action, "fifo") == 0) {
        placed = mkfifoat(folder, path, 0644);
    } else {
        placed = renameat(AT_FDCWD, target, folder, path);
    }
    if (placed == 0) {
        note("replaced\n");
    }
}

static void cut_to(int folder, const char* path, off_t size)
{
    const int file = plain_open(folder, path, O_WRONLY | O_CLOEXEC, 0);
    if (file < 0) {
        return;
    }
    if (ftruncate(file, size) == 0) {
        note("truncated\n");
    }
    (void)close(file);
}

static void before_open(int folder, const char* path, int flags)
{
    const char* action = action_on(path);
    if (action == NULL || strcmp(action, "cut-after-stat") == 0) {
        return;
    }
    if (strcmp(action, "swap") == 0) {
        if ((flags & O_DIRECTORY) == 0) {
            return;
        }
        /* An open counted after the one that swaps waits for the swap:
         * only the listing may see the folder that was there first. */
        const int earlier = atomic_fetch_add(&folder_opens, 1);
        while (earlier > 1 && !atomic_load(&deed_tried)) {
            sched_yield();
        }
        if (earlier != 1) {
            return;
        }
    } else if (atomic_flag_test_and_set(&acted)) {
        return;
    }
    const int saved = errno;
    if (strcmp(action, "remove") == 0) {
        if (unlinkat(folder, path, 0) == 0) {
            note("removed\n");
        }
    } else if (strcmp(action, "truncate") == 0) {
        cut_to(folder, path, 50);
    } else {
        move_aside_and_replace(folder, path, action);
    }
    atomic_store(&deed_tried, true);
    errno = saved;
}

static int after_open(const char* path, int opened)
{
    const char* action = action_on(path);
    if (opened >= 0 && action != NULL && strcmp(action, "cut-after-stat") == 0) {
        watched = opened;
    }
    return opened;
}

static int after_stat(int file, int result)
{
    if (result != 0 || file != watched) {
        return result;
    }
    watched = -1;
    if (atomic_flag_test_and_set(&acted)) {
        return result;
    }
    const int saved = errno;
    /* Its own descriptor is open for reading only: the file is reached
     * again through this thread's table. */
    char path[64];
    snprintf(path, sizeof path, "/proc/thread-self/fd/%d", file);
    cut_to(AT_FDCWD, path, 200);
    errno = saved;
    return result;
}

/* The mode is there only when the flags ask to create. */
static mode_t mode_of(int flags, va_list* rest)
{
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        return (mode_t)va_arg(*rest, int);
    }
    return 0;
}

typedef int (*open_with_mode)(int, const char*, int, ...);
typedef int (*open_fortified)(int, const char*, int);

/* The deed, then the C library's own function of that name. */
static void* after_the_deed(const char* symbol, int folder, const char* path, int flags)
{
    before_open(folder, path, flags);
    return dlsym(RTLD_NEXT, symbol);
}

int openat(int folder, const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = mode_of(flags, &rest);
    va_end(rest);
    return after_open(path, ((open_with_mode)after_the_deed("openat", folder, path, flags))(
                                folder, path, flags, mode));
}

int openat64(int folder, const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = mode_of(flags, &rest);
    va_end(rest);
    return after_open(path, ((open_with_mode)after_the_deed("openat64", folder, path, flags))(
                                folder, path, flags, mode));
}

int __openat_2(int folder, const char* path, int flags)
{
    return after_open(path, ((open_fortified)after_the_deed("__openat_2", folder, path, flags))(
                                folder, path, flags));
}

int __openat64_2(int folder, const char* path, int flags)
{
    return after_open(path, ((open_fortified)after_the_deed("__openat64_2", folder, path, flags))(
                                folder, path, flags));
}

/* Named by their symbols, the status buffer left opaque: with 64-bit
 * offsets the headers make fstat another name for fstat64, and a function
 * of each name must still be here. */
typedef int (*stat_of)(int, void*);
typedef int (*versioned_stat_of)(int, int, void*);

int race_fstat(int file, void* status) __asm__("fstat");
int race_fstat64(int file, void* status) __asm__("fstat64");
int race_fxstat(int version, int file, void* status) __asm__("__fxstat");
int race_fxstat64(int version, int file, void* status) __asm__("__fxstat64");

int race_fstat(int file, void* status)
{
    return after_stat(file, ((stat_of)dlsym(RTLD_NEXT, "fstat"))(file, status));
}

int race_fstat64(int file, void* status)
{
    return after_stat(file, ((stat_of)dlsym(RTLD_NEXT, "fstat64"))(file, status));
}

int race_fxstat(int version, int file, void* status)
{
    return after_stat(file,
                      ((versioned_stat_of)dlsym(RTLD_NEXT, "__fxstat"))(version, file, status));
}

int race_fxstat64(int version, int file, void* status)
{
    return after_stat(file,
                      ((versioned_stat_of)dlsym(RTLD_NEXT, "__fxstat64"))(version, file, status));
}
