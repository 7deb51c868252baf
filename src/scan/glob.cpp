#include "scan/glob.hpp"

#include "text/utf8.hpp"

#include <cstddef>
#include <optional>

namespace trobek::scan {

namespace {

// One character of a pattern or a name: its code point, or its byte where
// bytes are matched, and how many bytes it takes. A byte of a pattern that
// is not UTF-8, where characters are matched, stands above every code point,
// so that it is no character of a name.
struct Unit {
    char32_t value = 0;
    std::size_t length = 1;
};

constexpr char32_t past_code_points = 0x110000;

class Matcher {
public:
    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the pattern, then the name
    Matcher(std::string_view pattern, std::string_view name, bool ignore_case) noexcept
        : pattern_(pattern), name_(name), ignore_case_(ignore_case), characters_(valid_utf8(name))
    {
    }

    [[nodiscard]] bool run() const noexcept;

private:
    // Whether a unit is in the set that `from` opens (just past the `[`), and
    // how far the set runs. A set with no closing `]` is not closed, and
    // its `[` is a character like any other.
    struct SetMatch {
        bool closed = false;
        bool matched = false;
        std::size_t end = 0; // just past the `]`
    };

    [[nodiscard]] static bool valid_utf8(std::string_view text) noexcept
    {
        for (std::size_t at = 0; at < text.size();) {
            const auto sequence = utf8::front(text.substr(at));
            if (sequence.form != utf8::Form::valid) {
                return false;
            }
            at += sequence.length;
        }
        return true;
    }

    [[nodiscard]] Unit unit(std::string_view text, std::size_t from) const noexcept
    {
        const auto byte = static_cast<unsigned char>(text[from]);
        if (!characters_) {
            return {byte, 1};
        }
        const auto sequence = utf8::front(text.substr(from));
        if (sequence.form != utf8::Form::valid) {
            return {past_code_points + byte, 1};
        }
        return {sequence.code_point, sequence.length};
    }

    [[nodiscard]] char32_t folded(char32_t value) const noexcept
    {
        return ignore_case_ && value >= 'A' && value <= 'Z' ? value - 'A' + 'a' : value;
    }

    [[nodiscard]] bool in_range(char32_t value, char32_t low, char32_t high) const noexcept
    {
        if (value >= low && value <= high) {
            return true;
        }
        // The other case of a letter: `[A-Z]` takes `q` too.
        if (!ignore_case_) {
            return false;
        }
        const char32_t other = value >= 'a' && value <= 'z'   ? value - 'a' + 'A'
                               : value >= 'A' && value <= 'Z' ? value - 'A' + 'a'
                                                              : value;
        return other != value && other >= low && other <= high;
    }

    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): where in the pattern, then what
    [[nodiscard]] SetMatch match_set(std::size_t from, char32_t value) const noexcept;
    [[nodiscard]] std::size_t match_element(std::size_t from, const Unit& character) const noexcept;

    std::string_view pattern_;
    std::string_view name_;
    bool ignore_case_;
    bool characters_;
};

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): where in the pattern, then what
Matcher::SetMatch Matcher::match_set(std::size_t from, char32_t value) const noexcept
{
    std::size_t next = from;
    bool negated = false;
    if (next < pattern_.size() && (pattern_[next] == '!' || pattern_[next] == '^')) {
        negated = true;
        ++next;
    }
    bool matched = false;
    bool first = true;
    // A unit of the set, `\` taking the next one as it is.
    const auto item = [this, &next]() noexcept {
        if (pattern_[next] == '\\' && next + 1 < pattern_.size()) {
            ++next;
        }
        const Unit got = unit(pattern_, next);
        next += got.length;
        return got.value;
    };
    while (next < pattern_.size() && (first || pattern_[next] != ']')) {
        first = false;
        const char32_t low = item();
        char32_t high = low;
        if (next + 1 < pattern_.size() && pattern_[next] == '-' && pattern_[next + 1] != ']') {
            ++next;
            high = item();
        }
        matched = matched || in_range(value, low, high);
    }
    if (next >= pattern_.size()) {
        return {};
    }
    return {true, matched != negated, next + 1};
}

// How many bytes of the pattern its element at `from`, which is not a `*`,
// takes when it matches `character`; 0 when it does not.
std::size_t Matcher::match_element(std::size_t from, const Unit& character) const noexcept
{
    switch (pattern_[from]) {
    case '?':
        return 1;
    case '[': {
        const SetMatch set = match_set(from + 1, character.value);
        if (set.closed) {
            return set.matched ? set.end - from : 0;
        }
        return character.value == '[' ? 1 : 0;
    }
    case '\\':
        if (from + 1 < pattern_.size()) {
            const Unit escaped = unit(pattern_, from + 1);
            return folded(escaped.value) == folded(character.value) ? 1 + escaped.length : 0;
        }
        break;
    default:
        break;
    }
    const Unit literal = unit(pattern_, from);
    return folded(literal.value) == folded(character.value) ? literal.length : 0;
}

// Backtracking to the last `*` only: each `*` that is passed settles all
// before it, so the match takes time linear in the name for each star.
bool Matcher::run() const noexcept
{
    std::size_t in_pattern = 0;
    std::size_t in_name = 0;
    // Past the last `*`, and where in the name what follows it is tried.
    std::optional<std::size_t> after_star;
    std::size_t star_end = 0;
    while (in_name < name_.size()) {
        if (in_pattern < pattern_.size() && pattern_[in_pattern] == '*') {
            after_star = ++in_pattern;
            star_end = in_name;
            continue;
        }
        const Unit character = unit(name_, in_name);
        const std::size_t taken =
            in_pattern < pattern_.size() ? match_element(in_pattern, character) : 0;
        if (taken != 0) {
            in_pattern += taken;
            in_name += character.length;
            continue;
        }
        if (!after_star) {
            return false;
        }
        in_pattern = *after_star;
        star_end += unit(name_, star_end).length;
        in_name = star_end;
    }
    while (in_pattern < pattern_.size() && pattern_[in_pattern] == '*') {
        ++in_pattern;
    }
    return in_pattern == pattern_.size();
}

} // namespace

bool glob_match(std::string_view pattern, std::string_view name, bool ignore_case) noexcept
{
    return Matcher(pattern, name, ignore_case).run();
}

} // namespace trobek::scan
