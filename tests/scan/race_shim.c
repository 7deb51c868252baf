/* A test's own preload library: on the first open of one chosen name, it
 * removes the file, cuts it to 50 bytes or puts a symbolic link or a FIFO in
 * its place just before the open goes ahead, as another program may do
 * between a folder's listing and the open of what it listed. Which name and
 * what to do come from the environment:
 *
 *   TROBEK_RACE_NAME    the last part of the path, as the program opens it
 *   TROBEK_RACE_ACTION  remove, truncate, symlink or fifo: the last two
 *                       move the file or folder aside (its name and a ~)
 *                       and leave in its place a symbolic link to
 *                       TROBEK_RACE_TARGET, or a FIFO that no one writes
 *   TROBEK_RACE_MARKER  a file that gets a line once the deed is done, so
 *                       that the test knows it happened
 *
 * Every entry point to openat is wrapped: a fortified build calls
 * __openat_2 or, with 64-bit offsets, __openat64_2, not openat itself. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static atomic_flag acted = ATOMIC_FLAG_INIT;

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

static void note(const char* marker, const char* what)
{
    const int out = plain_open(AT_FDCWD, marker, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) {
        return;
    }
    (void)!write(out, what, strlen(what));
    (void)close(out);
}

static void before_open(int folder, const char* path)
{
    const char* name = getenv("TROBEK_RACE_NAME");
    const char* action = getenv("TROBEK_RACE_ACTION");
    const char* marker = getenv("TROBEK_RACE_MARKER");
    if (name == NULL || action == NULL || marker == NULL || path == NULL ||
        strcmp(last_part(path), name) != 0 || atomic_flag_test_and_set(&acted)) {
        return;
    }
    const int saved = errno;
    if (strcmp(action, "remove") == 0) {
        if (unlinkat(folder, path, 0) == 0) {
            note(marker, "removed\n");
        }
    } else if (strcmp(action, "symlink") == 0 || strcmp(action, "fifo") == 0) {
        const char* target = getenv("TROBEK_RACE_TARGET");
        char aside[4096];
        if (snprintf(aside, sizeof aside, "%s~", path) < (int)sizeof aside &&
            renameat(folder, path, folder, aside) == 0 &&
            (action[0] == 's' ? target != NULL && symlinkat(target, folder, path) == 0
                              : mkfifoat(folder, path, 0644) == 0)) {
            note(marker, "replaced\n");
        }
    } else if (strcmp(action, "truncate") == 0) {
        const int file = plain_open(folder, path, O_WRONLY | O_CLOEXEC, 0);
        if (file >= 0) {
            if (ftruncate(file, 50) == 0) {
                note(marker, "truncated\n");
            }
            (void)close(file);
        }
    }
    errno = saved;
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
static void* after_the_deed(const char* symbol, int folder, const char* path)
{
    before_open(folder, path);
    return dlsym(RTLD_NEXT, symbol);
}

int openat(int folder, const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = mode_of(flags, &rest);
    va_end(rest);
    return ((open_with_mode)after_the_deed("openat", folder, path))(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = mode_of(flags, &rest);
    va_end(rest);
    return ((open_with_mode)after_the_deed("openat64", folder, path))(folder, path, flags, mode);
}

int __openat_2(int folder, const char* path, int flags)
{
    return ((open_fortified)after_the_deed("__openat_2", folder, path))(folder, path, flags);
}

int __openat64_2(int folder, const char* path, int flags)
{
    return ((open_fortified)after_the_deed("__openat64_2", folder, path))(folder, path, flags);
}
