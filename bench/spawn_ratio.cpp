// Times two commands against each other in one interleaved run and prints
// the median of the per-round ratios A/B with its quartiles; never an
// absolute time, which a shared machine makes meaningless.
//
//     spawn_ratio ROUNDS BATCH COMMAND-A... -- COMMAND-B...
//
// Each round starts A BATCH times, then B BATCH times (the order turns
// every round, so that a drift in the machine's speed hits both alike), each
// with standard output and standard error on /dev/null, and takes the ratio
// of the two batches' wall times. Prints "median q1 q3" on one line.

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
        std::fputs("usage: spawn_ratio ROUNDS BATCH COMMAND-A... -- COMMAND-B...\n", stderr));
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
            static_cast<void>(std::fprintf(stderr, "spawn_ratio: cannot start %s\n", command[0]));
            std::exit(1);
        }
        int status = 0;
        static_cast<void>(waitpid(child, &status, 0));
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    posix_spawn_file_actions_destroy(&actions);
    return elapsed.count();
}

double quantile(const std::vector<double>& sorted, double q)
{
    const auto at = q * static_cast<double>(sorted.size() - 1);
    const auto low = static_cast<std::size_t>(at);
    const auto high = std::min(low + 1, sorted.size() - 1);
    const auto weight = at - static_cast<double>(low);
    return sorted[low] * (1 - weight) + sorted[high] * weight;
}

} // namespace

int main(int argc, char* argv[])
{
    const std::span<char*> args(argv, static_cast<std::size_t>(argc));
    if (args.size() < 6) {
        usage();
    }
    const long rounds = std::strtol(args[1], nullptr, 10);
    const long batch = std::strtol(args[2], nullptr, 10);
    const auto rest = args.subspan(3);
    const auto split = std::find_if(rest.begin(), rest.end(),
                                    [](const char* arg) { return std::string_view(arg) == "--"; });
    if (rounds < 1 || batch < 1 || split == rest.begin() || split == rest.end() ||
        split + 1 == rest.end()) {
        usage();
    }
    std::vector<char*> a(rest.begin(), split);
    std::vector<char*> b(split + 1, rest.end());
    a.push_back(nullptr);
    b.push_back(nullptr);

    run_batch(a, batch); // warm the page cache and the dynamic loader's files
    run_batch(b, batch);
    std::vector<double> ratios;
    for (long round = 0; round < rounds; ++round) {
        double time_a = 0;
        double time_b = 0;
        if (round % 2 == 0) {
            time_a = run_batch(a, batch);
            time_b = run_batch(b, batch);
        } else {
            time_b = run_batch(b, batch);
            time_a = run_batch(a, batch);
        }
        ratios.push_back(time_a / time_b);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("%.3f %.3f %.3f\n", quantile(ratios, 0.5), quantile(ratios, 0.25),
                quantile(ratios, 0.75));
    return 0;
}
