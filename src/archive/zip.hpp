// A zip's end records and central directory, and where a member's data
// begins. The directory is read through a window of bounded size, an entry
// at a time, so that a zip of any number of members costs the same memory.
#pragma once

#include "archive/archive.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace trobek::archive {

// An end record is 22 bytes and its comment at most 65,535: it lies within
// a zip's last 65,557 bytes.
inline constexpr std::size_t zip_end_search = 22 + 65535;

struct ZipEnd {
    std::uint64_t entries = 0;
    // Where the directory lies in the file, data before the zip counted.
    std::uint64_t directory_offset = 0;
    std::uint64_t directory_size = 0;
    // What the zip's own offsets leave out: the bytes before it, when they
    // were put there without adjusting its offsets (a zip appended to a
    // file); 0 when the offsets count them (a self-extracting zip).
    std::uint64_t shift = 0;
    std::uint64_t end_offset = 0; // the end record's
    bool zip64 = false;
};

// The end record of a file of `size` bytes, zip64's where its locator is.
// absent when no end record lies in the file's last zip_end_search bytes.
[[nodiscard]] Status find_zip_end(Reader& reader, std::uint64_t size, ZipEnd& end,
                                  SystemError& error);

inline constexpr std::uint16_t zip_flag_encrypted = 0x0001;
inline constexpr std::uint16_t zip_flag_descriptor = 0x0008;
inline constexpr std::uint16_t zip_flag_utf8 = 0x0800;
inline constexpr std::uint16_t zip_stored = 0;
inline constexpr std::uint16_t zip_deflated = 8;

// One entry of the central directory, sizes and offset from zip64's extra
// field where it has them. The name is the directory's, bytes unchanged,
// and lasts until the next entry is read.
struct ZipEntry {
    std::string_view name;
    std::uint16_t version_made = 0;
    std::uint16_t version_needed = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint32_t external_attributes = 0;
    // In the file, the shift added.
    std::uint64_t local_header_offset = 0;
    // Seconds since 1970 (extended time, 0x5455) and 100 ns since 1601
    // (NTFS, 0x000a), where the entry has them.
    std::optional<std::int64_t> unix_mtime;
    std::optional<std::uint64_t> ntfs_mtime;

    [[nodiscard]] bool encrypted() const noexcept { return (flags & zip_flag_encrypted) != 0; }
    [[nodiscard]] bool utf8() const noexcept { return (flags & zip_flag_utf8) != 0; }
    [[nodiscard]] bool directory() const noexcept { return !name.empty() && name.back() == '/'; }
};

class ZipDirectory {
public:
    ZipDirectory(Reader& reader, const ZipEnd& end) noexcept : reader_(reader), end_(end) {}

    // The next entry; end after the last.
    [[nodiscard]] Status next(ZipEntry& entry, SystemError& error);

    // Where `entry`'s data begins in the file: past its local header, whose
    // name and extra field need not be the directory's.
    [[nodiscard]] Status data_offset(const ZipEntry& entry, std::uint64_t& offset,
                                     SystemError& error) noexcept
    {
        return data_offset(entry.local_header_offset, entry.compressed_size, offset, error);
    }

    // The same for an entry kept as its local header's offset and its
    // compressed size, all that finding its data takes.
    [[nodiscard]] Status data_offset(std::uint64_t local_header_offset,
                                     std::uint64_t compressed_size, std::uint64_t& offset,
                                     SystemError& error) noexcept;

private:
    [[nodiscard]] Status fill(std::size_t wanted, SystemError& error);

    Reader& reader_;
    ZipEnd end_;
    std::uint64_t given_ = 0;
    // The window: window_[from_, to_) are the directory's bytes from
    // window_offset_ + from_ on.
    std::vector<std::uint8_t> window_;
    std::uint64_t window_offset_ = 0;
    std::size_t from_ = 0;
    std::size_t to_ = 0;
};

} // namespace trobek::archive
