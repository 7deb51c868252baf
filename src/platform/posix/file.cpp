// The input file on POSIX systems: a descriptor, read at offsets with pread.

#include "platform/platform.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trobek::platform {

namespace {

[[nodiscard]] ReadResult result_of(ssize_t got) noexcept
{
    if (got >= 0) {
        return {ReadStatus::delivered, static_cast<std::size_t>(got)};
    }
    return {errno == EINTR ? ReadStatus::interrupted : ReadStatus::failed, 0};
}

} // namespace

// No controlling terminal taken from a terminal named as the file. Not
// close-on-exec: trobek starts no program, and musl would pay a system call
// for it.
std::optional<File> File::open(const char* path) noexcept
{
    const int handle = ::open(path, O_RDONLY | O_NOCTTY);
    if (handle < 0) {
        return std::nullopt;
    }
    return File(handle);
}

File::~File()
{
    if (handle_ >= 0) {
        static_cast<void>(::close(handle_));
    }
}

// A block device is positioned and measured like a regular file.
std::optional<FileKind> File::kind() const noexcept
{
    struct stat status {};
    if (::fstat(handle_, &status) != 0) {
        return std::nullopt;
    }
    if (S_ISDIR(status.st_mode)) {
        return FileKind::directory;
    }
    return S_ISREG(status.st_mode) || S_ISBLK(status.st_mode) ? FileKind::seekable
                                                              : FileKind::stream;
}

std::optional<std::uint64_t> File::length() const noexcept
{
    const off_t end = ::lseek(handle_, 0, SEEK_END);
    // A file of /proc may refuse a seek to its end as one it does not
    // support: nothing is wrong with reading it.
    if (end < 0 && (errno == EINVAL || errno == ESPIPE)) {
        return length_unsupported;
    }
    if (end < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(end);
}

ReadResult File::read_at(std::uint64_t offset, std::span<std::uint8_t> into) const noexcept
{
    return result_of(::pread(handle_, into.data(), into.size(), static_cast<off_t>(offset)));
}

ReadResult File::read_next(std::span<std::uint8_t> into) const noexcept
{
    return result_of(::read(handle_, into.data(), into.size()));
}

} // namespace trobek::platform
