// What trobek-scan asks of the system beyond what trobek does: folders
// opened and listed, files told apart by type and read at their head, and
// a descriptor table per worker. Only POSIX systems and Windows have it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace trobek::platform::tree {

enum class Type : std::uint8_t {
    unknown,
    regular,
    directory,
    symlink,
    fifo,
    socket,
    device,
    other
};

// What tells one folder from another while the scan runs: a folder
// replaced under the same name is a different one.
struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
};

// A failure, as the error number of <cerrno> that names it best: the
// system's own on POSIX, the nearest one on Windows, where `system` keeps
// the system's own code for its message (none when it is 0).
struct Failure {
    int number = 0;
    std::uint32_t system = 0;
};

// Whether the last name of a path is followed when it is a symbolic link.
enum class Follow : bool { no, yes };

struct Status {
    Type type = Type::unknown;
    Identity identity;
    std::uint64_t size = 0;
};

// A file's head: what one read from its start brought, and what the open
// file says it is.
struct Head {
    Status status;         // of the open file
    std::size_t count = 0; // bytes read into the buffer
};

class Folder;

// How many bytes read_head asks for of a regular file of `size` bytes: none
// when it is shorter than `least`, the whole buffer when its size reads 0.
[[nodiscard]] constexpr std::size_t head_request(std::uint64_t size, std::uint64_t least,
                                                 std::size_t buffer) noexcept
{
    if (size == 0) {
        return buffer;
    }
    return size < least ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer));
}

// Opens `name` in `folder` (or `path` from the working folder when `folder`
// is null) for reading only, without becoming its terminal and without
// waiting on a writer, checks that it is a regular file and reads the
// first min(size, buffer) bytes with one request; a file whose size reads
// 0 is read for the whole buffer. A file of fewer than `least` bytes is
// not read at all. Nothing, with `failure` set, when the open, the check
// of its type or the read failed; a file found not to be regular gives
// its status and no bytes.
[[nodiscard]] std::optional<Head> read_head(const Folder* folder, const char* name, Follow follow,
                                            std::uint64_t least, std::span<std::uint8_t> buffer,
                                            Failure& failure) noexcept;

// A folder held open for listing and for opening what it holds. Paths and
// names are the system's own bytes, ended by a zero byte: on Windows its
// UTF-16 names in UTF-8, an unpaired surrogate as WTF-8 writes it.
class Folder {
public:
    // `path` relative to the working folder, or absolute.
    [[nodiscard]] static std::optional<Folder> open(const char* path, Follow follow,
                                                    Failure& failure) noexcept;
    // `path` relative to this folder: one name, or several joined by the
    // separator.
    [[nodiscard]] std::optional<Folder> open_below(const char* path, Follow follow,
                                                   Failure& failure) const noexcept;

    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    ~Folder();

    [[nodiscard]] std::optional<Identity> identity(Failure& failure) const noexcept;

    // Calls add(name, type) for each entry but "." and "..", in the order the
    // system gives them; the type is unknown where the system does not say.
    // False, with `failure` set, when the listing failed part way.
    template <typename Add> [[nodiscard]] bool list(Add&& add, Failure& failure) const
    {
        return list_into(
            &add,
            [](void* context, std::string_view name, Type type) {
                (*static_cast<Add*>(context))(name, type);
            },
            failure);
    }

    // The type of an entry, by its name, without opening it.
    [[nodiscard]] std::optional<Status> status_of(const char* name, Follow follow,
                                                  Failure& failure) const noexcept;

    [[nodiscard]] static std::optional<Status> status_of_path(const char* path, Follow follow,
                                                              Failure& failure) noexcept;

private:
    friend std::optional<Head> read_head(const Folder* folder, const char* name, Follow follow,
                                         std::uint64_t least, std::span<std::uint8_t> buffer,
                                         Failure& failure) noexcept;
    using AddEntry = void (*)(void*, std::string_view, Type);
    [[nodiscard]] bool list_into(void* context, AddEntry add, Failure& failure) const;

    // What the system holds of an open folder: a descriptor on POSIX; a
    // handle and the folder's full path on Windows, whose opens go by path.
    struct State;
    explicit Folder(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
};

// Gives the calling thread a descriptor table of its own, so that opens and
// closes on other threads do not contend for one; nothing where the system
// has no such thing.
void own_descriptor_table() noexcept;

// The processors this process may run on.
[[nodiscard]] unsigned usable_processors() noexcept;

// The system's words for a failure, for people to read.
[[nodiscard]] std::string_view describe(Failure failure) noexcept;

// Ends the process at once with `status`, whatever its other threads are
// doing: nothing of the C library's or the system's libraries runs after,
// which could wait on a lock that a thread stopped in the middle holds.
[[noreturn]] void end_now(int status) noexcept;

// Standard output takes bytes exactly as given, line ends included.
void exact_output() noexcept;

// The path separator that joins a folder's path and a name in it.
[[nodiscard]] char separator() noexcept;

// The list of paths that --files-from names, opened for reading its bytes
// as the system's lines hold them; null, with errno set, when it cannot be.
[[nodiscard]] std::FILE* open_list(const char* path) noexcept;

// Error numbers of this system's <cerrno> beyond those that every C
// library here defines, with their names.
struct ErrorName {
    int number;
    std::string_view name;
};
[[nodiscard]] std::span<const ErrorName> own_error_names() noexcept;

} // namespace trobek::platform::tree
