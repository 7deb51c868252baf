// The archive engine over archives Python wrote: each member's record,
// their order, the errors an archive ends with, and the bounds on depth
// and on the bytes read or inflated.
#include "archive/expand.hpp"
#include "archive/zlib_inflater.hpp"

#include "archive_helpers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using trobek::archive::ExpandOptions;
using trobek::archive::test::Bytes;
using trobek::archive::test::load;
using trobek::archive::test::MemoryReader;

// Each record as "PATH VERDICT REASON", the reason as the record has it.
class LineSink final : public trobek::archive::MemberSink {
public:
    // Each record adds one entry to lines, members and measures, so one index reads the same
    // record in all three. The path and member are copied into strings of the sink's own, and the
    // tests can look at them after the run is over.
    void put(const trobek::archive::MemberRecord& record) override
    {
        // The verdict and reason go through record_of and verdict_name, so the expected lines
        // below hold the words of the records library and not words made up here.
        const auto written = trobek::records::record_of(record.path, record.judged);
        std::string line(record.path);
        line.append(" ").append(trobek::records::verdict_name(written.verdict));
        // With no reason nothing is added, not even a space: a backup reads "stored.zip#s.92b
        // backup".
        if (!written.reason.empty()) {
            line.append(" ").append(written.reason);
        }
        lines.push_back(std::move(line));
        members.emplace_back(record.member);
        measures.push_back(record.measures);
        // Errors alone add a message, so an index into messages does not match one into the other
        // vectors: cut.tar.gz puts five records and one message.
        if (written.verdict == trobek::records::Verdict::error) {
            messages.emplace_back(written.message);
        }
    }
    std::vector<std::string> lines;
    // Empty for the archive's own record, the one whose path ends in "#".
    std::vector<std::string> members;
    std::vector<trobek::records::Measures> measures;
    std::vector<std::string> messages;
};

// Excludes one name by comparing the whole of it. With "games" it says no to "games/a.92b", so
// that member is left out only if the engine also asks about the folder by itself.
class NameExcludes final : public trobek::archive::Excludes {
public:
    explicit NameExcludes(std::string_view name) : name_(name) {}
    bool excluded(std::string_view name) const noexcept override { return name == name_; }

private:
    // A view, not a copy: the text given must outlive this object, as a literal does.
    std::string_view name_;
};

// What one run gave: expand's own answer, and the records it put. Both matter, since an archive
// that is not opened must give false and no records either.
struct Outcome {
    bool opened = false;
    LineSink sink;
};

// `size` the file's as the system gave it when opened: all of the bytes
// unless told.
void run(const std::string& name, const ExpandOptions& options, Outcome& result,
         std::optional<std::uint64_t> size = std::nullopt)
{
    // The folder is used for loading alone. Expand gets the bare name, so the records begin with
    // "mixed.zip#" and not with "expand/".
    const Bytes bytes = load("expand/" + name);
    MemoryReader reader(bytes);
    // The first 512 bytes, or all of a shorter file: first() may not ask for more than the span
    // holds.
    const auto head =
        std::span<const std::uint8_t>(bytes).first(std::min<std::size_t>(bytes.size(), 512));
    const auto inflater = trobek::archive::make_zlib_inflater();
    // A size given as 0 is still a value, so value_or passes the 0 on; only a missing size becomes
    // that of the bytes.
    result.opened = trobek::archive::expand(reader, size.value_or(bytes.size()), head, name, name,
                                            options, *inflater, result.sink);
}

// The options come last and have a default, so a row that needs none ends after its lines.
struct Case {
    std::string file;
    std::vector<std::string> lines;
    ExpandOptions options{};
};

// The depth counts the archives opened inside one another, the outer one included: with 1,
// deep.zip is opened and the a.zip in it is judged but not opened.
ExpandOptions with_depth(unsigned depth)
{
    ExpandOptions options;
    options.depth = depth;
    return options;
}

// Bounds the bytes charged over the whole run, not those of one member: two members of 400 fit in
// 1,000 and a third does not.
ExpandOptions with_limit(std::uint64_t bytes)
{
    ExpandOptions options;
    options.max_bytes = bytes;
    return options;
}

// The order is zip, tar, gzip. With gzip alone, disk.tar.gz gives the one member disk.tar, since
// the tar found inside is no longer opened.
ExpandOptions only(bool zip, bool tar, bool gzip)
{
    ExpandOptions options;
    options.kinds = {zip, tar, gzip};
    return options;
}

// nest.tar's records as far as the engine goes: a tar named "n" in each.
std::vector<std::string> nested_tars()
{
    // The path gains "#n" at each level and each longer path is a line: "nest.tar#n", then
    // "nest.tar#n#n", and so on up to most_depth.
    std::vector<std::string> lines;
    std::string path = "nest.tar";
    for (unsigned level = 1; level <= trobek::archive::most_depth; ++level) {
        path += "#n";
        lines.push_back(path + " not_backup no_signature");
    }
    // A "#" with no name after it marks a record of the archive itself, here the innermost one,
    // which was judged as a member but not opened.
    lines.push_back(path + "# skipped depth");
    return lines;
}

// Compares the whole list, so a record too many, one missing or two swapped all fail. The first
// check does not stop the test, so a file that was not opened also shows which lines it lacks.
void check(const Case& test)
{
    Outcome result;
    run(test.file, test.options, result);
    EXPECT_TRUE(result.opened) << test.file;
    EXPECT_EQ(result.sink.lines, test.lines) << test.file;
}

TEST(Expand, ZipMembersAreJudgedAndPutInTheOrderOfAFolder)
{
    // The order compares names a part at a time: "a/b" comes before "a-b" because its first part
    // "a" is the shorter, though "-" sorts before "/" as a byte. "/e" leads since its first part
    // is empty. Both members named "dup" keep a record. In corrupt.zip the bad member gets its
    // error and the good one after it is still judged.
    const std::vector<Case> cases{
        {"mixed.zip",
         {"mixed.zip#/e backup", "mixed.zip#./c backup", "mixed.zip#../d backup",
          "mixed.zip#a not_backup no_signature", "mixed.zip#a/b backup",
          "mixed.zip#a-b not_backup no_signature", "mixed.zip#a.92b backup",
          "mixed.zip#b.92b backup", "mixed.zip#dir/in.92b backup", "mixed.zip#dup backup",
          "mixed.zip#dup not_backup no_signature", "mixed.zip#f//g backup", "mixed.zip#h\\i backup",
          "mixed.zip#just.92b backup", "mixed.zip#mid.92b backup",
          "mixed.zip#short.92b not_backup too_short", "mixed.zip#text.txt not_backup no_signature",
          "mixed.zip#tiny.92b not_backup too_short"}},
        {"stored.zip", {"stored.zip#s.92b backup", "stored.zip#t.txt not_backup no_signature"}},
        {"appended.zip",
         {"appended.zip#s.92b backup", "appended.zip#t.txt not_backup no_signature"}},
        {"sfx.zip", {"sfx.zip#s.92b backup", "sfx.zip#t.txt not_backup no_signature"}},
        {"descriptor.zip",
         {"descriptor.zip#d0.92b not_backup no_signature",
          "descriptor.zip#d1.92b not_backup no_signature",
          "descriptor.zip#d2.92b not_backup no_signature"}},
        {"encrypted.zip", {"encrypted.zip#secret.92b skipped encrypted"}},
        {"bzip2.zip", {"bzip2.zip#z.92b skipped method"}},
        {"corrupt.zip",
         {"corrupt.zip#bad.92b error archive_corrupt", "corrupt.zip#good.92b backup"}},
    };
    for (const auto& test : cases) {
        check(test);
    }
}

TEST(Expand, TarAndGzipMembersAndTheirErrors)
{
    // A member that is an archive itself has its own record first, then those of its members, as
    // inner.zip shows. An error that ends an archive comes last and takes back nothing: cut.tar.gz
    // still gives its four members before archive_truncated. In links.tar what is not a plain file
    // is skipped with its kind as the reason.
    const std::vector<Case> cases{
        {"tarzip.tar",
         {"tarzip.tar#first.92b backup", "tarzip.tar#inner.zip not_backup no_signature",
          "tarzip.tar#inner.zip#x.92b backup"}},
        {"disk.tar.gz",
         {"disk.tar.gz#games/a.92b backup", "disk.tar.gz#games/b.txt not_backup no_signature",
          "disk.tar.gz#top.92b backup", "disk.tar.gz#zz.bin not_backup no_signature"}},
        {"disk.tar.gz", {"disk.tar.gz#disk.tar not_backup no_signature"}, only(false, false, true)},
        {"cut.tar.gz",
         {"cut.tar.gz#games/a.92b backup", "cut.tar.gz#games/b.txt not_backup no_signature",
          "cut.tar.gz#top.92b backup", "cut.tar.gz#zz.bin not_backup no_signature",
          "cut.tar.gz# error archive_truncated"}},
        {"small.gz", {"small.gz#small not_backup too_short"}},
        {"multi.gz", {"multi.gz#multi backup"}},
        {"links.tar",
         {"links.tar#f.92b backup", "links.tar#fifo skipped fifo", "links.tar#hard skipped link",
          "links.tar#long/" + std::string(120, 'n') + ".92b backup",
          "links.tar#sym skipped symlink", "links.tar#\xC3\xBCn\xC3\xAF.92b backup"}},
    };
    for (const auto& test : cases) {
        check(test);
    }
}

TEST(Expand, NestingStopsAtTheDepthAndTheBytesAtTheLimit)
{
    // At depth 2 deep.zip and a.zip are opened, so b.zip and s.gz each get a judgement and then
    // "skipped depth". In tarzip.tar the first member takes 400 of the 500 bytes, and the next one
    // passes the limit. The depth ~0U is the largest unsigned, so what stops nest.tar is the
    // engine's own bound.
    const std::vector<Case> cases{
        {"deep.zip",
         {"deep.zip#a.zip not_backup no_signature", "deep.zip#a.zip#b.zip not_backup no_signature",
          "deep.zip#a.zip#b.zip#c.92b backup", "deep.zip#a.zip#s.gz not_backup too_short",
          "deep.zip#a.zip#s.gz#s not_backup too_short"}},
        {"deep.zip",
         {"deep.zip#a.zip not_backup no_signature", "deep.zip#a.zip#b.zip not_backup no_signature",
          "deep.zip#a.zip#b.zip# skipped depth", "deep.zip#a.zip#s.gz not_backup too_short",
          "deep.zip#a.zip#s.gz# skipped depth"},
         with_depth(2)},
        {"deep.zip",
         {"deep.zip#a.zip not_backup no_signature", "deep.zip#a.zip# skipped depth"},
         with_depth(1)},
        {"ziptar.zip",
         {"ziptar.zip#inner.tar not_backup no_signature", "ziptar.zip#inner.tar#in.92b backup",
          "ziptar.zip#plain.92b backup"}},
        {"tartar.tar",
         {"tartar.tar#inner.tar not_backup no_signature", "tartar.tar#inner.tar#in.92b backup",
          "tartar.tar#plain.92b backup"}},
        // 400 bytes a member: the third passes 1,000.
        {"limit.zip",
         {"limit.zip#m0.92b backup", "limit.zip#m1.92b backup", "limit.zip# error archive_limit"},
         with_limit(1000)},
        {"limit-unsorted.zip",
         {"limit-unsorted.zip#m0.92b backup", "limit-unsorted.zip#m1.92b backup",
          "limit-unsorted.zip# error archive_limit"},
         with_limit(1000)},
        {"tarzip.tar",
         {"tarzip.tar#first.92b backup", "tarzip.tar# error archive_limit"},
         with_limit(500)},
        // 70 tars deep: the engine opens 64 of them whatever the depth asked.
        {"nest.tar", nested_tars(), with_depth(~0U)},
        // Judging the member inflates no more than its head takes.
        {"zeros.zip", {"zeros.zip#zeros not_backup no_signature"}, with_limit(64 * 1024)},
    };
    for (const auto& test : cases) {
        check(test);
    }
}

TEST(Expand, ATarIsReadToTheSizeItHadWhenOpened)
{
    // Grown since: what follows is not read, nor charged.
    Outcome grown;
    // The first member ends at 1,024: a header of 512 and 400 bytes padded to 512. The size 1,200
    // then falls inside the second header, so the archive reads as truncated although the reader
    // holds the rest.
    run("tarzip.tar", {}, grown, 1200);
    EXPECT_EQ(grown.sink.lines, (std::vector<std::string>{"tarzip.tar#first.92b backup",
                                                          "tarzip.tar# error archive_truncated"}));
    // A size given as 0 says nothing: the whole is read, each member
    // charged its size.
    Outcome unsized;
    run("tarzip.tar", {}, unsized, 0);
    Outcome whole;
    run("tarzip.tar", {}, whole);
    EXPECT_EQ(unsized.sink.lines, whole.sink.lines);
    Outcome bounded;
    // An unknown size must not lift the byte limit: the result is that of the same limit with the
    // true size.
    run("tarzip.tar", with_limit(500), bounded, 0);
    EXPECT_EQ(bounded.sink.lines, (std::vector<std::string>{"tarzip.tar#first.92b backup",
                                                            "tarzip.tar# error archive_limit"}));
}

// Archives no unpacker would make: each record still reads as a member's
// or as its archive's own, never one for the other.
TEST(Expand, OddArchivesKeepMembersApartFromTheArchive)
{
    // A member with an empty name would read "unnamed.zip#", just like a record of the archive
    // itself. Only the named member may therefore appear.
    const std::vector<Case> cases{
        {"unnamed.zip", {"unnamed.zip#b.92b backup"}},
        {"unnamed.tar", {"unnamed.tar#b.92b backup"}},
    };
    for (const auto& test : cases) {
        check(test);
    }
}

TEST(Expand, AFailedLookForAZipsEndIsAnError)
{
    const Bytes bytes = load("expand/stored.zip");
    MemoryReader reader(bytes);
    reader.fail_at = 0; // the head is read; the look at the end fails
    const auto inflater = trobek::archive::make_zlib_inflater();
    LineSink sink;
    // True although the read fails: the head alone shows a zip, so the file counts as an archive
    // and the failure becomes its record.
    EXPECT_TRUE(trobek::archive::expand(reader, bytes.size(), std::span(bytes).first(512),
                                        "stored.zip", "stored.zip", {}, *inflater, sink));
    EXPECT_EQ(sink.lines, std::vector<std::string>{"stored.zip# error"});
    ASSERT_EQ(sink.measures.size(), 1U);
    // Without zips among the kinds, there is no end to look for.
    ExpandOptions no_zip;
    // The same failing reader is used again, so false with no records shows that the failure plays
    // no part once zips are off.
    no_zip.kinds.zip = false;
    LineSink none;
    EXPECT_FALSE(trobek::archive::expand(reader, bytes.size(), std::span(bytes).first(512),
                                         "stored.zip", "stored.zip", no_zip, *inflater, none));
    EXPECT_TRUE(none.lines.empty());
}

TEST(Expand, KindsNotAskedForAreNotOpened)
{
    // Each row turns off just the kind of its own file. tarzip.tar holds a zip and zips are
    // allowed, but nothing inside is reached while the tar stays closed.
    for (const auto& [file, options] : std::vector<std::pair<std::string, ExpandOptions>>{
             {"mixed.zip", only(false, true, true)},
             {"tarzip.tar", only(true, false, true)},
             {"multi.gz", only(true, true, false)}}) {
        Outcome result;
        run(file, options, result);
        EXPECT_FALSE(result.opened) << file;
        EXPECT_TRUE(result.sink.lines.empty()) << file;
    }
}

TEST(Expand, ExcludedNamesLeaveOutWhatIsBelowThem)
{
    // The options hold only a pointer to this, and check copies no more than that pointer, so it
    // must live until check returns.
    const NameExcludes games("games");
    ExpandOptions options;
    options.excludes = &games;
    check({"disk.tar.gz",
           {"disk.tar.gz#top.92b backup", "disk.tar.gz#zz.bin not_backup no_signature"},
           options});
}

TEST(Expand, RecordsCarryTheMemberNameMeasuresAndTheirOwnWords)
{
    Outcome result;
    run("tarzip.tar", {}, result);
    // An assertion that stops the test, because the indexes below would otherwise reach past the
    // end. The three are first.92b, inner.zip and the x.92b inside it.
    ASSERT_EQ(result.sink.members.size(), 3U);
    // The name within the innermost archive, where the line has the whole path
    // "tarzip.tar#inner.zip#x.92b".
    EXPECT_EQ(result.sink.members[2], "x.92b");
    EXPECT_EQ(result.sink.measures[0].size, std::optional<std::uint64_t>(400));
    EXPECT_EQ(result.sink.measures[0].modified, std::optional<std::int64_t>(1000000000));
    // 2001-02-03 04:05:06, a DOS time taken as UTC.
    EXPECT_EQ(result.sink.measures[2].modified, std::optional<std::int64_t>(981173106));

    Outcome cut;
    run("cut.tar.gz", {}, cut);
    ASSERT_EQ(cut.sink.messages.size(), 1U);
    EXPECT_EQ(cut.sink.messages[0], "archive_truncated");
    // The last record is the archive's own error, so it has no member name.
    EXPECT_EQ(cut.sink.members.back(), "");
}

} // namespace
