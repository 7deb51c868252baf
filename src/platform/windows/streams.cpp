// Standard output and standard error on Windows, written with the C
// runtime's _write: both descriptors are in text mode, so each line feed
// goes out as CR LF.

#include "platform/platform.hpp"

#include <cstdlib>
#include <io.h>
#include <windows.h>

namespace trobek::platform {

namespace {

[[nodiscard]] int descriptor(Stream stream) noexcept
{
    return stream == Stream::output ? 1 : 2;
}

} // namespace

bool write_all(Stream stream, std::string_view text) noexcept
{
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

// A console, not just any character device: NUL is one of those too.
bool is_terminal(Stream stream) noexcept
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

void end_run(int status) noexcept
{
    std::exit(status);
}

} // namespace trobek::platform
