// What the container readers share: how a read ends, what a forward-only
// stream of bytes is, and the bounds on what they hold in memory.
#pragma once

#include "records/judge.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace trobek::archive {

using records::Reader;
using records::SystemError;

enum class Status {
    ok,
    end,         // nothing more: the last member was given
    absent,      // not this kind of archive
    corrupt,     // a directory or header that does not parse
    truncated,   // the archive ends before its stream or directory says it should
    read_failed, // the system failed a read: the SystemError says why
};

// The reason an archive's error record gives, for corrupt and truncated.
[[nodiscard]] constexpr std::string_view reason_of(Status status) noexcept
{
    switch (status) {
    case Status::corrupt:
        return "archive_corrupt";
    case Status::truncated:
        return "archive_truncated";
    default:
        return {};
    }
}

// The reason of the record that ends an archive on disk once the member
// data read or inflated for it reaches its bound.
inline constexpr std::string_view limit_reason = "archive_limit";

// A member's name, a link's target or a pax header is held whole in memory:
// past these an archive is taken for corrupt rather than followed.
inline constexpr std::size_t name_limit = std::size_t{64} * 1024;
inline constexpr std::size_t pax_limit = std::size_t{256} * 1024;

// Bytes in order, once: a file read from its start, or a gzip's inflated
// output. 0 at the end; nothing, with `error` set, when a read failed.
class Stream {
public:
    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    virtual ~Stream() = default;
    [[nodiscard]] virtual std::optional<std::size_t> read(std::span<std::uint8_t> into,
                                                          SystemError& error) noexcept = 0;
};

// `into` filled from `offset`: truncated when the reader ends first.
[[nodiscard]] Status read_exact(Reader& reader, std::uint64_t offset, std::span<std::uint8_t> into,
                                SystemError& error) noexcept;

} // namespace trobek::archive
