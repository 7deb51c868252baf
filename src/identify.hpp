// The verdict on a possible backup and, for one that passes, its report.
#pragma once

#include "backup_header.hpp"
#include "byte_source.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace trobek {

struct Report {
    // The version bytes as stored, behind them a zero byte that ends the
    // text at the latest after the eighth.
    std::array<char, rom_version_width + 1> rom_version{};
    std::string_view rom_type;
    std::string_view ram_size;

    [[nodiscard]] std::string_view rom_version_text() const noexcept { return rom_version.data(); }
};

// Applies the length, signature and marker rules in that order, reading only
// what each rule needs, and for a file that passes all three reads the report
// fields at 64, 361 and 83. Returns nothing for a file it cannot identify.
[[nodiscard]] std::optional<Report> identify(ByteSource& source);

} // namespace trobek
