// Something the identifier can measure and read at an absolute offset:
// a positioned file, or bytes already in memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace trobek {

class ByteSource {
public:
    ByteSource() = default;
    ByteSource(const ByteSource&) = delete;
    ByteSource(ByteSource&&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;
    ByteSource& operator=(ByteSource&&) = delete;
    virtual ~ByteSource() = default;

    // The length in bytes, in full: a backup may sit at the head of a file of many GiB.
    [[nodiscard]] virtual std::uint64_t length() = 0;

    // Fills the front of `into` with the bytes at `offset` and returns how
    // many it delivered: fewer near the end, none at or past it.
    [[nodiscard]] virtual std::size_t read_at(std::uint64_t offset,
                                              std::span<std::uint8_t> into) = 0;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

    [[nodiscard]] std::uint64_t length() override { return bytes_.size(); }

    [[nodiscard]] std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> into) override
    {
        if (offset >= bytes_.size()) {
            return 0;
        }
        const auto available = bytes_.subspan(static_cast<std::size_t>(offset));
        const auto count = std::min(available.size(), into.size());
        std::copy_n(available.begin(), count, into.begin());
        return count;
    }

private:
    std::span<const std::uint8_t> bytes_;
};

} // namespace trobek
