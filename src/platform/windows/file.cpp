// The input file on Windows: a C runtime descriptor in binary mode, with
// 64-bit offsets (`long` is 32 bits there). Windows has no positioned read:
// each read at an offset seeks, then reads.

#include "platform/platform.hpp"
#include "platform/windows/wide_arguments.hpp"

#include <array>
#include <cstdio> // SEEK_SET, SEEK_END
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace trobek::platform {

namespace {

[[nodiscard]] ReadResult result_of(int got) noexcept
{
    if (got < 0) {
        return {ReadStatus::failed, 0};
    }
    return {ReadStatus::delivered, static_cast<std::size_t>(got)};
}

// One request never asks for more than an int can count.
[[nodiscard]] unsigned request_size(std::span<std::uint8_t> into) noexcept
{
    constexpr std::size_t most = 1U << 30U;
    return static_cast<unsigned>(into.size() < most ? into.size() : most);
}

} // namespace

// Opened by its UTF-16 name, whatever the ANSI code page: the argument's
// own, which no conversion back from UTF-8 could restore were it no valid
// UTF-16, or else the UTF-8 text converted. A name past 260 characters
// opens where Windows allows long paths (the manifest says trobek can take
// them; the LongPathsEnabled policy must allow them too).
std::optional<File> File::open(const char* path) noexcept
{
    const wchar_t* name = wide_argument(path);
    static std::array<wchar_t, 32768> converted;
    if (name == nullptr) {
        if (MultiByteToWideChar(CP_UTF8, 0, path, -1, converted.data(),
                                static_cast<int>(converted.size())) == 0) {
            return std::nullopt;
        }
        name = converted.data();
    }
    const int handle = _wopen(name, _O_RDONLY | _O_BINARY);
    if (handle < 0) {
        return std::nullopt;
    }
    return File(handle);
}

File::~File()
{
    if (handle_ >= 0) {
        static_cast<void>(_close(handle_));
    }
}

std::optional<FileKind> File::kind() const noexcept
{
    struct _stat64 status {};
    if (_fstat64(handle_, &status) != 0) {
        return std::nullopt;
    }
    const auto type = status.st_mode & _S_IFMT;
    if (type == _S_IFDIR) {
        return FileKind::directory;
    }
    return type == _S_IFREG ? FileKind::seekable : FileKind::stream;
}

std::optional<std::uint64_t> File::length() const noexcept
{
    const auto end = _lseeki64(handle_, 0, SEEK_END);
    if (end < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(end);
}

ReadResult File::read_at(std::uint64_t offset, std::span<std::uint8_t> into) const noexcept
{
    if (_lseeki64(handle_, static_cast<long long>(offset), SEEK_SET) < 0) {
        return {ReadStatus::failed, 0};
    }
    return result_of(_read(handle_, into.data(), request_size(into)));
}

ReadResult File::read_next(std::span<std::uint8_t> into) const noexcept
{
    return result_of(_read(handle_, into.data(), request_size(into)));
}

} // namespace trobek::platform
