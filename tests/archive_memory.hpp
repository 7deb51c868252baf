// Bytes in memory as the archive readers take them: at offsets, or as a
// stream in pieces; shared by the unit tests and the fuzzers.
#pragma once

#include "archive/archive.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace trobek::archive::test {

// A file's bytes at offsets, failing every read from `fail_at` on.
class MemoryReader final : public Reader {
public:
    explicit MemoryReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::optional<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> into,
                                       SystemError& error) noexcept override
    {
        ++reads;
        if (offset >= fail_at) {
            error.number = 5;
            return std::nullopt;
        }
        const std::size_t from =
            static_cast<std::size_t>(std::min<std::uint64_t>(offset, bytes_.size()));
        const std::size_t count = std::min(into.size(), bytes_.size() - from);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(from), count, into.begin());
        return count;
    }

    std::uint64_t fail_at = UINT64_MAX;
    int reads = 0;

private:
    std::span<const std::uint8_t> bytes_;
};

// Bytes in pieces of at most `piece`, as an inflater or a pipe gives them.
class MemoryStream final : public Stream {
public:
    MemoryStream(std::span<const std::uint8_t> bytes, std::size_t piece)
        : bytes_(bytes), piece_(piece)
    {
    }

    std::optional<std::size_t> read(std::span<std::uint8_t> into,
                                    SystemError& error) noexcept override
    {
        if (at_ >= fail_at) {
            error.number = 5;
            return std::nullopt;
        }
        const std::size_t count = std::min({into.size(), piece_, bytes_.size() - at_});
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), count, into.begin());
        at_ += count;
        return count;
    }

    std::size_t fail_at = SIZE_MAX;

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t piece_;
    std::size_t at_ = 0;
};

} // namespace trobek::archive::test
