#include "archive/tar.hpp"

#include "archive/bytes.hpp"
#include "archive/detect.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

namespace trobek::archive {

namespace {

constexpr std::size_t skip_chunk = std::size_t{64} * 1024;

// Where a header's fields lie in its block.
struct Field {
    std::size_t offset;
    std::size_t width;
};

constexpr Field name_field{0, 100};
constexpr Field size_field{124, 12};
constexpr Field mtime_field{136, 12};
constexpr std::size_t type_flag_at = 156;
constexpr Field link_field{157, 100};
constexpr Field magic_field{257, 6};
constexpr Field prefix_field{345, 155};

// A field's text: up to its first NUL, or its width.
[[nodiscard]] std::string_view text_of(std::span<const std::uint8_t> block, Field field) noexcept
{
    const auto whole = as_text(block.subspan(field.offset, field.width));
    return whole.substr(0, whole.find('\0'));
}

// A number field: octal between spaces (empty is 0), or base-256, its
// first byte 0x80, as GNU tar writes what octal cannot hold. A negative
// one, or one past 64 bits, is none.
[[nodiscard]] std::optional<std::uint64_t> number(std::span<const std::uint8_t> block,
                                                  Field field) noexcept
{
    const auto bytes = block.subspan(field.offset, field.width);
    if (bytes.front() == 0x80) {
        std::uint64_t value = 0;
        for (const std::uint8_t byte : bytes.subspan(1)) {
            if (value >> 56U != 0) {
                return std::nullopt;
            }
            value = value << 8U | byte;
        }
        return value;
    }
    auto text = text_of(block, field);
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    std::uint64_t value = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '7' || value >> 61U != 0) {
            return std::nullopt;
        }
        value = value * 8U + static_cast<std::uint64_t>(digit - '0');
    }
    return value;
}

[[nodiscard]] std::optional<std::uint64_t> decimal(std::string_view text) noexcept
{
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9' || value > (UINT64_MAX - 9) / 10) {
            return std::nullopt;
        }
        value = value * 10U + static_cast<std::uint64_t>(digit - '0');
    }
    return value;
}

struct Pax {
    std::optional<std::string> path;
    std::optional<std::string> link_path;
    std::optional<std::uint64_t> size;
    std::optional<std::int64_t> mtime;
};

// One "KEY=VALUE" of a pax header: false when it does not parse. An empty
// value takes the keyword back: the header's field holds.
[[nodiscard]] bool take_pax(std::string_view pair, Pax& pax)
{
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) {
        return false;
    }
    const auto key = pair.substr(0, equals);
    const auto value = pair.substr(equals + 1);
    if (key == "path") {
        pax.path = value.empty() ? std::nullopt : std::optional<std::string>(value);
    } else if (key == "linkpath") {
        pax.link_path = value.empty() ? std::nullopt : std::optional<std::string>(value);
    } else if (key == "mtime") {
        // Whole seconds; a fraction or a time before 1970 leaves the
        // header's field to hold.
        const auto seconds = decimal(value.substr(0, value.find('.')));
        if (seconds && *seconds <= INT64_MAX) {
            pax.mtime = static_cast<std::int64_t>(*seconds);
        }
    } else if (key == "size") {
        if (value.empty()) {
            pax.size.reset();
            return true;
        }
        pax.size = decimal(value);
        return pax.size.has_value();
    }
    return true;
}

// Records of "LENGTH KEY=VALUE\n", LENGTH counting the whole record.
[[nodiscard]] bool parse_pax(std::string_view records, Pax& pax)
{
    while (!records.empty()) {
        const auto space = records.find(' ');
        const auto length = decimal(records.substr(0, space));
        if (space == std::string_view::npos || !length || *length <= space + 1 ||
            *length > records.size()) {
            return false;
        }
        const auto record = records.substr(0, static_cast<std::size_t>(*length));
        records.remove_prefix(record.size());
        if (record.back() != '\n') {
            return false;
        }
        if (!take_pax(record.substr(space + 1, record.size() - space - 2), pax)) {
            return false;
        }
    }
    return true;
}

[[nodiscard]] TarType type_of(char flag) noexcept
{
    switch (flag) {
    case '0':
    case '\0':
    case '7': // contiguous: a regular file to any other system
        return TarType::regular;
    case '1':
        return TarType::hard_link;
    case '2':
        return TarType::symlink;
    case '3':
        return TarType::char_device;
    case '4':
        return TarType::block_device;
    case '5':
        return TarType::directory;
    case '6':
        return TarType::fifo;
    default:
        return TarType::other;
    }
}

[[nodiscard]] std::uint64_t padding_of(std::uint64_t size) noexcept
{
    return (tar_block - size % tar_block) % tar_block;
}

// What the headers before a member's own say of it.
struct Extended {
    std::optional<std::string> long_name;
    std::optional<std::string> long_link;
    Pax pax;
    bool any = false; // a header that names the next member needs that member
};

[[nodiscard]] bool extended_header(char flag) noexcept
{
    return flag == 'L' || flag == 'K' || flag == 'x' || flag == 'g';
}

// An extended header's data taken into what it says of the next member:
// false when a pax header does not parse.
[[nodiscard]] bool take_extended(char flag, std::string text, Extended& extended)
{
    if (flag == 'L' || flag == 'K') {
        // GNU tar ends the name with a NUL, which the name holds none of.
        if (const auto nul = text.find('\0'); nul != std::string::npos) {
            text.resize(nul);
        }
        (flag == 'L' ? extended.long_name : extended.long_link) = std::move(text);
        extended.any = true;
        return true;
    }
    // A global header's settings are of no member's name or size.
    if (flag == 'x') {
        if (!parse_pax(text, extended.pax)) {
            return false;
        }
        extended.any = true;
    }
    return true;
}

// The member a header block describes, with what the headers before it
// said in place of its own fields.
[[nodiscard]] TarMember member_of(std::span<const std::uint8_t> block, std::uint64_t size,
                                  Extended& extended)
{
    const auto flag = static_cast<char>(block[type_flag_at]);
    TarMember member;
    member.type_flag = flag;
    member.type = type_of(flag);
    const auto name = text_of(block, name_field);
    const bool ustar = text_of(block, magic_field) == "ustar"; // GNU's "ustar  " has no prefix
    const auto prefix = ustar ? text_of(block, prefix_field) : std::string_view();
    if (extended.pax.path) {
        member.name = std::move(*extended.pax.path);
    } else if (extended.long_name) {
        member.name = std::move(*extended.long_name);
    } else if (!prefix.empty()) {
        member.name.reserve(prefix.size() + 1 + name.size());
        member.name.append(prefix).append("/").append(name);
    } else {
        member.name = name;
    }
    if (extended.pax.link_path) {
        member.link_name = std::move(*extended.pax.link_path);
    } else if (extended.long_link) {
        member.link_name = std::move(*extended.long_link);
    } else {
        member.link_name = text_of(block, link_field);
    }
    member.size = extended.pax.size ? *extended.pax.size : size;
    if (extended.pax.mtime) {
        member.mtime = extended.pax.mtime;
    } else if (const auto mtime = number(block, mtime_field); mtime && *mtime <= INT64_MAX) {
        member.mtime = static_cast<std::int64_t>(*mtime);
    }
    // The old form marks a folder by the slash that ends its name.
    if (flag == '\0' && !member.name.empty() && member.name.back() == '/') {
        member.type = TarType::directory;
    }
    return member;
}

} // namespace

Status TarReader::read_full(std::span<std::uint8_t> into, std::size_t& count, SystemError& error)
{
    count = 0;
    while (count < into.size()) {
        const auto got = stream_.read(into.subspan(count), error);
        if (!got) {
            return Status::read_failed;
        }
        if (*got == 0) {
            break;
        }
        count += *got;
        position_ += *got;
    }
    return Status::ok;
}

Status TarReader::skip(std::uint64_t count, SystemError& error)
{
    if (count == 0) {
        return Status::ok;
    }
    if (scratch_.empty()) {
        scratch_.resize(skip_chunk);
    }
    while (count > 0) {
        const auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(count, scratch_.size()));
        std::size_t got = 0;
        const auto status = read_full(std::span(scratch_).first(wanted), got, error);
        if (status != Status::ok) {
            return status;
        }
        if (got < wanted) {
            return Status::truncated;
        }
        count -= got;
    }
    return Status::ok;
}

Status TarReader::read_extended(std::uint64_t size, std::size_t limit, std::string& into,
                                SystemError& error)
{
    if (size > limit) {
        return Status::corrupt;
    }
    into.assign(static_cast<std::size_t>(size), '\0');
    std::size_t got = 0;
    const auto status =
        read_full(std::span(reinterpret_cast<std::uint8_t*>(into.data()), into.size()), got, error);
    if (status != Status::ok) {
        return status;
    }
    if (got < into.size()) {
        return Status::truncated;
    }
    return skip(padding_of(size), error);
}

Status TarReader::read_data(std::span<std::uint8_t> into, std::size_t& count, SystemError& error)
{
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), data_left_));
    const auto status = read_full(into.first(wanted), count, error);
    if (status != Status::ok) {
        return status;
    }
    data_left_ -= count;
    return count < wanted ? Status::truncated : Status::ok;
}

Status TarReader::read_header(bool extended, SystemError& error)
{
    std::size_t got = 0;
    const auto status = read_full(block_, got, error);
    if (status != Status::ok) {
        return status;
    }
    // A header that names the next member needs that member.
    if (got == 0) {
        return extended ? Status::truncated : Status::end;
    }
    if (got < block_.size()) {
        return Status::truncated;
    }
    if (std::all_of(block_.begin(), block_.end(), [](std::uint8_t byte) { return byte == 0; })) {
        return extended ? Status::corrupt : Status::end;
    }
    return tar_header_valid(block_) ? Status::ok : Status::corrupt;
}

Status TarReader::next(TarMember& member, SystemError& error)
{
    // Apart: a size near 2^64 and its padding would wrap to nothing.
    auto status = skip(data_left_, error);
    if (status == Status::ok) {
        status = skip(padding_, error);
    }
    data_left_ = 0;
    padding_ = 0;
    if (status != Status::ok) {
        return status;
    }
    Extended extended;
    const std::uint64_t first_header_at = position_;
    for (;;) {
        status = read_header(extended.any, error);
        if (status != Status::ok) {
            return status;
        }
        const auto size = number(block_, size_field);
        if (!size) {
            return Status::corrupt;
        }
        const auto flag = static_cast<char>(block_[type_flag_at]);
        if (!extended_header(flag)) {
            member = member_of(block_, *size, extended);
            break;
        }
        std::string text;
        const bool pax = flag == 'x' || flag == 'g';
        status = read_extended(*size, pax ? pax_limit : name_limit, text, error);
        if (status != Status::ok) {
            return status;
        }
        if (!take_extended(flag, std::move(text), extended)) {
            return Status::corrupt;
        }
    }
    member.header_offset = first_header_at;
    member.data_offset = position_;
    // Links, devices, FIFOs and folders have no data, whatever their size
    // field says; a type not known here keeps its data.
    if (member.type == TarType::regular || member.type == TarType::other) {
        data_left_ = member.size;
        padding_ = padding_of(member.size);
    }
    return Status::ok;
}

} // namespace trobek::archive
