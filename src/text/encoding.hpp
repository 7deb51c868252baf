// What the bytes of a name or a ROM version are to the terminal that shows
// them. On Linux, Windows and in a browser the text is UTF-8
// (encoding_utf8.cpp); on DOS each byte is a letter of the code page
// (encoding_code_page.cpp). The build links one of the two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace trobek::encoding {

// The controls every terminal obeys, whatever its encoding: C0 and DEL.
[[nodiscard]] constexpr bool is_ascii_control(std::uint8_t byte) noexcept
{
    return byte < 0x20 || byte == 0x7F;
}

// Whether `bytes` may hold a control: the cheap test, made before the stream
// is asked whether it is a terminal at all.
[[nodiscard]] bool may_hold_controls(std::string_view bytes) noexcept;

// The letter or the control at the front of `bytes`, which is not empty:
// how many bytes it takes, and whether a terminal would obey them rather
// than show them.
struct Piece {
    std::size_t length;
    bool control;
};
[[nodiscard]] Piece front(std::string_view bytes) noexcept;

// How much of `bytes` ends on a whole letter: the rest is the start of one
// that the next bytes complete, and a write cut there would split it.
[[nodiscard]] std::size_t whole_letters(std::string_view bytes) noexcept;

} // namespace trobek::encoding
