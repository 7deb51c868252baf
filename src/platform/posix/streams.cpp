// Standard output and standard error on POSIX systems, written with write(2):
// a line feed is the line end already, and the program's own buffer makes
// stdio's unneeded.

#include "platform/platform.hpp"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace trobek::platform {

namespace {

[[nodiscard]] int descriptor(Stream stream) noexcept
{
    return stream == Stream::output ? STDOUT_FILENO : STDERR_FILENO;
}

} // namespace

bool write_all(Stream stream, std::string_view text) noexcept
{
    while (!text.empty()) {
        const ssize_t written = ::write(descriptor(stream), text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool is_terminal(Stream stream) noexcept
{
    return ::isatty(descriptor(stream)) == 1;
}

void exit_closing_files(int status) noexcept
{
    std::exit(status);
}

} // namespace trobek::platform
