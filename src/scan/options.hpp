// The command line of trobek-scan, read with getopt_long as find, file and
// xargs users expect, and with messages of our own: the same bytes on
// every C library.
#pragma once

#include "records/writers.hpp"
#include "scan/walk.hpp"

#include <span>
#include <string>
#include <vector>

namespace trobek::scan {

struct Options {
    WalkOptions walk;
    records::Format format = records::Format::text;
    bool format_given = false;
    bool header = true;
    bool backups_only = false;
    bool print0 = false;
    bool quiet = false;
    bool summary = false;
    std::vector<std::string> files_from; // read in this order, after the PATHs
    bool null_separated = false;
    std::vector<std::string> paths;
};

// Ends the run for --help, --version and misuse.
[[nodiscard]] Options parse_options(std::span<char*> args);

// Says on standard error why the output failed, as every run does that
// cannot write it, and gives the status that follows. Nothing is said of a
// reader gone, as `| head` leaves it: where SIGPIPE is not ignored, it has
// ended the run already.
[[nodiscard]] int output_failed(int error_number);

} // namespace trobek::scan
