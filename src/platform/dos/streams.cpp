// Standard output and standard error on DOS, written through handles 1 and
// 2. DOS writes bytes as they are, so the line feeds become CR LF here.

#include "dos_calls.hpp"
#include "platform/platform.hpp"

#include <array>
#include <cstddef>

namespace trobek::platform {

namespace {

[[nodiscard]] std::uint16_t handle_of(Stream stream) noexcept
{
    return stream == Stream::output ? dos::standard_output : dos::standard_error;
}

// Twice what the program gathers for one write: every byte a line feed.
std::array<char, 8192> translated;

[[nodiscard]] bool write_handle(std::uint16_t handle, std::size_t count) noexcept
{
    const auto reply = dos::call(dos::write_handle, handle, static_cast<std::uint16_t>(count),
                                 dos::offset_of(translated.data()));
    return !reply.failed && reply.ax == count;
}

} // namespace

// A write that fails, or writes less than asked (a full disk), fails.
bool write_all(Stream stream, std::string_view text) noexcept
{
    std::size_t used = 0;
    for (const char byte : text) {
        if (used + 2 > translated.size()) {
            if (!write_handle(handle_of(stream), used)) {
                return false;
            }
            used = 0;
        }
        if (byte == '\n') {
            translated[used++] = '\r';
        }
        translated[used++] = byte;
    }
    return used == 0 || write_handle(handle_of(stream), used);
}

// The console, where ANSI.SYS would obey escape sequences.
bool is_terminal(Stream stream) noexcept
{
    const auto reply = dos::call(dos::device_information, handle_of(stream));
    return !reply.failed && (reply.dx & dos::is_device) != 0 && (reply.dx & dos::is_console) != 0;
}

void exit_closing_files(int status) noexcept
{
    dos::exit_with(status);
}

} // namespace trobek::platform
