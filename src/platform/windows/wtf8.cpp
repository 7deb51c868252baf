/*
 * Converts names one code point at a time, in both directions. append_wide reads through
 * utf8::front and tries the three-byte form of a surrogate only where that finds no valid
 * sequence; to_utf8 joins surrogate pairs and hands each value to put_utf8. append_wide adds to
 * what `out` holds, while to_utf8 replaces it.
 */
#include "platform/windows/wtf8.hpp"

#include "text/utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace trobek::platform::wtf8 {

namespace {

constexpr std::uint32_t high_surrogates = 0xD800;
constexpr std::uint32_t low_surrogates = 0xDC00;
constexpr std::uint32_t past_surrogates = 0xE000;
constexpr std::uint32_t past_single_unit = 0x10000;

// Surrogates are not refused here, which lets a lone one through: 0xD800 becomes ED A0 80.
void put_utf8(std::uint32_t value, std::string& out)
{
    if (value < 0x80) {
        out += static_cast<char>(value);
        return;
    }
    if (value < 0x800) {
        out += static_cast<char>(0xC0U | value >> 6U);
    } else if (value < past_single_unit) {
        out += static_cast<char>(0xE0U | value >> 12U);
        out += static_cast<char>(0x80U | (value >> 6U & 0x3FU));
    } else {
        out += static_cast<char>(0xF0U | value >> 18U);
        out += static_cast<char>(0x80U | (value >> 12U & 0x3FU));
        out += static_cast<char>(0x80U | (value >> 6U & 0x3FU));
    }
    out += static_cast<char>(0x80U | (value & 0x3FU));
}

} // namespace

bool append_wide(std::string_view bytes, std::wstring& out)
{
    while (!bytes.empty()) {
        const auto sequence = utf8::front(bytes);
        if (sequence.form == utf8::Form::valid) {
            const auto value = static_cast<std::uint32_t>(sequence.code_point);
            if (value >= past_single_unit) {
                // U+1F600 less 0x10000 is 0xF600: its top ten bits, 0x3D, give D83D, and its low
                // ten, 0x200, give DE00.
                out += static_cast<wchar_t>(high_surrogates + ((value - past_single_unit) >> 10U));
                out += static_cast<wchar_t>(low_surrogates + ((value - past_single_unit) & 0x3FFU));
            } else {
                out += static_cast<wchar_t>(value);
            }
            bytes.remove_prefix(sequence.length);
            continue;
        }
        // A surrogate, which strict UTF-8 refuses: ED, then A0 to BF.
        const auto byte = [bytes](std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); };
        // The length is tested first, since byte() does not check its index. On false, `out` keeps
        // the units appended so far.
        if (bytes.size() < 3 || byte(0) != 0xED || byte(1) < 0xA0 || byte(1) > 0xBF ||
            (byte(2) & 0xC0U) != 0x80) {
            return false;
        }
        // ED A0 80 gives D800, and ED BF BF gives DFFF.
        out += static_cast<wchar_t>(0xD000U | (byte(1) & 0x3FU) << 6U | (byte(2) & 0x3FU));
        bytes.remove_prefix(3);
    }
    return true;
}

void to_utf8(std::wstring_view wide, std::string& out)
{
    out.clear();
    for (std::size_t at = 0; at < wide.size(); ++at) {
        std::uint32_t value = wide[at];
        // A high surrogate at the end, or before anything but a low one, stays single.
        const bool paired = value >= high_surrogates && value < low_surrogates &&
                            at + 1 < wide.size() && wide[at + 1] >= low_surrogates &&
                            wide[at + 1] < past_surrogates;
        if (paired) {
            value = past_single_unit + ((value - high_surrogates) << 10U) +
                    (wide[at + 1] - low_surrogates);
            ++at;
        }
        put_utf8(value, out);
    }
}

} // namespace trobek::platform::wtf8
