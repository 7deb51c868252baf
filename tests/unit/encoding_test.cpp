#include "text/encoding.hpp"
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using trobek::utf8::Form;
using namespace std::string_view_literals;

struct Case {
    std::string_view bytes;
    Form form;
    std::size_t length;
};

// The strict forms: no overlong encoding, no surrogate, nothing past
// U+10FFFF; an invalid start is as long as it could still have been valid.
TEST(Utf8, StrictSequences)
{
    const std::vector<Case> cases{
        {"A", Form::valid, 1},
        {"\xC3\xA9", Form::valid, 2},           // é
        {"\xC3\x9B", Form::valid, 2},           // Û, whose second byte is CSI's
        {"\xC2\x9B", Form::valid, 2},           // CSI, U+009B
        {"\xE6\x97\xA5", Form::valid, 3},       // 日
        {"\xF0\x9F\x99\x82", Form::valid, 4},   // U+1F642
        {"\xF4\x8F\xBF\xBF", Form::valid, 4},   // U+10FFFF
        {"\x9B", Form::invalid, 1},             // a continuation byte alone
        {"\xC0\x9B", Form::invalid, 1},         // overlong CSI
        {"\xC1\xBF", Form::invalid, 1},         // overlong DEL
        {"\xE0\x82\x9B", Form::invalid, 1},     // overlong, three bytes
        {"\xF0\x80\x82\x9B", Form::invalid, 1}, // overlong, four bytes
        {"\xED\xA0\x80", Form::invalid, 1},     // a surrogate, U+D800
        {"\xF4\x90\x80\x80", Form::invalid, 1}, // past U+10FFFF
        {"\xF5\x80\x80\x80", Form::invalid, 1}, // no lead byte at all
        {"\xE6\x97z", Form::invalid, 2},        // cut by an ASCII letter
        {"\xE6\x97", Form::unfinished, 2},      // cut by the end
        {"\xF0\x9F\x99", Form::unfinished, 3},
    };
    for (const auto& [bytes, form, length] : cases) {
        const auto sequence = trobek::utf8::front(bytes);
        EXPECT_EQ(sequence.form, form) << testing::PrintToString(bytes);
        EXPECT_EQ(sequence.length, length) << testing::PrintToString(bytes);
    }
    EXPECT_EQ(trobek::utf8::front("\xF0\x9F\x99\x82").code_point, U'\U0001F642');
    EXPECT_EQ(trobek::utf8::front("\xC2\x9B").code_point, U'\u009B');
}

// What a terminal is shown as it is and what as \xHH, piece by piece.
TEST(Encoding, ControlsOfUtf8Text)
{
    struct Shown {
        std::string_view bytes;
        std::vector<trobek::encoding::Piece> pieces;
    };
    const std::vector<Shown> cases{
        {" ~a", {{1, false}, {1, false}, {1, false}}},
        {"\x1B\x7F", {{1, true}, {1, true}}},
        // The ends of C0 and the printable range between it and DEL.
        {"\0\x1F \x7E\x7F"sv, {{1, true}, {1, true}, {1, false}, {1, false}, {1, true}}},
        {"\xC2\x80\xC2\x9B\xC2\x9F\xC2\xA0", {{2, true}, {2, true}, {2, true}, {2, false}}},
        {"\xC3\x9B\xE6\x97\xA5", {{2, false}, {3, false}}},
        {"\x9B\x80\x9F\xA0\xFF", {{1, true}, {1, true}, {1, true}, {1, false}, {1, false}}},
        {"\xC0\x9B", {{1, false}, {1, true}}},
        {"\xED\xA0\x80", {{1, false}, {1, false}, {1, true}}},
        {"\xE6\x97", {{1, false}, {1, true}}},
    };
    for (auto [bytes, pieces] : cases) {
        const auto all = bytes;
        std::vector<trobek::encoding::Piece> got;
        while (!bytes.empty()) {
            got.push_back(trobek::encoding::front(bytes));
            bytes.remove_prefix(got.back().length);
        }
        ASSERT_EQ(got.size(), pieces.size()) << testing::PrintToString(all);
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].length, pieces[i].length) << testing::PrintToString(all) << " " << i;
            EXPECT_EQ(got[i].control, pieces[i].control) << testing::PrintToString(all) << " " << i;
        }
        // The cheap test may not miss a control that the pieces find.
        if (std::any_of(got.begin(), got.end(), [](auto piece) { return piece.control; })) {
            EXPECT_TRUE(trobek::encoding::may_hold_controls(all)) << testing::PrintToString(all);
        }
    }
}

// A write cut at the end of a whole letter, never inside one.
TEST(Encoding, WholeLetters)
{
    const std::vector<std::pair<std::string_view, std::size_t>> cases{
        {"abc", 3},           {"ab\xC3", 2}, {"ab\xE6\x97", 2}, {"ab\xE6\x97\xA5", 5},
        {"a\xF0\x9F\x99", 1}, {"ab\xFF", 3}, {"ab\x9B", 3},     {"", 0},
    };
    for (const auto& [bytes, whole] : cases) {
        EXPECT_EQ(trobek::encoding::whole_letters(bytes), whole) << testing::PrintToString(bytes);
    }
}

} // namespace
