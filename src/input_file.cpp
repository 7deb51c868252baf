#include "input_file.hpp"

#include "backup_header.hpp"
#include "byte_source.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#endif

namespace trobek {

namespace {

enum class FileKind { positioned, stream, directory };

// Offsets go through 64-bit calls: `long` is 32 bits on Windows, and a
// backup may head a file of more than 4 GiB.
#ifdef _WIN32
[[nodiscard]] int seek_to(std::FILE* file, std::int64_t offset, int whence)
{
    return _fseeki64(file, offset, whence);
}

[[nodiscard]] std::int64_t position(std::FILE* file)
{
    return _ftelli64(file);
}

[[nodiscard]] std::optional<FileKind> kind_of(std::FILE* file)
{
    struct _stat64 status {};
    if (_fstat64(_fileno(file), &status) != 0) {
        return std::nullopt;
    }
    if ((status.st_mode & _S_IFMT) == _S_IFDIR) {
        return FileKind::directory;
    }
    return (status.st_mode & _S_IFMT) == _S_IFREG ? FileKind::positioned : FileKind::stream;
}
#else
[[nodiscard]] int seek_to(std::FILE* file, std::int64_t offset, int whence)
{
    return fseeko(file, static_cast<off_t>(offset), whence);
}

[[nodiscard]] std::int64_t position(std::FILE* file)
{
    return ftello(file);
}

[[nodiscard]] std::optional<FileKind> kind_of(std::FILE* file)
{
    struct stat status {};
    if (fstat(fileno(file), &status) != 0) {
        return std::nullopt;
    }
    if (S_ISDIR(status.st_mode)) {
        return FileKind::directory;
    }
    return S_ISREG(status.st_mode) || S_ISBLK(status.st_mode) ? FileKind::positioned
                                                              : FileKind::stream;
}
#endif

// A seekable file, read at each field's offset with nothing read ahead.
class PositionedFile final : public ByteSource {
public:
    explicit PositionedFile(std::FILE* file) noexcept : file_(file) {}

    [[nodiscard]] std::uint64_t length() override
    {
        if (seek_to(file_, 0, SEEK_END) != 0) {
            return 0;
        }
        const auto end = position(file_);
        return end < 0 ? 0 : static_cast<std::uint64_t>(end);
    }

    [[nodiscard]] std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> into) override
    {
        if (seek_to(file_, static_cast<std::int64_t>(offset), SEEK_SET) != 0) {
            return 0;
        }
        return std::fread(into.data(), 1, into.size(), file_);
    }

private:
    std::FILE* file_;
};

} // namespace

std::optional<InputFile> InputFile::open(const char* path)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return std::nullopt;
    }
    InputFile input(file, false);
    const auto kind = kind_of(file);
    if (!kind || *kind == FileKind::directory) {
        return std::nullopt;
    }
    input.positioned_ = *kind == FileKind::positioned;
    // Unbuffered, so that a read asks the system for the bytes it wants and
    // no whole block behind them.
    static_cast<void>(std::setvbuf(file, nullptr, _IONBF, 0));
    return input;
}

std::optional<Report> InputFile::identify()
{
    if (positioned_) {
        PositionedFile source(file_.get());
        return trobek::identify(source);
    }
    std::array<std::uint8_t, full_header_length> head{};
    const auto got = std::fread(head.data(), 1, head.size(), file_.get());
    MemorySource source(std::span<const std::uint8_t>(head.data(), got));
    return trobek::identify(source);
}

} // namespace trobek
