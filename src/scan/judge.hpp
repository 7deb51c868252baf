// The verdict on one file from the bytes at its head: the same identifier
// as trobek's, given everything it may look at in one piece.
#pragma once

#include "identify/backup_header.hpp"
#include "identify/byte_source.hpp"
#include "identify/identify.hpp"
#include "scan/record.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace trobek::scan {

// All that the rules and the report read lies in a file's first 362 bytes.
inline constexpr std::size_t head_length = full_header_length;

// A judged file as the listing keeps it until its line is written: the
// version's bytes are its own, the words are the tables'.
struct Judgement {
    Verdict verdict = Verdict::error;
    std::string_view reason;
    int error_number = 0;           // for an error
    std::uint32_t system_error = 0; // the system's own code for it, if not an errno
    std::array<char, rom_version_width + 1> rom_version{};
    std::string_view rom_type;
    std::string_view ram_size;
    std::optional<std::uint8_t> rom_type_byte;
    std::uint8_t ram_size_code = 0;

    [[nodiscard]] Facts facts() const noexcept
    {
        return {rom_version.data(), rom_type, ram_size, rom_type_byte, ram_size_code};
    }
};

[[nodiscard]] constexpr std::string_view refusal_name(Refusal refusal) noexcept
{
    switch (refusal) {
    case Refusal::too_short:
        return "too_short";
    case Refusal::no_signature:
        return "no_signature";
    case Refusal::no_backup_marker:
    case Refusal::none:
        break;
    }
    return "no_backup_marker";
}

// trobek ends each of its words with a line end; a record holds them bare.
[[nodiscard]] constexpr std::string_view without_line_end(std::string_view words) noexcept
{
    return words.substr(0, words.find('\n'));
}

// `head` is the file's first bytes, all of them when the file is shorter
// than head_length: the verdict is that of what was read.
[[nodiscard]] inline Judgement judge_head(std::span<const std::uint8_t> head) noexcept
{
    MemorySource source(head);
    const auto identified = identify(source);
    Judgement judged;
    if (identified.verdict != trobek::Verdict::reported) {
        judged.verdict = Verdict::not_backup;
        judged.reason = refusal_name(identified.refusal);
        return judged;
    }
    judged.verdict = Verdict::backup;
    judged.rom_version = identified.report.rom_version;
    judged.rom_type = without_line_end(identified.report.rom_type);
    judged.ram_size = without_line_end(identified.report.ram_size);
    if (head.size() > rom_type_byte_offset) {
        judged.rom_type_byte = head[rom_type_byte_offset];
    }
    judged.ram_size_code = head[ram_size_code_offset];
    return judged;
}

} // namespace trobek::scan
