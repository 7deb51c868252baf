#include "scan/glob.hpp"

#include <cstddef>
#include <optional>

namespace trobek::scan {

namespace {

// Whether `byte` is in the set that `set` opens (it starts just past the
// `[`), and how far the set runs. A set with no closing `]` is not closed,
// and its `[` is a byte like any other.
struct SetMatch {
    bool closed = false;
    bool matched = false;
    std::size_t length = 0; // up to and including the `]`
};

[[nodiscard]] SetMatch match_set(std::string_view set, unsigned char byte) noexcept
{
    std::size_t next = 0;
    bool negated = false;
    if (next < set.size() && (set[next] == '!' || set[next] == '^')) {
        negated = true;
        ++next;
    }
    bool matched = false;
    bool first = true;
    while (next < set.size() && (first || set[next] != ']')) {
        first = false;
        unsigned char low = static_cast<unsigned char>(set[next]);
        if (low == '\\' && next + 1 < set.size()) {
            low = static_cast<unsigned char>(set[++next]);
        }
        ++next;
        unsigned char high = low;
        if (next + 1 < set.size() && set[next] == '-' && set[next + 1] != ']') {
            high = static_cast<unsigned char>(set[next + 1]);
            next += 2;
            if (high == '\\' && next < set.size()) {
                high = static_cast<unsigned char>(set[next++]);
            }
        }
        if (byte >= low && byte <= high) {
            matched = true;
        }
    }
    if (next >= set.size()) {
        return {};
    }
    return {true, matched != negated, next + 1};
}

// How many bytes of `pattern` its first element, which is not a `*`, takes
// when it matches `byte`; 0 when it does not.
[[nodiscard]] std::size_t match_element(std::string_view pattern, char byte) noexcept
{
    switch (pattern.front()) {
    case '?':
        return 1;
    case '[': {
        const SetMatch set = match_set(pattern.substr(1), static_cast<unsigned char>(byte));
        if (set.closed) {
            return set.matched ? 1 + set.length : 0;
        }
        return byte == '[' ? 1 : 0;
    }
    case '\\':
        if (pattern.size() > 1) {
            return byte == pattern[1] ? 2 : 0;
        }
        break;
    default:
        break;
    }
    return byte == pattern.front() ? 1 : 0;
}

} // namespace

// Backtracking to the last `*` only: each `*` that is passed settles all
// before it, so the match takes time linear in the name for each star.
bool glob_match(std::string_view pattern, std::string_view name) noexcept
{
    std::size_t in_pattern = 0;
    std::size_t in_name = 0;
    // Past the last `*`, and where in the name what follows it is tried.
    std::optional<std::size_t> after_star;
    std::size_t star_end = 0;
    while (in_name < name.size()) {
        if (in_pattern < pattern.size() && pattern[in_pattern] == '*') {
            after_star = ++in_pattern;
            star_end = in_name;
            continue;
        }
        const std::size_t taken = in_pattern < pattern.size()
                                      ? match_element(pattern.substr(in_pattern), name[in_name])
                                      : 0;
        if (taken != 0) {
            in_pattern += taken;
            ++in_name;
            continue;
        }
        if (!after_star) {
            return false;
        }
        in_pattern = *after_star;
        in_name = ++star_end;
    }
    while (in_pattern < pattern.size() && pattern[in_pattern] == '*') {
        ++in_pattern;
    }
    return in_pattern == pattern.size();
}

} // namespace trobek::scan
