// The terminal a progress line is drawn on: its width, asked again on
// SIGWINCH, and the line erased when SIGINT or SIGTERM ends the run.

#include "platform/process.hpp"

#include <atomic>
#include <csignal>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trobek::platform::process {

namespace {

// What a signal handler may touch: lock-free atomics alone, and only
// atomic_flag is lock-free on every processor (ARMv5 and v6 have no atomic
// exchange of a byte). The window's flag is clear until a line has asked
// its width, and again once the window changes.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): a signal handler's
std::atomic_flag window_unchanged;
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): a signal handler's
std::atomic_flag line_standing;

constexpr std::string_view erase_line = "\r\x1B[K";

extern "C" void note_window_change(int /*signal*/)
{
    window_unchanged.clear();
}

// Erases the line, then lets the signal do what it would have: it is
// blocked until this returns, and then ends the process.
extern "C" void erase_and_end(int signal)
{
    if (line_standing.test()) {
        // Nothing is left to do if it fails: the run ends either way.
        const auto written = ::write(STDERR_FILENO, erase_line.data(), erase_line.size());
        static_cast<void>(written);
    }
    struct sigaction as_before {};
    as_before.sa_handler = SIG_DFL;
    static_cast<void>(::sigaction(signal, &as_before, nullptr));
    static_cast<void>(::raise(signal));
}

// Restarted calls: a worker's open or listing goes on as if nothing came.
// A signal that the run was started ignoring stays ignored.
void handle(int signal, void (*handler)(int)) noexcept
{
    struct sigaction now {};
    if (::sigaction(signal, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) {
        return;
    }
    struct sigaction wanted {};
    wanted.sa_handler = handler;
    wanted.sa_flags = SA_RESTART;
    static_cast<void>(sigemptyset(&wanted.sa_mask));
    static_cast<void>(::sigaction(signal, &wanted, nullptr));
}

} // namespace

bool one_terminal() noexcept
{
    struct stat output {};
    struct stat error {};
    return ::isatty(STDOUT_FILENO) != 0 && ::isatty(STDERR_FILENO) != 0 &&
           ::fstat(STDOUT_FILENO, &output) == 0 && ::fstat(STDERR_FILENO, &error) == 0 &&
           output.st_rdev == error.st_rdev;
}

unsigned error_columns() noexcept
{
    static bool handled = false;
    static unsigned columns = 0;
    if (!handled) {
        handle(SIGWINCH, note_window_change);
        handled = true;
    }
    if (!window_unchanged.test_and_set()) {
        struct winsize size {};
        columns = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0U;
    }
    return columns;
}

void line_shown(bool shown) noexcept
{
    static bool handled = false;
    if (shown && !handled) {
        handle(SIGINT, erase_and_end);
        handle(SIGTERM, erase_and_end);
        handled = true;
    }
    if (shown) {
        line_standing.test_and_set();
    } else {
        line_standing.clear();
    }
}

} // namespace trobek::platform::process
