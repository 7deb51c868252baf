// What trobek asks of the system it runs on, and nothing more: one file
// opened for reading, the two output streams, and the end of a run. Each
// system has its own folder beside this file; the build picks one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace trobek::platform {

// A stream cannot be positioned: a pipe, a socket, a character device.
enum class FileKind { seekable, stream, directory };

// What one request to the system's read brought: some bytes (none at the
// end of the file), or nothing because a signal came first, or a failure.
enum class ReadStatus { delivered, interrupted, failed };

struct ReadResult {
    ReadStatus status;
    std::size_t count;
};

// The length of a seekable file that the system cannot measure, such as
// one of Linux's /proc: no file is this long, and such a file is read as a
// stream is.
inline constexpr std::uint64_t length_unsupported = ~std::uint64_t{0};

class File {
public:
    // Binary reading: the bytes as stored, with no line-end translation.
    [[nodiscard]] static std::optional<File> open(const char* path) noexcept;

    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    ~File();

    // Nothing when the system cannot tell.
    [[nodiscard]] std::optional<FileKind> kind() const noexcept;

    // The position at the end, in full: a backup may head a file of many GiB.
    // length_unsupported when the system cannot position this file at its
    // end although it reads; nothing when the query failed.
    [[nodiscard]] std::optional<std::uint64_t> length() const noexcept;

    // One request each: it may bring fewer bytes than asked.
    [[nodiscard]] ReadResult read_at(std::uint64_t offset,
                                     std::span<std::uint8_t> into) const noexcept;
    [[nodiscard]] ReadResult read_next(std::span<std::uint8_t> into) const noexcept;

private:
    explicit File(int handle) noexcept : handle_(handle) {}

    int handle_;
};

// The arguments in UTF-8, the program's name first: those given where the
// system hands them over as bytes, the system's own UTF-16 ones converted
// on Windows.
[[nodiscard]] std::span<char*> arguments(std::span<char*> given) noexcept;

enum class Stream { output, error };

// Writes all of `text` or fails, with errno set: EPIPE when a pipe has no
// reader left, where the program asked for its bytes exactly or SIGPIPE is
// ignored. Each line feed reaches the console, file or pipe as the system's
// line end, unless the program asked for its bytes exactly; no other byte
// is changed.
[[nodiscard]] bool write_all(Stream stream, std::string_view text) noexcept;

// Whether a person is likely watching the stream: a terminal or console.
[[nodiscard]] bool is_terminal(Stream stream) noexcept;

// Ends the run with `status` as the C library's exit does: files still
// open are closed, their buffers written.
[[noreturn]] void exit_closing_files(int status) noexcept;

} // namespace trobek::platform
