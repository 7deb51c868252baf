// Little-endian fields read a byte at a time, so that a big-endian host
// reads them as a little-endian one does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace trobek::archive {

[[nodiscard]] constexpr std::uint16_t le16(std::span<const std::uint8_t> bytes,
                                           std::size_t at) noexcept
{
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8U);
}

[[nodiscard]] constexpr std::uint32_t le32(std::span<const std::uint8_t> bytes,
                                           std::size_t at) noexcept
{
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8U |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16U |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24U;
}

[[nodiscard]] constexpr std::uint64_t le64(std::span<const std::uint8_t> bytes,
                                           std::size_t at) noexcept
{
    return static_cast<std::uint64_t>(le32(bytes, at)) |
           static_cast<std::uint64_t>(le32(bytes, at + 4)) << 32U;
}

} // namespace trobek::archive
