// The walk in this process, on trees the tests write: every record the tree
// must give, each once, in the walk's order (PATHs as given, then a folder's
// entries by the bytes of their names, depth first), at one worker and at
// several, and each piece's tally as its records add up. Folders are sized
// about the walk's chunks of files and batches of PATHs, where an entry
// lost or a piece's bytes taken from the wrong place would show.
#include "scan/walk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using trobek::records::Record;
using trobek::records::Verdict;
using trobek::records::verdict_name;
using trobek::scan::Paths;
using trobek::scan::Sink;
using trobek::scan::Tally;
using trobek::scan::walk;
using trobek::scan::WalkOptions;

// What the walk puts between a folder's path and a name in it.
constexpr char separator = static_cast<char>(fs::path::preferred_separator);

// The kinds of file a tree holds, each with the verdict the walk must give.
enum class Kind : std::uint8_t { backup, short_backup, too_short, empty, no_signature, no_marker };

// A backup that passes every rule, cut to `length` bytes.
std::string backup_bytes(std::size_t length)
{
    std::string bytes(362, '\0');
    bytes.replace(0, 8, "**TI92**");
    bytes.replace(64, 4, "1.12");
    bytes[72] = '\x1D';
    bytes[83] = '\x01';
    bytes[361] = '\x2C';
    bytes.resize(length);
    return bytes;
}

std::string bytes_of(Kind kind)
{
    switch (kind) {
    case Kind::backup:
        return backup_bytes(400);
    case Kind::short_backup:
        return backup_bytes(84);
    case Kind::too_short:
        return backup_bytes(83);
    case Kind::empty:
        return {};
    case Kind::no_signature:
        return std::string(400, '\0');
    case Kind::no_marker: {
        std::string bytes = backup_bytes(400);
        bytes[72] = '\x1C';
        return bytes;
    }
    }
    return {};
}

// One record as the collecting sink keeps it.
struct Seen {
    std::string path;
    Verdict verdict = Verdict::error;
    std::string reason;
    bool operator==(const Seen&) const = default;
};

Seen expected_of(std::string path, Kind kind)
{
    switch (kind) {
    case Kind::backup:
    case Kind::short_backup:
        return {std::move(path), Verdict::backup, ""};
    case Kind::too_short:
    case Kind::empty:
        return {std::move(path), Verdict::not_backup, "too_short"};
    case Kind::no_signature:
        return {std::move(path), Verdict::not_backup, "no_signature"};
    case Kind::no_marker:
        return {std::move(path), Verdict::not_backup, "no_backup_marker"};
    }
    return {};
}

// For a failure's message: where the records first differ.
std::string first_difference(const std::vector<Seen>& walked, const std::vector<Seen>& expected)
{
    const auto describe = [](const std::vector<Seen>& records, std::size_t index) {
        if (index >= records.size()) {
            return std::string("(none)");
        }
        const Seen& record = records[index];
        return record.path + " " + std::string(verdict_name(record.verdict)) + " " + record.reason;
    };
    std::size_t index = 0;
    while (index < walked.size() && index < expected.size() && walked[index] == expected[index]) {
        ++index;
    }
    return "record " + std::to_string(index) + " of " + std::to_string(walked.size()) +
           " walked: " + describe(walked, index) + "\n  expected, of " +
           std::to_string(expected.size()) + ": " + describe(expected, index);
}

// A name and a number. Built up in place: g++ 12 at -O3 takes a short
// literal put before a string for an overlapping copy (-Wrestrict).
std::string numbered(std::string_view prefix, std::size_t number)
{
    std::string name(prefix);
    name += std::to_string(number);
    return name;
}

// A tree as the test means it: a folder's entries in the order they are
// made, which is not the order of their names.
struct Node {
    std::string name;
    Kind kind = Kind::backup;
    std::vector<Node> entries; // for a folder
    bool folder = false;
};

Node file_node(std::string name, Kind kind)
{
    Node node;
    node.name = std::move(name);
    node.kind = kind;
    return node;
}

Node folder_node(std::string name)
{
    Node node;
    node.name = std::move(name);
    node.folder = true;
    return node;
}

// The records of `node`'s entries under `path`, depth first, each folder's
// by the bytes of the names: std::string compares as memcmp does.
void expect_records(const Node& node, const std::string& path, std::vector<Seen>& out)
{
    std::vector<const Node*> sorted;
    sorted.reserve(node.entries.size());
    for (const Node& entry : node.entries) {
        sorted.push_back(&entry);
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const Node* left, const Node* right) { return left->name < right->name; });
    for (const Node* entry : sorted) {
        std::string below = path;
        below += separator;
        below += entry->name;
        if (entry->folder) {
            expect_records(*entry, below, out);
        } else {
            out.push_back(expected_of(std::move(below), entry->kind));
        }
    }
}

// A path relative to the current folder at least this long is entered
// first: a deep tree's paths may be longer than the system takes in one
// request. Windows' current folder takes no more than MAX_PATH, and its
// trees here stay below the limit.
constexpr std::size_t enter_from = 2000;

// Runs `step` on `path`, a folder below the current one, or on an empty
// path from inside that folder when `path` is long.
template <typename Step> void in_folder(const fs::path& path, Step step)
{
    if (path.native().size() < enter_from) {
        step(path);
        return;
    }
    fs::current_path(path);
    step(fs::path());
    fs::path back;
    for (auto part = path.begin(); part != path.end(); ++part) {
        back /= "..";
    }
    fs::current_path(back);
}

// Writes `node`'s entries into `folder`, relative to the current one.
void make_tree(const Node& node, const fs::path& folder)
{
    for (const Node& entry : node.entries) {
        const fs::path path = folder / entry.name;
        if (entry.folder) {
            fs::create_directory(path);
            in_folder(path, [&entry](const fs::path& inside) { make_tree(entry, inside); });
            continue;
        }
        std::ofstream file(path, std::ios::binary);
        const std::string bytes = bytes_of(entry.kind);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        file.close();
        if (!file) {
            throw fs::filesystem_error("cannot write", path,
                                       std::make_error_code(std::errc::io_error));
        }
    }
}

// Removes what `folder`, relative to the current one, holds.
void remove_below(const fs::path& folder)
{
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(folder.empty() ? fs::path(".") : folder)) {
        paths.push_back(folder / entry.path().filename());
    }
    for (const fs::path& path : paths) {
        if (fs::is_directory(fs::symlink_status(path))) {
            in_folder(path, remove_below);
        }
        fs::remove(path);
    }
}

// The PATHs of a vector, in its order.
class VectorPaths final : public Paths {
public:
    explicit VectorPaths(std::vector<std::string> paths) : paths_(std::move(paths)) {}

    bool next(std::string& path) override
    {
        if (given_ == paths_.size()) {
            return false;
        }
        path = paths_[given_++];
        return true;
    }

private:
    std::vector<std::string> paths_;
    std::size_t given_ = 0;
};

// Keeps every record: format() writes its path, verdict and reason as bytes
// that write() reads back, so that what arrives is what the workers made,
// in the order handed over. Each piece's tally is checked against the
// records in it. After `pieces_taken` pieces it refuses the next, as a
// sink whose reader has gone.
class CollectingSink final : public Sink {
public:
    explicit CollectingSink(std::size_t pieces_taken = SIZE_MAX) : pieces_taken_(pieces_taken) {}

    void format(const Record& record, std::string& out) const override
    {
        append_field(out, record.path);
        out += static_cast<char>(record.verdict);
        append_field(out, record.reason);
    }

    bool write(std::string_view bytes, const Tally& tally) override
    {
        ++pieces_;
        if (pieces_ > pieces_taken_) {
            ++refused_;
            return false;
        }
        Tally counted;
        while (!bytes.empty()) {
            Seen seen;
            seen.path = take_field(bytes);
            seen.verdict = static_cast<Verdict>(bytes.front());
            bytes.remove_prefix(1);
            seen.reason = take_field(bytes);
            ++counted.records;
            counted.backups += seen.verdict == Verdict::backup ? 1U : 0U;
            counted.errors += seen.verdict == Verdict::error ? 1U : 0U;
            records_.push_back(std::move(seen));
        }
        if (counted.records != tally.records || counted.backups != tally.backups ||
            counted.errors != tally.errors) {
            ++wrong_tallies_;
        }
        return true;
    }

    [[nodiscard]] const std::vector<Seen>& records() const noexcept { return records_; }
    [[nodiscard]] std::size_t pieces() const noexcept { return pieces_; }
    // Pieces offered after one was refused, that one included.
    [[nodiscard]] std::size_t refused() const noexcept { return refused_; }
    // Pieces whose tally is not that of their records.
    [[nodiscard]] std::size_t wrong_tallies() const noexcept { return wrong_tallies_; }

private:
    // A field is its length in 4 bytes, then its bytes: a path may hold
    // any byte but zero.
    static void append_field(std::string& out, std::string_view field)
    {
        auto length = static_cast<std::uint32_t>(field.size());
        for (int byte = 0; byte < 4; ++byte) {
            out += static_cast<char>(length & 0xFFU);
            length >>= 8U;
        }
        out += field;
    }

    static std::string take_field(std::string_view& bytes)
    {
        std::uint32_t length = 0;
        for (int byte = 3; byte >= 0; --byte) {
            length =
                length << 8U | static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(byte)]);
        }
        std::string field(bytes.substr(4, length));
        bytes.remove_prefix(4 + std::size_t{length});
        return field;
    }

    std::size_t pieces_taken_;
    std::vector<Seen> records_;
    std::size_t pieces_ = 0;
    std::size_t refused_ = 0;
    std::size_t wrong_tallies_ = 0;
};

constexpr std::array<unsigned, 2> jobs_cases{1, 8};

// Names of several lengths, many alike in their first 8 bytes, made in an
// order that is not theirs: the walk sorts them itself.
std::string name_of(std::size_t index)
{
    const std::size_t shuffled = (index * 7919U) % 100003U;
    return numbered(index % 3 == 0 ? "b" : "backup-file-", shuffled) + ".92b";
}

Kind kind_of(std::size_t index)
{
    constexpr std::array kinds{Kind::backup,       Kind::no_signature, Kind::too_short,
                               Kind::short_backup, Kind::no_marker,    Kind::empty,
                               Kind::no_signature};
    return kinds.at(index % kinds.size());
}

class Walk : public testing::Test {
protected:
    void SetUp() override
    {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        std::random_device random;
        root_ = fs::temp_directory_path() /
                (std::string("trobek-walk-") + test->name() + "-" + std::to_string(random()));
        fs::create_directory(root_);
        start_ = fs::current_path();
    }

    void TearDown() override
    {
        try {
            fs::current_path(root_);
            remove_below({});
        } catch (const fs::filesystem_error&) {
            // A tree the system could not make whole may not come apart
            // either: what is left is in the temporary folder, and says
            // nothing of the walk.
        }
        std::error_code ignored;
        fs::current_path(start_, ignored);
        fs::remove_all(root_, ignored);
    }

    // Writes the tree's entries into the test's own folder.
    void make(const Node& tree)
    {
        fs::current_path(root_);
        make_tree(tree, {});
        fs::current_path(start_);
    }

    [[nodiscard]] std::string root() const { return root_.string(); }

    // Walks `paths` at `jobs` workers and checks that the records are
    // `expected`, in order, and that every piece's tally is its records'.
    static void check_walk(const std::vector<std::string>& paths, unsigned jobs,
                           const std::vector<Seen>& expected)
    {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        VectorPaths given(paths);
        CollectingSink sink;
        WalkOptions options;
        options.jobs = jobs;
        walk(options, given, sink);
        EXPECT_EQ(sink.wrong_tallies(), 0U);
        EXPECT_EQ(sink.refused(), 0U);
        EXPECT_EQ(sink.records().size(), expected.size());
        EXPECT_TRUE(sink.records() == expected) << first_difference(sink.records(), expected);
    }

    // Walks `path` at `jobs` workers into a sink that refuses the piece
    // after `taken`: that one is the last offered, and what was taken is
    // the beginning of `all`.
    static void check_refused(const std::string& path, unsigned jobs, std::size_t taken,
                              const std::vector<Seen>& all)
    {
        SCOPED_TRACE("jobs " + std::to_string(jobs) + ", pieces taken " + std::to_string(taken));
        VectorPaths given({path});
        CollectingSink sink(taken);
        WalkOptions options;
        options.jobs = jobs;
        walk(options, given, sink);
        EXPECT_EQ(sink.refused(), 1U);
        EXPECT_EQ(sink.pieces(), taken + 1);
        EXPECT_EQ(sink.wrong_tallies(), 0U);
        const auto& records = sink.records();
        ASSERT_LE(records.size(), all.size());
        EXPECT_TRUE(std::equal(records.begin(), records.end(), all.begin()))
            << first_difference(records, all);
    }

    // A chain of 60 folders of names `name_length` long, files above and
    // below the folder at each level, every few levels a folder beside it:
    // records depth first.
    void check_deep(std::size_t name_length)
    {
        constexpr std::size_t levels = 60;
        // One letter after "m" over and over: it sorts between the files
        // and the side folder.
        std::string chain_name(name_length, static_cast<char>('a' + name_length % 26));
        chain_name.front() = 'm';
        Node tree;
        Node* level = &tree.entries.emplace_back(folder_node(chain_name));
        for (std::size_t depth = 0; depth < levels; ++depth) {
            level->entries.push_back(file_node(numbered("z", depth), kind_of(depth)));
            if (depth % 4 == 0) {
                level->entries.push_back(file_node(numbered("a", depth), kind_of(depth + 1)));
            }
            if (depth % 7 == 0) {
                Node& side = level->entries.emplace_back(folder_node("n-side"));
                side.entries.push_back(file_node("x", Kind::backup));
                side.entries.push_back(file_node("w", Kind::no_marker));
            }
            level = &level->entries.emplace_back(folder_node(chain_name));
        }
        level->entries.push_back(file_node("bottom", Kind::backup));
        make(tree);
        const std::string path = root() + separator + chain_name;
        std::vector<Seen> expected;
        expect_records(tree.entries.front(), path, expected);
        for (const unsigned jobs : jobs_cases) {
            check_walk({path}, jobs, expected);
        }
    }

private:
    fs::path root_;
    fs::path start_;
};

struct FolderCase {
    std::size_t entries;
    // Which entries, in the order of their names, are folders, each
    // holding one backup: around the chunks' edges, and amid a chunk's
    // files, whose records come in two pieces about it.
    std::vector<std::size_t> folders;
};

// A folder's files, one record each, in the order of their names; the
// first of a chunk, the last, a folder on either side of an edge and one
// amid a chunk's files.
TEST_F(Walk, FoldersAboutTheChunkSize)
{
    const std::vector<FolderCase> cases{
        {255, {}}, {256, {}}, {257, {}},
        {512, {}}, {600, {}}, {600, {0, 100, 254, 255, 256, 257, 300, 511, 512, 599}},
    };
    for (const FolderCase& folder_case : cases) {
        const std::string name = "folder-" + std::to_string(folder_case.entries) + "-" +
                                 std::to_string(folder_case.folders.size());
        SCOPED_TRACE(name);
        std::vector<std::string> names;
        for (std::size_t index = 0; index < folder_case.entries; ++index) {
            names.push_back(name_of(index));
        }
        std::vector<std::string> sorted = names;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
        Node tree;
        Node& folder = tree.entries.emplace_back(folder_node(name));
        for (std::size_t index = 0; index < names.size(); ++index) {
            const auto place = static_cast<std::size_t>(
                std::lower_bound(sorted.begin(), sorted.end(), names[index]) - sorted.begin());
            if (std::find(folder_case.folders.begin(), folder_case.folders.end(), place) !=
                folder_case.folders.end()) {
                Node& below = folder.entries.emplace_back(folder_node(names[index]));
                below.entries.push_back(file_node("inside", Kind::backup));
            } else {
                folder.entries.push_back(file_node(names[index], kind_of(index)));
            }
        }
        make(tree);
        // This case's folder alone: the cases before it are beside it.
        const std::string path = root() + separator + name;
        std::vector<Seen> expected;
        expect_records(folder, path, expected);
        for (const unsigned jobs : jobs_cases) {
            check_walk({path}, jobs, expected);
        }
    }
}

// Deep enough that a worker's stack or the order over many levels would
// show, its paths within one request.
TEST_F(Walk, DeepTree)
{
    check_deep(8);
}

// Paths longer than one request takes, opened a piece at a time.
TEST_F(Walk, DeepTreePastOneRequest)
{
    if (separator == '\\') {
        GTEST_SKIP() << "a tree this deep is made from inside it, and Windows' current folder "
                        "takes no path longer than MAX_PATH";
    }
    check_deep(90);
}

// More PATHs than one batch holds, files and folders and one that is not
// there, each in the order given, a folder's records where it was named.
TEST_F(Walk, ManyPathsInTheirOrder)
{
    Node tree;
    constexpr std::size_t count = 600;
    for (std::size_t index = 0; index < count; ++index) {
        if (index % 50 == 7) {
            Node& folder = tree.entries.emplace_back(folder_node(name_of(index)));
            folder.entries.push_back(file_node("two", kind_of(index + 1)));
            folder.entries.push_back(file_node("one", kind_of(index)));
        } else {
            tree.entries.push_back(file_node(name_of(index), kind_of(index)));
        }
    }
    make(tree);
    std::vector<std::string> paths;
    std::vector<Seen> expected;
    // Backwards from the last made, so that neither the names' order nor
    // the making's is the one given.
    for (std::size_t index = count; index-- > 0;) {
        const Node& entry = tree.entries[index];
        std::string path = root() + separator + entry.name;
        if (entry.folder) {
            expect_records(entry, path, expected);
        } else {
            expected.push_back(expected_of(path, entry.kind));
        }
        paths.push_back(std::move(path));
        if (index == 300) {
            const std::string missing = root() + separator + "not-there";
            paths.push_back(missing);
            expected.push_back({missing, Verdict::error, "ENOENT"});
        }
    }
    for (const unsigned jobs : jobs_cases) {
        check_walk(paths, jobs, expected);
    }
}

// A sink that takes no more ends the walk: no piece is offered after the
// one refused, and the workers stop rather than finish the tree.
TEST_F(Walk, RefusedPieceEndsTheWalk)
{
    Node tree;
    for (std::size_t folder = 0; folder < 20; ++folder) {
        Node& below = tree.entries.emplace_back(folder_node(numbered("f", folder)));
        for (std::size_t index = 0; index < 300; ++index) {
            below.entries.push_back(file_node(name_of(index), kind_of(index)));
        }
    }
    make(tree);
    std::vector<Seen> all;
    expect_records(tree, root(), all);
    for (const unsigned jobs : jobs_cases) {
        for (const std::size_t taken : {std::size_t{0}, std::size_t{1}, std::size_t{5}}) {
            check_refused(root(), jobs, taken, all);
        }
    }
}

// A sink that runs out of memory making its 500th record, on whichever
// thread makes it: the walk throws that, once its workers have stopped.
class ExhaustedSink final : public Sink {
public:
    void format(const Record& /*record*/, std::string& out) const override
    {
        if (made_.fetch_add(1) == 499) {
            throw std::bad_alloc();
        }
        out += 'r';
    }

    bool write(std::string_view /*bytes*/, const Tally& /*tally*/) override { return true; }

private:
    mutable std::atomic<unsigned> made_{0};
};

TEST_F(Walk, OutOfMemoryInAnyThreadIsThrownByTheWalk)
{
    Node tree;
    for (std::size_t index = 0; index < 2000; ++index) {
        tree.entries.push_back(file_node(name_of(index), kind_of(index)));
    }
    make(tree);
    for (const unsigned jobs : jobs_cases) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        VectorPaths given({root()});
        ExhaustedSink sink;
        WalkOptions options;
        options.jobs = jobs;
        EXPECT_THROW(walk(options, given, sink), std::bad_alloc);
    }
}

} // namespace
