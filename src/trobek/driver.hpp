// trobek: tells whether a file is a TI-92 backup and, if so, what it records
// of the calculator it came from. It only ever reads.
#pragma once

#include <span>

namespace trobek {

// The whole run: `args` is the argument vector, the program's name first
// (never used). Returns the exit status, or ends the process itself on
// misuse or failure.
[[nodiscard]] int run(std::span<char*> args) noexcept;

} // namespace trobek
