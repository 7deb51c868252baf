// The file named on the command line: opened for reading only, and read the
// way it can be read.
#pragma once

#include "identify.hpp"

#include <optional>

namespace trobek {

class InputFile {
public:
    // Nothing when the path cannot be opened, or names a directory: a
    // directory opens for reading on some systems but holds no bytes to check.
    [[nodiscard]] static std::optional<InputFile> open(const char* path);

    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    InputFile(InputFile&& other) noexcept : fd_(other.fd_), seekable_(other.seekable_)
    {
        other.fd_ = -1;
    }
    InputFile& operator=(InputFile&&) = delete;
    ~InputFile();

    // A seekable file is read at the offsets of the fields alone, nothing
    // ahead of them. Anything else (a pipe, a device) cannot be positioned,
    // so its first bytes, as far as the ROM type byte and never further, are
    // taken into memory and identified there: an endless writer cannot keep
    // the run going.
    [[nodiscard]] std::optional<Report> identify() const;

    // Whether reading it may wait on a writer.
    [[nodiscard]] bool is_stream() const noexcept { return !seekable_; }

private:
    InputFile(int fd, bool seekable) noexcept : fd_(fd), seekable_(seekable) {}

    int fd_;
    bool seekable_;
};

} // namespace trobek
