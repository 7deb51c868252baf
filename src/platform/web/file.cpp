// The input file on a web page: the File the person chose or dropped, read
// by the worker one slice per request, so that a field read is a read of
// those bytes and nothing else of the file is touched.

#include "platform/platform.hpp"

#include "platform/web/system.hpp"

namespace trobek::platform {

namespace {

[[nodiscard]] ReadResult result_of(double got) noexcept
{
    if (got < 0) {
        return {ReadStatus::failed, 0};
    }
    return {ReadStatus::delivered, static_cast<std::size_t>(got)};
}

} // namespace

std::optional<File> File::open(const char* path) noexcept
{
    const int handle = trobek_web_open(path);
    if (handle < 0) {
        return std::nullopt;
    }
    return File(handle);
}

File::~File()
{
    if (handle_ >= 0) {
        trobek_web_close(handle_);
    }
}

// A browser's File is always positioned and measured like a regular file;
// a dropped folder is walked by the page, never handed to the program.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static): a member on every system
std::optional<FileKind> File::kind() const noexcept
{
    return FileKind::seekable;
}

std::optional<std::uint64_t> File::length() const noexcept
{
    const double length = trobek_web_length(handle_);
    if (length < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(length);
}

ReadResult File::read_at(std::uint64_t offset, std::span<std::uint8_t> into) const noexcept
{
    return result_of(
        trobek_web_read(handle_, static_cast<double>(offset), into.data(), into.size()));
}

// Never asked: a File is not a stream.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static): a member on every system
ReadResult File::read_next(std::span<std::uint8_t> /*into*/) const noexcept
{
    return {ReadStatus::failed, 0};
}

} // namespace trobek::platform
