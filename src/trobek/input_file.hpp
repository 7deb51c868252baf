// The file named on the command line: opened for reading only, and read the
// way it can be read.
#pragma once

#include "identify/identify.hpp"
#include "platform/platform.hpp"

#include <cstdint>
#include <optional>
#include <utility>

namespace trobek {

class InputFile {
public:
    // Nothing when the path cannot be opened, or names a directory: a
    // directory opens for reading on some systems but holds no bytes to check.
    [[nodiscard]] static std::optional<InputFile> open(const char* path) noexcept;

    // A seekable file is read at the offsets of the fields alone, nothing
    // ahead of them. Anything else (a pipe, a device, a file that cannot
    // be positioned at its end) is read in order:
    // its first bytes are read in steps, as far as each rule needs and never
    // past the ROM type byte, so an endless or a slow writer cannot keep the
    // run going once the verdict is settled.
    [[nodiscard]] Identification identify() const noexcept;

    // Whether reading it may wait on a writer.
    [[nodiscard]] bool is_stream() const noexcept { return !seekable_; }

private:
    InputFile(platform::File file, bool seekable, std::optional<std::uint64_t> length) noexcept
        : file_(std::move(file)), seekable_(seekable), length_(length)
    {
    }

    platform::File file_;
    bool seekable_;
    // A seekable file's, measured once it is open; nothing when that failed.
    std::optional<std::uint64_t> length_;
};

} // namespace trobek
