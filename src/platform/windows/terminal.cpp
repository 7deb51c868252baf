// The console a progress line is drawn on: its width, asked at each line
// since no message tells of a change, and the line erased when Ctrl-C or
// Ctrl-Break ends the run.

#include "platform/process.hpp"

#include <atomic>
#include <windows.h>

namespace trobek::platform::process {

namespace {

std::atomic<bool> line_standing{false};

[[nodiscard]] HANDLE console(DWORD which) noexcept
{
    const HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || GetConsoleMode(handle, &mode) == 0) {
        return nullptr;
    }
    return handle;
}

// Runs on a thread of its own; FALSE lets the next handler, the system's,
// end the process as it would have.
BOOL WINAPI erase_and_end(DWORD /*event*/)
{
    if (line_standing.load()) {
        if (const HANDLE error = console(STD_ERROR_HANDLE)) {
            DWORD written = 0;
            static_cast<void>(WriteConsoleW(error, L"\r\x1B[K", 4, &written, nullptr));
        }
    }
    return FALSE;
}

} // namespace

bool one_terminal() noexcept
{
    // A process has one console at most.
    return console(STD_OUTPUT_HANDLE) != nullptr && console(STD_ERROR_HANDLE) != nullptr;
}

unsigned error_columns() noexcept
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const HANDLE error = console(STD_ERROR_HANDLE);
    if (error == nullptr || GetConsoleScreenBufferInfo(error, &info) == 0) {
        return 0;
    }
    return static_cast<unsigned>(info.srWindow.Right - info.srWindow.Left + 1);
}

void line_shown(bool shown) noexcept
{
    static bool handled = false;
    if (shown && !handled) {
        static_cast<void>(SetConsoleCtrlHandler(erase_and_end, TRUE));
        handled = true;
    }
    line_standing.store(shown);
}

} // namespace trobek::platform::process
