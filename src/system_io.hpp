// The few system calls trobek makes on files, under one set of names for
// POSIX systems and Windows. Offsets and sizes are 64-bit on both: `long`
// is 32 bits on Windows, and a backup may head a file of more than 4 GiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio> // SEEK_SET, SEEK_END
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace trobek::system {

// A stream cannot be positioned: a pipe, a socket, a character device.
enum class FileKind { seekable, stream, directory };

#ifdef _WIN32
// Binary mode: the bytes as stored, with no line-end translation.
[[nodiscard]] inline int open_for_reading(const char* path)
{
    return _open(path, _O_RDONLY | _O_BINARY);
}

inline void close_file(int fd)
{
    static_cast<void>(_close(fd));
}

[[nodiscard]] inline std::optional<FileKind> kind_of(int fd)
{
    struct _stat64 status {};
    if (_fstat64(fd, &status) != 0) {
        return std::nullopt;
    }
    const auto type = status.st_mode & _S_IFMT;
    return type == _S_IFDIR   ? FileKind::directory
           : type == _S_IFREG ? FileKind::seekable
                              : FileKind::stream;
}

[[nodiscard]] inline std::int64_t end_position(int fd)
{
    return _lseeki64(fd, 0, SEEK_END);
}

// Windows has no positioned read: seek, then read.
[[nodiscard]] inline std::int64_t read_at(int fd, std::uint64_t offset, void* into,
                                          std::size_t count)
{
    if (_lseeki64(fd, static_cast<std::int64_t>(offset), SEEK_SET) < 0) {
        return -1;
    }
    return _read(fd, into, static_cast<unsigned>(count));
}

[[nodiscard]] inline std::int64_t read_next(int fd, void* into, std::size_t count)
{
    return _read(fd, into, static_cast<unsigned>(count));
}
#else
// No controlling terminal taken from a terminal named as the file.
[[nodiscard]] inline int open_for_reading(const char* path)
{
    return ::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
}

inline void close_file(int fd)
{
    static_cast<void>(::close(fd));
}

[[nodiscard]] inline std::optional<FileKind> kind_of(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return std::nullopt;
    }
    return S_ISDIR(status.st_mode)                              ? FileKind::directory
           : S_ISREG(status.st_mode) || S_ISBLK(status.st_mode) ? FileKind::seekable
                                                                : FileKind::stream;
}

[[nodiscard]] inline std::int64_t end_position(int fd)
{
    return ::lseek(fd, 0, SEEK_END);
}

[[nodiscard]] inline std::int64_t read_at(int fd, std::uint64_t offset, void* into,
                                          std::size_t count)
{
    return ::pread(fd, into, count, static_cast<off_t>(offset));
}

[[nodiscard]] inline std::int64_t read_next(int fd, void* into, std::size_t count)
{
    return ::read(fd, into, count);
}
#endif

} // namespace trobek::system
