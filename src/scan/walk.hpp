// The walk: every PATH in turn, folders listed and their files judged by
// a pool of workers, each with a descriptor table of its own, and the
// records handed over in one order whatever the number of workers: PATHs
// as given, then a folder's entries by the bytes of their names, depth
// first.
#pragma once

#include "archive/expand.hpp"
#include "records/record.hpp"
#include "scan/glob.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trobek::scan {

struct WalkOptions {
    unsigned jobs = 1;
    bool follow_links = false;    // -L
    bool one_file_system = false; // -x
    std::optional<unsigned> max_depth;
    std::vector<Glob> excludes;         // --exclude and --iexclude
    std::vector<records::Field> fields; // --fields, in the order given
    // -z: each regular file is also looked inside, as an archive of the
    // kinds, to the depth and within the bytes of `expand`, whose
    // excludes the walk sets from its own.
    bool archives = false;
    archive::ExpandOptions expand;
};

// The PATHs to walk, one at a time; false when there are no more.
class Paths {
public:
    Paths() = default;
    Paths(const Paths&) = delete;
    Paths& operator=(const Paths&) = delete;
    virtual ~Paths() = default;
    [[nodiscard]] virtual bool next(std::string& path) = 0;
};

// What a piece of the output stands for: how many records it covers, and
// how many of those are backups, errors and skipped entries. A record that the
// sink left out of the bytes (as --backups-only leaves out all but the
// backups) is counted all the same, so that the progress line and the exit
// status see every file. The counts are of records, not of entries: one
// entry may give more than one.
struct Tally {
    std::size_t records = 0;
    std::size_t backups = 0;
    std::size_t errors = 0;
    std::size_t skipped = 0;
};

// Where the records go. A record is made into bytes by the worker that
// judged it, so that the one thread that keeps the order only writes: the
// bytes come back in order, a run of records at a time. A piece that cannot
// be written, as when the output's reader is gone, ends the walk: false.
class Sink {
public:
    Sink() = default;
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    virtual ~Sink() = default;
    // Appends the record's bytes to `out`, none for a record left out. Any
    // worker calls it, several at once.
    virtual void format(const records::Record& record, std::string& out) const = 0;
    // Only on the thread that called walk().
    [[nodiscard]] virtual bool write(std::string_view bytes, const Tally& tally) = 0;
    // Each error record once more, in order, on the same thread, after the
    // piece that holds it: for a message beside the listing.
    virtual void failed(const records::Record& /*record*/) {}
};

// Ends at the end of the PATHs, or when the sink refuses a piece. Out of
// memory, in any worker, is thrown here once every worker has stopped.
void walk(const WalkOptions& options, Paths& paths, Sink& sink);

} // namespace trobek::scan
