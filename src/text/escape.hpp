// Bytes from outside (a path, a ROM version) as a terminal may be shown
// them: each letter as it is, each byte of a control that a terminal would
// obey (see encoding.hpp) as \x and two hex digits.
#pragma once

#include "text/encoding.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace trobek::text {

inline constexpr std::string_view hex_digits = "0123456789ABCDEF";

[[nodiscard]] constexpr std::array<char, 4> escaped(std::uint8_t value) noexcept
{
    return {'\\', 'x', hex_digits[value >> 4U], hex_digits[value & 0x0FU]};
}

// Calls put() with each stretch of `bytes` in turn, every control escaped.
// `also(byte)` names one more byte to escape wherever it stands outside a
// letter, such as the backslash that would make an escape ambiguous.
template <typename Put, typename Also>
void put_escaped(std::string_view bytes, Put&& put, Also&& also)
{
    while (!bytes.empty()) {
        const auto piece = encoding::front(bytes);
        const auto taken = bytes.substr(0, piece.length);
        bytes.remove_prefix(piece.length);
        if (!piece.control && !(piece.length == 1 && also(static_cast<std::uint8_t>(taken[0])))) {
            put(taken);
            continue;
        }
        for (const char byte : taken) {
            const auto letters = escaped(static_cast<std::uint8_t>(byte));
            put(std::string_view{letters.data(), letters.size()});
        }
    }
}

template <typename Put> void put_escaped(std::string_view bytes, Put&& put)
{
    put_escaped(bytes, put, [](std::uint8_t) { return false; });
}

} // namespace trobek::text
