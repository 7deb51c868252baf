// Standard output and standard error on Windows. A console is written in
// UTF-16 with WriteConsoleW, which shows every letter whatever the
// console's code page; a pipe or a file gets the UTF-8 bytes through the C
// runtime's _write, whose text mode turns each line feed into CR LF, or,
// for a program that asks for its bytes exactly, with WriteFile.

#include "platform/platform.hpp"
#include "platform/windows/exact_output.hpp"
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
// no CR: each line feed becomes CR LF here.
[[nodiscard]] bool write_console(HANDLE console, std::string_view text) noexcept
{
    std::array<wchar_t, 2048> wide{};
    std::size_t used = 0;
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
        if (value == '\n') {
            wide[used++] = L'\r';
            wide[used++] = L'\n';
        } else if (value >= 0x10000) {
            value -= 0x10000;
            wide[used++] = static_cast<wchar_t>(0xD800 + (value >> 10U));
            wide[used++] = static_cast<wchar_t>(0xDC00 + (value & 0x3FFU));
        } else {
            wide[used++] = static_cast<wchar_t>(value);
        }
    }
    return write_wide(console, wide.data(), used);
}

// The C runtime's own binary mode would do as well but for its errors: a
// pipe whose reader is gone is an invalid argument to it, or a bad
// descriptor, as the moment falls.
[[nodiscard]] bool write_exactly(HANDLE file, std::string_view text) noexcept
{
    while (!text.empty()) {
        constexpr std::size_t most = 1U << 30U;
        const auto count = static_cast<DWORD>(text.size() < most ? text.size() : most);
        DWORD written = 0;
        if (WriteFile(file, text.data(), count, &written, nullptr) == 0 || written == 0) {
            switch (GetLastError()) {
            case ERROR_NO_DATA:
            case ERROR_BROKEN_PIPE:
            case ERROR_PIPE_NOT_CONNECTED: // as Wine says it
                errno = EPIPE;
                break;
            case ERROR_DISK_FULL:
            case ERROR_HANDLE_DISK_FULL:
                errno = ENOSPC;
                break;
            default:
                errno = EIO;
                break;
            }
            return false;
        }
        text.remove_prefix(written);
    }
    return true;
}

bool output_exact = false;

} // namespace

void write_output_exactly() noexcept
{
    output_exact = true;
}

bool write_all(Stream stream, std::string_view text) noexcept
{
    if (const auto console = console_of(stream)) {
        return write_console(console, text);
    }
    if (stream == Stream::output && output_exact) {
        return write_exactly(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor(stream))), text);
    }
    while (!text.empty()) {
        constexpr std::size_t most = 1U << 30U;
        const auto count = static_cast<unsigned>(text.size() < most ? text.size() : most);
        const int written = _write(descriptor(stream), text.data(), count);
        if (written <= 0) {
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

void exit_closing_files(int status) noexcept
{
    std::exit(status);
}

} // namespace trobek::platform
