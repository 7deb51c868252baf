// The arguments on Windows, taken in UTF-16 as the system keeps them and
// given to the program in UTF-8. The narrow ones that the C runtime hands
// main are in the ANSI code page, where a letter outside it becomes '?', and
// no name with one would open.

#include "platform/platform.hpp"
#include "platform/windows/wide_arguments.hpp"

#include <array>
#include <cstddef>
#include <windows.h>

// The C runtime's parser of the command line (msvcrt.dll), as its start-up
// calls it for a program that takes wide arguments: the same rules as for
// the narrow ones.
struct StartupInfo {
    // cppcheck-suppress unusedStructMember ; the C runtime reads it
    int new_mode;
};
extern "C" int __wgetmainargs(int* count, wchar_t*** arguments, wchar_t*** environment,
                              int expand_wildcards, StartupInfo* info);

namespace trobek::platform {

namespace {

// A command line holds at most 32767 UTF-16 units, and a unit becomes at
// most 3 bytes of UTF-8 (a surrogate pair, two units, becomes 4); each
// argument takes a unit at least, and its zero byte.
constexpr std::size_t most_units = 32768;
std::array<char, 3 * most_units> utf8_text;
std::array<char*, most_units> utf8_arguments;
wchar_t** wide_arguments = nullptr;
std::size_t argument_count = 0;

} // namespace

std::span<char*> arguments(std::span<char*> given) noexcept
{
    int count = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    StartupInfo info{0};
    if (__wgetmainargs(&count, &wide, &environment, 0, &info) != 0 || wide == nullptr) {
        return given;
    }
    std::size_t used = 0;
    for (std::size_t at = 0; at < static_cast<std::size_t>(count); ++at) {
        // A name that is no valid UTF-16 (a lone surrogate) shows its
        // letter as U+FFFD; the file still opens from its own UTF-16.
        const int room = static_cast<int>(utf8_text.size() - used);
        const int written =
            WideCharToMultiByte(CP_UTF8, 0, wide[at], -1, &utf8_text[used], room, nullptr, nullptr);
        if (written <= 0 || at == utf8_arguments.size()) {
            return given;
        }
        utf8_arguments[at] = &utf8_text[used];
        used += static_cast<std::size_t>(written);
    }
    wide_arguments = wide;
    argument_count = static_cast<std::size_t>(count);
    return {utf8_arguments.data(), argument_count};
}

const wchar_t* wide_argument(const char* argument) noexcept
{
    for (std::size_t at = 0; at < argument_count; ++at) {
        if (utf8_arguments[at] == argument) {
            return wide_arguments[at];
        }
    }
    return nullptr;
}

} // namespace trobek::platform
