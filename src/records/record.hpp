// One line of a scan's listing: what was found at a path. The writers turn
// it into text, CSV or JSON; nothing in it depends on the format.
#pragma once

#include "identify/backup_header.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace trobek::records {

enum class Verdict : std::uint8_t { backup, not_backup, skipped, error };

[[nodiscard]] constexpr std::string_view verdict_name(Verdict verdict) noexcept
{
    constexpr std::array<std::string_view, 4> names{"backup", "not_backup", "skipped", "error"};
    return names.at(static_cast<std::size_t>(verdict));
}

// For a backup, the facts trobek reports, in its words.
struct Facts {
    std::string_view rom_version; // up to the first zero byte
    std::string_view rom_type;    // without trobek's line end
    std::string_view ram_size;
    std::optional<std::uint8_t> rom_type_byte; // none in a backup shorter than 362 bytes
    std::uint8_t ram_size_code = 0;
};

// The fields that --fields adds after the others, in the order asked.
enum class Field : std::uint8_t { size, modified, md5, sha1, sha256, sha512 };

inline constexpr std::array<std::string_view, 6> field_names{"size", "modified", "md5",
                                                             "sha1", "sha256",   "sha512"};

[[nodiscard]] constexpr std::string_view field_name(Field field) noexcept
{
    return field_names.at(static_cast<std::size_t>(field));
}

// The checksums, each by its field less md5's.
inline constexpr std::size_t checksum_count = 4;

[[nodiscard]] constexpr std::size_t checksum_index(Field field) noexcept
{
    return static_cast<std::size_t>(field) - static_cast<std::size_t>(Field::md5);
}

// What a file measures, for the fields. An entry skipped or in error has
// none: its fields are empty.
struct Measures {
    std::optional<std::uint64_t> size;
    std::optional<std::int64_t> modified; // seconds since 1970-01-01T00:00:00Z
    // Each checksum's bytes, by checksum_index; empty when there is none.
    std::array<std::span<const std::uint8_t>, checksum_count> checksums;
};

struct Record {
    std::string_view path;
    // For a record inside an archive, the name stored in the archive that
    // holds it (empty for the archive's own word on itself); none on disk.
    std::optional<std::string_view> member;
    Verdict verdict = Verdict::error;
    // Empty for a backup; the refusing rule, the kind of entry skipped, or
    // the error number's name.
    std::string_view reason;
    // The system's words for an error, which only the text format shows.
    std::string_view message;
    Facts facts; // only for a backup
    Measures measures;
};

} // namespace trobek::records
