/* Runs a command, its output to /dev/null, and prints its peak resident
   memory in KiB (ru_maxrss of the child, from wait4).

       peak_memory COMMAND [ARGUMENT]...

   A child's ru_maxrss counts the memory of whoever started it, up to the
   exec: from a Python runner that is the interpreter's 19 MiB, which would
   hide any program smaller than that. This starter is small and static, so
   what it prints is the command's own peak, give or take a few pages. */

#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv)
{
    if (argc < 2) {
        fputs("usage: peak_memory COMMAND [ARGUMENT]...\n", stderr);
        return 2;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child;
    if (posix_spawn(&child, argv[1], &actions, NULL, argv + 1, environ) != 0) {
        perror(argv[1]);
        return 2;
    }
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child) {
        perror("wait4");
        return 2;
    }
    printf("%ld\n", usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
