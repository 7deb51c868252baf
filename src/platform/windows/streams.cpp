// Standard output and standard error on Windows. A console is written in
// UTF-16 with WriteConsoleW, which shows every letter whatever the
// console's code page; a pipe or a file gets the UTF-8 bytes through the C
// runtime's _write, whose text mode turns each line feed into CR LF (a
// program that wants its bytes exact sets binary mode).

#include "platform/platform.hpp"
#include "text/utf8.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <io.h>
#include <windows.h>

namespace trobek::platform {

namespace {

[[nodiscard]] int descriptor(Stream stream) noexcept
{
    return stream == Stream::output ? 1 : 2;
}

// A console, not just any character device: NUL is one of those too.
[[nodiscard]] HANDLE console_of(Stream stream) noexcept
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) {
        return nullptr;
    }
    return handle;
}

[[nodiscard]] bool write_wide(HANDLE console, const wchar_t* text, std::size_t count) noexcept
{
    while (count > 0) {
        DWORD written = 0;
        if (WriteConsoleW(console, text, static_cast<DWORD>(count), &written, nullptr) == 0 ||
            written == 0) {
            return false;
        }
        text += written;
        count -= written;
    }
    return true;
}

// Letter by letter, so that no letter is split between two writes; what is
// no valid UTF-8 shows as U+FFFD, as on a UTF-8 terminal. The console adds
// no CR: each line feed becomes CR LF here, but one that ends a CR LF
// already (CSV's).
[[nodiscard]] bool write_console(HANDLE console, std::string_view text) noexcept
{
    std::array<wchar_t, 2048> wide{};
    std::size_t used = 0;
    bool after_cr = false;
    while (!text.empty()) {
        if (wide.size() - used < 2) {
            if (!write_wide(console, wide.data(), used)) {
                return false;
            }
            used = 0;
        }
        const auto sequence = utf8::front(text);
        text.remove_prefix(sequence.length);
        auto value = static_cast<std::uint32_t>(
            sequence.form == utf8::Form::valid ? sequence.code_point : U'\uFFFD');
        if (value == '\n' && !after_cr) {
            wide[used++] = L'\r';
            wide[used++] = L'\n';
        } else if (value >= 0x10000) {
            value -= 0x10000;
            wide[used++] = static_cast<wchar_t>(0xD800 + (value >> 10U));
            wide[used++] = static_cast<wchar_t>(0xDC00 + (value & 0x3FFU));
        } else {
            wide[used++] = static_cast<wchar_t>(value);
        }
        after_cr = value == '\r';
    }
    return write_wide(console, wide.data(), used);
}

} // namespace

bool write_all(Stream stream, std::string_view text) noexcept
{
    if (const auto console = console_of(stream)) {
        return write_console(console, text);
    }
    while (!text.empty()) {
        constexpr std::size_t most = 1U << 30U;
        const auto count = static_cast<unsigned>(text.size() < most ? text.size() : most);
        const int written = _write(descriptor(stream), text.data(), count);
        if (written <= 0) {
            // The C runtime calls a pipe with no reader an invalid argument.
            // Wine says the pipe is not connected.
            const DWORD why = GetLastError();
            if (why == ERROR_NO_DATA || why == ERROR_BROKEN_PIPE ||
                why == ERROR_PIPE_NOT_CONNECTED) {
                errno = EPIPE;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool is_terminal(Stream stream) noexcept
{
    return console_of(stream) != nullptr;
}

void end_run(int status) noexcept
{
    std::exit(status);
}

} // namespace trobek::platform
