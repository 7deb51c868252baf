// What trobek-scan asks of its process beyond what trobek does: the
// workers' stacks and descriptor tables, how many processors there are,
// standard output's bytes exact, the list of paths opened, the names of
// the system's own error numbers, and the terminal that a progress line is
// drawn on.
// Only Linux and Windows have it, beside platform/tree.hpp.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

namespace trobek::platform::process {

// Gives the calling thread a descriptor table of its own, so that opens and
// closes on other threads do not contend for one; nothing where the system
// has no such thing.
void own_descriptor_table() noexcept;

// The processors this process may run on.
[[nodiscard]] unsigned usable_processors() noexcept;

// Standard output takes bytes exactly as given, line ends included.
void exact_output() noexcept;

// The list of paths that --files-from names, opened for reading its bytes
// as the system's lines hold them; null, with errno set, when it cannot be.
[[nodiscard]] std::FILE* open_list(const char* path) noexcept;

// The name of an error number of this system's <cerrno> beyond those that
// every C library here defines; empty for any other number.
[[nodiscard]] std::string_view own_error_name(int number) noexcept;

// Standard output and standard error are one terminal: what goes to either
// shows in the same place.
[[nodiscard]] bool one_terminal() noexcept;

// The columns of standard error's terminal, 0 when it cannot tell; asked of
// the system again once the window has changed.
[[nodiscard]] unsigned error_columns() noexcept;

// Whether a line stands on standard error's terminal that an interrupt
// (SIGINT, SIGTERM, Ctrl-C) is to erase before it ends the run as it would
// have. The line is erased with CR and an erase to the end of the line.
void line_shown(bool shown) noexcept;

} // namespace trobek::platform::process
