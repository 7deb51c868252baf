// A field is read whole or not at all: a read may bring fewer bytes than
// asked (a pipe, a network or FUSE file system), or be interrupted by a
// signal, and neither means the field ends there.
#pragma once

#include "platform/platform.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace trobek {

// Asks `read_once(done, rest)` for the rest of `into` until it is full or a
// request brings nothing (the end of the file). Returns how many bytes were
// filled, or nothing when a request failed.
template <typename ReadOnce>
[[nodiscard]] std::optional<std::size_t> read_fully(std::span<std::uint8_t> into,
                                                    ReadOnce read_once)
{
    std::size_t filled = 0;
    while (filled < into.size()) {
        const platform::ReadResult got = read_once(filled, into.subspan(filled));
        if (got.status == platform::ReadStatus::failed) {
            return std::nullopt;
        }
        if (got.status == platform::ReadStatus::delivered) {
            if (got.count == 0) {
                break;
            }
            filled += got.count;
        }
    }
    return filled;
}

} // namespace trobek
