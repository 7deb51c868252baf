// Folders and files on Windows, through the wide API, and the process's
// matters. Names are UTF-16 there and UTF-8 here; a name may hold a
// surrogate with no partner, which no UTF-8 can, and is given as WTF-8
// writes it, so that it converts back to the same UTF-16 and still opens.
// Windows opens by path alone: a folder keeps its full path, with the
// \\?\ prefix that lifts the limit of 260 characters, and a handle on it
// that says what it is.

#include "platform/tree.hpp"
#include "platform/process.hpp"
#include "platform/windows/exact_output.hpp"
#include "platform/windows/wtf8.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <windows.h>

namespace trobek::platform::tree {

namespace {

// A handle closed on every path out.
class Handle {
public:
    explicit Handle(HANDLE value) noexcept : value_(value) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle()
    {
        if (value_ != INVALID_HANDLE_VALUE) {
            static_cast<void>(CloseHandle(value_));
        }
    }
    [[nodiscard]] HANDLE get() const noexcept { return value_; }
    [[nodiscard]] HANDLE release() noexcept { return std::exchange(value_, INVALID_HANDLE_VALUE); }
    void reset(HANDLE value) noexcept { Handle old(std::exchange(value_, value)); }

private:
    HANDLE value_;
};

} // namespace

struct Folder::State {
    // cppcheck-suppress passedByValue ; moved into the state
    State(std::wstring full_path, Handle& opened) noexcept
        : path(std::move(full_path)), handle(opened.release())
    {
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { static_cast<void>(CloseHandle(handle)); }

    std::wstring path; // full, with its prefix
    HANDLE handle;
};

namespace {

// The longest path the wide API takes, in UTF-16 units.
constexpr std::size_t longest_path = 32767;

// What the scanner's records name: the nearest error number of <cerrno>.
// Any other failure is one of input and output.
struct Nearest {
    DWORD code;
    int number;
};
constexpr std::array nearest_errors{
    Nearest{ERROR_FILE_NOT_FOUND, ENOENT},
    Nearest{ERROR_PATH_NOT_FOUND, ENOENT},
    // Names that no file can have: the wildcards, a drive or a share
    // that does not exist.
    Nearest{ERROR_INVALID_NAME, ENOENT},
    Nearest{ERROR_BAD_PATHNAME, ENOENT},
    Nearest{ERROR_INVALID_DRIVE, ENOENT},
    Nearest{ERROR_BAD_NETPATH, ENOENT},
    Nearest{ERROR_BAD_NET_NAME, ENOENT},
    Nearest{ERROR_ACCESS_DENIED, EACCES},
    Nearest{ERROR_SHARING_VIOLATION, EACCES},
    Nearest{ERROR_LOCK_VIOLATION, EACCES},
    Nearest{ERROR_CANT_ACCESS_FILE, EACCES},
    Nearest{ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    Nearest{ERROR_CANT_RESOLVE_FILENAME, ELOOP},
    Nearest{ERROR_DIRECTORY, ENOTDIR},
    Nearest{ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    Nearest{ERROR_OUTOFMEMORY, ENOMEM},
    Nearest{ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    Nearest{ERROR_NO_UNICODE_TRANSLATION, EILSEQ},
};

[[nodiscard]] Failure failure_of(DWORD code) noexcept
{
    const Nearest* found =
        std::find_if(nearest_errors.begin(), nearest_errors.end(),
                     [code](const Nearest& entry) { return entry.code == code; });
    return {found == nearest_errors.end() ? EIO : found->number, code};
}

[[nodiscard]] Failure last_failure() noexcept
{
    return failure_of(GetLastError());
}

constexpr Failure out_of_memory{ENOMEM, ERROR_NOT_ENOUGH_MEMORY};

[[nodiscard]] bool starts_with(std::wstring_view text, std::wstring_view start) noexcept
{
    return text.substr(0, start.size()) == start;
}

[[nodiscard]] bool fits(const std::wstring& path, Failure& failure) noexcept
{
    if (path.size() >= longest_path) {
        failure = failure_of(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    return true;
}

// `path` in full, as Windows resolves it: from the working folder, with
// "." and ".." and "/" as a user means them. Then the prefix that lets it
// be longer than 260 characters, which would keep the system from
// resolving any of that.
[[nodiscard]] bool full_path(std::string_view path, std::wstring& out, Failure& failure)
{
    std::wstring given;
    if (!wtf8::append_wide(path, given)) {
        failure = failure_of(ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    // Already prefixed, or a device such as \\.\pipe\name or NUL.
    constexpr std::wstring_view as_is = L"\\\\?\\";
    constexpr std::wstring_view device = L"\\\\.\\";
    if (starts_with(given, as_is) || starts_with(given, device)) {
        out = std::move(given);
        return fits(out, failure);
    }
    std::wstring full(given.size() + MAX_PATH, L'\0');
    for (;;) {
        const DWORD needed =
            GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (needed == 0) {
            failure = last_failure();
            return false;
        }
        if (needed < full.size()) {
            full.resize(needed);
            break;
        }
        full.resize(needed);
    }
    if (starts_with(full, as_is) || starts_with(full, device)) {
        out = std::move(full);
    } else if (starts_with(full, L"\\\\")) {
        out = L"\\\\?\\UNC\\";
        out.append(full, 2);
    } else {
        out = as_is;
        out += full;
    }
    return fits(out, failure);
}

// `name` in the folder whose full path is `folder`: one name, or several
// joined by the separator.
[[nodiscard]] bool path_below(const std::wstring& folder, std::string_view name, std::wstring& out,
                              Failure& failure)
{
    out = folder;
    if (out.back() != L'\\') {
        out += L'\\';
    }
    if (!wtf8::append_wide(name, out)) {
        failure = failure_of(ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    return fits(out, failure);
}

// Symbolic links and junctions stand for another name; any other reparse
// point (a file kept in the cloud, a deduplicated one) is what it seems.
[[nodiscard]] bool is_link(DWORD attributes, DWORD reparse_tag) noexcept
{
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           IsReparseTagNameSurrogate(reparse_tag) != 0;
}

[[nodiscard]] Type type_of(DWORD attributes, DWORD reparse_tag) noexcept
{
    if (is_link(attributes, reparse_tag)) {
        return Type::symlink;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Type::directory;
    }
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        return Type::device;
    }
    return Type::regular;
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Folders open only with backup semantics; a link itself only with the
// reparse point flag.
[[nodiscard]] HANDLE open_handle(const std::wstring& path, DWORD access, Follow follow) noexcept
{
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (follow == Follow::yes ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return CreateFileW(path.c_str(), access, share_all, nullptr, OPEN_EXISTING, flags, nullptr);
}

// What the open file is. A reparse point that is no link, opened as it
// is, says so in `reparse_data`: its data are what the system gives
// through it, not what it holds itself.
[[nodiscard]] std::optional<Status> status_of_handle(HANDLE handle, bool& reparse_data,
                                                     Failure& failure) noexcept
{
    reparse_data = false;
    Status status;
    switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
        break;
    case FILE_TYPE_CHAR:
        status.type = Type::device;
        return status;
    case FILE_TYPE_PIPE:
        status.type = Type::fifo;
        return status;
    default:
        if (GetLastError() != NO_ERROR) {
            failure = last_failure();
            return std::nullopt;
        }
        status.type = Type::other;
        return status;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) == 0) {
        failure = last_failure();
        return std::nullopt;
    }
    DWORD tag = 0;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        FILE_ATTRIBUTE_TAG_INFO tag_info{};
        if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag_info,
                                         sizeof tag_info) == 0) {
            failure = last_failure();
            return std::nullopt;
        }
        tag = tag_info.ReparseTag;
        reparse_data = !is_link(info.dwFileAttributes, tag);
    }
    status.type = type_of(info.dwFileAttributes, tag);
    status.identity = {info.dwVolumeSerialNumber,
                       static_cast<std::uint64_t>(info.nFileIndexHigh) << 32U | info.nFileIndexLow};
    status.size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32U | info.nFileSizeLow;
    // Tenths of microseconds since 1601, which is 11,644,473,600 seconds
    // before 1970.
    const auto ticks = static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32U |
                       info.ftLastWriteTime.dwLowDateTime;
    status.modified = static_cast<std::int64_t>(ticks / 10'000'000U) - 11'644'473'600;
    return status;
}

// The folder at `full`, held open for what it is; false, with `failure`
// set, when it is no folder.
[[nodiscard]] bool open_folder(const std::wstring& full, Follow follow, Handle& folder,
                               Failure& failure) noexcept
{
    folder.reset(open_handle(full, FILE_READ_ATTRIBUTES, follow));
    if (folder.get() == INVALID_HANDLE_VALUE) {
        failure = last_failure();
        return false;
    }
    bool reparse_data = false;
    const auto status = status_of_handle(folder.get(), reparse_data, failure);
    if (!status) {
        return false;
    }
    // As POSIX's O_NOFOLLOW and O_DIRECTORY refuse them.
    if (status->type == Type::symlink) {
        failure = failure_of(ERROR_CANT_RESOLVE_FILENAME);
        return false;
    }
    if (status->type != Type::directory) {
        failure = failure_of(ERROR_DIRECTORY);
        return false;
    }
    return true;
}

[[nodiscard]] std::optional<Status> status_at(const std::wstring& path, Follow follow,
                                              Failure& failure) noexcept
{
    const Handle file(open_handle(path, FILE_READ_ATTRIBUTES, follow));
    if (file.get() == INVALID_HANDLE_VALUE) {
        failure = last_failure();
        return std::nullopt;
    }
    bool reparse_data = false;
    return status_of_handle(file.get(), reparse_data, failure);
}

} // namespace

Folder::Folder(std::unique_ptr<State> state) noexcept : state_(std::move(state))
{
}
Folder::Folder(Folder&& other) noexcept = default;
Folder& Folder::operator=(Folder&& other) noexcept = default;
Folder::~Folder() = default;

std::optional<Folder> Folder::open(const char* path, Follow follow, Failure& failure) noexcept
try {
    std::wstring full;
    Handle folder(INVALID_HANDLE_VALUE);
    if (!full_path(path, full, failure) || !open_folder(full, follow, folder, failure)) {
        return std::nullopt;
    }
    return Folder(std::make_unique<State>(std::move(full), folder));
} catch (const std::bad_alloc&) {
    failure = out_of_memory;
    return std::nullopt;
}

std::optional<Folder> Folder::open_below(const char* path, Follow follow,
                                         Failure& failure) const noexcept
try {
    std::wstring below;
    Handle folder(INVALID_HANDLE_VALUE);
    if (!path_below(state_->path, path, below, failure) ||
        !open_folder(below, follow, folder, failure)) {
        return std::nullopt;
    }
    return Folder(std::make_unique<State>(std::move(below), folder));
} catch (const std::bad_alloc&) {
    failure = out_of_memory;
    return std::nullopt;
}

std::optional<Identity> Folder::identity(Failure& failure) const noexcept
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(state_->handle, &info) == 0) {
        failure = last_failure();
        return std::nullopt;
    }
    return Identity{info.dwVolumeSerialNumber,
                    static_cast<std::uint64_t>(info.nFileIndexHigh) << 32U | info.nFileIndexLow};
}

bool Folder::list_into(void* context, AddEntry add, Failure& failure) const
{
    std::wstring pattern;
    if (!path_below(state_->path, "*", pattern, failure)) {
        return false;
    }
    WIN32_FIND_DATAW found{};
    const HANDLE search =
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                         FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        // An empty root has no "." or "..": nothing at all matches.
        if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            return true;
        }
        failure = last_failure();
        return false;
    }
    struct Closer {
        HANDLE search;
        ~Closer() { static_cast<void>(FindClose(search)); }
    } const closer{search};
    std::string name;
    do {
        const std::wstring_view wide(static_cast<const wchar_t*>(found.cFileName));
        if (wide == L"." || wide == L"..") {
            continue;
        }
        wtf8::to_utf8(wide, name);
        // The reparse tag, where there is one, is in dwReserved0.
        add(context, name, type_of(found.dwFileAttributes, found.dwReserved0));
    } while (FindNextFileW(search, &found) != 0);
    if (GetLastError() != ERROR_NO_MORE_FILES) {
        failure = last_failure();
        return false;
    }
    return true;
}

std::optional<Status> Folder::status_of(const char* name, Follow follow,
                                        Failure& failure) const noexcept
try {
    std::wstring path;
    if (!path_below(state_->path, name, path, failure)) {
        return std::nullopt;
    }
    return status_at(path, follow, failure);
} catch (const std::bad_alloc&) {
    failure = out_of_memory;
    return std::nullopt;
}

std::optional<Status> Folder::status_of_path(const char* path, Follow follow,
                                             Failure& failure) noexcept
try {
    std::wstring full;
    if (!full_path(path, full, failure)) {
        return std::nullopt;
    }
    return status_at(full, follow, failure);
} catch (const std::bad_alloc&) {
    failure = out_of_memory;
    return std::nullopt;
}

OpenFile::~OpenFile()
{
    if (handle_ != none) {
        static_cast<void>(CloseHandle(reinterpret_cast<HANDLE>(handle_)));
    }
}

std::optional<OpenFile> OpenFile::open(const Folder* folder, const char* name, Follow follow,
                                       Failure& failure) noexcept
try {
    std::wstring path;
    if (folder == nullptr ? !full_path(name, path, failure)
                          : !path_below(folder->state_->path, name, path, failure)) {
        return std::nullopt;
    }
    Handle file{open_handle(path, GENERIC_READ, follow)};
    if (file.get() == INVALID_HANDLE_VALUE) {
        failure = last_failure();
        return std::nullopt;
    }
    bool reparse_data = false;
    auto status = status_of_handle(file.get(), reparse_data, failure);
    if (status && reparse_data) {
        // Its bytes are what the system gives when it is opened through.
        file.reset(open_handle(path, GENERIC_READ, Follow::yes));
        if (file.get() == INVALID_HANDLE_VALUE) {
            failure = last_failure();
            return std::nullopt;
        }
        status = status_of_handle(file.get(), reparse_data, failure);
    }
    if (!status) {
        return std::nullopt;
    }
    return OpenFile(reinterpret_cast<std::intptr_t>(file.release()), *status);
} catch (const std::bad_alloc&) {
    failure = out_of_memory;
    return std::nullopt;
}

std::optional<std::size_t> OpenFile::read_at(std::uint64_t offset, std::span<std::uint8_t> into,
                                             Failure& failure) const noexcept
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32U);
    DWORD got = 0;
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(into.size(), MAXDWORD));
    if (ReadFile(reinterpret_cast<HANDLE>(handle_), into.data(), wanted, &got, &at) == 0) {
        // The end of the file, for a read that starts past it.
        if (GetLastError() == ERROR_HANDLE_EOF) {
            return 0;
        }
        failure = last_failure();
        return std::nullopt;
    }
    return got;
}

std::string_view describe(Failure failure) noexcept
try {
    if (failure.system == 0) {
        return std::strerror(failure.number);
    }
    wchar_t* message = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, failure.system, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    if (length == 0) {
        return std::strerror(failure.number);
    }
    struct Freer {
        wchar_t* message;
        ~Freer() { static_cast<void>(LocalFree(message)); }
    } const freer{message};
    // Valid until the next call on this thread: the record that shows it is
    // written before then.
    thread_local std::string words;
    wtf8::to_utf8({message, length}, words);
    // A sentence with its line end, where strerror gives words alone.
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' ||
                              words.back() == '.')) {
        words.pop_back();
    }
    return words;
} catch (const std::bad_alloc&) {
    return std::strerror(failure.number);
}

char separator() noexcept
{
    return '\\';
}

} // namespace trobek::platform::tree

namespace trobek::platform::process {

using tree::Failure;

void own_descriptor_table() noexcept
{
}

unsigned usable_processors() noexcept
{
    DWORD_PTR allowed = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &allowed, &system) != 0 && allowed != 0) {
        return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(allowed)));
    }
    return std::max(DWORD{1}, GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
}

void exact_output() noexcept
{
    // The C runtime's text mode would turn each line feed into CR LF, and
    // CSV's own CR LF into CR CR LF.
    write_output_exactly();
}

std::FILE* open_list(const char* path) noexcept
try {
    std::wstring full;
    Failure failure{};
    if (!tree::full_path(path, full, failure)) {
        errno = failure.number;
        return nullptr;
    }
    // Text mode: a list in CR LF lines, as Windows' own programs write
    // them, names what the same list in LF lines does. No name here holds
    // a CR, nor the Ctrl-Z that ends a text, nor does a byte of UTF-8
    // beyond ASCII look like one.
    return _wfopen(full.c_str(), L"r");
} catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return nullptr;
}

std::string_view own_error_name(int /*number*/) noexcept
{
    return {};
}

} // namespace trobek::platform::process
