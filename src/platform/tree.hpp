// What trobek-scan's walk asks of the system beyond what trobek does:
// folders opened and listed, files told apart by type, opened and read at
// offsets. Only Linux and Windows have it; platform/process.hpp holds what
// the program asks of its process.
#pragma once

#include <cstddef>
#include <cstdint>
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
    std::int64_t modified = 0; // seconds since 1970-01-01T00:00:00Z, rounded down
};

class OpenFile;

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
    friend class OpenFile;
    using AddEntry = void (*)(void*, std::string_view, Type);
    [[nodiscard]] bool list_into(void* context, AddEntry add, Failure& failure) const;

    // What the system holds of an open folder: a descriptor on POSIX; a
    // handle and the folder's full path on Windows, whose opens go by path.
    struct State;
    explicit Folder(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
};

// A file opened for reading only, without becoming its terminal and
// without waiting on a writer.
class OpenFile {
public:
    // `name` in `folder`, or `path` from the working folder when `folder`
    // is null. Nothing, with `failure` set, when the open or the query of
    // what it is failed.
    [[nodiscard]] static std::optional<OpenFile> open(const Folder* folder, const char* name,
                                                      Follow follow, Failure& failure) noexcept;

    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    OpenFile(OpenFile&& other) noexcept : handle_(other.handle_), status_(other.status_)
    {
        other.handle_ = none;
    }
    ~OpenFile();

    // What the open file is, whatever its name was listed as.
    [[nodiscard]] const Status& status() const noexcept { return status_; }

    // Up to into.size() bytes from `offset`, in one request: fewer at the
    // end. Nothing, with `failure` set, when the read failed.
    [[nodiscard]] std::optional<std::size_t>
    read_at(std::uint64_t offset, std::span<std::uint8_t> into, Failure& failure) const noexcept;

private:
    // A descriptor on POSIX, a handle on Windows; -1 is neither.
    static constexpr std::intptr_t none = -1;
    OpenFile(std::intptr_t handle, const Status& status) noexcept : handle_(handle), status_(status)
    {
    }
    std::intptr_t handle_;
    Status status_;
};

// The system's words for a failure, for people to read.
[[nodiscard]] std::string_view describe(Failure failure) noexcept;

// The path separator that joins a folder's path and a name in it.
[[nodiscard]] char separator() noexcept;

} // namespace trobek::platform::tree
