// The arguments where the system hands them over as bytes (POSIX, DOS, a
// browser): the program's text as they stand.

#include "platform/platform.hpp"

namespace trobek::platform {

std::span<char*> arguments(std::span<char*> given) noexcept
{
    return given;
}

} // namespace trobek::platform
