// The file named on the command line: opened for binary reading only, and
// read the way it can be read.
#pragma once

#include "identify.hpp"

#include <cstdio>
#include <memory>
#include <optional>

namespace trobek {

class InputFile {
public:
    // Nothing when the path cannot be opened, or names a directory: a
    // directory opens for reading on some systems but holds no bytes to check.
    [[nodiscard]] static std::optional<InputFile> open(const char* path);

    // A regular file is read at the offsets of the fields alone. Anything
    // else (a pipe, a device) cannot be positioned, so its first bytes, as
    // far as the ROM type byte and never further, are taken into memory and
    // identified there: an endless writer cannot keep the run going.
    [[nodiscard]] std::optional<Report> identify();

private:
    struct Closer {
        void operator()(std::FILE* file) const noexcept { static_cast<void>(std::fclose(file)); }
    };

    InputFile(std::FILE* file, bool positioned) noexcept : file_(file), positioned_(positioned) {}

    std::unique_ptr<std::FILE, Closer> file_;
    bool positioned_;
};

} // namespace trobek
