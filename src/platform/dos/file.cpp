// The input file on DOS: a handle, positioned with a seek before each read.
// FAT holds no file of 4 GiB or more, so 32-bit positions cover every file.

#include "dos_calls.hpp"
#include "platform/platform.hpp"

namespace trobek::platform {

namespace {

[[nodiscard]] std::uint16_t handle_of(int handle) noexcept
{
    return static_cast<std::uint16_t>(handle);
}

// One request never asks for more than a 16-bit count.
[[nodiscard]] ReadResult read_handle(int handle, std::span<std::uint8_t> into) noexcept
{
    const auto count = static_cast<std::uint16_t>(into.size() < 0xFFFFU ? into.size() : 0xFFFFU);
    const auto reply =
        dos::call(dos::read_handle, handle_of(handle), count, dos::offset_of(into.data()));
    if (reply.failed) {
        return {ReadStatus::failed, 0};
    }
    return {ReadStatus::delivered, reply.ax};
}

} // namespace

// A directory does not open for reading on DOS: it fails here.
std::optional<File> File::open(const char* path) noexcept
{
    const auto reply = dos::call(dos::open_for_reading, 0, 0, dos::offset_of(path));
    if (reply.failed) {
        return std::nullopt;
    }
    return File(reply.ax);
}

File::~File()
{
    if (handle_ >= 0) {
        dos::call(dos::close_handle, handle_of(handle_));
    }
}

// A character device (NUL, CON, AUX) cannot be positioned.
std::optional<FileKind> File::kind() const noexcept
{
    const auto reply = dos::call(dos::device_information, handle_of(handle_));
    if (reply.failed) {
        return std::nullopt;
    }
    return (reply.dx & dos::is_device) != 0 ? FileKind::stream : FileKind::seekable;
}

std::optional<std::uint64_t> File::length() const noexcept
{
    const auto reply = dos::call(dos::seek_from_end, handle_of(handle_), 0, 0);
    if (reply.failed) {
        return std::nullopt;
    }
    return (static_cast<std::uint64_t>(reply.dx) << 16U) | reply.ax;
}

ReadResult File::read_at(std::uint64_t offset, std::span<std::uint8_t> into) const noexcept
{
    if (offset > 0xFFFFFFFFU) {
        return {ReadStatus::delivered, 0};
    }
    const auto seek = dos::call(dos::seek_from_start, handle_of(handle_),
                                static_cast<std::uint16_t>(offset >> 16U),
                                static_cast<std::uint16_t>(offset & 0xFFFFU));
    if (seek.failed) {
        return {ReadStatus::failed, 0};
    }
    return read_handle(handle_, into);
}

ReadResult File::read_next(std::span<std::uint8_t> into) const noexcept
{
    return read_handle(handle_, into);
}

} // namespace trobek::platform
