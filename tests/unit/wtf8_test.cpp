// Windows names as the scanner holds them: UTF-16 in, UTF-8 out, and back
// to the same UTF-16, a surrogate with no partner included.

#include "platform/windows/wtf8.hpp"
#include "records/writers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace trobek::platform;

struct Name {
    std::wstring_view wide;
    std::string_view bytes;
};

constexpr Name names[] = {
    {L"backup.92b", "backup.92b"},
    {L"caf\u00e9", "caf\xc3\xa9"},
    {L"\u65e5\u672c\u8a9e", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
    // A letter past U+FFFF: two units, one letter of four bytes.
    {L"\xd83d\xde42", "\xf0\x9f\x99\x82"},
    {L"\xdbff\xdfff", "\xf4\x8f\xbf\xbf"},
    // Surrogates with no partner: alone, reversed, at either end.
    {L"a\xd800z", "a\xed\xa0\x80z"},
    {L"\xdc00", "\xed\xb0\x80"},
    {L"\xdc00\xd800", "\xed\xb0\x80\xed\xa0\x80"},
    {L"x\xdbff", "x\xed\xaf\xbf"},
    {L"\xdfff\xd83d\xde42", "\xed\xbf\xbf\xf0\x9f\x99\x82"},
};

TEST(Wtf8, NamesConvertBothWays)
{
    for (const auto& name : names) {
        std::string bytes;
        wtf8::to_utf8(name.wide, bytes);
        EXPECT_EQ(bytes, name.bytes);
        std::wstring wide;
        ASSERT_TRUE(wtf8::append_wide(name.bytes, wide)) << name.bytes;
        EXPECT_EQ(wide, name.wide) << name.bytes;
    }
}

TEST(Wtf8, BytesThatNameNoWindowsFileAreRefused)
{
    // Not UTF-8, an overlong form, letters cut short, past U+10FFFF.
    for (const std::string_view bytes :
         {"bad\xff", "\xc0\xaf", "\xe2\x82", "\xed\xa0", "\xed\x9f", "\xf4\x90\x80\x80"}) {
        std::wstring wide;
        EXPECT_FALSE(wtf8::append_wide(bytes, wide)) << bytes;
    }
}

// A lone surrogate reaches JSON as U+FFFD for each of its three bytes (as
// Python's "replace" decodes them), its exact bytes beside it.
TEST(Wtf8, LoneSurrogateKeepsItsBytesInJson)
{
    std::string path;
    wtf8::to_utf8(L"n\\a\xd800.92b", path);
    trobek::records::Record record;
    record.path = path;
    record.verdict = trobek::records::Verdict::not_backup;
    record.reason = "too_short";
    trobek::records::WriterOptions options;
    options.format = trobek::records::Format::json;
    std::string out;
    trobek::records::write_record(options, record, out);
    EXPECT_EQ(out.substr(0, out.find(",\"verdict\"")),
              "{\"path\":\"n\\\\a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd.92b\","
              "\"path_bytes\":\"blxh7aCALjkyYg==\"");
}

} // namespace
