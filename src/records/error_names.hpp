// The name of an error number, such as EACCES: the same token whichever C
// library the program is built with, since the numbers differ between
// systems and processors but the names do not.
#pragma once

#include <string_view>

namespace trobek::records {

// One of the names that every C library here defines, else `own`, the
// system's own name for the number (empty when it has none), else
// "EUNKNOWN".
[[nodiscard]] std::string_view error_name(int number, std::string_view own) noexcept;

} // namespace trobek::records
