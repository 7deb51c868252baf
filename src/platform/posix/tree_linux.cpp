// Folders and files on Linux: descriptors opened relative to their
// folder, so that no path is ever longer than one name, listings read with
// getdents64 as they come, and one pread per file's head. The process's
// matters too: a worker's descriptor table of its own, the processors its
// affinity allows.

#include "platform/process.hpp"
#include "platform/tree.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace trobek::platform::tree {

struct Folder::State {
    explicit State(int value) noexcept : descriptor(value) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { static_cast<void>(::close(descriptor)); }
    int descriptor;
};

namespace {

[[nodiscard]] Type type_of_mode(mode_t mode) noexcept
{
    if (S_ISREG(mode)) {
        return Type::regular;
    }
    if (S_ISDIR(mode)) {
        return Type::directory;
    }
    if (S_ISLNK(mode)) {
        return Type::symlink;
    }
    if (S_ISFIFO(mode)) {
        return Type::fifo;
    }
    if (S_ISSOCK(mode)) {
        return Type::socket;
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return Type::device;
    }
    return Type::other;
}

[[nodiscard]] Type type_of_entry(unsigned char d_type) noexcept
{
    switch (d_type) {
    case DT_REG:
        return Type::regular;
    case DT_DIR:
        return Type::directory;
    case DT_LNK:
        return Type::symlink;
    case DT_FIFO:
        return Type::fifo;
    case DT_SOCK:
        return Type::socket;
    case DT_CHR:
    case DT_BLK:
        return Type::device;
    default:
        return Type::unknown;
    }
}

[[nodiscard]] Status status_from(const struct stat& info) noexcept
{
    return {type_of_mode(info.st_mode),
            {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)},
            static_cast<std::uint64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec)};
}

[[nodiscard]] int follow_flag(Follow follow) noexcept
{
    return follow == Follow::yes ? 0 : O_NOFOLLOW;
}

[[nodiscard]] std::optional<Status> stat_at(int relative_to, const char* name, Follow follow,
                                            Failure& failure) noexcept
{
    struct stat info {};
    const int flags = follow == Follow::yes ? 0 : AT_SYMLINK_NOFOLLOW;
    if (::fstatat(relative_to, name, &info, flags) != 0) {
        failure = {errno};
        return std::nullopt;
    }
    return status_from(info);
}

// The kernel's record of one entry, as getdents64 lays it out.
struct LinuxDirent64 {
    std::uint64_t d_ino;
    std::int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-c-arrays): the name runs on past it, to d_reclen
    char d_name[1];
};

} // namespace

Folder::Folder(std::unique_ptr<State> state) noexcept : state_(std::move(state))
{
}
Folder::Folder(Folder&& other) noexcept = default;
Folder& Folder::operator=(Folder&& other) noexcept = default;
Folder::~Folder() = default;

namespace {

[[nodiscard]] std::optional<Folder> open_folder(int relative_to, const char* path, Follow follow,
                                                Failure& failure,
                                                std::optional<Folder> (*make)(int)) noexcept
{
    const int handle =
        ::openat(relative_to, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow_flag(follow));
    if (handle < 0) {
        failure = {errno};
        return std::nullopt;
    }
    try {
        return make(handle);
    } catch (const std::bad_alloc&) {
        static_cast<void>(::close(handle));
        failure = {ENOMEM};
        return std::nullopt;
    }
}

} // namespace

std::optional<Folder> Folder::open(const char* path, Follow follow, Failure& failure) noexcept
{
    return open_folder(AT_FDCWD, path, follow, failure, [](int handle) {
        return std::optional<Folder>(Folder(std::make_unique<State>(handle)));
    });
}

std::optional<Folder> Folder::open_below(const char* path, Follow follow,
                                         Failure& failure) const noexcept
{
    return open_folder(state_->descriptor, path, follow, failure, [](int handle) {
        return std::optional<Folder>(Folder(std::make_unique<State>(handle)));
    });
}

std::optional<Identity> Folder::identity(Failure& failure) const noexcept
{
    struct stat info {};
    if (::fstat(state_->descriptor, &info) != 0) {
        failure = {errno};
        return std::nullopt;
    }
    return status_from(info).identity;
}

bool Folder::list_into(void* context, AddEntry add, Failure& failure) const
{
    // As large as the C library's own readdir buffer: a folder of 100
    // entries is one request and the one that finds the end.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): only what the kernel wrote is read
    alignas(LinuxDirent64) std::array<char, 32768> buffer;
    for (;;) {
        const long got =
            ::syscall(SYS_getdents64, state_->descriptor, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            failure = {errno};
            return false;
        }
        if (got == 0) {
            return true;
        }
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer.data() + at);
            at += entry->d_reclen;
            const std::string_view name(static_cast<const char*>(entry->d_name));
            if (name == "." || name == "..") {
                continue;
            }
            add(context, name, type_of_entry(entry->d_type));
        }
    }
}

std::optional<Status> Folder::status_of(const char* name, Follow follow,
                                        Failure& failure) const noexcept
{
    return stat_at(state_->descriptor, name, follow, failure);
}

std::optional<Status> Folder::status_of_path(const char* path, Follow follow,
                                             Failure& failure) noexcept
{
    return stat_at(AT_FDCWD, path, follow, failure);
}

OpenFile::~OpenFile()
{
    if (handle_ != none) {
        static_cast<void>(::close(static_cast<int>(handle_)));
    }
}

std::optional<OpenFile> OpenFile::open(const Folder* folder, const char* name, Follow follow,
                                       Failure& failure) noexcept
{
    const int relative_to = folder == nullptr ? AT_FDCWD : folder->state_->descriptor;
    const int handle = ::openat(relative_to, name,
                                O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | follow_flag(follow));
    if (handle < 0) {
        failure = {errno};
        return std::nullopt;
    }
    OpenFile file(handle, {});
    struct stat info {};
    if (::fstat(handle, &info) != 0) {
        failure = {errno};
        return std::nullopt;
    }
    file.status_ = status_from(info);
    return file;
}

std::optional<std::size_t> OpenFile::read_at(std::uint64_t offset, std::span<std::uint8_t> into,
                                             Failure& failure) const noexcept
{
    const ssize_t got =
        ::pread(static_cast<int>(handle_), into.data(), into.size(), static_cast<off_t>(offset));
    if (got < 0) {
        failure = {errno};
        return std::nullopt;
    }
    return static_cast<std::size_t>(got);
}

std::string_view describe(Failure failure) noexcept
{
    return std::strerror(failure.number);
}

char separator() noexcept
{
    return '/';
}

} // namespace trobek::platform::tree

namespace trobek::platform::process {

void own_descriptor_table() noexcept
{
    // Without it every open and close of every worker takes the one table's
    // lock. A system that refuses leaves the table shared, which is slower
    // and no less right. A ThreadSanitizer build shares it on purpose
    // (cmake/scan.cmake says why).
#ifndef TROBEK_SHARED_DESCRIPTOR_TABLE
    static_cast<void>(::unshare(CLONE_FILES));
#endif
}

unsigned usable_processors() noexcept
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    }
    return std::max(1U, std::thread::hardware_concurrency());
}

void exact_output() noexcept
{
}

std::FILE* open_list(const char* path) noexcept
{
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): a FILE, which its caller closes
    return std::fopen(path, "rb");
}

std::string_view own_error_name(int number) noexcept
{
    // What network file systems give: a file gone from the server, a
    // server gone.
    switch (number) {
    case ESTALE:
        return "ESTALE";
    case EHOSTDOWN:
        return "EHOSTDOWN";
    default:
        return {};
    }
}

} // namespace trobek::platform::process
