// How the walk keeps its order and its memory while many workers run:
//
// A listed folder is a vector of its entries sorted by name. Listing a
// folder is one task, which also judges its first files through the
// descriptor it already holds; the rest of a large folder's files are
// judged in chunks, one task each. The task that judges a file also makes
// its record's bytes, kept in its chunk, so that the main thread, which
// goes through the entries depth first, only hands over bytes, a run of
// files at a time, as soon as their task is done. It runs a task itself
// when no worker has taken it yet, so that nothing waits on a queue. Ahead
// of it, it queues the folders it will enter next, a bounded number of
// them: memory holds what is in flight, not what has been seen.
//
// Every worker has a descriptor table of its own, so a folder opened by
// one cannot be used by another: each task opens its folder by path. A
// path too long for one request is opened a piece at a time, each piece
// relative to the folder before it and checked to be the folder that was
// listed, so a task holds at most three descriptors however deep the tree.

#include "scan/walk.hpp"

#include "scan/glob.hpp"
#include "scan/task_pool.hpp"

#include "records/error_names.hpp"
#include "records/judge.hpp"

#include "platform/digest.hpp"
#include "platform/process.hpp"
#include "platform/tree.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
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
// A file read whole for its checksum costs a thousand heads or more: chunks
// of fewer files, so that a folder of large files is shared out as well.
constexpr std::size_t checksummed_per_chunk = 8;
constexpr std::size_t paths_per_batch = 256;
// Ample for a task, which holds a listing's buffer of 32 KiB at most; the
// thread's own storage takes room of it too, ThreadSanitizer's more than
// half a MiB.
constexpr std::size_t worker_stack = std::size_t{1024} * 1024;
// Paths at least this long are opened a piece at a time: every system here
// takes 4,096 bytes in one request.
constexpr std::size_t long_path = 4000;
// Folders the workers list ahead of the main thread, for each worker: in
// the folder it is in, and in all the folders around it.
constexpr std::size_t window_per_worker = 8;
constexpr std::size_t budget_per_worker = 32;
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
    Failure failure{};                  // when judged early, or an error once recorded
    std::unique_ptr<FolderNode> folder; // set for a folder to walk
};

struct Chunk;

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

enum class Outcome { listed, failed, loop, other_file_system };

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

class Walker;

struct FolderNode final : Task {
    // cppcheck-suppress passedByValue ; moved into the node
    FolderNode(const Walker& walker_, FolderNode* parent_, std::string path_,
               unsigned depth_) noexcept
        : walker(walker_), parent(parent_), path(std::move(path_)), depth(depth_)
    {
    }
    void run(unsigned worker) override;

    const Walker& walker;
    FolderNode* parent;      // none for a PATH
    std::string path;        // as records show it and as it is opened
    std::size_t name_at = 0; // where its own name begins in `path`
    unsigned depth;          // a PATH's is 0
    Identity identity;       // once listed
    std::uint64_t root_device = 0;
    Outcome outcome = Outcome::listed;
    Failure failed_with{}; // when it could not be listed
    Listing listing;
    bool prefetched = false; // queued ahead by the main thread

private:
    [[nodiscard]] Outcome place_in_walk() noexcept;
    [[nodiscard]] bool list_sorted(const tree::Folder& folder, std::vector<Listed>& listed,
                                   Failure& failure);
    void make_entries(const tree::Folder& folder, const std::vector<Listed>& listed,
                      Failure& failure);
    void judge_first_files(const tree::Folder& folder, Scratch& scratch);
};

struct Chunk final : Task {
    // The entries from `begin_` on: a chunk's worth, or what is left.
    Chunk(const Walker& walker_, Listing& listing_, FolderNode* folder_,
          std::size_t begin_) noexcept
        : walker(walker_), listing(listing_), folder(folder_), begin(begin_),
          end(std::min(listing_.entries.size(), begin_ + listing_.per_chunk))
    {
    }
    void run(unsigned worker) override;
    // Through `opened`, the folder open, or each an error with `failure`
    // when it could not be opened.
    void judge_files(const tree::Folder* opened, Failure failure, Scratch& scratch);

    const Walker& walker;
    Listing& listing;
    FolderNode* folder; // none for a batch of PATHs
    std::size_t begin;
    std::size_t end;
    std::string text; // its entries' records, as the sink's bytes

private:
    [[nodiscard]] std::optional<Judgement> judge_path(Entry& entry, Scratch& scratch) const;
    void put(Entry& entry, std::string_view path, const Judgement& judged,
             const records::Measures& measures);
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
    const auto algorithm = [](std::size_t at) { return static_cast<digest::Algorithm>(at); };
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

// `name` in `folder`, or the PATH `name` when there is no folder. Only a
// regular file is opened: whatever else is found is skipped, so that
// nothing can hang the scan.
[[nodiscard]] Judgement judge_file(const tree::Folder* folder, const char* name, Type type,
                                   Follow follow, std::span<const records::Field> fields,
                                   Scratch& scratch) noexcept
{
    if (type != Type::regular) {
        return skipped_judgement(skip_reason(type));
    }
    Failure failure{};
    const auto file = tree::OpenFile::open(folder, name, follow, failure);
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
    const auto judged = records::judge_file(status.size, reader, scratch.head);
    if (fields.empty() || judged.verdict == Verdict::error) {
        return judged;
    }
    return measure(*file, judged, fields, scratch);
}

// An error's words in its record: its number's name, and what the system
// says of it.
[[nodiscard]] records::ErrorWords error_words(const Judgement& judged) noexcept
{
    if (judged.verdict != Verdict::error) {
        return {};
    }
    const int number = judged.error.number;
    return {records::error_name(number, process::own_error_name(number)),
            tree::describe({number, judged.error.code})};
}

class Walker {
public:
    Walker(const WalkOptions& options, Sink& sink)
        : options_(options), sink_(sink), scratch_(options.jobs), pool_(options.jobs, worker_stack)
    {
        if (checksums()) {
            for (Scratch& scratch : scratch_) {
                scratch.piece.resize(checksum_piece);
            }
        }
    }
    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;
    Walker(Walker&&) = delete;
    Walker& operator=(Walker&&) = delete;
    ~Walker() = default;

    void run(Paths& paths);

    [[nodiscard]] const WalkOptions& options() const noexcept { return options_; }
    [[nodiscard]] bool checksums() const noexcept
    {
        return std::any_of(options_.fields.begin(), options_.fields.end(),
                           [](records::Field field) { return field >= records::Field::md5; });
    }
    [[nodiscard]] bool excluded(std::string_view name) const noexcept
    {
        return std::any_of(options_.excludes.begin(), options_.excludes.end(),
                           [name](const Glob& glob) { return glob.matches(name); });
    }
    [[nodiscard]] Follow follow_in_walk() const noexcept
    {
        return options_.follow_links ? Follow::yes : Follow::no;
    }
    [[nodiscard]] Scratch& scratch(unsigned worker) const noexcept { return scratch_[worker]; }

    [[nodiscard]] std::optional<tree::Folder> open_node(const FolderNode& node, bool listed,
                                                        Failure& failure) const;
    void make_chunks(Listing& listing, FolderNode* folder) const;
    void format(std::string_view path, const Judgement& judged, std::string& out,
                const records::Measures& measures = {}) const
    {
        auto record = records::record_of(path, judged, error_words(judged));
        record.measures = measures;
        sink_.format(record, out);
    }
    void failed(std::string_view path, const Judgement& judged) const
    {
        sink_.failed(records::record_of(path, judged, error_words(judged)));
    }

private:
    struct Level {
        Listing* listing;
        FolderNode* folder;
        Entry* owner; // the entry of the folder's parent that holds it
        std::size_t next = 0;
        std::size_t prefetch = 0;
        std::size_t ahead = 0;
    };

    [[nodiscard]] Follow follow_for(const FolderNode& node) const noexcept
    {
        return node.parent == nullptr ? Follow::yes : follow_in_walk();
    }
    [[nodiscard]] std::optional<tree::Folder> open_in_pieces(const FolderNode& node, bool listed,
                                                             Failure& failure) const;
    [[nodiscard]] std::unique_ptr<Listing> read_batch(Paths& paths) const;
    void traverse(Listing& batch);
    void enter(Entry& owner);
    void top_up();
    void queue_chunks(Listing& listing);
    void emit_files(Level& level, Chunk& chunk);
    void emit_folder(const FolderNode& folder);
    void emit(std::string_view path, const Judgement& judged);

    const WalkOptions& options_;
    Sink& sink_;
    // One for each thread, the main thread's first; a task uses that of the
    // thread it runs on.
    mutable std::vector<Scratch> scratch_;
    std::vector<Level> stack_;
    std::string text_;        // a folder's own record
    std::string failed_path_; // of a file whose record is an error
    std::size_t outstanding_ = 0;
    std::size_t window_ = 0; // folders queued ahead in the folder being walked
    std::size_t budget_ = 0; // and in all the folders around it
    bool stopped_ = false;   // the sink takes no more records
    std::vector<Task*> submitting_;
    // Last, so that its workers have stopped before what their tasks use
    // goes.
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

std::optional<tree::Folder> Walker::open_node(const FolderNode& node, bool listed,
                                              Failure& failure) const
{
    if (node.path.size() < long_path) {
        auto opened = tree::Folder::open(node.path.c_str(), follow_for(node), failure);
        if (opened && listed && !same_as_listed(*opened, node, failure)) {
            return std::nullopt;
        }
        return opened;
    }
    return open_in_pieces(node, listed, failure);
}

// From the deepest folder above whose path is short enough, then down in
// pieces as long as one request takes, each folder on the way checked.
std::optional<tree::Folder> Walker::open_in_pieces(const FolderNode& node, bool listed,
                                                   Failure& failure) const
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
    auto current =
        tree::Folder::open(chain[reached]->path.c_str(), follow_for(*chain[reached]), failure);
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
        auto below = current->open_below(piece.c_str(), follow_for(*chain[farthest]), failure);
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

void Walker::make_chunks(Listing& listing, FolderNode* folder) const
{
    const std::size_t count = listing.entries.size();
    listing.per_chunk = checksums() ? checksummed_per_chunk : files_per_chunk;
    for (std::size_t begin = 0; begin < count; begin += listing.per_chunk) {
        listing.chunks.push_back(std::make_unique<Chunk>(*this, listing, folder, begin));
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
    Scratch& scratch = walker.scratch(worker);
    Failure failure{};
    const auto folder = walker.open_node(*this, false, failure);
    std::optional<Identity> opened_identity;
    if (folder) {
        opened_identity = folder->identity(failure);
    }
    if (!opened_identity) {
        outcome = Outcome::failed;
        failed_with = failure;
        return;
    }
    identity = *opened_identity;
    const Outcome placed = place_in_walk();
    if (placed != Outcome::listed) {
        outcome = placed;
        return;
    }
    std::vector<Listed> listed;
    if (!list_sorted(*folder, listed, failure)) {
        outcome = Outcome::failed;
        failed_with = failure;
        return;
    }
    make_entries(*folder, listed, failure);
    walker.make_chunks(listing, this);
    judge_first_files(*folder, scratch);
}

// Whether a folder just opened is to be listed: not on another file system
// than its PATH with -x, not one of the folders it is in with -L.
Outcome FolderNode::place_in_walk() noexcept
{
    if (parent == nullptr) {
        root_device = identity.device;
        return Outcome::listed;
    }
    root_device = parent->root_device;
    const auto& options = walker.options();
    if (options.one_file_system && identity.device != root_device) {
        return Outcome::other_file_system;
    }
    if (options.follow_links) {
        for (const FolderNode* above = parent; above != nullptr; above = above->parent) {
            if (above->identity == identity) {
                return Outcome::loop;
            }
        }
    }
    return Outcome::listed;
}

// The names the folder holds but those excluded, sorted by their bytes.
bool FolderNode::list_sorted(const tree::Folder& folder, std::vector<Listed>& listed,
                             Failure& failure)
{
    std::string& names = listing.names;
    const bool complete = folder.list(
        [&](std::string_view name, Type type) {
            if (walker.excluded(name)) {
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
    const auto& options = walker.options();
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
                folder.status_of(listing.name(entry), walker.follow_in_walk(), failure);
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
                std::make_unique<FolderNode>(walker, this, std::move(below), entry_depth);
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
    if (listing.chunks.empty() || (listing.chunks.size() > 1 && walker.options().jobs > 1)) {
        return;
    }
    Chunk& first = *listing.chunks.front();
    first.judge_files(&folder, {}, scratch);
    first.mark_done();
}

void Chunk::run(unsigned worker)
{
    Scratch& scratch = walker.scratch(worker);
    if (folder == nullptr) {
        for (std::size_t at = begin; at < end; ++at) {
            Entry& entry = listing.entries[at];
            scratch.measures = {};
            if (const auto judged = judge_path(entry, scratch)) {
                put(entry, listing.name_view(entry), *judged, scratch.measures);
            }
            entry.text_end = static_cast<std::uint32_t>(text.size());
        }
        return;
    }
    Failure failure{};
    const auto opened = walker.open_node(*folder, true, failure);
    judge_files(opened ? &*opened : nullptr, failure, scratch);
}

void Chunk::judge_files(const tree::Folder* opened, Failure failure, Scratch& scratch)
{
    for (std::size_t at = begin; at < end; ++at) {
        Entry& entry = listing.entries[at];
        if (!entry.folder) {
            Judgement judged;
            scratch.measures = {};
            if (entry.judged_early) {
                judged = error_judgement(entry.failure);
            } else if (opened == nullptr) {
                judged = error_judgement(failure);
            } else {
                judged = judge_file(opened, listing.name(entry), entry.type,
                                    walker.follow_in_walk(), walker.options().fields, scratch);
            }
            join(scratch.path, *folder, listing.name_view(entry));
            put(entry, scratch.path, judged, scratch.measures);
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
        const auto& options = walker.options();
        if (options.max_depth && *options.max_depth == 0) {
            entry.recorded = false;
            return std::nullopt;
        }
        entry.folder = std::make_unique<FolderNode>(walker, nullptr, std::string(path), 0);
        return std::nullopt;
    }
    return judge_file(nullptr, path, status->type, Follow::yes, walker.options().fields, scratch);
}

void Chunk::put(Entry& entry, std::string_view path, const Judgement& judged,
                const records::Measures& measures)
{
    entry.verdict = judged.verdict;
    entry.failure = {judged.error.number, judged.error.code};
    walker.format(path, judged, text, measures);
}

std::unique_ptr<Listing> Walker::read_batch(Paths& paths) const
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
    make_chunks(*batch, nullptr);
    return batch;
}

// A folder's own chunks are what the main thread needs next: ahead of any
// folder queued for later.
void Walker::queue_chunks(Listing& listing)
{
    if (options_.jobs == 1) {
        return;
    }
    submitting_.clear();
    for (const auto& chunk : listing.chunks) {
        submitting_.push_back(chunk.get());
    }
    pool_.submit_front(submitting_);
}

// Folders ahead of the main thread are listed by the workers before it
// arrives: a few in the folder it is in, and more in the folders around it
// as the budget allows.
void Walker::top_up()
{
    if (options_.jobs == 1) {
        return;
    }
    submitting_.clear();
    for (auto level = stack_.rbegin(); level != stack_.rend(); ++level) {
        const bool innermost = level == stack_.rbegin();
        const auto& entries = level->listing->entries;
        level->prefetch = std::max(level->prefetch, level->next);
        while (level->prefetch < entries.size() &&
               (innermost ? level->ahead < window_ : outstanding_ < budget_)) {
            // A PATH is known to be a folder only once its chunk is done.
            if (level->folder == nullptr &&
                !level->listing->chunks[level->prefetch / level->listing->per_chunk]->done()) {
                break;
            }
            const Entry& entry = entries[level->prefetch++];
            if (!entry.folder) {
                continue;
            }
            entry.folder->prefetched = true;
            ++level->ahead;
            ++outstanding_;
            submitting_.push_back(entry.folder.get());
        }
        if (!innermost && outstanding_ >= budget_) {
            break;
        }
    }
    pool_.submit_back(submitting_);
}

void Walker::emit(std::string_view path, const Judgement& judged)
{
    text_.clear();
    format(path, judged, text_);
    Tally tally;
    tally.records = 1;
    tally.errors = judged.verdict == Verdict::error ? 1U : 0U;
    tally.skipped = judged.verdict == Verdict::skipped ? 1U : 0U;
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
            ++tally.records;
            tally.backups += entry.verdict == Verdict::backup ? 1U : 0U;
            tally.errors += entry.verdict == Verdict::error ? 1U : 0U;
            tally.skipped += entry.verdict == Verdict::skipped ? 1U : 0U;
        }
    }
    const std::size_t text_to = entries[level.next - 1].text_end;
    const auto bytes = std::string_view(chunk.text).substr(text_from, text_to - text_from);
    stopped_ = stopped_ || !sink_.write(bytes, tally);
    // Errors are few: their records are made again here rather than kept.
    for (std::size_t at = first; !stopped_ && tally.errors != 0 && at < level.next; ++at) {
        const Entry& entry = entries[at];
        if (entry.recorded && entry.verdict == Verdict::error) {
            const auto name = level.listing->name_view(entry);
            if (level.folder != nullptr) {
                join(failed_path_, *level.folder, name);
            }
            failed(level.folder != nullptr ? std::string_view(failed_path_) : name,
                   error_judgement(entry.failure));
        }
    }
    if (level.next == chunk.end) {
        chunk.text = std::string();
    }
}

void Walker::emit_folder(const FolderNode& folder)
{
    switch (folder.outcome) {
    case Outcome::listed:
        return;
    case Outcome::failed:
        emit(folder.path, error_judgement(folder.failed_with));
        return;
    case Outcome::loop:
        emit(folder.path, skipped_judgement("loop"));
        return;
    case Outcome::other_file_system:
        emit(folder.path, skipped_judgement("other_file_system"));
        return;
    }
}

void Walker::enter(Entry& owner)
{
    FolderNode& folder = *owner.folder;
    Level& outer = stack_.back();
    if (folder.prefetched) {
        --outer.ahead;
        --outstanding_;
    }
    pool_.run_or_help_until_done(folder);
    if (folder.outcome != Outcome::listed) {
        emit_folder(folder);
        owner.folder.reset();
        return;
    }
    queue_chunks(folder.listing);
    stack_.push_back({&folder.listing, &folder, &owner});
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
        if (options_.jobs > 1) {
            window_ = window_per_worker * options_.jobs;
            budget_ = budget_per_worker * options_.jobs;
        }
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
