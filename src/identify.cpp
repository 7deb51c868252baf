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

} // namespace

std::optional<Report> identify(ByteSource& source)
{
    if (source.length() < min_backup_length) {
        return std::nullopt;
    }

    // A short read (the file shrank since it was measured) leaves the
    // signature incomplete, and an incomplete signature does not match.
    std::array<std::uint8_t, signature_width> sig{};
    if (source.read_at(signature_offset, sig) != sig.size() ||
        !std::equal(sig.begin(), sig.end(), signature.begin(), signature.end(),
                    [](std::uint8_t byte, char want) { return byte == static_cast<std::uint8_t>(want); })) {
        return std::nullopt;
    }

    if (read_byte(source, backup_marker_offset) != backup_marker) {
        return std::nullopt;
    }

    Report report;
    std::array<std::uint8_t, rom_version_width> version{};
    const auto got = source.read_at(rom_version_offset, version);
    std::transform(version.begin(), version.begin() + static_cast<std::ptrdiff_t>(got),
                   report.rom_version.begin(), [](std::uint8_t byte) { return static_cast<char>(byte); });

    // A backup shorter than 362 bytes has no ROM type byte; never decode a
    // byte that no read delivered.
    const auto rom_type = read_byte(source, rom_type_byte_offset);
    report.rom_type = rom_type ? decode_rom_type(*rom_type) : unknown_text;

    const auto ram_size = read_byte(source, ram_size_code_offset);
    report.ram_size = ram_size ? decode_ram_size(*ram_size) : unknown_text;
    return report;
}

} // namespace trobek
