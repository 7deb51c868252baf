#include "scan/glob.hpp"

#include <cstddef>
#include <optional>

namespace trobek::scan {

namespace {

// Whether `byte` is in the set that opens at pattern[at] (just past the
// `[`), and where the set ends; nothing when it has no closing `]`, in
// which case the `[` is a byte like any other.
struct SetMatch {
    bool matched;
    std::size_t end; // one past the `]`
};

[[nodiscard]] std::optional<SetMatch> match_set(std::string_view pattern, std::size_t at,
                                                unsigned char byte) noexcept
{
    bool negated = false;
    if (at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^')) {
        negated = true;
        ++at;
    }
    bool matched = false;
    bool first = true;
    while (at < pattern.size() && (first || pattern[at] != ']')) {
        first = false;
        unsigned char low = static_cast<unsigned char>(pattern[at]);
        if (low == '\\' && at + 1 < pattern.size()) {
            low = static_cast<unsigned char>(pattern[++at]);
        }
        ++at;
        unsigned char high = low;
        if (at + 1 < pattern.size() && pattern[at] == '-' && pattern[at + 1] != ']') {
            high = static_cast<unsigned char>(pattern[at + 1]);
            at += 2;
            if (high == '\\' && at < pattern.size()) {
                high = static_cast<unsigned char>(pattern[at++]);
            }
        }
        if (byte >= low && byte <= high) {
            matched = true;
        }
    }
    if (at >= pattern.size()) {
        return std::nullopt;
    }
    return SetMatch{matched != negated, at + 1};
}

} // namespace

// Backtracking to the last `*` only: each `*` that is passed settles all
// before it, so the match takes time linear in the name for each star.
bool glob_match(std::string_view pattern, std::string_view name) noexcept
{
    std::size_t p = 0;
    std::size_t n = 0;
    std::optional<std::size_t> star_p;
    std::size_t star_n = 0;
    while (n < name.size()) {
        if (p < pattern.size()) {
            const char c = pattern[p];
            if (c == '*') {
                star_p = ++p;
                star_n = n;
                continue;
            }
            if (c == '[') {
                const auto set = match_set(pattern, p + 1, static_cast<unsigned char>(name[n]));
                if (set) {
                    if (set->matched) {
                        p = set->end;
                        ++n;
                        continue;
                    }
                } else if (name[n] == '[') {
                    ++p;
                    ++n;
                    continue;
                }
            } else if (c == '?') {
                ++p;
                ++n;
                continue;
            } else {
                const bool escaped = c == '\\' && p + 1 < pattern.size();
                if (name[n] == pattern[escaped ? p + 1 : p]) {
                    p += escaped ? 2 : 1;
                    ++n;
                    continue;
                }
            }
        }
        if (!star_p) {
            return false;
        }
        p = *star_p;
        n = ++star_n;
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

} // namespace trobek::scan
