// The command line of trobek-scan, read with getopt_long as find, file and
// xargs users expect, and with messages of our own: the same bytes on
// every C library.
#pragma once

#include "records/writers.hpp"
#include "scan/walk.hpp"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace trobek::scan {

struct Options {
    WalkOptions walk;
    records::Format format = records::Format::text;
    bool header = true;
    bool backups_only = false;
    bool print0 = false;
    bool quiet = false;
    bool summary = false;
    std::optional<std::string> files_from;
    bool null_separated = false;
    std::vector<std::string> paths;
};

// Ends the run for --help, --version and misuse.
[[nodiscard]] Options parse_options(std::span<char*> args);

} // namespace trobek::scan
