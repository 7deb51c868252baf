#include "input_file.hpp"

#include "backup_header.hpp"
#include "byte_source.hpp"
#include "system_io.hpp"

#include <array>
#include <cerrno>
#include <cstdint>

namespace trobek {

namespace {

class SeekableFile final : public ByteSource {
public:
    explicit SeekableFile(int fd) noexcept : fd_(fd) {}

    [[nodiscard]] std::uint64_t length() override
    {
        const auto end = system::end_position(fd_);
        return end < 0 ? 0 : static_cast<std::uint64_t>(end);
    }

    [[nodiscard]] std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> into) override
    {
        const auto got = system::read_at(fd_, offset, into.data(), into.size());
        return got < 0 ? 0 : static_cast<std::size_t>(got);
    }

private:
    int fd_;
};

// Reads until `into` is full or the stream ends; a pipe delivers what its
// writer has written so far, so one read may bring only part.
[[nodiscard]] std::size_t read_head(int fd, std::span<std::uint8_t> into)
{
    std::size_t filled = 0;
    while (filled < into.size()) {
        const auto got = system::read_next(fd, into.subspan(filled).data(), into.size() - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

} // namespace

std::optional<InputFile> InputFile::open(const char* path)
{
    const int fd = system::open_for_reading(path);
    if (fd < 0) {
        return std::nullopt;
    }
    InputFile input(fd, false); // closes it on the way out of a failure too
    const auto kind = system::kind_of(fd);
    if (!kind || *kind == system::FileKind::directory) {
        return std::nullopt;
    }
    input.seekable_ = *kind == system::FileKind::seekable;
    return input;
}

InputFile::~InputFile()
{
    if (fd_ >= 0) {
        system::close_file(fd_);
    }
}

std::optional<Report> InputFile::identify() const
{
    if (seekable_) {
        SeekableFile source(fd_);
        return trobek::identify(source);
    }
    std::array<std::uint8_t, full_header_length> head{};
    MemorySource source(std::span<const std::uint8_t>(head).first(read_head(fd_, head)));
    return trobek::identify(source);
}

} // namespace trobek
