/*
 * Makes one positioned read and turns its outcome into a Status.
 */
#include "archive/archive.hpp"

namespace trobek::archive {

Status read_exact(Reader& reader, std::uint64_t offset, std::span<std::uint8_t> into,
                  SystemError& error) noexcept
{
    const auto count = reader.read_at(offset, into, error);
    if (!count) {
        return Status::read_failed;
    }
    // A short count is not retried; an empty `into` with count 0 is ok.
    return *count == into.size() ? Status::ok : Status::truncated;
}

} // namespace trobek::archive
