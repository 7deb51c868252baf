// How the walk keeps its order and its memory while many workers run:
//
// A listed folder is a vector of its entries sorted by name. Listing a
// folder is one task, which also judges its first files through the
// descriptor it already holds; the rest of a large folder's files are
// judged in chunks, one task each. The task that judges a file also makes
// its record's bytes, kept in its chunk, so that the main thread, which
// goes through the entries depth first, only hands over bytes, a run of
// files at a time, as soon as their task is done. It runs a task itself
// when no worker has taken it yet, so that nothing waits on a queue.
//
// Ahead of it, it queues the folders it will enter next, and the task that
// lists a folder queues the folders that one holds, at the front of the
// queue, so that the listing spreads down the tree, deeper first, whatever
// its shape: a level of three folders keeps more than three workers busy.
// Both stop at a budget of entries in the folders listed ahead and not yet
// entered by the main thread: memory holds what is in flight, not what has
// been seen.
//
// Every worker has a descriptor table of its own, so a folder opened by
// one cannot be used by another: each task opens its folder by path. A
// path too long for one request is opened a piece at a time, each piece
// relative to the folder before it and checked to be the folder that was
// listed, so a task holds at most three descriptors however deep the tree.

#include "scan/walk.hpp"

#include "scan/glob.hpp"
#include "scan/task_pool.hpp"

#include "archive/detect.hpp"
#include "archive/expand.hpp"
#include "archive/zlib_inflater.hpp"
#include "records/error_names.hpp"
#include "records/judge.hpp"

#include "platform/digest.hpp"
#include "platform/process.hpp"
#include "platform/tree.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <string_view>

namespace trobek::scan {

namespace {

namespace process = platform::process;
namespace tree = platform::tree;
using records::head_length;
using records::Judgement;
using records::Record;
using records::Verdict;
using tree::Failure;
using tree::Follow;
using tree::Identity;
using tree::Type;

// Enough files per task that handing it over costs little beside them,
// few enough that a large folder is shared among all the workers.
constexpr std::size_t files_per_chunk = 256;
// A file read whole for its checksum costs a thousand heads or more, and
// so may one looked inside as an archive: chunks of fewer files, so that a
// folder of large files, or of archives, is shared out as well.
constexpr std::size_t checksummed_per_chunk = 8;
// A gzip's header and trailer alone take 18 bytes: nothing shorter is an
// archive, and with -z it is not read, as a file too short to be a backup
// is not.
constexpr std::uint64_t smallest_archive = 18;
constexpr std::size_t paths_per_batch = 256;
// Ample for a task, which holds a listing's buffer of 32 KiB at most; the
// thread's own storage takes room of it too, ThreadSanitizer's more than
// half a MiB.
constexpr std::size_t worker_stack = std::size_t{1024} * 1024;
// Paths at least this long are opened a piece at a time: every system here
// takes 4,096 bytes in one request.
constexpr std::size_t long_path = 4000;
// How far ahead of the main thread folders are queued to be listed, for
// each worker. In the folder the main thread is in, the next
// `window_per_worker` of its folders are queued, whatever the budget. Anywhere
// else, the main thread and the workers that list a folder queue its
// folders only while the folders queued or listed and not yet entered hold
// fewer than `budget_per_worker` entries: each keeps its listing, and the
// records of its files once judged, until the main thread enters it, so
// this bounds the walk's memory. A folder counts as a chunk's worth until
// it is listed, and as its entries after; a folder of a few folders costs
// little, so that on a tree of few folders a level the listing runs on
// down to the files.
constexpr std::size_t window_per_worker = 8;
constexpr std::size_t budget_per_worker = 8 * files_per_chunk;
// A checksum reads its file in pieces this long: few calls, and a piece
// that stays in the processor's cache while every digest takes it.
constexpr std::size_t checksum_piece = std::size_t{128} * 1024;

using Task = TaskPool::Task;

// Each thread's own, apart so that no two share a cache line.
struct alignas(64) Scratch {
    std::array<std::uint8_t, head_length> head{};
    std::string path;           // of the file being recorded
    records::Measures measures; // of the file being recorded
    std::array<std::array<std::uint8_t, platform::digest::longest>, records::checksum_count>
        checksums{};
    std::vector<std::uint8_t> piece; // checksum_piece bytes when a checksum is asked for
    std::vector<Task*> spreading{};  // the tasks a folder's listing queues
    // With -z: the first bytes of the file being recorded, and the file
    // itself, kept open once they were read, to be looked inside after its
    // own record is made; an inflater kept from one archive to the next.
    std::array<std::uint8_t, archive::probe_length> probe{};
    std::size_t probed = 0;
    std::optional<tree::OpenFile> archive_file;
    std::unique_ptr<archive::Inflater> inflater;
};

struct FolderNode;

struct Entry {
    std::uint32_t name_at = 0; // in the listing's names, ended by a zero byte
    std::uint32_t name_length = 0;
    // Where its record's bytes end in its chunk's text. They begin where
    // the entry before it in the chunk ends: a folder's are none.
    std::uint32_t text_end = 0;
    Type type = Type::unknown;
    Verdict verdict = Verdict::error;   // once recorded
    bool judged_early = false;          // its type could not be learnt: an error already
    bool recorded = true;               // false for a folder PATH that is not entered
    bool expanded = false;              // an archive: its chunk holds its members' records
    Failure failure{};                  // when judged early, or an error once recorded
    std::unique_ptr<FolderNode> folder; // set for a folder to walk
};

struct Chunk;

// An error among an archive's members, kept to be said again beside the
// listing: a file's is made again from its entry, a member has none.
struct MemberError {
    std::string path;
    std::string reason;
    std::string message;
};

struct Expanded {
    std::size_t entry = 0; // in its listing
    Tally tally;           // of its members' records, the archive's own not counted
    std::vector<MemberError> errors;
};

struct Listing {
    std::string names;
    std::vector<Entry> entries;
    std::vector<std::unique_ptr<Chunk>> chunks; // chunk i judges entries from i * per_chunk
    std::size_t per_chunk = files_per_chunk;

    [[nodiscard]] const char* name(const Entry& entry) const noexcept
    {
        return &names[entry.name_at];
    }
    [[nodiscard]] std::string_view name_view(const Entry& entry) const noexcept
    {
        return std::string_view(names).substr(entry.name_at, entry.name_length);
    }
};

enum class FolderOutcome { listed, failed, loop, other_file_system };

// An entry as the folder's listing gave it, its name in the listing's names.
struct Listed {
    std::uint32_t name_at = 0;
    std::uint32_t name_length = 0;
    Type type = Type::unknown;
    // The name's first 8 bytes as one number, the first the highest, zeros
    // after a shorter name: a name holds no zero byte, so these compare as
    // the names do as far as they go, and most names differ within them.
    std::uint64_t front = 0;
};

[[nodiscard]] std::uint64_t front_of(std::string_view name) noexcept
{
    std::uint64_t front = 0;
    for (std::size_t at = 0; at < sizeof front; ++at) {
        const auto byte = at < name.size() ? static_cast<std::uint8_t>(name[at]) : 0U;
        front = front << 8U | byte;
    }
    return front;
}

void count_record(Tally& tally, Verdict verdict) noexcept
{
    ++tally.records;
    tally.backups += verdict == Verdict::backup ? 1U : 0U;
    tally.errors += verdict == Verdict::error ? 1U : 0U;
    tally.skipped += verdict == Verdict::skipped ? 1U : 0U;
}

// --exclude and --iexclude, for the names inside archives.
class GlobExcludes final : public archive::Excludes {
public:
    explicit GlobExcludes(const std::vector<Glob>& globs) noexcept : globs_(globs) {}
    [[nodiscard]] bool excluded(std::string_view name) const noexcept override
    {
        return std::any_of(globs_.begin(), globs_.end(),
                           [name](const Glob& glob) { return glob.matches(name); });
    }

private:
    const std::vector<Glob>& globs_;
};

struct FolderNode;

// What the tasks need of the walk: its options and the exclude check, the
// sink's format, each thread's scratch, and the count of folders queued
// ahead, which the main thread and the workers share. Nothing of the order
// in which the records go out.
class Context {
public:
    Context(const WalkOptions& options, const Sink& sink, TaskPool& pool)
        : options_(options), sink_(sink), pool_(pool), scratch_(options.jobs),
          budget_(budget_per_worker * options.jobs), excludes_(options.excludes),
          expand_(options.expand)
    {
        if (checksums()) {
            for (Scratch& each : scratch_) {
                each.piece.resize(checksum_piece);
            }
        }
        if (options.archives) {
            for (Scratch& each : scratch_) {
                each.inflater = archive::make_zlib_inflater();
            }
        }
        expand_.excludes = options.excludes.empty() ? nullptr : &excludes_;
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    Context(Context&&) = delete;
    Context& operator=(Context&&) = delete;
    ~Context() = default;

    [[nodiscard]] const WalkOptions& options() const noexcept { return options_; }
    [[nodiscard]] bool shared() const noexcept { return options_.jobs > 1; }
    [[nodiscard]] bool checksums() const noexcept
    {
        return std::any_of(options_.fields.begin(), options_.fields.end(),
                           [](records::Field field) { return field >= records::Field::md5; });
    }
    [[nodiscard]] bool excluded(std::string_view name) const noexcept
    {
        return excludes_.excluded(name);
    }
    [[nodiscard]] const archive::ExpandOptions& expand_options() const noexcept { return expand_; }
    [[nodiscard]] Follow follow_in_walk() const noexcept
    {
        return options_.follow_links ? Follow::yes : Follow::no;
    }
    [[nodiscard]] Scratch& scratch(unsigned worker) const noexcept { return scratch_[worker]; }
    void format(std::string_view path, const Judgement& judged, std::string& out,
                const records::Measures& measures = {},
                std::optional<std::string_view> member = std::nullopt) const;
    [[nodiscard]] TaskPool& pool() const noexcept { return pool_; }

    [[nodiscard]] std::size_t ahead() const noexcept
    {
        return ahead_.load(std::memory_order_relaxed);
    }
    [[nodiscard]] std::size_t budget() const noexcept { return budget_; }
    // Counts `folder` as queued ahead unless the count has reached `limit`;
    // false when there is no room for it.
    [[nodiscard]] bool count_ahead(FolderNode& folder, std::size_t limit) noexcept;
    // A folder counted ahead as `before` now counts as `after`.
    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): before, then after
    void recount_ahead(std::size_t before, std::size_t after) noexcept
    {
        ahead_.fetch_add(after, std::memory_order_relaxed);
        ahead_.fetch_sub(before, std::memory_order_relaxed);
    }
    // The main thread has entered a folder counted ahead as `weight`.
    void entered_ahead(std::size_t weight) noexcept
    {
        ahead_.fetch_sub(weight, std::memory_order_relaxed);
    }

private:
    const WalkOptions& options_;
    const Sink& sink_;
    TaskPool& pool_;
    // One for each thread, the main thread's first; a task uses that of the
    // thread it runs on.
    mutable std::vector<Scratch> scratch_;
    std::size_t budget_;
    std::atomic<std::size_t> ahead_{0};
    GlobExcludes excludes_;
    archive::ExpandOptions expand_;
};

struct FolderNode final : Task {
    // cppcheck-suppress passedByValue ; moved into the node
    FolderNode(Context& context_, FolderNode* parent_, std::string path_, unsigned depth_) noexcept
        : context(context_), parent(parent_), path(std::move(path_)), depth(depth_)
    {
    }
    void run(unsigned worker) override;

    Context& context;
    FolderNode* parent;      // none for a PATH
    std::string path;        // as records show it and as it is opened
    std::size_t name_at = 0; // where its own name begins in `path`
    unsigned depth;          // a PATH's is 0
    Identity identity;       // once listed
    std::uint64_t root_device = 0;
    FolderOutcome outcome = FolderOutcome::listed;
    Failure failed_with{}; // when it could not be listed
    Listing listing;
    // Counted in the context's entries ahead, as `weight`, by the thread
    // that queued it. Only one thread at a time can: the task that lists
    // its parent, or once that is done, the main thread. Its own task, which
    // runs after, sets the weight to its entries.
    std::atomic<bool> counted_ahead{false};
    std::size_t weight = 0;
    // The folders it holds before this entry have been looked at to be
    // queued ahead, and `spread` of them were. Written by its task, then,
    // once it is done, by the main thread only.
    std::size_t spread_from = 0;
    std::size_t spread = 0;

    // Queues what it holds as far as the budget allows, from `spread_from`
    // on, into `tasks`; false when the budget left some out.
    [[nodiscard]] bool spread_into(std::vector<Task*>& tasks);

private:
    [[nodiscard]] FolderOutcome loop_or_other_file_system() noexcept;
    [[nodiscard]] bool list_sorted(const tree::Folder& folder, std::vector<Listed>& listed,
                                   Failure& failure);
    void make_entries(const tree::Folder& folder, const std::vector<Listed>& listed,
                      Failure& failure);
    void judge_first_files(const tree::Folder& folder, Scratch& scratch);
};

struct Chunk final : Task {
    // The entries from `begin_` on: a chunk's worth, or what is left.
    Chunk(Context& context_, Listing& listing_, FolderNode* folder_, std::size_t begin_) noexcept
        : context(context_), listing(listing_), folder(folder_), begin(begin_),
          end(std::min(listing_.entries.size(), begin_ + listing_.per_chunk))
    {
    }
    void run(unsigned worker) override;
    // Judges the chunk's files in `opened`, the folder as it is open on
    // this thread. When it could not be opened, `opened` is null and every
    // file of the chunk is recorded as an error with `failure`.
    void judge_files(const tree::Folder* opened, Failure failure, Scratch& scratch);

    Context& context;
    Listing& listing;
    FolderNode* folder; // none for a batch of PATHs
    std::size_t begin;
    std::size_t end;
    std::string text; // its entries' records, as the sink's bytes
    // Of its entries that are archives, in order, what their members'
    // records count and their errors: only these entries give more than
    // one record, so that the others cost nothing more.
    std::vector<Expanded> expanded;

    [[nodiscard]] const Expanded& members_of(std::size_t entry) const noexcept
    {
        return *std::lower_bound(
            expanded.begin(), expanded.end(), entry,
            [](const Expanded& each, std::size_t wanted) { return each.entry < wanted; });
    }

private:
    [[nodiscard]] std::optional<Judgement> judge_path(Entry& entry, Scratch& scratch) const;
    void put(Entry& entry, std::string_view path, const Judgement& judged, Scratch& scratch);
    void look_inside(Entry& entry, std::string_view path, Scratch& scratch);
};

[[nodiscard]] Judgement error_judgement(Failure failure) noexcept
{
    return records::error_judgement({failure.number, failure.system});
}

using records::skipped_judgement;

[[nodiscard]] std::string_view skip_reason(Type type) noexcept
{
    switch (type) {
    case Type::symlink:
        return "symlink";
    case Type::fifo:
        return "fifo";
    case Type::socket:
        return "socket";
    case Type::device:
        return "device";
    default:
        return "other";
    }
}

// The records library reads a file through this, at its offsets.
class FileReader final : public records::Reader {
public:
    explicit FileReader(const tree::OpenFile& file) noexcept : file_(file) {}
    std::optional<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> into,
                                       records::SystemError& error) noexcept override
    {
        Failure failure{};
        const auto count = file_.read_at(offset, into, failure);
        if (!count) {
            error = {failure.number, failure.system};
        }
        return count;
    }

private:
    const tree::OpenFile& file_;
};

// The fields asked for of a file judged through `file`: its size and time
// as its open file says, and its checksums of all its bytes, read again
// from the start in pieces. A read that fails makes the record that error,
// never a checksum of less.
[[nodiscard]] Judgement measure(const tree::OpenFile& file, const Judgement& judged,
                                std::span<const records::Field> fields, Scratch& scratch) noexcept
{
    namespace digest = platform::digest;
    std::array<digest::Digest, records::checksum_count> digests;
    std::array<bool, records::checksum_count> wanted{};
    for (const records::Field field : fields) {
        if (field >= records::Field::md5) {
            wanted.at(records::checksum_index(field)) = true;
        }
    }
    const auto algorithm = [](std::size_t index) { return static_cast<digest::Algorithm>(index); };
    for (std::size_t at = 0; at < wanted.size(); ++at) {
        if (wanted.at(at) && !digests.at(at).start(algorithm(at))) {
            return error_judgement({ENOMEM});
        }
    }
    // The piece is there when a checksum is asked for.
    for (std::uint64_t offset = 0; !scratch.piece.empty();) {
        Failure failure{};
        const auto count = file.read_at(offset, scratch.piece, failure);
        if (!count) {
            return error_judgement(failure);
        }
        if (*count == 0) {
            break;
        }
        const auto bytes = std::span<const std::uint8_t>(scratch.piece).first(*count);
        for (std::size_t at = 0; at < wanted.size(); ++at) {
            if (wanted.at(at) && !digests.at(at).add(bytes)) {
                return error_judgement({ENOMEM});
            }
        }
        offset += *count;
    }
    records::Measures measures;
    for (std::size_t at = 0; at < wanted.size(); ++at) {
        if (!wanted.at(at)) {
            continue;
        }
        if (!digests.at(at).finish(scratch.checksums.at(at))) {
            return error_judgement({ENOMEM});
        }
        measures.checksums.at(at) =
            std::span(scratch.checksums.at(at)).first(digest::length(algorithm(at)));
    }
    measures.size = file.status().size;
    measures.modified = file.status().modified;
    scratch.measures = measures;
    return judged;
}

// With -z a file is read once, for as many bytes as telling an archive
// takes; its verdict is that of the first of them, as it is without.
[[nodiscard]] Judgement probe(std::uint64_t size, records::Reader& reader,
                              Scratch& scratch) noexcept
{
    const std::size_t wanted =
        size == 0 ? scratch.probe.size()
                  : static_cast<std::size_t>(std::min<std::uint64_t>(size, scratch.probe.size()));
    records::SystemError error;
    const auto count = reader.read_at(0, std::span(scratch.probe).first(wanted), error);
    if (!count) {
        return records::error_judgement(error);
    }
    scratch.probed = *count;
    return records::judge_head(std::span(scratch.probe).first(std::min(*count, head_length)));
}

// `name` in `folder`, or the PATH `name` when there is no folder. Only a
// regular file is opened: whatever else is found is skipped, so that
// nothing can hang the scan. With -z, a file whose head was read is kept
// open in the scratch, to be looked inside.
[[nodiscard]] Judgement judge_file(const tree::Folder* folder, const char* name, Type type,
                                   Follow follow, const WalkOptions& options,
                                   Scratch& scratch) noexcept
{
    if (type != Type::regular) {
        return skipped_judgement(skip_reason(type));
    }
    Failure failure{};
    auto file = tree::OpenFile::open(folder, name, follow, failure);
    if (!file) {
        return error_judgement(failure);
    }
    // What the open file turned out to be decides, not what it was listed as.
    const auto& status = file->status();
    if (status.type == Type::directory) {
        return error_judgement({EISDIR});
    }
    if (status.type != Type::regular) {
        return skipped_judgement(skip_reason(status.type));
    }
    FileReader reader(*file);
    scratch.probed = 0;
    auto judged = options.archives && (status.size == 0 || status.size >= smallest_archive)
                      ? probe(status.size, reader, scratch)
                      : records::judge_file(status.size, reader, scratch.head);
    if (!options.fields.empty() && judged.verdict != Verdict::error) {
        judged = measure(*file, judged, options.fields, scratch);
    }
    if (scratch.probed != 0 && judged.verdict != Verdict::error) {
        scratch.archive_file.emplace(std::move(*file));
    }
    return judged;
}

// An error's words in its record: its number's name, and what the system
// says of it.
[[nodiscard]] records::ErrorWords error_words(const Judgement& judged) noexcept
{
    if (judged.verdict != Verdict::error) {
        return {};
    }
    // An archive's own errors are no system's: its word is both.
    if (!judged.reason.empty()) {
        return {judged.reason, judged.reason};
    }
    const int number = judged.error.number;
    return {records::error_name(number, process::own_error_name(number)),
            tree::describe({number, judged.error.code})};
}

void Context::format(std::string_view path, const Judgement& judged, std::string& out,
                     const records::Measures& measures,
                     std::optional<std::string_view> member) const
{
    auto record = records::record_of(path, judged, error_words(judged));
    record.measures = measures;
    record.member = member;
    sink_.format(record, out);
}

// An archive's members' records, into its chunk's text right after the
// archive's own.
class MemberText final : public archive::MemberSink {
public:
    MemberText(const Context& context, std::string& text, Expanded& into) noexcept
        : context_(context), text_(text), into_(into)
    {
    }

    void put(const archive::MemberRecord& member) override
    {
        context_.format(member.path, member.judged, text_, member.measures, member.member);
        count_record(into_.tally, member.judged.verdict);
        if (member.judged.verdict == Verdict::error) {
            const auto words = error_words(member.judged);
            into_.errors.push_back(
                {std::string(member.path), std::string(words.reason), std::string(words.message)});
        }
    }

private:
    const Context& context_;
    std::string& text_;
    Expanded& into_;
};

bool Context::count_ahead(FolderNode& folder, std::size_t limit) noexcept
{
    std::size_t now = ahead_.load(std::memory_order_relaxed);
    do {
        if (now >= limit) {
            return false;
        }
    } while (!ahead_.compare_exchange_weak(now, now + files_per_chunk, std::memory_order_relaxed));
    folder.weight = files_per_chunk;
    folder.counted_ahead.store(true, std::memory_order_relaxed);
    return true;
}

class Walker {
public:
    Walker(const WalkOptions& options, Sink& sink)
        : sink_(sink), context_(options, sink, pool_), window_(window_per_worker * options.jobs),
          pool_(options.jobs, worker_stack)
    {
    }
    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;
    Walker(Walker&&) = delete;
    Walker& operator=(Walker&&) = delete;
    ~Walker() = default;

    void run(Paths& paths);

private:
    // A folder on the way from a PATH down to the entry the main thread is
    // at, the batch of PATHs at the bottom.
    struct Level {
        Listing* listing;
        FolderNode* folder;       // none for the batch of PATHs
        Entry* owner;             // the entry of the folder's parent that holds it
        std::size_t next = 0;     // the entry whose records go out next
        std::size_t prefetch = 0; // the folders before it are queued ahead
        std::size_t settled = 0;  // those before it are listed, what they hold queued
        std::size_t ahead = 0;    // of its folders, those counted ahead
    };

    [[nodiscard]] std::unique_ptr<Listing> read_batch(Paths& paths);
    void traverse(Listing& batch);
    void enter(Entry& owner);
    void top_up();
    [[nodiscard]] bool queue_ahead(Level& level, bool innermost);
    void queue_chunks(const Listing& listing);
    void emit_files(Level& level, Chunk& chunk);
    void say_errors(const Level& level, const Chunk& chunk, std::size_t first);
    void emit_folder(const FolderNode& folder);
    void emit(std::string_view path, const Judgement& judged);
    // An error record said again where the sink says errors.
    void failed(std::string_view path, const Judgement& judged)
    {
        sink_.failed(records::record_of(path, judged, error_words(judged)));
    }

    Sink& sink_;
    Context context_;
    std::vector<Level> stack_;
    std::string text_;        // a folder's own record
    std::string failed_path_; // of a file whose record is an error
    bool stopped_ = false;    // the sink takes no more records
    std::vector<Task*> submitting_;
    // Last, so that its workers have stopped before what their tasks use
    // goes.
    std::size_t window_;
    TaskPool pool_;
};

// A folder reopened must be the one that was listed: its name may now
// stand for another.
[[nodiscard]] bool same_as_listed(const tree::Folder& opened, const FolderNode& node,
                                  Failure& failure) noexcept
{
    const auto identity = opened.identity(failure);
    if (!identity) {
        return false;
    }
    if (*identity != node.identity) {
        failure = {ENOENT};
        return false;
    }
    return true;
}

// A PATH is followed if it is a link, as find -H does; below it, links
// only with -L.
[[nodiscard]] Follow follow_for(const FolderNode& node, Follow in_walk) noexcept
{
    return node.parent == nullptr ? Follow::yes : in_walk;
}

[[nodiscard]] std::optional<tree::Folder> open_in_pieces(const FolderNode& node, bool listed,
                                                         Follow in_walk, Failure& failure);

// The folder of `node`, opened on this thread; with `listed`, checked to be
// the one its listing came from.
[[nodiscard]] std::optional<tree::Folder> open_node(const FolderNode& node, bool listed,
                                                    Failure& failure)
{
    const Follow in_walk = node.context.follow_in_walk();
    if (node.path.size() < long_path) {
        auto opened = tree::Folder::open(node.path.c_str(), follow_for(node, in_walk), failure);
        if (opened && listed && !same_as_listed(*opened, node, failure)) {
            return std::nullopt;
        }
        return opened;
    }
    return open_in_pieces(node, listed, in_walk, failure);
}

// From the deepest folder above whose path is short enough, then down in
// pieces as long as one request takes, each folder on the way checked.
std::optional<tree::Folder> open_in_pieces(const FolderNode& node, bool listed, Follow in_walk,
                                           Failure& failure)
{
    std::vector<const FolderNode*> chain;
    for (const FolderNode* above = &node; above != nullptr; above = above->parent) {
        chain.push_back(above);
    }
    std::reverse(chain.begin(), chain.end());
    std::size_t reached = 0;
    while (reached + 1 < chain.size() && chain[reached + 1]->path.size() < long_path) {
        ++reached;
    }
    auto current = tree::Folder::open(chain[reached]->path.c_str(),
                                      follow_for(*chain[reached], in_walk), failure);
    if (!current ||
        (chain[reached] != &node && !same_as_listed(*current, *chain[reached], failure))) {
        return std::nullopt;
    }
    std::string piece;
    while (chain[reached] != &node) {
        const std::size_t from = chain[reached + 1]->name_at;
        std::size_t farthest = reached + 1;
        while (farthest + 1 < chain.size() && chain[farthest + 1]->path.size() - from < long_path) {
            ++farthest;
        }
        piece.assign(chain[farthest]->path, from);
        auto below =
            current->open_below(piece.c_str(), follow_for(*chain[farthest], in_walk), failure);
        if (!below) {
            return std::nullopt;
        }
        if ((chain[farthest] != &node || listed) &&
            !same_as_listed(*below, *chain[farthest], failure)) {
            return std::nullopt;
        }
        current = std::move(below);
        reached = farthest;
    }
    return current;
}

void make_chunks(Context& context, Listing& listing, FolderNode* folder)
{
    const std::size_t count = listing.entries.size();
    listing.per_chunk =
        context.checksums() || context.options().archives ? checksummed_per_chunk : files_per_chunk;
    for (std::size_t begin = 0; begin < count; begin += listing.per_chunk) {
        listing.chunks.push_back(std::make_unique<Chunk>(context, listing, folder, begin));
    }
}

// The folder's path as given, then the name: `dir/` gives `dir/a`, never
// `dir//a`.
void join(std::string& path, const FolderNode& folder, std::string_view name)
{
    path.assign(folder.path);
    if (!folder.path.empty() && folder.path.back() != '/' &&
        folder.path.back() != tree::separator()) {
        path += tree::separator();
    }
    path += name;
}

void FolderNode::run(unsigned worker)
{
    Scratch& scratch = context.scratch(worker);
    Failure failure{};
    const auto folder = open_node(*this, false, failure);
    std::optional<Identity> opened_identity;
    if (folder) {
        opened_identity = folder->identity(failure);
    }
    if (!opened_identity) {
        outcome = FolderOutcome::failed;
        failed_with = failure;
        return;
    }
    identity = *opened_identity;
    const FolderOutcome placed = loop_or_other_file_system();
    if (placed != FolderOutcome::listed) {
        outcome = placed;
        return;
    }
    std::vector<Listed> listed;
    if (!list_sorted(*folder, listed, failure)) {
        outcome = FolderOutcome::failed;
        failed_with = failure;
        return;
    }
    make_entries(*folder, listed, failure);
    make_chunks(context, listing, this);
    if (counted_ahead.load(std::memory_order_relaxed)) {
        context.recount_ahead(weight, listing.entries.size());
        weight = listing.entries.size();
    }
    if (context.shared()) {
        // Listing spreads down the tree ahead of the main thread: what this
        // folder holds is queued at the front, for the next worker free.
        scratch.spreading.clear();
        static_cast<void>(spread_into(scratch.spreading));
        if (listing.chunks.size() > 1) {
            for (const auto& chunk : listing.chunks) {
                scratch.spreading.push_back(chunk.get());
            }
        }
        context.pool().submit_front(scratch.spreading);
    }
    judge_first_files(*folder, scratch);
}

bool FolderNode::spread_into(std::vector<Task*>& tasks)
{
    const auto& entries = listing.entries;
    for (; spread_from < entries.size(); ++spread_from) {
        FolderNode* below = entries[spread_from].folder.get();
        if (below == nullptr) {
            continue;
        }
        if (!context.count_ahead(*below, context.budget())) {
            return false;
        }
        ++spread;
        tasks.push_back(below);
    }
    return true;
}

// Whether a folder just opened is to be listed: not on another file system
// than its PATH with -x, not one of the folders it is in with -L.
FolderOutcome FolderNode::loop_or_other_file_system() noexcept
{
    if (parent == nullptr) {
        root_device = identity.device;
        return FolderOutcome::listed;
    }
    root_device = parent->root_device;
    const auto& options = context.options();
    if (options.one_file_system && identity.device != root_device) {
        return FolderOutcome::other_file_system;
    }
    if (options.follow_links) {
        for (const FolderNode* above = parent; above != nullptr; above = above->parent) {
            if (above->identity == identity) {
                return FolderOutcome::loop;
            }
        }
    }
    return FolderOutcome::listed;
}

// The names the folder holds but those excluded, sorted by their bytes.
bool FolderNode::list_sorted(const tree::Folder& folder, std::vector<Listed>& listed,
                             Failure& failure)
{
    std::string& names = listing.names;
    const bool complete = folder.list(
        [&](std::string_view name, Type type) {
            if (context.excluded(name)) {
                return;
            }
            listed.push_back({static_cast<std::uint32_t>(names.size()),
                              static_cast<std::uint32_t>(name.size()), type, front_of(name)});
            names += name;
            names += '\0';
        },
        failure);
    if (!complete) {
        names.clear();
        return false;
    }
    const std::string_view all(names);
    std::sort(listed.begin(), listed.end(), [all](const Listed& left, const Listed& right) {
        if (left.front != right.front) {
            return left.front < right.front;
        }
        return all.substr(left.name_at, left.name_length) <
               all.substr(right.name_at, right.name_length);
    });
    return true;
}

void FolderNode::make_entries(const tree::Folder& folder, const std::vector<Listed>& listed,
                              Failure& failure)
{
    const auto& options = context.options();
    const unsigned entry_depth = depth + 1;
    const bool enter_folders = !options.max_depth || entry_depth < *options.max_depth;
    listing.entries.reserve(listed.size());
    for (const Listed& found : listed) {
        Entry entry;
        entry.name_at = found.name_at;
        entry.name_length = found.name_length;
        entry.type = found.type;
        // The system did not say, or the link is to be followed: ask.
        if (entry.type == Type::unknown || (entry.type == Type::symlink && options.follow_links)) {
            const auto status =
                folder.status_of(listing.name(entry), context.follow_in_walk(), failure);
            if (status) {
                entry.type = status->type;
            } else if (entry.type == Type::symlink && failure.number == ENOENT) {
                // A link to nothing is a link, as find -L has it.
            } else {
                entry.failure = failure;
                entry.judged_early = true;
            }
        }
        if (entry.type == Type::directory && !entry.judged_early) {
            if (!enter_folders) {
                continue;
            }
            std::string below;
            join(below, *this, listing.name_view(entry));
            entry.folder =
                std::make_unique<FolderNode>(context, this, std::move(below), entry_depth);
            entry.folder->name_at = entry.folder->path.size() - entry.name_length;
        }
        listing.entries.push_back(std::move(entry));
    }
}

// The first files are judged through the descriptor already open. A folder
// of more than one chunk is left whole to the workers when there are any:
// judged here, its first chunk would hold up all the others.
void FolderNode::judge_first_files(const tree::Folder& folder, Scratch& scratch)
{
    if (listing.chunks.empty() || (listing.chunks.size() > 1 && context.options().jobs > 1)) {
        return;
    }
    Chunk& first = *listing.chunks.front();
    first.judge_files(&folder, {}, scratch);
    first.mark_done();
}

void Chunk::run(unsigned worker)
{
    Scratch& scratch = context.scratch(worker);
    if (folder == nullptr) {
        for (std::size_t at = begin; at < end; ++at) {
            Entry& entry = listing.entries[at];
            scratch.measures = {};
            if (const auto judged = judge_path(entry, scratch)) {
                put(entry, listing.name_view(entry), *judged, scratch);
            }
            entry.text_end = static_cast<std::uint32_t>(text.size());
        }
        return;
    }
    Failure failure{};
    const auto opened = open_node(*folder, true, failure);
    judge_files(opened ? &*opened : nullptr, failure, scratch);
}

void Chunk::judge_files(const tree::Folder* opened, Failure failure, Scratch& scratch)
{
    for (std::size_t at = begin; at < end; ++at) {
        Entry& entry = listing.entries[at];
        if (!entry.folder) {
            scratch.measures = {};
            Judgement judged;
            if (entry.judged_early) {
                judged = error_judgement(entry.failure);
            } else if (opened == nullptr) {
                judged = error_judgement(failure);
            } else {
                judged = judge_file(opened, listing.name(entry), entry.type,
                                    context.follow_in_walk(), context.options(), scratch);
            }
            join(scratch.path, *folder, listing.name_view(entry));
            put(entry, scratch.path, judged, scratch);
        }
        entry.text_end = static_cast<std::uint32_t>(text.size());
    }
}

// A PATH named, symbolic links followed as find -H does: nothing for a
// folder, which is walked instead.
std::optional<Judgement> Chunk::judge_path(Entry& entry, Scratch& scratch) const
{
    const char* path = listing.name(entry);
    Failure failure{};
    const auto status = tree::Folder::status_of_path(path, Follow::yes, failure);
    if (!status) {
        return error_judgement(failure);
    }
    if (status->type == Type::directory) {
        const auto& options = context.options();
        if (options.max_depth && *options.max_depth == 0) {
            entry.recorded = false;
            return std::nullopt;
        }
        entry.folder = std::make_unique<FolderNode>(context, nullptr, std::string(path), 0);
        return std::nullopt;
    }
    return judge_file(nullptr, path, status->type, Follow::yes, context.options(), scratch);
}

void Chunk::put(Entry& entry, std::string_view path, const Judgement& judged, Scratch& scratch)
{
    entry.verdict = judged.verdict;
    entry.failure = {judged.error.number, judged.error.code};
    context.format(path, judged, text, scratch.measures);
    if (scratch.archive_file) {
        look_inside(entry, path, scratch);
    }
}

// The file's own name, after the last separator of `path`: a slash on
// every system, a backslash as well on Windows.
[[nodiscard]] std::string_view own_name(std::string_view path) noexcept
{
    const std::string_view separators = tree::separator() == '/' ? "/" : "/\\";
    const auto last = path.find_last_of(separators);
    return last == std::string_view::npos ? path : path.substr(last + 1);
}

// The file is closed once its members are recorded, whatever ends it.
void Chunk::look_inside(Entry& entry, std::string_view path, Scratch& scratch)
{
    const tree::OpenFile file = std::move(*scratch.archive_file);
    scratch.archive_file.reset();
    FileReader reader(file);
    expanded.push_back({static_cast<std::size_t>(&entry - listing.entries.data()), {}, {}});
    MemberText members(context, text, expanded.back());
    const auto head = std::span<const std::uint8_t>(scratch.probe).first(scratch.probed);
    if (!archive::expand(reader, file.status().size, head, path, own_name(path),
                         context.expand_options(), *scratch.inflater, members) ||
        expanded.back().tally.records == 0) {
        expanded.pop_back();
        return;
    }
    entry.expanded = true;
}

std::unique_ptr<Listing> Walker::read_batch(Paths& paths)
{
    auto batch = std::make_unique<Listing>();
    std::string path;
    while (batch->entries.size() < paths_per_batch && paths.next(path)) {
        Entry entry;
        entry.name_at = static_cast<std::uint32_t>(batch->names.size());
        entry.name_length = static_cast<std::uint32_t>(path.size());
        batch->names += path;
        batch->names += '\0';
        batch->entries.push_back(std::move(entry));
    }
    if (batch->entries.empty()) {
        return nullptr;
    }
    make_chunks(context_, *batch, nullptr);
    return batch;
}

// A folder's own chunks are what the main thread needs next: ahead of any
// folder queued for later.
void Walker::queue_chunks(const Listing& listing)
{
    if (!context_.shared()) {
        return;
    }
    submitting_.clear();
    std::transform(listing.chunks.begin(), listing.chunks.end(), std::back_inserter(submitting_),
                   [](const std::unique_ptr<Chunk>& chunk) { return chunk.get(); });
    pool_.submit_front(submitting_);
}

// Folders ahead of the main thread are listed by the workers before it
// arrives: in the folder it is in up to its window, then, as far as the
// budget allows, in the folders around it. The folders that a worker
// listed ahead hold folders too, which it left unqueued if the budget was
// spent then: they are queued here once there is room.
void Walker::top_up()
{
    if (!context_.shared()) {
        return;
    }
    submitting_.clear();
    for (auto level = stack_.rbegin(); level != stack_.rend(); ++level) {
        // cppcheck-suppress useStlAlgorithm ; it queues as it goes, outward
        if (!queue_ahead(*level, level == stack_.rbegin())) {
            break;
        }
    }
    pool_.submit_back(submitting_);
}

// False once the budget is spent.
bool Walker::queue_ahead(Level& level, bool innermost)
{
    const auto& entries = level.listing->entries;
    level.prefetch = std::max(level.prefetch, level.next);
    for (; level.prefetch < entries.size(); ++level.prefetch) {
        // A PATH is known to be a folder only once its chunk is done.
        if (level.folder == nullptr &&
            !level.listing->chunks[level.prefetch / level.listing->per_chunk]->done()) {
            break;
        }
        FolderNode* below = entries[level.prefetch].folder.get();
        if (below == nullptr || below->counted_ahead.load(std::memory_order_relaxed)) {
            continue;
        }
        if (innermost) {
            if (level.ahead >= window_) {
                break;
            }
            static_cast<void>(
                context_.count_ahead(*below, std::numeric_limits<std::size_t>::max()));
            ++level.ahead;
        } else if (context_.count_ahead(*below, context_.budget())) {
            ++level.ahead;
        } else {
            break;
        }
        submitting_.push_back(below);
    }
    // A folder still being listed is left for a later look, and so are all
    // after it: most are listed in the order they were queued.
    level.settled = std::max(level.settled, level.next);
    for (; level.settled < level.prefetch; ++level.settled) {
        FolderNode* below = entries[level.settled].folder.get();
        if (below != nullptr && (!below->done() || !below->spread_into(submitting_))) {
            break;
        }
    }
    return context_.ahead() < context_.budget();
}

void Walker::emit(std::string_view path, const Judgement& judged)
{
    text_.clear();
    context_.format(path, judged, text_);
    Tally tally;
    count_record(tally, judged.verdict);
    stopped_ = stopped_ || !sink_.write(text_, tally);
    if (!stopped_ && tally.errors != 0) {
        failed(path, judged);
    }
}

// The records of the level's next files, up to its next folder or the end
// of their chunk, as one piece. A chunk's bytes are let go once all are
// out: a large folder's would otherwise stay until the folder's end.
void Walker::emit_files(Level& level, Chunk& chunk)
{
    const auto& entries = level.listing->entries;
    const std::size_t text_from = level.next == chunk.begin ? 0 : entries[level.next - 1].text_end;
    const std::size_t first = level.next;
    Tally tally;
    for (; level.next < chunk.end && !entries[level.next].folder; ++level.next) {
        const Entry& entry = entries[level.next];
        if (entry.recorded) {
            count_record(tally, entry.verdict);
        }
        if (entry.expanded) {
            const Tally& members = chunk.members_of(level.next).tally;
            tally.records += members.records;
            tally.backups += members.backups;
            tally.errors += members.errors;
            tally.skipped += members.skipped;
        }
    }
    const std::size_t text_to = entries[level.next - 1].text_end;
    const auto bytes = std::string_view(chunk.text).substr(text_from, text_to - text_from);
    stopped_ = stopped_ || !sink_.write(bytes, tally);
    if (!stopped_ && tally.errors != 0) {
        say_errors(level, chunk, first);
    }
    if (level.next == chunk.end) {
        chunk.text = std::string();
        chunk.expanded = std::vector<Expanded>();
    }
}

// The errors among the level's entries from `first` to its next, in
// `chunk`, said again where the sink says errors: each file's, then those
// of the members it holds. Errors are few: a file's record is made again
// here rather than kept.
void Walker::say_errors(const Level& level, const Chunk& chunk, std::size_t first)
{
    const auto& entries = level.listing->entries;
    for (std::size_t at = first; at < level.next; ++at) {
        const Entry& entry = entries[at];
        if (entry.recorded && entry.verdict == Verdict::error) {
            const auto name = level.listing->name_view(entry);
            if (level.folder != nullptr) {
                join(failed_path_, *level.folder, name);
            }
            failed(level.folder != nullptr ? std::string_view(failed_path_) : name,
                   error_judgement(entry.failure));
        }
        if (!entry.expanded) {
            continue;
        }
        for (const MemberError& error : chunk.members_of(at).errors) {
            records::Record record;
            record.path = error.path;
            record.verdict = Verdict::error;
            record.reason = error.reason;
            record.message = error.message;
            sink_.failed(record);
        }
    }
}

void Walker::emit_folder(const FolderNode& folder)
{
    switch (folder.outcome) {
    case FolderOutcome::listed:
        return;
    case FolderOutcome::failed:
        emit(folder.path, error_judgement(folder.failed_with));
        return;
    case FolderOutcome::loop:
        emit(folder.path, skipped_judgement("loop"));
        return;
    case FolderOutcome::other_file_system:
        emit(folder.path, skipped_judgement("other_file_system"));
        return;
    }
}

void Walker::enter(Entry& owner)
{
    FolderNode& folder = *owner.folder;
    Level& outer = stack_.back();
    pool_.run_or_help_until_done(folder);
    // Its weight is final once its task is done.
    if (folder.counted_ahead.load(std::memory_order_relaxed)) {
        --outer.ahead;
        context_.entered_ahead(folder.weight);
    }
    if (folder.outcome != FolderOutcome::listed) {
        emit_folder(folder);
        owner.folder.reset();
        return;
    }
    queue_chunks(folder.listing);
    stack_.push_back({&folder.listing, &folder, &owner});
    stack_.back().ahead = folder.spread;
    top_up();
}

void Walker::traverse(Listing& batch)
{
    stack_.push_back({&batch, nullptr, nullptr});
    top_up();
    while (!stack_.empty() && !stopped_) {
        Level& level = stack_.back();
        auto& entries = level.listing->entries;
        if (level.next == entries.size()) {
            Entry* finished = level.owner;
            stack_.pop_back();
            if (finished != nullptr) {
                // Its records are out: the folder and all it held are
                // needed no more.
                finished->folder.reset();
            }
            top_up();
            continue;
        }
        Chunk& chunk = *level.listing->chunks[level.next / level.listing->per_chunk];
        pool_.run_or_help_until_done(chunk);
        Entry& entry = entries[level.next];
        if (entry.folder) {
            ++level.next;
            enter(entry);
            continue;
        }
        emit_files(level, chunk);
    }
}

void Walker::run(Paths& paths)
{
    // Kept until the workers have stopped, whatever ends the walk: their
    // tasks are in them.
    std::unique_ptr<Listing> batch;
    std::unique_ptr<Listing> next;
    try {
        batch = read_batch(paths);
        while (batch) {
            // The next PATHs are read, and their tasks queued, before these
            // are walked: the workers start on them while this one ends.
            next = read_batch(paths);
            if (next) {
                queue_chunks(*next);
            }
            traverse(*batch);
            if (stopped_) {
                break;
            }
            batch = std::move(next);
        }
    } catch (const std::bad_alloc&) {
        pool_.stop();
        throw;
    }
    pool_.stop();
}

} // namespace

void walk(const WalkOptions& options, Paths& paths, Sink& sink)
{
    Walker walker(options, sink);
    walker.run(paths);
}

} // namespace trobek::scan
