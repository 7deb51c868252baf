// The verdict on one file from the bytes at its head: the same identifier
// as trobek's, given everything it may look at in one piece, and the
// record that a verdict makes.
#pragma once

#include "identify/backup_header.hpp"
#include "records/record.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace trobek::records {

// All that the rules and the report read lies in a file's first 362 bytes.
inline constexpr std::size_t head_length = full_header_length;

// An error as the system gave it: the error number of <cerrno> that names
// it best, and the system's own code for its words where that is not the
// number (0 when it is).
struct SystemError {
    int number = 0;
    std::uint32_t code = 0;
};

// A judged file as the listing keeps it until its line is written: the
// version's bytes are its own, the words are the tables'.
struct Judgement {
    Verdict verdict = Verdict::error;
    std::string_view reason;
    SystemError error; // for an error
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

// What a file's bytes are read from, at offsets: an open file, or one
// member of an archive.
class Reader {
public:
    Reader() = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    virtual ~Reader() = default;
    // Up to into.size() bytes from `offset`, in one request: fewer at the
    // end. Nothing, with `error` set, when the read failed.
    [[nodiscard]] virtual std::optional<std::size_t>
    read_at(std::uint64_t offset, std::span<std::uint8_t> into, SystemError& error) noexcept = 0;
};

[[nodiscard]] Judgement error_judgement(SystemError error) noexcept;
[[nodiscard]] Judgement skipped_judgement(std::string_view reason) noexcept;
// An error with no system words, such as an archive's own: its reason is
// both the record's reason and its message.
[[nodiscard]] Judgement named_error_judgement(std::string_view reason) noexcept;

// `head` is the file's first bytes, all of them when the file is shorter
// than head_length: the verdict is that of what was read.
[[nodiscard]] Judgement judge_head(std::span<const std::uint8_t> head) noexcept;

// A regular file of `size` bytes, as its open file says, read from `reader`
// into `buffer` and judged. A file too short to be a backup is not read at
// all; one whose size reads 0, which may be a file the system cannot
// measure, is read for a whole head.
[[nodiscard]] Judgement judge_file(std::uint64_t size, Reader& reader,
                                   std::span<std::uint8_t, head_length> buffer) noexcept;

// What the system says of an error: its number's name and its words.
struct ErrorWords {
    std::string_view reason;
    std::string_view message;
};

// The record's words are the judgement's, and an error's are `error`'s
// unless the judgement names its own: they must outlive the record.
[[nodiscard]] Record record_of(std::string_view path, const Judgement& judged,
                               ErrorWords error = {}) noexcept;

} // namespace trobek::records
