// Checksums of whole files, for trobek-scan's --fields: the system's own
// well-kept code, never ours. Nettle on Linux, CNG on Windows. A digest is
// fed a file in pieces as they are read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace trobek::platform::digest {

enum class Algorithm : std::uint8_t { md5, sha1, sha256, sha512 };

inline constexpr std::size_t longest = 64; // SHA-512's

[[nodiscard]] constexpr std::size_t length(Algorithm algorithm) noexcept
{
    constexpr std::array<std::size_t, 4> lengths{16, 20, 32, 64};
    return lengths.at(static_cast<std::size_t>(algorithm));
}

class Digest {
public:
    Digest() noexcept = default;
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;
    // Windows' frees the system's handles; nettle's has nothing to free.
    ~Digest(); // NOLINT(performance-trivially-destructible)

    // False when the system could not begin one (CNG, out of memory).
    [[nodiscard]] bool start(Algorithm algorithm) noexcept;
    [[nodiscard]] bool add(std::span<const std::uint8_t> bytes) noexcept;
    // The digest of all that was added, in the first length() bytes of
    // `into`; the digest is done with, and may be started again.
    [[nodiscard]] bool finish(std::span<std::uint8_t, longest> into) noexcept;

private:
    // Each system's own state: a context of nettle's, a handle of CNG's.
    Algorithm algorithm_ = Algorithm::md5;
    bool started_ = false;
    alignas(16) std::array<std::byte, 256> state_{};
};

} // namespace trobek::platform::digest
