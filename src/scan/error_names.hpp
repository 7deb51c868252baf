// The name of an error number, such as EACCES: the same token whichever C
// library the program is built with, since the numbers differ between
// systems and processors but the names do not.
#pragma once

#include <string_view>

namespace trobek::scan {

// "EUNKNOWN" for a number that none of the names stands for here.
[[nodiscard]] std::string_view error_name(int number) noexcept;

} // namespace trobek::scan
