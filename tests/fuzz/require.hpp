// A fuzzer's invariant: broken, it names itself and stops the run, which
// libFuzzer keeps as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace trobek::fuzz {

inline void require(bool condition, const char* what)
{
    if (!condition) {
        static_cast<void>(std::fprintf(stderr, "invariant broken: %s\n", what));
        std::abort();
    }
}

} // namespace trobek::fuzz
