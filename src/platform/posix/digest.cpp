// Nettle's digests through its table of them, each with the same three
// calls; a context is plain memory, so a digest needs nothing freed.
#include "platform/digest.hpp"

#include <nettle/md5.h>
#include <nettle/nettle-meta.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>

namespace trobek::platform::digest {

namespace {

union Contexts {
    md5_ctx md5;
    sha1_ctx sha1;
    sha256_ctx sha256;
    sha512_ctx sha512;
};

[[nodiscard]] const nettle_hash& hash_of(Algorithm algorithm) noexcept
{
    switch (algorithm) {
    case Algorithm::md5:
        return nettle_md5;
    case Algorithm::sha1:
        return nettle_sha1;
    case Algorithm::sha256:
        return nettle_sha256;
    case Algorithm::sha512:
        break;
    }
    return nettle_sha512;
}

} // namespace

Digest::~Digest() = default;

bool Digest::start(Algorithm algorithm) noexcept
{
    static_assert(sizeof(Contexts) <= sizeof state_ && alignof(Contexts) <= 16);
    algorithm_ = algorithm;
    started_ = true;
    hash_of(algorithm).init(state_.data());
    return true;
}

bool Digest::add(std::span<const std::uint8_t> bytes) noexcept
{
    hash_of(algorithm_).update(state_.data(), bytes.size(), bytes.data());
    return true;
}

bool Digest::finish(std::span<std::uint8_t, longest> into) noexcept
{
    const auto& hash = hash_of(algorithm_);
    hash.digest(state_.data(), hash.digest_size, into.data());
    started_ = false;
    return true;
}

} // namespace trobek::platform::digest
