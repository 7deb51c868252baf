/*
 * Reads what lies around the deflate data of a gzip: the header before it, and the bytes after a
 * member that tell whether another begins. Both parsers judge whatever prefix they are given,
 * keeping bytes that could still turn out right (truncated, more) apart from those that cannot
 * (corrupt). They hold no state between calls, so a longer prefix is parsed again from its start.
 * A lone member's name is made here too, from the stored one or else the archive's.
 */
#include "archive/gzip.hpp"

#include "archive/bytes.hpp"

#include <algorithm>
#include <array>

namespace trobek::archive {

namespace {

// Magic and method 3, flags 1, time 4, extra flags 1, system 1.
constexpr std::size_t fixed_length = 10;
constexpr std::uint8_t reserved_flags = 0xE0;
constexpr std::array<std::uint8_t, 3> magic{0x1F, 0x8B, 0x08};

// A zero-terminated field from `offset`: its length without the NUL, or
// truncated or corrupt (longer than name_limit).
[[nodiscard]] Status zero_terminated(std::span<const std::uint8_t> bytes, std::size_t offset,
                                     std::string_view& text) noexcept
{
    // `offset` must not exceed the size, or the subtraction wraps. The NUL has to lie within the
    // window, so the longest text taken is name_limit - 1 bytes.
    const auto window = bytes.subspan(offset, std::min(bytes.size() - offset, name_limit));
    const auto nul = std::find(window.begin(), window.end(), std::uint8_t{0});
    if (nul == window.end()) {
        return window.size() == name_limit ? Status::corrupt : Status::truncated;
    }
    text = as_text(window.first(static_cast<std::size_t>(nul - window.begin())));
    return Status::ok;
}

// Only `name` is folded, and only in ASCII: `suffix` must be given in lower case.
[[nodiscard]] bool ends_with_folded(std::string_view name, std::string_view suffix) noexcept
{
    if (name.size() < suffix.size()) {
        return false;
    }
    const auto tail = name.substr(name.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char left, char right) {
        const char lower = left >= 'A' && left <= 'Z' ? static_cast<char>(left - 'A' + 'a') : left;
        return lower == right;
    });
}

} // namespace

Status parse_gzip_header(std::span<const std::uint8_t> bytes, GzipHeader& header) noexcept
{
    header = GzipHeader{};
    // A short input is compared as far as it goes: 1F 8B alone is truncated, 1F 00 corrupt.
    const auto known = std::min(bytes.size(), magic.size());
    if (!std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(known),
                    magic.begin())) {
        return Status::corrupt;
    }
    if (bytes.size() < fixed_length) {
        return Status::truncated;
    }
    header.flags = bytes[3];
    if ((header.flags & reserved_flags) != 0) {
        return Status::corrupt;
    }
    header.mtime = le32(bytes, 4);
    header.extra_flags = bytes[8];
    header.os = bytes[9];
    std::size_t offset = fixed_length;
    // The optional fields follow in this fixed order with no offsets of their own, so each must be
    // stepped over to find the next.
    if (header.has(gzip_extra)) {
        if (bytes.size() - offset < 2) {
            return Status::truncated;
        }
        const std::size_t length = le16(bytes, offset);
        offset += 2;
        if (bytes.size() - offset < length) {
            return Status::truncated;
        }
        header.extra = bytes.subspan(offset, length);
        offset += length;
    }
    for (const auto& [flag, text] :
         {std::pair{gzip_name, &header.name}, std::pair{gzip_comment, &header.comment}}) {
        if (!header.has(flag)) {
            continue;
        }
        const auto status = zero_terminated(bytes, offset, *text);
        if (status != Status::ok) {
            return status;
        }
        // The 1 is the NUL, known to be there: `offset` stays within `bytes`. A name "a" moves it
        // from 10 to 12.
        offset += text->size() + 1;
    }
    if (header.has(gzip_header_crc)) {
        if (bytes.size() - offset < 2) {
            return Status::truncated;
        }
        header.header_crc = le16(bytes, offset);
        offset += 2;
    }
    // Set only on success; after a failure the fields read so far remain in `header`.
    header.length = offset;
    return Status::ok;
}

GzipFollowing gzip_following(std::span<const std::uint8_t> following, bool at_end) noexcept
{
    GzipFollowing result;
    const auto first = std::find_if(following.begin(), following.end(),
                                    [](std::uint8_t byte) { return byte != 0; });
    result.zeros = static_cast<std::size_t>(first - following.begin());
    const auto rest = following.subspan(result.zeros);
    if (rest.empty()) {
        result.next = at_end ? GzipNext::end : GzipNext::more;
        return result;
    }
    const auto known = std::min(rest.size(), magic.size());
    if (!std::equal(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(known),
                    magic.begin())) {
        result.next = GzipNext::corrupt;
    } else if (known < magic.size()) {
        // 00 00 1F gives two zeros, then truncated at the end of the data and more before it.
        result.next = at_end ? GzipNext::truncated : GzipNext::more;
    } else {
        result.next = GzipNext::member;
    }
    return result;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the name it holds, then the file's
std::string gzip_member_name(std::string_view stored, std::string_view archive_name)
{
    if (!stored.empty()) {
        return std::string(stored);
    }
    if (const auto slash = archive_name.rfind('/'); slash != std::string_view::npos) {
        archive_name.remove_prefix(slash + 1);
    }
    // A bare ".tgz" has no stem to keep and ends up as "data".
    if (ends_with_folded(archive_name, ".tgz") && archive_name.size() > 4) {
        return std::string(archive_name.substr(0, archive_name.size() - 4)) + ".tar";
    }
    // One suffix at most is cut: "a.gz.gz" gives "a.gz".
    for (const std::string_view suffix : {".gz", "-gz", ".z"}) {
        // cppcheck-suppress useStlAlgorithm ; the first that fits, cut off
        if (ends_with_folded(archive_name, suffix) && archive_name.size() > suffix.size()) {
            return std::string(archive_name.substr(0, archive_name.size() - suffix.size()));
        }
    }
    return "data";
}

} // namespace trobek::archive
