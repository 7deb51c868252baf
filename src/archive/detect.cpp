#include "archive/detect.hpp"

#include <algorithm>
#include <optional>

namespace trobek::archive {

namespace {

constexpr std::size_t checksum_at = 148;
constexpr std::size_t checksum_end = checksum_at + 8;
constexpr std::size_t block_size = 512;

// The checksum field: octal digits between optional spaces, ended by a
// NUL or a space or by its width. An empty one is no checksum.
[[nodiscard]] std::optional<std::uint32_t>
checksum_field(std::span<const std::uint8_t> block) noexcept
{
    std::uint32_t stored = 0;
    std::size_t offset = checksum_at;
    while (offset < checksum_end && block[offset] == ' ') {
        ++offset;
    }
    std::size_t digits = 0;
    for (; offset < checksum_end && block[offset] >= '0' && block[offset] <= '7';
         ++offset, ++digits) {
        stored = stored * 8U + static_cast<std::uint32_t>(block[offset] - '0');
    }
    for (; offset < checksum_end && block[offset] != 0; ++offset) {
        if (block[offset] != ' ') {
            return std::nullopt;
        }
    }
    if (digits == 0) {
        return std::nullopt;
    }
    return stored;
}

} // namespace

bool tar_checksum_possible(std::span<const std::uint8_t> head) noexcept
{
    return head.size() >= checksum_end && checksum_field(head).has_value();
}

bool tar_header_valid(std::span<const std::uint8_t> block) noexcept
{
    if (block.size() < block_size) {
        return false;
    }
    const auto stored = checksum_field(block);
    if (!stored) {
        return false;
    }
    // Bytes are counted unsigned, the checksum field as eight spaces.
    std::uint32_t sum = ' ' * (checksum_end - checksum_at);
    for (std::size_t index = 0; index < block_size; ++index) {
        if (index < checksum_at || index >= checksum_end) {
            sum += block[index];
        }
    }
    return sum == *stored;
}

bool gzip_magic(std::span<const std::uint8_t> head) noexcept
{
    return head.size() >= 3 && head[0] == 0x1F && head[1] == 0x8B && head[2] == 0x08;
}

Detection detect(std::span<const std::uint8_t> head, std::uint64_t size, Reader& reader,
                 SystemError& error, bool zip)
{
    Detection found;
    if (tar_header_valid(head.first(std::min(head.size(), block_size)))) {
        found.kind = Kind::tar;
        return found;
    }
    if (gzip_magic(head)) {
        found.kind = Kind::gzip;
        return found;
    }
    if (!zip) {
        return found;
    }
    found.status = find_zip_end(reader, size, found.zip, error);
    switch (found.status) {
    case Status::absent:
        found.status = Status::ok;
        break;
    case Status::read_failed:
        break;
    default:
        // An end record whose fields do not hold together is a zip all the
        // same, and a corrupt one.
        found.kind = Kind::zip;
        break;
    }
    return found;
}

} // namespace trobek::archive
