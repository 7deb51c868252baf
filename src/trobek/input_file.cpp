#include "trobek/input_file.hpp"

#include "identify/backup_header.hpp"
#include "identify/byte_source.hpp"
#include "trobek/read_fully.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace trobek {

namespace {

class SeekableSource {
public:
    static constexpr bool length_known_first = true;

    SeekableSource(const platform::File& file, std::optional<std::uint64_t> length) noexcept
        : file_(file), length_(length)
    {
    }

    [[nodiscard]] std::optional<std::uint64_t> length() const noexcept { return length_; }

    [[nodiscard]] std::optional<std::size_t> read_at(std::uint64_t offset,
                                                     std::span<std::uint8_t> into) const noexcept
    {
        return read_fully(into, [&](std::size_t done, std::span<std::uint8_t> rest) {
            return file_.read_at(offset + done, rest);
        });
    }

    [[nodiscard]] std::optional<std::size_t> read_some(std::uint64_t offset,
                                                       std::span<std::uint8_t> into) const noexcept
    {
        return read_at(offset, into);
    }

private:
    const platform::File& file_;
    std::optional<std::uint64_t> length_;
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
        if (offset >= head_.size()) {
            return 0;
        }
        const auto start = static_cast<std::size_t>(offset);
        if (!take(std::min(head_.size(), start + into.size()))) {
            return std::nullopt;
        }
        return copy_from(start, into);
    }

    [[nodiscard]] std::optional<std::size_t> read_some(std::uint64_t offset,
                                                       std::span<std::uint8_t> into) noexcept
    {
        if (offset >= head_.size() || into.empty()) {
            return 0;
        }
        const auto start = static_cast<std::size_t>(offset);
        const auto end = std::min(head_.size(), start + into.size());
        while (filled_ <= start && !ended_) {
            if (!take_once(end)) {
                return std::nullopt;
            }
        }
        return copy_from(start, into);
    }

private:
    // Reads on until `wanted` bytes are in or the stream has ended.
    [[nodiscard]] bool take(std::size_t wanted) noexcept
    {
        while (filled_ < wanted && !ended_) {
            if (!take_once(wanted)) {
                return false;
            }
        }
        return true;
    }

    // One request for the bytes up to `wanted`, asked again if a signal
    // interrupted it: it brings what the writer has written, or the end.
    [[nodiscard]] bool take_once(std::size_t wanted) noexcept
    {
        const auto rest = std::span<std::uint8_t>(head_).subspan(filled_, wanted - filled_);
        while (true) {
            const auto got = file_.read_next(rest);
            if (got.status == platform::ReadStatus::failed) {
                return false;
            }
            if (got.status == platform::ReadStatus::delivered) {
                filled_ += got.count;
                ended_ = got.count == 0;
                return true;
            }
        }
    }

    // What has arrived of the bytes at `start` onwards, into `into`.
    [[nodiscard]] std::size_t copy_from(std::size_t start,
                                        std::span<std::uint8_t> into) const noexcept
    {
        if (start >= filled_) {
            return 0;
        }
        const auto count = std::min(filled_ - start, into.size());
        std::copy_n(head_.begin() + static_cast<std::ptrdiff_t>(start), count, into.begin());
        return count;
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
    // A file that reads but cannot be positioned at its end (one of /proc)
    // is read in order, as a stream is. Any other failure to measure it
    // fails the run once it is announced.
    bool seekable = *kind == platform::FileKind::seekable;
    std::optional<std::uint64_t> length;
    if (seekable) {
        length = file->length();
        seekable = length != platform::length_unsupported;
    }
    return InputFile(std::move(*file), seekable, length);
}

Identification InputFile::identify() const noexcept
{
    if (seekable_) {
        SeekableSource source(file_, length_);
        return trobek::identify(source);
    }
    StreamSource source(file_);
    return trobek::identify(source);
}

} // namespace trobek
