// --exclude's matcher against the answers fnmatch(3) gives with no flags in
// the C locale, where a byte is a letter.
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

void expect_all(const std::vector<Case>& cases)
{
    for (const auto& [pattern, name, matches] : cases) {
        EXPECT_EQ(trobek::scan::glob_match(pattern, name), matches)
            << "pattern " << testing::PrintToString(pattern) << ", name "
            << testing::PrintToString(name);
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
        {"?", "\xC3\xA9", false}, // one byte, not one letter
        {"??", "\xC3\xA9", true},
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
