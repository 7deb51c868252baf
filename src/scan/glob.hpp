// Shell patterns matched against one name, as fnmatch(3) does with no
// flags: `*` any run of bytes, `?` one byte, `[...]` one byte of a set
// (`!` or `^` first for its complement, `a-z` for a range), `\` taking the
// next byte as it is. Our own, so that every C library gives one answer.
#pragma once

#include <string_view>

namespace trobek::scan {

[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view name) noexcept;

} // namespace trobek::scan
