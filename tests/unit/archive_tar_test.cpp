// A tar's members over a stream against what Python's tarfile reads from
// the same files, GNU, pax and ustar; cut tars; and the headers Python's
// writer does not make: base-256 sizes, the old form, a pax size, a global
// header, and what is corrupt.
#include "archive/detect.hpp"
#include "archive/tar.hpp"

#include "archive_helpers.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace trobek::archive;
using namespace trobek::archive::test;

// Runs a TarReader over tars held in memory, some loaded from fixtures and some put together block
// by block, and judges the members and the status it ends with. Most checks go through `list`,
// which calls next until it returns something other than ok and keeps that last status beside the
// members found so far. A status of end is thus the good outcome, while truncated, corrupt and
// read_failed tell the failures apart. The words given here for a TarType are those the expected
// rows hold, so a change to one must be made in both.
std::string_view type_word(TarType type)
{
    switch (type) {
    case TarType::regular:
        return "regular";
    case TarType::hard_link:
        return "hard_link";
    case TarType::symlink:
        return "symlink";
    case TarType::char_device:
        return "char_device";
    case TarType::block_device:
        return "block_device";
    case TarType::directory:
        return "directory";
    case TarType::fifo:
        return "fifo";
    case TarType::other:
        break;
    }
    return "other";
}

// The status is the one that stopped the reading, so a listing that went well holds end, not ok.
// Members found before a failure are kept, which lets the tests check how far the reader came.
struct Listing {
    Status status = Status::ok;
    std::vector<TarMember> members;
};

// Every member, each regular one's data read whole when `read_data`.
Listing list(std::span<const std::uint8_t> bytes, std::size_t piece, bool read_data = false)
{
    MemoryStream stream(bytes, piece);
    TarReader reader(stream);
    SystemError error;
    Listing listing;
    for (;;) {
        // A fresh member each turn, so nothing of the last one, moved from below, can show through
        // in the next.
        TarMember member;
        listing.status = reader.next(member, error);
        if (listing.status != Status::ok) {
            return listing;
        }
        if (read_data && member.type == TarType::regular) {
            // Ten bytes more than the member holds: a reader that ran on into the padding would
            // give a count above the size.
            std::vector<std::uint8_t> data(static_cast<std::size_t>(member.size) + 10);
            std::size_t count = 0;
            const auto status = reader.read_data(data, count, error);
            // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
            // returning a Listing may not do.
            EXPECT_EQ(status, Status::ok) << member.name;
            EXPECT_EQ(count, member.size) << member.name;
            // Asking again after the last byte is no error: it gives ok with a count of nothing.
            EXPECT_EQ(reader.read_data(data, count, error), Status::ok);
            EXPECT_EQ(count, 0U);
        }
        listing.members.push_back(std::move(member));
    }
}

// The parameter is a fixture's file name, which finds both the tar and the rows expected of it.
class TarFixture : public testing::TestWithParam<const char*> {};

TEST_P(TarFixture, MembersAreWhatTarfileReads)
{
    const std::string name = GetParam();
    const auto bytes = load(name);
    const auto rows = expected(name);
    ASSERT_TRUE(tar_header_valid(std::span(bytes).first(512)));
    // Pieces of 7 do not divide a block of 512, so headers and data straddle them. Data is read at
    // that size alone; in the other two runs next itself has to get past data nobody read.
    for (const std::size_t piece : {std::size_t{7}, std::size_t{512}, bytes.size()}) {
        SCOPED_TRACE(piece);
        const auto listing = list(bytes, piece, piece == 7);
        EXPECT_EQ(listing.status, Status::end);
        // Fatal, since the loop below indexes both lists by the same number.
        ASSERT_EQ(listing.members.size(), rows.size());
        for (std::size_t index = 0; index < rows.size(); ++index) {
            const auto& member = listing.members[index];
            const auto& row = rows[index];
            // tarfile takes the slash off a folder's name.
            auto member_name = member.name;
            if (member.type == TarType::directory && member_name.size() > 1 &&
                member_name.back() == '/') {
                member_name.pop_back();
            }
            // A row holds the name and link target in hex, then the size, the type's word, and the
            // offsets of the header and of the data.
            EXPECT_EQ(member_name, unhex(row[0]));
            EXPECT_EQ(member.link_name, unhex(row[1]));
            EXPECT_EQ(member.size, number(row[2]));
            EXPECT_EQ(type_word(member.type), row[3]) << member.name;
            EXPECT_EQ(member.header_offset, number(row[4])) << member.name;
            EXPECT_EQ(member.data_offset, number(row[5])) << member.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Python, TarFixture, testing::Values("gnu.tar", "pax.tar", "ustar.tar"));

TEST(Tar, CutTarEndsCleanOnlyBetweenMembers)
{
    const auto bytes = load("gnu.tar");
    const auto rows = expected("gnu.tar");
    // The offsets where a member's headers begin. A cut there leaves whole members before it,
    // which reads as a tar that simply ends.
    std::set<std::uint64_t> between;
    for (const auto& row : rows) {
        between.insert(number(row[4]));
    }
    const auto& last = rows.back();
    // The end of the last member's data rounded up to a whole block: data at 1024 of 700 bytes
    // ends at 1724, and (1724 + 511) / 512 * 512 gives 2048.
    const auto last_end = (number(last[5]) + number(last[2]) + 511) / 512 * 512;
    // Each cut is tried through the first four blocks. After that the step is 97, which shares no
    // factor with 512, so the cuts keep falling at different places within a block.
    for (std::size_t cut = 0; cut < bytes.size(); cut += cut < 2048 ? 1 : 97) {
        const auto listing = list(std::span(bytes).first(cut), 512);
        // A zero block ends a tar, and what follows it is not read.
        const bool clean = between.count(cut) != 0 || cut == last_end || cut >= last_end + 512;
        ASSERT_EQ(listing.status, clean ? Status::end : Status::truncated) << cut;
        // What came before the cut, all of it.
        std::size_t whole = 0;
        // Counts the members that lie whole before the cut, padding included: with headers at 0
        // and 1024, a cut at 1024 counts the first and a cut at 1023 does not. The last member has
        // no next header, so last_end stands in for it.
        while (whole < rows.size() && number(rows[whole][4]) < cut &&
               (whole + 1 == rows.size() ? last_end : number(rows[whole + 1][4])) <= cut) {
            ++whole;
        }
        // At least, not exactly: next hands out a member once its header is read, so one whose
        // data is cut may be listed too.
        EXPECT_GE(listing.members.size(), whole) << cut;
    }
}

TEST(Tar, HeadersOfEveryForm)
{
    Bytes tar;
    const std::string data(700, 'd');
    // An empty magic makes the old form, from before ustar.
    append_member(tar, {.name = "old.92b", .size = 3, .magic = {}}, "old");
    // The old form has no type for a folder: the slash at the name's end is what makes this a
    // directory.
    append_member(tar, {.name = "old-folder/", .type = '\0', .magic = {}}, "");
    append_member(tar, {.name = "big.92b", .size = data.size(), .base256 = true}, data);
    // With ustar's magic the prefix and the name are joined by a slash.
    append_member(tar, {.name = "name.92b", .size = 5, .prefix = "the/prefix"}, "12345");
    // GNU's magic: what lies at the prefix is no part of the name.
    append_member(tar,
                  {.name = "gnu.92b",
                   .size = 1,
                   .prefix = "not/a/prefix",
                   .magic = std::string_view("ustar  \0", 8)},
                  "g");
    // A pax record's length counts its own digits, the space and the newline: 2 + 1 + 5 + 20 + 1 =
    // 29 for the path, 2 + 1 + 5 + 2 + 1 = 11 for the size.
    const std::string pax = "29 path=pax/named/member.92b\n11 size=20\n";
    append_member(tar, {.name = "PaxHeaders/x", .type = 'x', .size = pax.size()}, pax);
    // The header says 7 bytes but 20 follow. The pax size has to win, both in what is reported and
    // in where the data ends.
    append_member(tar, {.name = "short", .size = 7}, std::string(20, 'p'));
    const std::string global = "20 comment=anything\n";
    append_member(tar, {.name = "global", .type = 'g', .size = global.size()}, global);
    const std::string long_name(300, 'n');
    // The size counts the closing NUL, which must not become part of the name. The name goes to
    // the symlink that follows, in place of "cut".
    append_member(tar, {.name = "././@LongLink", .type = 'L', .size = long_name.size() + 1},
                  long_name + '\0');
    append_member(tar, {.name = "cut", .type = '2', .link = "target"}, "");
    // A type the reader does not know is still listed, and its 600 bytes, two blocks with padding,
    // must be passed over to reach the member after it.
    append_member(tar, {.name = "odd", .type = 'V', .size = 600}, std::string(600, 'v'));
    append_member(tar, {.name = "after.92b", .size = 1}, "a");
    tar.resize(tar.size() + 1024);

    const auto listing = list(tar, 13, true);
    ASSERT_EQ(listing.status, Status::end);
    // Nine members from twelve headers: the pax, global and long name headers are not members of
    // their own.
    const std::vector<std::pair<std::string, std::uint64_t>> want{
        {"old.92b", 3},  {"old-folder/", 0},           {"big.92b", 700}, {"the/prefix/name.92b", 5},
        {"gnu.92b", 1},  {"pax/named/member.92b", 20}, {long_name, 0},   {"odd", 600},
        {"after.92b", 1}};
    ASSERT_EQ(listing.members.size(), want.size());
    for (std::size_t index = 0; index < want.size(); ++index) {
        EXPECT_EQ(listing.members[index].name, want[index].first);
        EXPECT_EQ(listing.members[index].size, want[index].second) << want[index].first;
    }
    EXPECT_EQ(listing.members[1].type, TarType::directory);
    EXPECT_EQ(listing.members[6].type, TarType::symlink);
    EXPECT_EQ(listing.members[6].link_name, "target");
    EXPECT_EQ(listing.members[7].type, TarType::other);
    EXPECT_EQ(listing.members[7].type_flag, 'V');
    // The members' headers begin at their first extended header.
    EXPECT_EQ(listing.members[5].header_offset + 1536, listing.members[5].data_offset);
}

TEST(Tar, ChecksumCountsBytesUnsigned)
{
    // A name with bytes past 0x7F: counted as signed, the sum would differ.
    auto block = tar_header_block({.name = "\xC3\xBC\xFF.92b"});
    EXPECT_TRUE(tar_header_valid(block));
    // The field may be padded with spaces and ended by a space.
    std::memcpy(block.data() + 148, "  ", 2);
    EXPECT_TRUE(tar_header_valid(block)) << "leading spaces";
    // One bit changes the sum by one, so the stored checksum no longer fits.
    block[100] ^= 1U;
    EXPECT_FALSE(tar_header_valid(block));
    const std::array<std::uint8_t, 512> zeros{};
    // The checksum field counts as eight spaces, so a zero block sums to 256, which its empty
    // field does not say.
    EXPECT_FALSE(tar_header_valid(zeros));
    EXPECT_FALSE(tar_header_valid(std::span(block).first(511)));
}

TEST(Tar, WhatDoesNotParseIsCorrupt)
{
    struct Case {
        const char* what;
        Bytes tar;
        Status status;
    };
    std::vector<Case> cases;
    // A tar of one member with no zero blocks after it, so a case meets the end of the input right
    // behind its member.
    const auto one = [](const TarHeader& header, std::string_view data) {
        Bytes tar;
        append_member(tar, header, data);
        return tar;
    };
    // The record claims 99 bytes where the header's data has 12.
    cases.push_back({"a pax record whose length overruns",
                     one({.name = "x", .type = 'x', .size = 12}, "99 path=abc\n"),
                     Status::corrupt});
    // The length of 9 is right, so the equals sign is all that is missing.
    cases.push_back({"a pax record with no equals sign",
                     one({.name = "x", .type = 'x', .size = 9}, "9 pathab\n"), Status::corrupt});
    cases.push_back({"a pax size that is no number",
                     one({.name = "x", .type = 'x', .size = 11}, "11 size=1x\n"), Status::corrupt});
    // No data follows, so corrupt rather than truncated shows that the size is refused from the
    // header, before any of it is read. The same holds for the pax bound below.
    cases.push_back({"a long name past the bound",
                     one({.name = "L", .type = 'L', .size = name_limit + 1}, ""), Status::corrupt});
    cases.push_back({"a pax header past the bound",
                     one({.name = "x", .type = 'x', .size = pax_limit + 1}, ""), Status::corrupt});
    // The long name is whole but names nothing. The input may not end cleanly here, as it could
    // between members.
    cases.push_back({"a long name and then the end",
                     one({.name = "L", .type = 'L', .size = 4}, "abc"), Status::truncated});
    auto zero_after = one({.name = "L", .type = 'L', .size = 4}, "abc");
    zero_after.resize(zero_after.size() + 1024);
    cases.push_back({"a long name and then a zero block", zero_after, Status::corrupt});
    auto bad_size = one({.name = "s", .size = 1}, "s");
    bad_size[124] = '9';
    cases.push_back({"a size that is not octal", bad_size, Status::corrupt});
    auto negative = one({.name = "s", .size = 1, .base256 = true}, "s");
    negative[124] = 0xFF;
    cases.push_back({"a negative size", negative, Status::corrupt});
    auto damaged = one({.name = "s", .size = 1}, "s");
    damaged[0] ^= 1U;
    cases.push_back({"a damaged header", damaged, Status::corrupt});
    // A header of 512 bytes and 88 of the 600 that it promises.
    auto early = one({.name = "s", .size = 600}, "s");
    early.resize(600);
    cases.push_back({"data that ends early", early, Status::truncated});
    for (const auto& each : cases) {
        EXPECT_EQ(list(each.tar, 512).status, each.status) << each.what;
    }
}

TEST(Tar, FailedReadSaysSo)
{
    const auto bytes = load("gnu.tar");
    MemoryStream stream(bytes, 512);
    // The failure comes after some members have been read, so it has to be told from both a clean
    // end and a cut tar.
    stream.fail_at = 2048;
    TarReader reader(stream);
    SystemError error;
    TarMember member;
    Status status = Status::ok;
    int members = 0;
    while ((status = reader.next(member, error)) == Status::ok) {
        ++members;
    }
    EXPECT_EQ(status, Status::read_failed);
    EXPECT_EQ(error.number, 5);
    EXPECT_EQ(members, 3);
}

// A size within a block of 2^64: with its padding it would wrap to nothing,
// and the next header would be read from the member's own data.
TEST(Tar, SizeNearTwoToTheSixtyFourIsNotSkippedAsNothing)
{
    Bytes tar;
    // The size is 2^64 - 1. Rounded up to a block in 64 bits, adding 511 wraps to 510, which
    // rounds down to 0.
    const auto big =
        tar_header_block({.name = "huge.92b", .size = ~std::uint64_t{0}, .base256 = true});
    tar.insert(tar.end(), big.begin(), big.end());
    // A valid header right where a wrapped skip would land: if it is listed, the skip went wrong.
    append_member(tar, {.name = "inside-the-data.92b", .size = 0}, "");
    tar.resize(tar.size() + 1024);
    const auto listing = list(tar, tar.size());
    ASSERT_EQ(listing.members.size(), 1U);
    EXPECT_EQ(listing.members.front().name, "huge.92b");
    EXPECT_EQ(listing.status, Status::truncated);
}

} // namespace
