#include "identify.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace trobek {

namespace {

[[nodiscard]] std::optional<std::uint8_t> read_byte(ByteSource& source, std::uint64_t offset)
{
    std::uint8_t byte = 0;
    if (source.read_at(offset, {&byte, 1}) != 1) {
        return std::nullopt;
    }
    return byte;
}

// A short read (the file shrank since it was measured) leaves the signature
// incomplete, and an incomplete signature does not match.
[[nodiscard]] bool holds_signature(ByteSource& source)
{
    std::array<std::uint8_t, signature_width> head{};
    return source.read_at(signature_offset, head) == head.size() &&
           std::ranges::equal(head, signature, {}, {},
                              [](char want) { return static_cast<std::uint8_t>(want); });
}

} // namespace

std::optional<Report> identify(ByteSource& source)
{
    // The three rules in order: each reads only once the one before has passed.
    if (source.length() < min_backup_length || !holds_signature(source) ||
        read_byte(source, backup_marker_offset) != backup_marker) {
        return std::nullopt;
    }

    Report report;
    std::array<std::uint8_t, rom_version_width> version{};
    const auto got = source.read_at(rom_version_offset, version);
    std::transform(version.begin(), version.begin() + static_cast<std::ptrdiff_t>(got),
                   report.rom_version.begin(),
                   [](std::uint8_t byte) { return static_cast<char>(byte); });

    // A backup shorter than 362 bytes has no ROM type byte; never decode a
    // byte that no read delivered.
    const auto rom_type = read_byte(source, rom_type_byte_offset);
    report.rom_type = rom_type ? decode_rom_type(*rom_type) : unknown_text;

    const auto ram_size = read_byte(source, ram_size_code_offset);
    report.ram_size = ram_size ? decode_ram_size(*ram_size) : unknown_text;
    return report;
}

} // namespace trobek
