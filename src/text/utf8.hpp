// UTF-8 read strictly: the well-formed sequences are those of the Unicode
// standard, with no overlong form, no surrogate and nothing past U+10FFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace trobek::utf8 {

enum class Form { valid, invalid, unfinished };

struct Sequence {
    Form form;
    // Valid: the whole sequence. Invalid: its longest start that could have
    // begun a valid sequence, at least one byte, which stands for one
    // U+FFFD. Unfinished: such a start, cut off by the end of the bytes.
    std::size_t length;
    char32_t code_point; // only for a valid sequence
};

// The sequence at the front of `bytes`, which is not empty.
[[nodiscard]] constexpr Sequence front(std::string_view bytes) noexcept
{
    const auto lead = static_cast<std::uint8_t>(bytes[0]);
    if (lead < 0x80) {
        return {Form::valid, 1, lead};
    }
    std::size_t length = 0;
    char32_t value = 0;
    // The range of the second byte: narrower after the leads that would
    // otherwise begin an overlong form, a surrogate or a value past U+10FFFF.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1FU;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0FU;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07U;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {Form::invalid, 1, 0};
    }
    for (std::size_t at = 1; at < length; ++at) {
        if (at == bytes.size()) {
            return {Form::unfinished, at, 0};
        }
        const auto next = static_cast<std::uint8_t>(bytes[at]);
        if (next < low || next > high) {
            return {Form::invalid, at, 0};
        }
        value = (value << 6U) | (next & 0x3FU);
        low = 0x80;
        high = 0xBF;
    }
    return {Form::valid, length, value};
}

} // namespace trobek::utf8
