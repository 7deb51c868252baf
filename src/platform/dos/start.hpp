// The start of a DOS program of ours: the command tail, split into words.
#pragma once

#include <span>

// Defined by each program built on the DOS start-up code. `args` holds the
// program's name first, then the words of the command tail.
[[nodiscard]] int dos_main(std::span<char*> args) noexcept;
