// A gzip's headers and what follows each member against how the fixture
// was made (which Python's gzip reads as one content), a header cut at
// every byte, and the name a gzip's member goes by.
#include "archive/detect.hpp"
#include "archive/gzip.hpp"

#include "archive_helpers.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace trobek::archive;
using namespace trobek::archive::test;

// The parameter is a fixture's file name; the same name with ".expect" added holds its rows.
class GzipFixture : public testing::TestWithParam<const char*> {};

TEST_P(GzipFixture, MembersAndWhatFollowsThem)
{
    const std::string name = GetParam();
    const auto bytes = load(name);
    // One row for each gzip member: the offsets of its start, of the end of its header and of the
    // end of its compressed data, the count of zeros after it, its flags and time, then its name
    // and comment in hex.
    const auto rows = expected(name);
    // With no rows the loop would check nothing and the test would pass.
    ASSERT_FALSE(rows.empty());
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const auto& row = rows[index];
        SCOPED_TRACE(index);
        const auto start = static_cast<std::size_t>(number(row[0]));
        GzipHeader header;
        ASSERT_EQ(parse_gzip_header(std::span(bytes).subspan(start), header), Status::ok);
        EXPECT_EQ(start + header.length, number(row[1]));
        EXPECT_EQ(header.flags, number(row[4]));
        EXPECT_EQ(header.mtime, number(row[5]));
        EXPECT_EQ(header.name, unhex(row[6]));
        EXPECT_EQ(header.comment, unhex(row[7]));

        // The trailer follows the compressed data, so this is the first byte past the member,
        // where zeros, another member or the end may come.
        const auto after = static_cast<std::size_t>(number(row[2]) + gzip_trailer);
        const auto following = gzip_following(std::span(bytes).subspan(after), true);
        EXPECT_EQ(following.zeros, number(row[3]));
        EXPECT_EQ(following.next, index + 1 == rows.size() ? GzipNext::end : GzipNext::member);
        if (index + 1 < rows.size()) {
            // Ties the rows together: the end of this member plus its zeros must be just where the
            // next one starts.
            EXPECT_EQ(after + following.zeros, number(rows[index + 1][0]));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Python, GzipFixture, testing::Values("multi.gz", "single.gz"));

TEST(Gzip, EveryHeaderField)
{
    const auto bytes = load("multi.gz");
    GzipHeader header;
    ASSERT_EQ(parse_gzip_header(bytes, header), Status::ok);
    EXPECT_TRUE(header.has(gzip_text));
    EXPECT_TRUE(header.has(gzip_header_crc));
    EXPECT_EQ(header.extra.size(), 6U);
    // The length 6 is given because the text has a zero inside, which would end it early. It is
    // one extra subfield: the id "AB", the length 2 with its low byte first, then "hi".
    EXPECT_EQ(std::string(header.extra.begin(), header.extra.end()), std::string("AB\x02\0hi", 6));
    EXPECT_EQ(header.extra_flags, 2);
    EXPECT_EQ(header.os, 3);
    EXPECT_NE(header.header_crc, 0);
}

TEST(Gzip, HeaderCutAnywhereIsTruncated)
{
    const auto bytes = load("multi.gz");
    GzipHeader whole;
    ASSERT_EQ(parse_gzip_header(bytes, whole), Status::ok);
    // Stops one short of the whole length, where the header would be complete. The cut at 0 counts
    // too: no bytes at all are truncated, not corrupt.
    for (std::size_t cut = 0; cut < whole.length; ++cut) {
        GzipHeader header;
        EXPECT_EQ(parse_gzip_header(std::span(bytes).first(cut), header), Status::truncated) << cut;
    }
}

TEST(Gzip, WhatIsNoGzipHeader)
{
    const auto bytes = load("single.gz");
    GzipHeader header;
    // Each try changes one byte of a good header, so the status can only come from that byte.
    auto changed = bytes;
    changed[2] = 7; // a method other than deflate
    EXPECT_EQ(parse_gzip_header(changed, header), Status::corrupt);
    changed = bytes;
    changed[3] |= 0x20U; // a reserved flag
    EXPECT_EQ(parse_gzip_header(changed, header), Status::corrupt);
    // A name with no end within the bound.
    Bytes endless{0x1F, 0x8B, 8, gzip_name, 0, 0, 0, 0, 0, 3};
    // Ten fixed bytes, then name_limit letters without the zero that ends a name: the bound is
    // reached, so more input could not help.
    endless.resize(endless.size() + name_limit, 'n');
    EXPECT_EQ(parse_gzip_header(endless, header), Status::corrupt);
    // One letter fewer and the ending zero could still come within the bound, so the header is
    // only truncated.
    endless.pop_back();
    EXPECT_EQ(parse_gzip_header(endless, header), Status::truncated);
    // The zero takes the place of the last letter. Of name_limit - 1 bytes one is now the end,
    // which leaves the longest name allowed, name_limit - 2.
    endless.back() = 0;
    EXPECT_EQ(parse_gzip_header(endless, header), Status::ok);
    EXPECT_EQ(header.name.size(), name_limit - 2);
    // Two bytes are not enough: the method byte after them is part of what is looked for.
    EXPECT_FALSE(gzip_magic(std::span(bytes).first(2)));
    EXPECT_TRUE(gzip_magic(std::span(bytes).first(3)));
}

TEST(Gzip, WhatFollowsAMember)
{
    struct Case {
        std::string_view bytes;
        bool at_end;
        GzipNext next;
        std::size_t zeros;
    };
    using namespace std::string_view_literals;
    // The sv suffix keeps the zeros, at which a plain C string would end. Part of a magic is
    // truncated at the end of the input, but asks for more before it. Only zeros ahead of the next
    // member count, so the one after \x08 is left out.
    const Case cases[] = {
        {""sv, true, GzipNext::end, 0},
        {""sv, false, GzipNext::more, 0},
        {"\0\0\0"sv, true, GzipNext::end, 3},
        {"\0\0\0"sv, false, GzipNext::more, 3},
        {"\0\x1F\x8B\x08\0"sv, true, GzipNext::member, 1},
        {"\x1F\x8B\x08"sv, false, GzipNext::member, 0},
        {"\0\0\x1F"sv, true, GzipNext::truncated, 2},
        {"\0\0\x1F\x8B"sv, false, GzipNext::more, 2},
        {"\x1F\x8B\x07"sv, true, GzipNext::corrupt, 0},
        {"\0\0junk"sv, true, GzipNext::corrupt, 2},
    };
    for (const auto& each : cases) {
        const auto following = gzip_following(bytes_of(each.bytes), each.at_end);
        EXPECT_EQ(following.next, each.next) << each.bytes.size() << " " << each.at_end;
        EXPECT_EQ(following.zeros, each.zeros) << each.bytes.size();
    }
}

TEST(Gzip, MemberName)
{
    struct Case {
        std::string_view stored;
        std::string_view archive;
        std::string_view member;
    };
    // A stored name wins over the archive's. Otherwise the last part of the path loses its suffix
    // in either case, and "tgz" turns into a small "tar" even in "DISK.TGZ". With no known suffix,
    // or nothing before it as in ".gz", the name is "data".
    const Case cases[] = {
        {"calc.92b", "whatever.gz", "calc.92b"},
        {"", "calc.92b.gz", "calc.92b"},
        {"", "CALC.92B.GZ", "CALC.92B"},
        {"", "calc.92b.Z", "calc.92b"},
        {"", "calc.92b-gz", "calc.92b"},
        {"", "calc.92b-GZ", "calc.92b"},
        {"", "disk.tgz", "disk.tar"},
        {"", "DISK.TGZ", "DISK.tar"},
        {"", "some/folder/disk.tgz", "disk.tar"},
        {"", "folder.gz/calc", "data"},
        {"", "calc.gzip", "data"},
        {"", "calc", "data"},
        {"", ".gz", "data"},
        {"", "a.b.gz", "a.b"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(gzip_member_name(each.stored, each.archive), each.member) << each.archive;
    }
}

} // namespace
