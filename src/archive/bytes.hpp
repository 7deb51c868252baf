// Fields of an archive's headers: little-endian numbers read a byte at a
// time, so that a big-endian host reads them as a little-endian one does,
// and names as the bytes they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace trobek::archive {

[[nodiscard]] constexpr std::uint16_t le16(std::span<const std::uint8_t> bytes,
                                           std::size_t offset) noexcept
{
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8U);
}

[[nodiscard]] constexpr std::uint32_t le32(std::span<const std::uint8_t> bytes,
                                           std::size_t offset) noexcept
{
    return static_cast<std::uint32_t>(bytes[offset]) |
           static_cast<std::uint32_t>(bytes[offset + 1]) << 8U |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16U |
           static_cast<std::uint32_t>(bytes[offset + 3]) << 24U;
}

[[nodiscard]] constexpr std::uint64_t le64(std::span<const std::uint8_t> bytes,
                                           std::size_t offset) noexcept
{
    return static_cast<std::uint64_t>(le32(bytes, offset)) |
           static_cast<std::uint64_t>(le32(bytes, offset + 4)) << 32U;
}

// A name's bytes, unchanged, as text.
[[nodiscard]] inline std::string_view as_text(std::span<const std::uint8_t> bytes) noexcept
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace trobek::archive
