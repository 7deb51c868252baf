// UTF-8 text. Besides C0 and DEL, a terminal obeys the C1 controls (0x80 to
// 0x9F, CSI among them): a UTF-8 terminal in their encoded form (C2 80 to
// C2 9F), an 8-bit one as single bytes. So a C1 control, and any byte of
// that range that is no part of a valid sequence, is a control here; a
// valid letter is shown whole.

#include "text/encoding.hpp"
#include "text/utf8.hpp"

#include <algorithm>

namespace trobek::encoding {

namespace {

[[nodiscard]] constexpr bool is_c1_range(std::uint32_t value) noexcept
{
    return value >= 0x80 && value <= 0x9F;
}

} // namespace

bool may_hold_controls(std::string_view bytes) noexcept
{
    return std::any_of(bytes.begin(), bytes.end(), [](char byte) {
        const auto value = static_cast<std::uint8_t>(byte);
        return is_ascii_control(value) || is_c1_range(value);
    });
}

Piece front(std::string_view bytes) noexcept
{
    const auto sequence = utf8::front(bytes);
    if (sequence.form == utf8::Form::valid) {
        const auto value = static_cast<std::uint32_t>(sequence.code_point);
        const bool ascii_control =
            value < 0x80 && is_ascii_control(static_cast<std::uint8_t>(value));
        return {sequence.length, ascii_control || is_c1_range(value)};
    }
    // Byte by byte: an 8-bit terminal takes each on its own.
    return {1, is_c1_range(static_cast<std::uint8_t>(bytes[0]))};
}

std::size_t whole_letters(std::string_view bytes) noexcept
{
    constexpr std::size_t longest_start = 3;
    const auto from = bytes.size() > longest_start ? bytes.size() - longest_start : 0;
    for (auto at = from; at < bytes.size(); ++at) {
        if (utf8::front(bytes.substr(at)).form == utf8::Form::unfinished) {
            return at;
        }
    }
    return bytes.size();
}

} // namespace trobek::encoding
