// One byte a letter of a code page, as on DOS: 0x80 to 0x9F are letters
// there (Ç, ü, é... in code page 437), and only C0 and DEL are controls.

#include "encoding.hpp"

#include <algorithm>

namespace trobek::encoding {

bool may_hold_controls(std::string_view bytes) noexcept
{
    return std::any_of(bytes.begin(), bytes.end(),
                       [](char byte) { return is_ascii_control(static_cast<std::uint8_t>(byte)); });
}

Piece front(std::string_view bytes) noexcept
{
    return {1, is_ascii_control(static_cast<std::uint8_t>(bytes[0]))};
}

std::size_t whole_letters(std::string_view bytes) noexcept
{
    return bytes.size();
}

} // namespace trobek::encoding
