// trobek-scan's exit statuses, as its manual lists them.
#pragma once

namespace trobek::scan {

// Every record was judged or skipped.
inline constexpr int status_done = 0;
// Some record is an error; the listing is complete all the same.
inline constexpr int status_errors = 1;
// The command was misused, or the listing is incomplete: a message on
// standard error says which.
inline constexpr int status_misuse_or_incomplete = 2;

} // namespace trobek::scan
