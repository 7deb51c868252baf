// A gzip's header, where its deflate data begins, what may follow a member,
// and the name its one member goes by. The deflate data itself is zlib's.
#pragma once

#include "archive/archive.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace trobek::archive {

inline constexpr std::uint8_t gzip_text = 0x01;
inline constexpr std::uint8_t gzip_header_crc = 0x02;
inline constexpr std::uint8_t gzip_extra = 0x04;
inline constexpr std::uint8_t gzip_name = 0x08;
inline constexpr std::uint8_t gzip_comment = 0x10;

// The fixed part, the extra field, a name and a comment each bounded by
// name_limit with their NULs, and the header's CRC.
inline constexpr std::size_t gzip_header_limit = 10 + 2 + 65535 + 2 * name_limit + 2;
inline constexpr std::size_t gzip_trailer = 8;

// The views are into the bytes the header was read from.
struct GzipHeader {
    std::uint8_t flags = 0;
    std::uint32_t mtime = 0;
    std::uint8_t extra_flags = 0;
    std::uint8_t os = 0;
    std::span<const std::uint8_t> extra;
    std::string_view name;    // without its NUL; empty when none is stored
    std::string_view comment; // likewise
    std::uint16_t header_crc = 0;
    // Where the deflate data begins, from the member's first byte.
    std::size_t length = 0;

    [[nodiscard]] bool has(std::uint8_t flag) const noexcept { return (flags & flag) != 0; }
};

// The header at the start of `bytes`: truncated when `bytes` ends before
// it does (the caller gives more, up to gzip_header_limit, or has no more).
[[nodiscard]] Status parse_gzip_header(std::span<const std::uint8_t> bytes,
                                       GzipHeader& header) noexcept;

// What follows a member's trailer. Zero bytes are stepped over, after the
// last member and between members, as gzip itself does; anything else but
// another member is corrupt.
enum class GzipNext {
    more,      // only zeros so far: drop `zeros` bytes and look at what comes next
    member,    // another member begins `zeros` bytes on: its content continues the first's
    end,       // only zeros, then the end
    corrupt,   // neither zeros nor a member
    truncated, // the start of a member, then the end
};
struct GzipFollowing {
    GzipNext next = GzipNext::end;
    std::size_t zeros = 0;
};

// `following` is what comes next; `at_end` when nothing comes after it.
[[nodiscard]] GzipFollowing gzip_following(std::span<const std::uint8_t> following,
                                           bool at_end) noexcept;

// The name of a gzip's one member: the name stored in its header, else the
// archive's own name (its last component) less ".gz", ".z" or "-gz" in any
// case, ".tgz" made ".tar", else "data".
[[nodiscard]] std::string gzip_member_name(std::string_view stored, std::string_view archive_name);

} // namespace trobek::archive
