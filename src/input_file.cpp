/*
 * Opens the input and passes it to the identification code through one of two sources that share
 * an interface, length() and read_at(). open() settles once whether the file can be positioned,
 * and identify() picks the source from that. A seekable file is read in place at the offset asked
 * for; a stream is read forward into a fixed buffer, from which earlier offsets can still be
 * served.
 */
#include "input_file.hpp"

#include "backup_header.hpp"
#include "byte_source.hpp"
#include "read_fully.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace trobek {

namespace {

class SeekableSource {
public:
    static constexpr bool length_known_first = true;

    explicit SeekableSource(const platform::File& file) noexcept : file_(file) {}

    [[nodiscard]] std::optional<std::uint64_t> length() const noexcept { return file_.length(); }

    [[nodiscard]] std::optional<std::size_t> read_at(std::uint64_t offset,
                                                     std::span<std::uint8_t> into) const noexcept
    {
        return read_fully(into, [&](std::size_t done, std::span<std::uint8_t> rest) {
            return file_.read_at(offset + done, rest);
        });
    }

private:
    const platform::File& file_;
};

// The head of a stream, read from the writer only as far as a rule asks.
class StreamSource {
public:
    static constexpr bool length_known_first = false;

    explicit StreamSource(const platform::File& file) noexcept : file_(file) {}

    // All a stream is ever read for; its length counts up to there.
    [[nodiscard]] std::optional<std::uint64_t> length() noexcept
    {
        if (!take(head_.size())) {
            return std::nullopt;
        }
        return filled_;
    }

    [[nodiscard]] std::optional<std::size_t> read_at(std::uint64_t offset,
                                                     std::span<std::uint8_t> into) noexcept
    {
        // Compared in 64 bits before the cast below, which could drop high bits where size_t is
        // narrower.
        if (offset >= head_.size()) {
            return 0;
        }
        const auto start = static_cast<std::size_t>(offset);
        const auto end = std::min(head_.size(), start + into.size());
        if (!take(end)) {
            return std::nullopt;
        }
        if (start >= filled_) {
            return 0;
        }
        // A request may run past the end of the stream: with 25 bytes in and the stream ended, 10
        // bytes at offset 20 give end 30 and a count of min(30, 25) - 20 = 5.
        const auto count = std::min(end, filled_) - start;
        std::copy_n(head_.begin() + static_cast<std::ptrdiff_t>(start), count, into.begin());
        return count;
    }

private:
    // Reads on until `wanted` bytes are in or the stream has ended.
    [[nodiscard]] bool take(std::size_t wanted) noexcept
    {
        if (ended_ || filled_ >= wanted) {
            return true;
        }
        const auto rest = std::span<std::uint8_t>(head_).subspan(filled_, wanted - filled_);
        const auto got = read_fully(
            rest, [&](std::size_t, std::span<std::uint8_t> more) { return file_.read_next(more); });
        if (!got) {
            return false;
        }
        filled_ += *got;
        // Failures have returned above, so a short count here means the end; the flag then keeps
        // later calls from reading a finished stream again.
        ended_ = *got < rest.size();
        return true;
    }

    const platform::File& file_;
    std::array<std::uint8_t, full_header_length> head_{};
    std::size_t filled_ = 0;
    bool ended_ = false;
};

} // namespace

std::optional<InputFile> InputFile::open(const char* path) noexcept
{
    auto file = platform::File::open(path);
    if (!file) {
        return std::nullopt;
    }
    const auto kind = file->kind();
    if (!kind || *kind == platform::FileKind::directory) {
        return std::nullopt;
    }
    return InputFile(std::move(*file), *kind == platform::FileKind::seekable);
}

Identification InputFile::identify() const noexcept
{
    if (seekable_) {
        SeekableSource source(file_);
        return trobek::identify(source);
    }
    // The buffer lasts for this call alone, and bytes taken from a stream do not come back: a
    // second call would start at later bytes.
    StreamSource source(file_);
    return trobek::identify(source);
}

} // namespace trobek
