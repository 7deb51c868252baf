// Shell patterns matched against one name, as fnmatch(3) does with no
// flags in a UTF-8 locale: `*` any run of characters, `?` one character,
// `[...]` one character of a set (`!` or `^` first for its complement,
// `a-z` for a range of code points), `\` taking the next character as it
// is. A character is one of UTF-8 where the whole name is valid UTF-8, and
// a byte where it is not, as in the C locale. Our own, so that every C
// library gives one answer.
#pragma once

#include <string>
#include <string_view>

namespace trobek::scan {

// `ignore_case` matches the ASCII letters without regard to case, as names
// from DOS want: `*.92b` takes `GAME.92B` too. No other letter is folded.
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view name,
                              bool ignore_case = false) noexcept;

// A pattern of --exclude, or of --iexclude, which ignores ASCII case.
struct Glob {
    std::string pattern;
    bool ignore_case = false;

    [[nodiscard]] bool matches(std::string_view name) const noexcept
    {
        return glob_match(pattern, name, ignore_case);
    }
};

} // namespace trobek::scan
