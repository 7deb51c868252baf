// The DOS program's encoding, built here on its own: both encodings define
// the same functions, so this one cannot share a program with the other.
#include "text/encoding.hpp"
#include "text/escape.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace std::string_view_literals;

// Every byte is a letter of the code page on its own, shown as it is,
// except C0 and DEL: 0x80 to 0x9F are letters there (Ç, ü, é... in code
// page 437), not the C1 controls they are to an 8-bit terminal.
TEST(CodePage, ControlsAreC0AndDelOnly)
{
    const std::vector<std::pair<char, bool>> cases{
        {'\0', true},    {'\x1B', true},  {'\x1F', true},  {' ', false},
        {'~', false},    {'\x7F', true},  {'\x80', false}, {'\x9B', false},
        {'\x9F', false}, {'\xC2', false}, {'\xFF', false},
    };
    for (const auto& [byte, control] : cases) {
        const std::string_view bytes(&byte, 1);
        const auto piece = trobek::encoding::front(bytes);
        EXPECT_EQ(piece.length, 1U) << testing::PrintToString(bytes);
        EXPECT_EQ(piece.control, control) << testing::PrintToString(bytes);
        EXPECT_EQ(trobek::encoding::may_hold_controls(bytes), control)
            << testing::PrintToString(bytes);
    }
}

// No letter takes more than a byte, so a write may be cut anywhere: what
// would start a UTF-8 letter is a whole one here.
TEST(CodePage, EveryByteIsAWholeLetter)
{
    for (const auto bytes : {"abc"sv, "ab\xC3"sv, "ab\xE6\x97"sv, "a\xF0\x9F\x99"sv, ""sv}) {
        EXPECT_EQ(trobek::encoding::whole_letters(bytes), bytes.size())
            << testing::PrintToString(bytes);
    }
}

// What a DOS screen is shown of a ROM version or a name.
TEST(CodePage, EscapesControlsOnly)
{
    std::string shown;
    trobek::text::put_escaped("\x1B[2J\0\x1F ~\x7F\x9B\xC2\x9B"sv,
                              [&shown](std::string_view piece) { shown += piece; });
    EXPECT_EQ(shown, "\\x1B[2J\\x00\\x1F ~\\x7F\x9B\xC2\x9B"sv);
}

} // namespace
