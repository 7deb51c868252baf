// --exclude's matcher against the answers fnmatch(3) gives with no flags:
// in a UTF-8 locale for a name of UTF-8, in the C locale, where a byte is a
// letter, for any other name; and --iexclude's, as with FNM_CASEFOLD in the
// C locale.
#include "scan/glob.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

struct Case {
    std::string_view pattern;
    std::string_view name;
    bool matches;
};

void expect_all(const std::vector<Case>& cases, bool ignore_case = false)
{
    for (const auto& [pattern, name, matches] : cases) {
        EXPECT_EQ(trobek::scan::glob_match(pattern, name, ignore_case), matches)
            << "pattern " << testing::PrintToString(pattern) << ", name "
            << testing::PrintToString(name) << (ignore_case ? ", case ignored" : "");
    }
}

TEST(Glob, StarsAndQuestionMarks)
{
    expect_all({
        {"*", "", true},
        {"*", "abc", true},
        {"*", ".hidden", true}, // no special case for a leading dot
        {"a*", "abc", true},
        {"a*c", "abc", true},
        {"a*c", "ac", true},
        {"a*c", "abcd", false},
        {"*.92b", "x.92b", true},
        {"*.92b", ".92b", true},
        {"*.92b", "x.92", false},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "acb", false},
        {"**", "x", true},
        {"*aab", "aaab", true}, // the star must give back what it took
        {"*ab*ab", "abxabyab", true},
        {"*ab*ab", "abxaby", false},
        {"?", "a", true},
        {"?", "", false},
        {"?", "ab", false},
        {"a?c", "abc", true},
        {"???", "ab", false},
        {"?*", "", false},
        {"A", "a", false},
        {"abc", "abc", true},
        {"abc", "abcd", false},
        {"", "", true},
        {"", "a", false},
    });
}

TEST(Glob, Sets)
{
    expect_all({
        {"[abc]", "b", true},
        {"[abc]", "d", false},
        {"[abc]", "", false},
        {"[a-c]x", "bx", true},
        {"[a-c]", "-", false},
        {"[-a]", "-", true}, // a dash first or last is itself
        {"[a-]", "-", true},
        {"[a-c-e]", "d", false},
        {"[a-c-e]", "-", true},
        {"[]]", "]", true}, // a bracket first is itself
        {"[]a]", "a", true},
        {"[z-a]", "m", false}, // a reversed range holds nothing
        {"[z-a]", "z", false},
        {"[*]", "*", true},
        {"[?]", "a", false},
        {"*[a-c]", "zzb", true},
        {"[\x80-\xFF]", "\xC3", true},
        {"[\x80-\xFF]", "C", false},
    });
}

// A name of UTF-8 is matched a character at a time, any other name a byte
// at a time.
TEST(Glob, CharactersOfUtf8)
{
    expect_all({
        {"?", "\xC3\xA9", true}, // é
        {"??", "\xC3\xA9", false},
        {"caf?.92b", "caf\xC3\xA9.92b", true},
        {"?", "\xE2\x82\xAC", true},     // €
        {"?", "\xF0\x9F\x98\x80", true}, // an emoji, four bytes
        {"*\xA9", "\xC3\xA9", false},    // no star stops inside a character
        {"*?", "\xC3\xA9", true},
        {"[\xC3\xA9]", "\xC3\xA9", true},
        {"[\xC3\xA9]x", "\xC3\xA9x", true},
        {"[\xC3\xA0-\xC3\xBC]", "\xC3\xA9", true}, // à-ü holds é
        {"[a-z]", "\xC3\xA9", false},
        {"[!a]", "\xC3\xA9", true},
        {"[!\xC3\xA9]x", "\xC3\xA9x", false},
        // ÿ-ā, U+00FF to U+0101: code points, not the bytes C3 BF to C4 81.
        {"[\xC3\xBF-\xC4\x81]", "\xC4\x80", true},
        {"[\xC3\xBF-\xC4\x81]", "\xC3\xA9", false},
        {"\\\xC3\xA9", "\xC3\xA9", true},
        // Not UTF-8: a byte is a character.
        {"?", "\xE9", true},
        {"caf?.92b", "caf\xE9.92b", true},
        {"???", "\xC3\xA9\xFF", true},
        {"??", "\xC3\xA9\xFF", false},
        {"[\xC3\xA9]?\xFF", "\xC3\xA9\xFF", true},
        {"\xE9", "\xE9", true},
    });
}

TEST(Glob, IgnoringAsciiCase)
{
    expect_all(
        {
            {"*.92b", "GAME.92B", true},
            {"*.92B", "game.92b", true},
            {"[a-c]x", "BX", true},
            {"[A-C]x", "bX", true},
            {"[!a]", "A", false},
            {"[!A-Z]", "q", false},
            {"\\A", "a", true},
            {"abc", "abd", false},
            {"?.92b", "\xC3\xA9.92B", true},
            {"\xC3\xA9", "\xC3\x89", false}, // é is not É: ASCII alone
        },
        true);
    expect_all({
        {"*.92b", "GAME.92B", false},
        {"[a-c]x", "BX", false},
    });
}

TEST(Glob, Negation)
{
    expect_all({
        {"[!a]", "b", true},
        {"[!a]", "a", false},
        {"[^a]", "a", false},
        {"[^a]", "b", true},
        {"[!a-c]x", "dx", true},
        {"[!a-c]x", "bx", false},
        {"[!]]", "]", false},
        {"[!]]", "x", true},
        {"[!]", "a", false}, // unclosed: the `[` is itself
        {"[!]", "[!]", true},
    });
}

TEST(Glob, Escapes)
{
    expect_all({
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"\\?", "?", true},
        {"\\?", "a", false},
        {"\\[a]", "[a]", true},
        {"\\[a]", "a", false},
        {"\\a", "a", true},
        {"a\\*b", "a*b", true},
        {"a\\*b", "axb", false},
        {"[\\]]", "]", true},
        {"[a\\-z]", "-", true},
        {"[a\\-z]", "b", false},
        {"[\\!a]", "!", true},
    });
}

TEST(Glob, UnclosedBracketIsItself)
{
    expect_all({
        {"[", "[", true},
        {"[", "a", false},
        {"[abc", "[abc", true},
        {"[abc", "a", false},
        {"a[", "a[", true},
        {"[!", "[!", true},
        {"*[", "x[", true},
    });
}

} // namespace
