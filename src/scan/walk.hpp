// The walk: every PATH in turn, folders listed and their files judged by
// a pool of workers, each with a descriptor table of its own, and the
// records handed over in one order whatever the number of workers: PATHs
// as given, then a folder's entries by the bytes of their names, depth
// first.
#pragma once

#include "scan/record.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace trobek::scan {

struct WalkOptions {
    unsigned jobs = 1;
    bool follow_links = false;    // -L
    bool one_file_system = false; // -x
    std::optional<unsigned> max_depth;
    std::vector<std::string> excludes;
};

// The PATHs to walk, one at a time; false when there are no more.
class Paths {
public:
    Paths() = default;
    Paths(const Paths&) = delete;
    Paths& operator=(const Paths&) = delete;
    Paths(Paths&&) = delete;
    Paths& operator=(Paths&&) = delete;
    virtual ~Paths() = default;
    [[nodiscard]] virtual bool next(std::string& path) = 0;
};

// Where the records go, in order. A record that cannot be written, as
// when the output's reader is gone, ends the walk: false.
class Sink {
public:
    Sink() = default;
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    Sink(Sink&&) = delete;
    Sink& operator=(Sink&&) = delete;
    virtual ~Sink() = default;
    [[nodiscard]] virtual bool record(const Record& record) = 0;
};

struct WalkResult {
    bool out_of_memory = false;
};

[[nodiscard]] WalkResult walk(const WalkOptions& options, Paths& paths, Sink& sink);

} // namespace trobek::scan
