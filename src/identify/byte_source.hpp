// What the identifier reads a possible backup through: a positioned file,
// the head of a stream, or bytes already in memory.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace trobek {

// length(): the length in bytes, or nothing when it cannot be measured. A
// stream is read for its first 362 bytes at most, all the rules and the
// report ever look at, so its length counts up to 362 and no further: a
// longer stream has length 362.
// read_at(): fills the front of `into` with the bytes at `offset` and says
// how many it delivered (fewer near the end, none at or past it), or
// nothing when the read failed.
// read_some(): the same, except that a stream delivers what has arrived,
// at least one byte unless it has ended, without waiting on its writer to
// fill `into`; a file delivers what read_at does.
// length_known_first: whether the length is known before any byte is read
// (a file), or only once the bytes have run out (a stream).
template <typename Source>
concept ByteSource = requires(Source& source, std::uint64_t offset, std::span<std::uint8_t> into)
{
    {
        source.length()
        } -> std::same_as<std::optional<std::uint64_t>>;
    {
        source.read_at(offset, into)
        } -> std::same_as<std::optional<std::size_t>>;
    {
        source.read_some(offset, into)
        } -> std::same_as<std::optional<std::size_t>>;
    {
        Source::length_known_first
        } -> std::convertible_to<bool>;
};

class MemorySource {
public:
    static constexpr bool length_known_first = true;

    explicit MemorySource(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

    [[nodiscard]] std::optional<std::uint64_t> length() const noexcept { return bytes_.size(); }

    [[nodiscard]] std::optional<std::size_t> read_at(std::uint64_t offset,
                                                     std::span<std::uint8_t> into) const noexcept
    {
        if (offset >= bytes_.size()) {
            return 0;
        }
        const auto available = bytes_.subspan(static_cast<std::size_t>(offset));
        const auto count = std::min(available.size(), into.size());
        std::copy_n(available.begin(), count, into.begin());
        return count;
    }

    [[nodiscard]] std::optional<std::size_t> read_some(std::uint64_t offset,
                                                       std::span<std::uint8_t> into) const noexcept
    {
        return read_at(offset, into);
    }

private:
    std::span<const std::uint8_t> bytes_;
};

} // namespace trobek
