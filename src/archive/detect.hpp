// Which kind of archive a file is, from its first bytes and its size: a tar
// by its first block's checksum, a gzip by its first three bytes, and only
// when it is neither, a zip by an end record near its end (so that a tar
// whose last member is a zip is a tar).
#pragma once

#include "archive/archive.hpp"
#include "archive/zip.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace trobek::archive {

inline constexpr std::size_t probe_length = 512;

enum class Kind { none, tar, gzip, zip };

struct Detection {
    Kind kind = Kind::none;
    // ok, or why a zip's end records could not be read.
    Status status = Status::ok;
    ZipEnd zip; // for a zip
};

// A block of 512 bytes whose checksum field holds the sum of its bytes,
// the field counted as spaces: ustar, GNU and the old form alike.
[[nodiscard]] bool tar_header_valid(std::span<const std::uint8_t> block) noexcept;
// Whether `head`, a block's first bytes, holds a checksum field that
// tar_header_valid could take: without one it is no tar header, whatever
// its other bytes. False for a head that ends before the field.
[[nodiscard]] bool tar_checksum_possible(std::span<const std::uint8_t> head) noexcept;
[[nodiscard]] bool gzip_magic(std::span<const std::uint8_t> head) noexcept;

// `head` is the file's first probe_length bytes, all of them when it is
// shorter; `reader` is asked for its end only when it is neither a tar
// nor a gzip, and `zip` is wanted: a file is not read for a kind that
// would not be opened.
[[nodiscard]] Detection detect(std::span<const std::uint8_t> head, std::uint64_t size,
                               Reader& reader, SystemError& error, bool zip = true);

} // namespace trobek::archive
