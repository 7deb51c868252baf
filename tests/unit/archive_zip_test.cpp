// A zip's end records and directory against what Python's zipfile reads
// from the same files, data before the zip with and without offsets that
// count it, zip64, and the ways a directory fails to hold together.
#include "archive/detect.hpp"
#include "archive/zip.hpp"

#include "archive_helpers.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

using namespace trobek::archive;
using namespace trobek::archive::test;

// Reads zips held in memory in two steps: find_zip_end locates the end record and fills a ZipEnd,
// and a ZipDirectory made from that walks the entries until next returns something other than ok.
// `read_zip` does both and keeps the last status, so end means a directory read whole. The
// fixtures are compared with the rows expected of them, while the failure cases change single
// fields of a good zip with `poke` or build a small zip by hand. The last test gives whole files
// of several kinds to detect, which looks at the first block and then the end.
struct Read {
    Status status = Status::ok;
    ZipEnd end;
    // Their names are views into `names` below, so a Read may be moved, but the entries of a copy
    // would still point into the original.
    std::vector<ZipEntry> entries;
    // A deque, since adding to it leaves the strings already there in place. A growing vector
    // would move them, and the views to short names would dangle.
    std::deque<std::string> names; // the entries' names, kept past the window
};

Read read_zip(std::span<const std::uint8_t> bytes)
{
    Read read;
    MemoryReader reader(bytes);
    SystemError error;
    read.status = find_zip_end(reader, bytes.size(), read.end, error);
    // Without an end record there is no directory to walk, and the status tells why: absent,
    // corrupt, truncated or a failed read.
    if (read.status != Status::ok) {
        return read;
    }
    ZipDirectory directory(reader, read.end);
    for (;;) {
        ZipEntry entry;
        read.status = directory.next(entry, error);
        if (read.status != Status::ok) {
            break;
        }
        // Copied before next is called again, and so also free of `bytes`: callers pass files that
        // live only for the call.
        entry.name = read.names.emplace_back(entry.name);
        read.entries.push_back(entry);
    }
    return read;
}

class ZipFixture : public testing::TestWithParam<const char*> {};

TEST_P(ZipFixture, DirectoryIsWhatZipfileReads)
{
    const std::string name = GetParam();
    const auto bytes = load(name);
    const auto rows = expected(name);
    MemoryReader reader(bytes);
    SystemError error;
    // Goes through detect rather than find_zip_end, so the end it reports must be good enough to
    // walk the directory with.
    const auto found = detect(std::span(bytes).first(std::min<std::size_t>(bytes.size(), 512)),
                              bytes.size(), reader, error);
    ASSERT_EQ(found.kind, Kind::zip);
    ASSERT_EQ(found.status, Status::ok);
    EXPECT_EQ(found.zip.entries, rows.size());

    ZipDirectory directory(reader, found.zip);
    // A row holds the name in hex, the flags, method, size, compressed size, CRC, local header
    // offset, DOS time and date, and the first bytes of content in hex where they can be compared.
    for (const auto& row : rows) {
        ZipEntry entry;
        ASSERT_EQ(directory.next(entry, error), Status::ok) << name;
        SCOPED_TRACE(row[0]);
        EXPECT_EQ(entry.name, unhex(row[0]));
        EXPECT_EQ(entry.flags, number(row[1]));
        EXPECT_EQ(entry.method, number(row[2]));
        EXPECT_EQ(entry.size, number(row[3]));
        EXPECT_EQ(entry.compressed_size, number(row[4]));
        EXPECT_EQ(entry.crc, number(row[5]));
        EXPECT_EQ(entry.local_header_offset, number(row[6]));
        EXPECT_EQ(entry.dos_time, number(row[7]));
        EXPECT_EQ(entry.dos_date, number(row[8]));
        std::uint64_t data = 0;
        // The directory gives only the local header's place. The data begins past that header's
        // own name and extra field, whose lengths may differ from the directory's.
        ASSERT_EQ(directory.data_offset(entry, data, error), Status::ok);
        // A stored member's data is its content: where it begins is right.
        const auto first = unhex(row[9]);
        if (!first.empty()) {
            // Fatal, as the iterators below would otherwise run past the file.
            ASSERT_LE(data + first.size(), bytes.size());
            EXPECT_EQ(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(data),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(data + first.size())),
                      first);
        }
    }
    ZipEntry after;
    // One call more than there are rows: the directory must hold no entry that Python did not
    // list.
    EXPECT_EQ(directory.next(after, error), Status::end);
}

INSTANTIATE_TEST_SUITE_P(Python, ZipFixture,
                         testing::Values("names.zip", "descriptor.zip", "zip64.zip", "appended.zip",
                                         "sfx.zip", "zip64-appended.zip"));

TEST(Zip, FlagsAndExtraFieldsOfEachEntry)
{
    const auto bytes = load("names.zip");
    const auto read = read_zip(bytes);
    ASSERT_EQ(read.status, Status::end);
    // Fatal, because entries are picked by number up to 15 below.
    ASSERT_EQ(read.names.size(), 18U);
    // Python flags a name as UTF-8 only when it is not ASCII.
    for (std::size_t index = 0; index < read.names.size(); ++index) {
        const bool ascii = std::all_of(read.names[index].begin(), read.names[index].end(),
                                       [](char byte) { return (byte & 0x80) == 0; });
        EXPECT_EQ(read.entries[index].utf8(), !ascii) << read.names[index];
        EXPECT_FALSE(read.entries[index].encrypted());
    }
    EXPECT_EQ(read.entries[1].unix_mtime, 981173106);
    EXPECT_FALSE(read.entries[1].ntfs_mtime);
    // The same moment as the Unix time above, in units of 100 ns counted from 1601: 981173106 +
    // 11644473600 = 12625646706 seconds, times ten million.
    EXPECT_EQ(read.entries[2].ntfs_mtime, 126256467060000000U);
    EXPECT_FALSE(read.entries[2].unix_mtime);
    EXPECT_FALSE(read.entries[0].unix_mtime);
    EXPECT_EQ(read.names[15], "folder/");
    // Told apart from the entry before it, which is no folder.
    EXPECT_TRUE(read.entries[15].directory());
    EXPECT_FALSE(read.entries[14].directory());

    const auto descriptor = read_zip(load("descriptor.zip"));
    ASSERT_EQ(descriptor.entries.size(), 3U);
    EXPECT_NE(descriptor.entries[0].flags & zip_flag_descriptor, 0);
}

TEST(Zip, DataBeforeTheZipWithOffsetsThatCountItOrNot)
{
    const auto plain = read_zip(load("names.zip"));
    const auto appended = read_zip(load("appended.zip"));
    const auto sfx = read_zip(load("sfx.zip"));
    // The length of what precedes the zip, 5122 bytes. The appended file's offsets leave it out
    // and the shift makes up for it; the sfx file's offsets count it already, so its shift is 0.
    // Both directories end up at the same place in the file.
    const std::uint64_t prefix = 2 + 256 * 20;
    EXPECT_EQ(plain.end.shift, 0U);
    EXPECT_EQ(appended.end.shift, prefix);
    EXPECT_EQ(sfx.end.shift, 0U);
    EXPECT_EQ(appended.end.directory_offset, plain.end.directory_offset + prefix);
    EXPECT_EQ(sfx.end.directory_offset, plain.end.directory_offset + prefix);

    const auto zip64 = read_zip(load("zip64.zip"));
    const auto zip64_appended = read_zip(load("zip64-appended.zip"));
    EXPECT_TRUE(zip64.end.zip64);
    // More than the 65535 that the plain end record's 16-bit count can hold.
    EXPECT_EQ(zip64.end.entries, 65601U);
    EXPECT_EQ(zip64.end.shift, 0U);
    EXPECT_TRUE(zip64_appended.end.zip64);
    EXPECT_EQ(zip64_appended.end.shift, prefix);
    EXPECT_FALSE(plain.end.zip64);
}

TEST(Zip, CutShortIsNoZip)
{
    // A zip loses its end record to any cut: what is left is simply a file.
    const auto bytes = load("names.zip");
    for (std::size_t cut = 0; cut < 400; ++cut) {
        // Takes off from 1 to 400 bytes, so the cuts go through the 22 bytes of the end record and
        // on into what lies before it.
        const auto left = std::span(bytes).first(bytes.size() - 1 - cut);
        MemoryReader reader(left);
        SystemError error;
        ZipEnd end;
        EXPECT_EQ(find_zip_end(reader, left.size(), end, error), Status::absent) << cut;
    }
}

// The little-endian field of `bytes` at `at` set to `value`.
void poke(Bytes& bytes, std::size_t at, std::uint64_t value, std::size_t width)
{
    // Lowest byte first: 1000000 is 0x0F4240, so a width of 4 writes 40 42 0F 00. Bytes of the
    // value past the width are dropped, and the field must already lie within `bytes`.
    for (std::size_t index = 0; index < width; ++index) {
        bytes[at + index] = static_cast<std::uint8_t>(value >> (8 * index));
    }
}

TEST(Zip, DirectoryThatDoesNotHoldTogetherIsCorrupt)
{
    const auto original = load("names.zip");
    // An end record without a comment is 22 bytes long, so it begins that far from the file's end.
    const std::size_t end_at = original.size() - 22;
    const auto plain = read_zip(original);
    const auto directory_at = static_cast<std::size_t>(plain.end.directory_offset);
    struct Case {
        const char* what;
        std::size_t at;
        std::uint64_t value;
        std::size_t width;
    };
    // In the end record, 4 is the disk's number, 8 and 10 are the entry counts for this disk and
    // in total, and 12 is the directory's size. In a directory entry, 28 is the name's length. The
    // signature is the right one plus one.
    const Case cases[] = {
        {"a directory larger than what lies before the end record", end_at + 12, 1000000, 4},
        {"one entry more than the directory holds", end_at + 10, 18 + 1, 2},
        {"a second disk", end_at + 4, 1, 2},
        {"an entry's signature", directory_at, 0x02014B51, 4},
        {"a name running past the directory", directory_at + 28, 60000, 2},
    };
    for (const auto& change : cases) {
        auto bytes = original;
        poke(bytes, change.at, change.value, change.width);
        // Both counts are raised, so that they agree and the missing 19th entry is all that is
        // wrong.
        if (change.at == end_at + 10) {
            poke(bytes, end_at + 8, change.value, 2);
        }
        // The fault may show while finding the end or while walking the directory; read_zip gives
        // the status of whichever stopped it.
        EXPECT_EQ(read_zip(bytes).status, Status::corrupt) << change.what;
    }

    // A local header that is not one, or lies where the directory does.
    for (const std::uint64_t offset : {std::uint64_t{1}, std::uint64_t{directory_at}}) {
        auto bytes = original;
        // The first entry's local header offset. 1 lies inside a header instead of at its start,
        // and directory_at holds a directory entry's signature.
        poke(bytes, directory_at + 42, offset, 4);
        MemoryReader reader(bytes);
        SystemError error;
        ZipEnd end;
        ASSERT_EQ(find_zip_end(reader, bytes.size(), end, error), Status::ok);
        ZipDirectory directory(reader, end);
        ZipEntry entry;
        // The entry itself still reads well: the bad offset comes to light only when data_offset
        // follows it.
        ASSERT_EQ(directory.next(entry, error), Status::ok);
        std::uint64_t data = 0;
        EXPECT_EQ(directory.data_offset(entry, data, error), Status::corrupt) << offset;
    }
}

TEST(Zip, FileThatShrankIsTruncatedAndAFailedReadSaysSo)
{
    const auto bytes = load("names.zip");
    // The size measured before the file shrank by its last 10 bytes.
    const auto shrunk = std::span(bytes).first(bytes.size() - 10);
    MemoryReader reader(shrunk);
    SystemError error;
    ZipEnd end;
    // Not absent: the caller's size promises bytes that the reader cannot give, which differs from
    // a file that has no end record.
    EXPECT_EQ(find_zip_end(reader, bytes.size(), end, error), Status::truncated);

    MemoryReader failing(bytes);
    failing.fail_at = 0;
    EXPECT_EQ(find_zip_end(failing, bytes.size(), end, error), Status::read_failed);
    EXPECT_EQ(error.number, 5);
    // A kind of none alone would look like a plain file. The status is what tells the caller that
    // nothing could be judged.
    const auto found = detect(std::span(bytes).first(512), bytes.size(), failing, error);
    EXPECT_EQ(found.kind, Kind::none);
    EXPECT_EQ(found.status, Status::read_failed);
}

// A zip of one stored member whose directory entry takes its sizes and
// offset from zip64's extra field: Python writes that field in the
// directory only past 4 GiB.
Bytes zip64_extra_zip(bool offset_wide, bool offset_in_extra)
{
    const std::string name = "big.92b";
    const std::string data = "0123456789";
    Bytes zip;
    // Little-endian, zeros past the value's eight bytes.
    const auto append = [&zip](std::uint64_t value, std::size_t width) {
        // Widths above 8 write runs of zeros over several fields at once. The test on the index is
        // needed because shifting a 64-bit value by 64 or more is undefined.
        for (std::size_t index = 0; index < width; ++index) {
            zip.push_back(static_cast<std::uint8_t>(index < 8 ? value >> (8 * index) : 0));
        }
    };
    append(0x04034B50, 4);
    append(45, 2);
    // Flags, method, time, date, CRC and both sizes. Method 0 is stored, and the local sizes stay
    // 0, since the test takes them from the directory.
    append(0, 2 + 2 + 2 + 2 + 4 + 4 + 4);
    append(name.size(), 2);
    append(0, 2);
    zip.insert(zip.end(), name.begin(), name.end());
    zip.insert(zip.end(), data.begin(), data.end());
    const auto directory_at = zip.size();
    append(0x02014B50, 4);
    append(45, 2);
    append(45, 2);
    append(0, 2 + 2 + 2 + 2 + 4);
    // All ones in a size, and in the offset below when it is wide, send the reader to zip64's
    // extra field for the real value.
    append(0xFFFFFFFF, 4);
    append(0xFFFFFFFF, 4);
    append(name.size(), 2);
    // The extra field's own 4 bytes of tag and length, then two or three values of 8 bytes: 4 + 16
    // = 20 or 4 + 24 = 28.
    append(offset_in_extra ? 28 : 20, 2);
    append(0, 2 + 2 + 2 + 4);
    // When not wide, 0 is the real offset: the member's local header opens the file.
    append(offset_wide ? 0xFFFFFFFF : 0, 4);
    zip.insert(zip.end(), name.begin(), name.end());
    append(0x0001, 2);
    append(offset_in_extra ? 24 : 16, 2);
    // The order is fixed by the format: size, compressed size, offset. With the size and
    // compressed size equal here, the test cannot see them swapped.
    append(data.size(), 8);
    append(data.size(), 8);
    if (offset_in_extra) {
        append(0, 8);
    }
    // Taken before the end record is added, so that it covers the directory alone.
    const auto directory_size = zip.size() - directory_at;
    append(0x06054B50, 4);
    append(0, 4);
    append(1, 2);
    append(1, 2);
    append(directory_size, 4);
    append(directory_at, 4);
    append(0, 2);
    return zip;
}

TEST(Zip, Zip64ExtraFieldGivesSizesAndOffset)
{
    // First with the offset in its plain field and only the sizes in the extra field, then with
    // all three there.
    for (const bool offset_in_extra : {false, true}) {
        const auto bytes = zip64_extra_zip(offset_in_extra, offset_in_extra);
        const auto read = read_zip(bytes);
        ASSERT_EQ(read.status, Status::end);
        ASSERT_EQ(read.entries.size(), 1U);
        EXPECT_EQ(read.entries[0].size, 10U);
        EXPECT_EQ(read.entries[0].compressed_size, 10U);
        EXPECT_EQ(read.entries[0].local_header_offset, 0U);
    }
    // A field the entry sends to zip64's extra field that is not there.
    EXPECT_EQ(read_zip(zip64_extra_zip(true, false)).status, Status::corrupt);
}

TEST(Detect, KindFromTheFirstBytesAndTheEnd)
{
    const auto zip = load("names.zip");
    const auto tar = load("gnu.tar");
    const auto gzip = load("multi.gz");
    SystemError error;
    const auto kind_of = [&error](std::span<const std::uint8_t> bytes) {
        MemoryReader reader(bytes);
        return detect(bytes.first(std::min<std::size_t>(bytes.size(), 512)), bytes.size(), reader,
                      error)
            .kind;
    };
    EXPECT_EQ(kind_of(zip), Kind::zip);
    EXPECT_EQ(kind_of(load("appended.zip")), Kind::zip);
    EXPECT_EQ(kind_of(tar), Kind::tar);
    EXPECT_EQ(kind_of(load("ustar.tar")), Kind::tar);
    EXPECT_EQ(kind_of(gzip), Kind::gzip);
    // 18 bytes are as many as a gzip header of 10 and a trailer of 8 take.
    EXPECT_EQ(kind_of(std::span(gzip).first(18)), Kind::gzip);
    EXPECT_EQ(kind_of(std::span(tar).first(600)), Kind::tar);
    // A zip is known by its end record, so the loss of one last byte leaves no kind at all,
    // whatever the file begins with.
    EXPECT_EQ(kind_of(std::span(zip).first(zip.size() - 1)), Kind::none);
    const Bytes zeros(1024);
    EXPECT_EQ(kind_of(zeros), Kind::none);

    // A tar whose last member is a zip is a tar: its end record lies in the
    // tar's last 65,557 bytes, but the first block decides.
    Bytes holder;
    append_member(holder, {.name = "inner.zip", .size = zip.size()}, text_of(zip));
    holder.resize(holder.size() + 1024);
    EXPECT_EQ(kind_of(holder), Kind::tar);
    // The same zip with the tar's header damaged is found by its end.
    holder[0] ^= 1U;
    // The flipped bit breaks the header's checksum, which rules out a tar. The zip's end record is
    // then found although padding and 1024 zero bytes follow it.
    EXPECT_EQ(kind_of(holder), Kind::zip);
}

} // namespace
