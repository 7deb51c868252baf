// The verdict on a possible backup and, for one that passes, its report.
#pragma once

#include "identify/backup_header.hpp"
#include "identify/byte_source.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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

// What the rules conclude of a file: reported or refused, or neither for a
// file that cannot be read, since a failure is not a verdict.
enum class Conclusion { reported, refused, unreadable };

// Which rule refused a file: trobek says only that it was refused, a scan
// of many files says why.
enum class Refusal { none, too_short, no_signature, no_backup_marker };

struct Identification {
    Conclusion conclusion;
    Report report;                   // only for a reported file
    Refusal refusal = Refusal::none; // only for a refused file
};

namespace rules {

enum class Outcome { passed, failed, unreadable };

template <ByteSource Source> [[nodiscard]] Outcome length_rule(Source& source)
{
    const auto length = source.length();
    if (!length) {
        return Outcome::unreadable;
    }
    return *length >= min_backup_length ? Outcome::passed : Outcome::failed;
}

// The bytes are compared as they arrive: a stream whose first byte differs
// is refused then, without waiting on its writer for seven more. Fewer than
// 8 bytes (a short stream, a file that shrank since it was measured) leave
// the signature incomplete, and an incomplete signature does not match.
template <ByteSource Source> [[nodiscard]] Outcome signature_rule(Source& source)
{
    std::array<std::uint8_t, signature_width> bytes{};
    const std::span<std::uint8_t> head(bytes);
    std::size_t have = 0;
    while (have < head.size()) {
        const auto got = source.read_some(signature_offset + have, head.subspan(have));
        if (!got) {
            return Outcome::unreadable;
        }
        if (*got == 0) {
            return Outcome::failed;
        }
        for (const auto arrived = have + *got; have < arrived; ++have) {
            if (head[have] != static_cast<std::uint8_t>(signature[have])) {
                return Outcome::failed;
            }
        }
    }
    return Outcome::passed;
}

template <ByteSource Source> [[nodiscard]] Outcome marker_rule(Source& source)
{
    std::uint8_t byte = 0;
    const auto got = source.read_at(backup_marker_offset, {&byte, 1});
    if (!got) {
        return Outcome::unreadable;
    }
    return *got == 1 && byte == backup_marker ? Outcome::passed : Outcome::failed;
}

// A file's length is known before any byte is read, and a file too short is
// refused unread. A stream's length is known only once it has ended, so a
// stream is judged on its first bytes first: the first byte that differs
// from the signature settles it, and so does the marker once byte 72 is
// in, without waiting on the writer for more. Either order gives the same
// verdict.
template <ByteSource Source> struct Rule {
    Outcome (*apply)(Source&);
    Refusal refusal;
};

template <ByteSource Source> [[nodiscard]] constexpr auto in_order()
{
    constexpr Rule<Source> length_check{length_rule<Source>, Refusal::too_short};
    constexpr Rule<Source> signature_check{signature_rule<Source>, Refusal::no_signature};
    constexpr Rule<Source> marker_check{marker_rule<Source>, Refusal::no_backup_marker};
    if constexpr (Source::length_known_first) {
        return std::array<Rule<Source>, 3>{length_check, signature_check, marker_check};
    } else {
        return std::array<Rule<Source>, 3>{signature_check, marker_check, length_check};
    }
}

} // namespace rules

// Applies the length, signature and marker rules, reading only what each
// rule needs, and for a file that passes all three reads the report fields
// at 64, 361 and 83.
template <ByteSource Source> [[nodiscard]] Identification identify(Source& source)
{
    for (const auto rule : rules::in_order<Source>()) {
        const auto outcome = rule.apply(source);
        if (outcome == rules::Outcome::failed) {
            return {Conclusion::refused, {}, rule.refusal};
        }
        if (outcome == rules::Outcome::unreadable) {
            return {Conclusion::unreadable, {}};
        }
    }

    Identification result{Conclusion::reported, {}};
    Report& report = result.report;
    std::array<std::uint8_t, rom_version_width> version{};
    const auto version_got = source.read_at(rom_version_offset, version);
    std::uint8_t rom_type = 0;
    const auto rom_type_got = source.read_at(rom_type_byte_offset, {&rom_type, 1});
    std::uint8_t ram_size = 0;
    const auto ram_size_got = source.read_at(ram_size_code_offset, {&ram_size, 1});
    if (!version_got || !rom_type_got || !ram_size_got) {
        return {Conclusion::unreadable, {}};
    }

    std::transform(version.begin(), version.begin() + static_cast<std::ptrdiff_t>(*version_got),
                   report.rom_version.begin(),
                   [](std::uint8_t byte) { return static_cast<char>(byte); });
    // A backup shorter than 362 bytes has no ROM type byte; never decode a
    // byte that no read delivered.
    report.rom_type = *rom_type_got == 1 ? decode_rom_type(rom_type) : unknown_text;
    report.ram_size = *ram_size_got == 1 ? decode_ram_size(ram_size) : unknown_text;
    return result;
}

} // namespace trobek
