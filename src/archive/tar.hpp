// A tar's members one by one over a forward-only stream, so that the same
// reader serves a tar on disk and a gzip's inflated output: ustar's prefix,
// GNU's long names and links, pax's path, linkpath and size.
#pragma once

#include "archive/archive.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trobek::archive {

inline constexpr std::size_t tar_block = 512;

enum class TarType {
    regular,
    hard_link,
    symlink,
    char_device,
    block_device,
    directory,
    fifo,
    other, // a type this reader does not know: its data is stepped over
};

struct TarMember {
    std::string name;      // bytes unchanged
    std::string link_name; // a link's target
    std::uint64_t size = 0;
    // Seconds since 1970: pax's mtime (its whole seconds), else the header's.
    std::optional<std::int64_t> mtime;
    TarType type = TarType::other;
    char type_flag = 0;
    // Where in the stream its headers (a long name's or pax's the first)
    // and its data begin.
    std::uint64_t header_offset = 0;
    std::uint64_t data_offset = 0;
};

class TarReader {
public:
    explicit TarReader(Stream& stream) noexcept : stream_(stream) {}

    // The next member, what is left of the one before stepped over; end at
    // a zero block or where the stream ends between members.
    [[nodiscard]] Status next(TarMember& member, SystemError& error);

    // Up to into.size() of the current member's data, from where the last
    // read of it stopped; `count` 0 when none is left.
    [[nodiscard]] Status read_data(std::span<std::uint8_t> into, std::size_t& count,
                                   SystemError& error);

    // How far into the stream this reader has read.
    [[nodiscard]] std::uint64_t position() const noexcept { return position_; }

private:
    [[nodiscard]] Status read_full(std::span<std::uint8_t> into, std::size_t& count,
                                   SystemError& error);
    [[nodiscard]] Status skip(std::uint64_t count, SystemError& error);
    // The next header into block_: end at a zero block or the stream's end,
    // which after an extended header are corrupt and truncated.
    [[nodiscard]] Status read_header(bool extended, SystemError& error);
    [[nodiscard]] Status read_extended(std::uint64_t size, std::size_t limit, std::string& into,
                                       SystemError& error);

    Stream& stream_;
    std::uint64_t position_ = 0;
    std::uint64_t data_left_ = 0;
    std::uint64_t padding_ = 0;
    std::array<std::uint8_t, tar_block> block_{};
    std::vector<std::uint8_t> scratch_;
};

} // namespace trobek::archive
