// CNG's digests: one provider of each algorithm for the whole run (opening
// one costs more than hashing a small file), a hash object of its own for
// each digest, fed as the file is read.
#include "platform/digest.hpp"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>

namespace trobek::platform::digest {

namespace {

[[nodiscard]] bool succeeded(NTSTATUS status) noexcept
{
    return status >= 0;
}

// Opened once, by the first digest of the algorithm, and left to the
// process's end; none when CNG has no such provider.
[[nodiscard]] BCRYPT_ALG_HANDLE provider_of(Algorithm algorithm) noexcept
{
    const auto open = [](LPCWSTR name) noexcept {
        BCRYPT_ALG_HANDLE provider = nullptr;
        if (!succeeded(BCryptOpenAlgorithmProvider(&provider, name, nullptr, 0))) {
            return BCRYPT_ALG_HANDLE{nullptr};
        }
        return provider;
    };
    static const BCRYPT_ALG_HANDLE providers[] = {
        open(BCRYPT_MD5_ALGORITHM), open(BCRYPT_SHA1_ALGORITHM), open(BCRYPT_SHA256_ALGORITHM),
        open(BCRYPT_SHA512_ALGORITHM)};
    return providers[static_cast<std::size_t>(algorithm)];
}

// The state holds the hash object's handle.
[[nodiscard]] BCRYPT_HASH_HANDLE& handle_in(std::array<std::byte, 256>& state) noexcept
{
    static_assert(sizeof(BCRYPT_HASH_HANDLE) <= 256);
    return *reinterpret_cast<BCRYPT_HASH_HANDLE*>(state.data());
}

} // namespace

Digest::~Digest()
{
    if (started_) {
        BCryptDestroyHash(handle_in(state_));
    }
}

bool Digest::start(Algorithm algorithm) noexcept
{
    const BCRYPT_ALG_HANDLE provider = provider_of(algorithm);
    BCRYPT_HASH_HANDLE hash = nullptr;
    // CNG keeps the hash object itself when given no buffer for it.
    if (provider == nullptr ||
        !succeeded(BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0))) {
        return false;
    }
    algorithm_ = algorithm;
    handle_in(state_) = hash;
    started_ = true;
    return true;
}

bool Digest::add(std::span<const std::uint8_t> bytes) noexcept
{
    // CNG takes at most 4 GiB less a byte in one call.
    while (!bytes.empty()) {
        const auto piece = bytes.first(std::min<std::size_t>(bytes.size(), MAXDWORD));
        if (!succeeded(BCryptHashData(handle_in(state_), const_cast<PUCHAR>(piece.data()),
                                      static_cast<ULONG>(piece.size()), 0))) {
            return false;
        }
        bytes = bytes.subspan(piece.size());
    }
    return true;
}

bool Digest::finish(std::span<std::uint8_t, longest> into) noexcept
{
    const bool done = succeeded(BCryptFinishHash(handle_in(state_), into.data(),
                                                 static_cast<ULONG>(length(algorithm_)), 0));
    BCryptDestroyHash(handle_in(state_));
    started_ = false;
    return done;
}

} // namespace trobek::platform::digest
