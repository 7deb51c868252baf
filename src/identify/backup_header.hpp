// Where the facts of a TI-92 backup lie, what makes a file one, and how the
// two coded bytes read as text.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace trobek {

// Absolute byte offsets from the first byte of the file, and widths.
inline constexpr std::uint64_t signature_offset = 0x00;
inline constexpr std::size_t signature_width = 8;
inline constexpr std::uint64_t rom_version_offset = 0x40;
inline constexpr std::size_t rom_version_width = 8;
inline constexpr std::uint64_t backup_marker_offset = 0x48;
inline constexpr std::uint64_t ram_size_code_offset = 0x53;
inline constexpr std::uint64_t rom_type_byte_offset = 0x169;

// One past the RAM size code: every field but the ROM type byte fits.
inline constexpr std::uint64_t min_backup_length = 84;
static_assert(min_backup_length == ram_size_code_offset + 1);

// The ROM type byte lies beyond the minimum: only this much holds it.
inline constexpr std::uint64_t full_header_length = rom_type_byte_offset + 1;

inline constexpr std::string_view signature = "**TI92**";
static_assert(signature.size() == signature_width);
inline constexpr std::uint8_t backup_marker = 0x1D;

// A value that no table names is reported with this, never refused.
inline constexpr std::string_view unknown_text = "unknown\n";

struct CodeText {
    std::uint8_t code;
    std::string_view text;
};

inline constexpr std::array<CodeText, 2> rom_type_table{{
    {0x20, "internal (masked ROM chip soldered to board)\n"},
    {0x40, "external (OTP ROM chip in a removable module)\n"},
}};

inline constexpr std::array<CodeText, 2> ram_size_table{{
    {0x01, "128 Kb\n"},
    {0x03, "256 Kb\n"},
}};

template <std::size_t N>
[[nodiscard]] constexpr std::string_view lookup(const std::array<CodeText, N>& table,
                                                std::uint8_t code) noexcept
{
    const auto entry = std::find_if(table.begin(), table.end(),
                                    [code](const CodeText& row) { return row.code == code; });
    return entry == table.end() ? unknown_text : entry->text;
}

// Only the upper four bits say what the ROM is; the lower four vary between units.
[[nodiscard]] constexpr std::string_view decode_rom_type(std::uint8_t byte) noexcept
{
    return lookup(rom_type_table, static_cast<std::uint8_t>(byte & 0xF0U));
}

// The RAM size code counts whole: 0x02 is no size of its own.
[[nodiscard]] constexpr std::string_view decode_ram_size(std::uint8_t code) noexcept
{
    return lookup(ram_size_table, code);
}

} // namespace trobek
