#include "records/error_names.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>

namespace trobek::records {

namespace {

struct ErrorName {
    int number;
    // cppcheck-suppress unusedStructMember ; name_in returns it
    std::string_view name;
};

// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): only the preprocessor spells a macro's name
#define TROBEK_ERROR(name)                                                                         \
    ErrorName                                                                                      \
    {                                                                                              \
        name, #name                                                                                \
    }

// What opening, listing and reading can meet, among the names that every
// C library here defines; each system names its own. A system that gives
// two of them one number keeps the first name.
constexpr std::array error_table{
    TROBEK_ERROR(EACCES),       TROBEK_ERROR(EPERM),        TROBEK_ERROR(ENOENT),
    TROBEK_ERROR(ENOTDIR),      TROBEK_ERROR(EISDIR),       TROBEK_ERROR(ELOOP),
    TROBEK_ERROR(ENAMETOOLONG), TROBEK_ERROR(EIO),          TROBEK_ERROR(EMFILE),
    TROBEK_ERROR(ENFILE),       TROBEK_ERROR(ENOMEM),       TROBEK_ERROR(EOVERFLOW),
    TROBEK_ERROR(EINVAL),       TROBEK_ERROR(EBADF),        TROBEK_ERROR(EBUSY),
    TROBEK_ERROR(EAGAIN),       TROBEK_ERROR(EINTR),        TROBEK_ERROR(ENXIO),
    TROBEK_ERROR(ENODEV),       TROBEK_ERROR(EROFS),        TROBEK_ERROR(ETXTBSY),
    TROBEK_ERROR(EFAULT),       TROBEK_ERROR(ENOSPC),       TROBEK_ERROR(EXDEV),
    TROBEK_ERROR(ETIMEDOUT),    TROBEK_ERROR(ECONNREFUSED), TROBEK_ERROR(ENOTCONN),
    TROBEK_ERROR(EDEADLK),      TROBEK_ERROR(ENOLCK),       TROBEK_ERROR(ENOSYS),
    TROBEK_ERROR(EOPNOTSUPP),   TROBEK_ERROR(ENOTSUP),      TROBEK_ERROR(EILSEQ),
    TROBEK_ERROR(ECANCELED),    TROBEK_ERROR(ESPIPE),       TROBEK_ERROR(EFBIG),
    TROBEK_ERROR(EDOM),         TROBEK_ERROR(ERANGE),       TROBEK_ERROR(EPIPE),
    TROBEK_ERROR(ENOTEMPTY),    TROBEK_ERROR(EEXIST),       TROBEK_ERROR(E2BIG),
    TROBEK_ERROR(ECHILD),       TROBEK_ERROR(ESRCH),        TROBEK_ERROR(ENOEXEC),
    TROBEK_ERROR(EMLINK),       TROBEK_ERROR(ENOTTY),       TROBEK_ERROR(EWOULDBLOCK),
};

#undef TROBEK_ERROR

// Empty when the table does not have the number.
[[nodiscard]] std::string_view name_in(std::span<const ErrorName> table, int number) noexcept
{
    const auto found = std::find_if(table.begin(), table.end(), [number](const ErrorName& entry) {
        return entry.number == number;
    });
    return found == table.end() ? std::string_view() : found->name;
}

} // namespace

std::string_view error_name(int number, std::string_view own) noexcept
{
    if (const auto name = name_in(error_table, number); !name.empty()) {
        return name;
    }
    if (!own.empty()) {
        return own;
    }
    return "EUNKNOWN";
}

} // namespace trobek::records
