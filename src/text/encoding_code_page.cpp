// One byte a letter of a code page, as on DOS: 0x80 to 0x9F are letters
// there (Ç, ü, é... in code page 437), and only C0 and DEL are controls.

#include "text/encoding.hpp"

namespace trobek::encoding {

// A plain loop: std::any_of's, unrolled, would cost the DOS program 280
// bytes of its 8 KiB.
bool may_hold_controls(std::string_view bytes) noexcept
{
    for (const char byte : bytes) {
        // cppcheck-suppress useStlAlgorithm
        if (is_ascii_control(static_cast<std::uint8_t>(byte))) {
            return true;
        }
    }
    return false;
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
