// Times several commands in one interleaved run: each round starts every
// command BATCH times in a row, the commands taking turns in an order that
// shifts by one each round, so that a drift in the machine's speed hits all
// alike. Prints one line a round: each command's batch time in seconds, in
// the order given. The times are only material for ratios between commands
// of the same round (bench/run_bench.py makes them); a shared machine makes
// any absolute time meaningless.
//
//     spawn_rounds ROUNDS BATCH COMMAND... [-- COMMAND...]...
//
// Every run has standard input, output and error on /dev/null.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

[[noreturn]] void usage()
{
    static_cast<void>(
        std::fputs("usage: spawn_rounds ROUNDS BATCH COMMAND... [-- COMMAND...]...\n", stderr));
    std::exit(2);
}

// Runs the command `times` times in a row and returns the seconds it took.
double run_batch(const std::vector<char*>& command, long times)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < times; ++i) {
        pid_t child = 0;
        if (posix_spawnp(&child, command[0], &actions, nullptr, command.data(), environ) != 0) {
            static_cast<void>(std::fprintf(stderr, "spawn_rounds: cannot start %s\n", command[0]));
            std::exit(1);
        }
        int status = 0;
        static_cast<void>(waitpid(child, &status, 0));
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    posix_spawn_file_actions_destroy(&actions);
    return elapsed.count();
}

} // namespace

int main(int argc, char* argv[])
{
    const std::span<char*> args(argv, static_cast<std::size_t>(argc));
    if (args.size() < 4) {
        usage();
    }
    const long rounds = std::strtol(args[1], nullptr, 10);
    const long batch = std::strtol(args[2], nullptr, 10);
    if (rounds < 1 || batch < 1) {
        usage();
    }
    std::vector<std::vector<char*>> commands(1);
    for (char* arg : args.subspan(3)) {
        if (std::string_view(arg) == "--") {
            commands.emplace_back();
        } else {
            commands.back().push_back(arg);
        }
    }
    for (auto& command : commands) {
        if (command.empty()) {
            usage();
        }
        command.push_back(nullptr);
        run_batch(command, batch); // warm the page cache and the dynamic loader's files
    }

    std::vector<double> times(commands.size());
    for (long round = 0; round < rounds; ++round) {
        for (std::size_t turn = 0; turn < commands.size(); ++turn) {
            const auto which = (turn + static_cast<std::size_t>(round)) % commands.size();
            times[which] = run_batch(commands[which], batch);
        }
        for (std::size_t which = 0; which < times.size(); ++which) {
            std::printf(which + 1 < times.size() ? "%.6f " : "%.6f\n", times[which]);
        }
    }
    return 0;
}
