// The bytes of a backup that passes every rule (1.12, 128 Kb, internal
// ROM), for the tests that judge one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace trobek::test {

// Cut to `length` bytes: the fields past the cut are left out.
[[nodiscard]] inline std::vector<std::uint8_t> backup(std::size_t length = 400)
{
    std::vector<std::uint8_t> bytes(362, 0);
    const std::string_view sig = "**TI92**";
    std::copy(sig.begin(), sig.end(), bytes.begin());
    const std::string_view version = "1.12";
    std::copy(version.begin(), version.end(), bytes.begin() + 64);
    bytes[72] = 0x1D;
    bytes[83] = 0x01;
    bytes[361] = 0x2C;
    bytes.resize(length);
    return bytes;
}

} // namespace trobek::test
