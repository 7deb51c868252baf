#include "archive/zip.hpp"

#include "archive/bytes.hpp"

#include <algorithm>
#include <array>

namespace trobek::archive {

namespace {

constexpr std::size_t end_length = 22;
constexpr std::size_t locator_length = 20;
constexpr std::size_t end64_length = 56;
constexpr std::size_t entry_length = 46;
constexpr std::size_t local_length = 30;
// The largest entry: its fixed part, then a name, an extra field and a
// comment of up to 65,535 bytes each.
constexpr std::size_t entry_limit = entry_length + std::size_t{3} * 65535;
constexpr std::size_t window_length = std::size_t{256} * 1024;

constexpr std::uint32_t end_signature = 0x06054B50;
constexpr std::uint32_t locator_signature = 0x07064B50;
constexpr std::uint32_t end64_signature = 0x06064B50;
constexpr std::uint32_t entry_signature = 0x02014B50;
constexpr std::uint32_t local_signature = 0x04034B50;

constexpr std::uint16_t zip64_extra = 0x0001;
constexpr std::uint16_t ntfs_extra = 0x000A;
constexpr std::uint16_t extended_time_extra = 0x5455;
constexpr std::uint32_t wide32 = 0xFFFFFFFF;

// The zip64 end record of the end record at `end_at`, whose locator lies
// right before it. The record itself lies right before the locator, unless
// it carries data of its own: then where the locator says.
[[nodiscard]] Status read_end64(Reader& reader, std::uint64_t end_at,
                                std::span<const std::uint8_t> locator, ZipEnd& end,
                                SystemError& error)
{
    if (le32(locator, 4) != 0 || le32(locator, 16) > 1) {
        return Status::corrupt; // a zip spread over several disks
    }
    const std::uint64_t locator_at = end_at - locator_length;
    std::array<std::uint8_t, end64_length> record{};
    std::uint64_t record_at = locator_at >= end64_length ? locator_at - end64_length : 0;
    auto status = read_exact(reader, record_at, record, error);
    if (status == Status::read_failed) {
        return status;
    }
    if (status != Status::ok || le32(record, 0) != end64_signature) {
        record_at = le64(locator, 8);
        if (locator_at < end64_length || record_at > locator_at - end64_length) {
            return Status::corrupt;
        }
        status = read_exact(reader, record_at, record, error);
        if (status != Status::ok) {
            return status;
        }
        if (le32(record, 0) != end64_signature) {
            return Status::corrupt;
        }
    }
    if (le32(record, 16) != 0 || le32(record, 20) != 0) {
        return Status::corrupt;
    }
    end.entries = le64(record, 32);
    end.directory_size = le64(record, 40);
    end.directory_offset = le64(record, 48);
    end.zip64 = true;
    // The directory ends where the zip64 end record begins.
    end.end_offset = record_at;
    return Status::ok;
}

// Fields of zip64's extra field stand in, in order, for those of the entry
// that hold all ones.
[[nodiscard]] bool read_zip64_extra(std::span<const std::uint8_t> data, ZipEntry& entry,
                                    std::uint32_t size32, std::uint32_t compressed32,
                                    std::uint32_t offset32)
{
    std::size_t offset = 0;
    const auto take = [&](std::uint64_t& field) {
        if (offset + 8 > data.size()) {
            return false;
        }
        field = le64(data, offset);
        offset += 8;
        return true;
    };
    return (size32 != wide32 || take(entry.size)) &&
           (compressed32 != wide32 || take(entry.compressed_size)) &&
           (offset32 != wide32 || take(entry.local_header_offset));
}

void read_times(std::uint16_t extra_id, std::span<const std::uint8_t> data, ZipEntry& entry)
{
    if (extra_id == extended_time_extra) {
        if (data.size() >= 5 && (data[0] & 1U) != 0) {
            entry.unix_mtime = static_cast<std::int32_t>(le32(data, 1));
        }
        return;
    }
    // NTFS: four reserved bytes, then tagged attributes; tag 1 holds the
    // modification, access and creation times.
    for (std::size_t offset = 4; offset + 4 <= data.size();) {
        const auto tag = le16(data, offset);
        const auto length = le16(data, offset + 2);
        offset += 4;
        if (length > data.size() - offset) {
            return;
        }
        if (tag == 1 && length >= 24) {
            entry.ntfs_mtime = le64(data, offset);
        }
        offset += length;
    }
}

} // namespace

Status find_zip_end(Reader& reader, std::uint64_t size, ZipEnd& end, SystemError& error)
{
    if (size < end_length) {
        return Status::absent;
    }
    const auto tail_length =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, zip_end_search));
    const std::uint64_t tail_at = size - tail_length;
    std::vector<std::uint8_t> tail(tail_length);
    const auto status = read_exact(reader, tail_at, tail, error);
    if (status != Status::ok) {
        return status;
    }
    // The last signature whose record and comment fit in the file: a zip
    // stored inside another has its own end record before the outer one's.
    std::size_t record_at = tail_length - end_length + 1;
    for (;;) {
        if (record_at == 0) {
            return Status::absent;
        }
        --record_at;
        if (le32(tail, record_at) == end_signature &&
            record_at + end_length + le16(tail, record_at + 20) <= tail_length) {
            break;
        }
    }
    const std::span<const std::uint8_t> record = std::span(tail).subspan(record_at, end_length);
    end = ZipEnd{};
    end.end_offset = tail_at + record_at;
    if (le16(record, 4) != 0 || le16(record, 6) != 0) {
        return Status::corrupt; // a zip spread over several disks
    }
    end.entries = le16(record, 10);
    end.directory_size = le32(record, 12);
    end.directory_offset = le32(record, 16);
    if (end.end_offset >= locator_length) {
        std::array<std::uint8_t, locator_length> locator{};
        const std::uint64_t locator_at = end.end_offset - locator_length;
        if (locator_at >= tail_at) {
            const auto held = std::span(tail).subspan(
                static_cast<std::size_t>(locator_at - tail_at), locator_length);
            std::copy(held.begin(), held.end(), locator.begin());
        } else {
            const auto read = read_exact(reader, locator_at, locator, error);
            if (read != Status::ok) {
                return read;
            }
        }
        if (le32(locator, 0) == locator_signature) {
            const auto read = read_end64(reader, end.end_offset, locator, end, error);
            if (read != Status::ok) {
                return read;
            }
        }
    }
    // The directory lies right before its end record: what its stored
    // offset falls short of that is data before the zip.
    const std::uint64_t directory_end = end.end_offset;
    if (end.directory_size > directory_end ||
        end.directory_offset > directory_end - end.directory_size) {
        return Status::corrupt;
    }
    end.shift = directory_end - end.directory_size - end.directory_offset;
    end.directory_offset += end.shift;
    if (end.entries > end.directory_size / entry_length) {
        return Status::corrupt;
    }
    return Status::ok;
}

Status ZipDirectory::fill(std::size_t wanted, SystemError& error)
{
    if (to_ - from_ >= wanted) {
        return Status::ok;
    }
    if (window_.empty()) {
        window_.resize(
            static_cast<std::size_t>(std::min<std::uint64_t>(end_.directory_size, window_length)));
        window_offset_ = end_.directory_offset;
    }
    const std::uint64_t directory_end = end_.directory_offset + end_.directory_size;
    const std::uint64_t unread_at = window_offset_ + to_;
    if (directory_end - unread_at < wanted - (to_ - from_)) {
        return Status::corrupt; // an entry that runs past the directory
    }
    std::copy(window_.begin() + static_cast<std::ptrdiff_t>(from_),
              window_.begin() + static_cast<std::ptrdiff_t>(to_), window_.begin());
    window_offset_ += from_;
    to_ -= from_;
    from_ = 0;
    const auto count = static_cast<std::size_t>(
        std::min<std::uint64_t>(window_.size() - to_, directory_end - unread_at));
    const auto status =
        read_exact(reader_, unread_at, std::span(window_).subspan(to_, count), error);
    if (status != Status::ok) {
        return status;
    }
    to_ += count;
    return Status::ok;
}

Status ZipDirectory::next(ZipEntry& entry, SystemError& error)
{
    static_assert(entry_limit <= window_length);
    if (given_ == end_.entries) {
        return Status::end;
    }
    auto status = fill(entry_length, error);
    if (status != Status::ok) {
        return status;
    }
    const auto fixed = std::span<const std::uint8_t>(window_).subspan(from_, entry_length);
    if (le32(fixed, 0) != entry_signature) {
        return Status::corrupt;
    }
    const std::size_t name_length = le16(fixed, 28);
    const std::size_t extra_length = le16(fixed, 30);
    const std::size_t comment_length = le16(fixed, 32);
    const std::size_t whole = entry_length + name_length + extra_length + comment_length;
    status = fill(whole, error);
    if (status != Status::ok) {
        return status;
    }
    const auto bytes = std::span<const std::uint8_t>(window_).subspan(from_, whole);
    entry = ZipEntry{};
    entry.version_made = le16(bytes, 4);
    entry.version_needed = le16(bytes, 6);
    entry.flags = le16(bytes, 8);
    entry.method = le16(bytes, 10);
    entry.dos_time = le16(bytes, 12);
    entry.dos_date = le16(bytes, 14);
    entry.crc = le32(bytes, 16);
    const auto compressed32 = le32(bytes, 20);
    const auto size32 = le32(bytes, 24);
    entry.external_attributes = le32(bytes, 38);
    const auto offset32 = le32(bytes, 42);
    entry.compressed_size = compressed32;
    entry.size = size32;
    entry.local_header_offset = offset32;
    entry.name = as_text(bytes.subspan(entry_length, name_length));
    // Each extra field is an id, a length and its data; a malformed tail
    // (some tools pad with zeros) ends the list, as long as zip64's field
    // is not needed from it.
    auto extra = bytes.subspan(entry_length + name_length, extra_length);
    while (extra.size() >= 4) {
        const auto extra_id = le16(extra, 0);
        const std::size_t length = le16(extra, 2);
        if (length > extra.size() - 4) {
            break;
        }
        const auto data = extra.subspan(4, length);
        if (extra_id == zip64_extra) {
            if (!read_zip64_extra(data, entry, size32, compressed32, offset32)) {
                return Status::corrupt;
            }
        } else if (extra_id == extended_time_extra || extra_id == ntfs_extra) {
            read_times(extra_id, data, entry);
        }
        extra = extra.subspan(4 + length);
    }
    // An offset the shift would carry past 2^64 stays past the file,
    // rather than wrapping onto the bytes before the zip.
    entry.local_header_offset = entry.local_header_offset > UINT64_MAX - end_.shift
                                    ? UINT64_MAX
                                    : entry.local_header_offset + end_.shift;
    from_ += whole;
    ++given_;
    return Status::ok;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): where the header lies, then its data's size
Status ZipDirectory::data_offset(std::uint64_t local_header_offset, std::uint64_t compressed_size,
                                 std::uint64_t& offset, SystemError& error) noexcept
{
    // Members lie before the directory.
    const std::uint64_t limit = end_.directory_offset;
    if (local_header_offset > limit || limit - local_header_offset < local_length) {
        return Status::corrupt;
    }
    std::array<std::uint8_t, local_length> local{};
    const auto status = read_exact(reader_, local_header_offset, local, error);
    if (status != Status::ok) {
        return status;
    }
    if (le32(local, 0) != local_signature) {
        return Status::corrupt;
    }
    offset = local_header_offset + local_length + le16(local, 26) + le16(local, 28);
    if (offset > limit || limit - offset < compressed_size) {
        return Status::corrupt;
    }
    return Status::ok;
}

} // namespace trobek::archive
