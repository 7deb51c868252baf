// The order of an archive's members: that of the same files unpacked and
// walked, against Python's sort of the names split at their slashes.
#include "archive/order.hpp"

#include "archive_helpers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using trobek::archive::member_before;
using namespace trobek::archive::test;

struct Stored {
    std::string name;
    std::size_t index;
};

std::vector<Stored> sorted(std::vector<std::string> names)
{
    std::vector<Stored> stored;
    for (std::size_t index = 0; index < names.size(); ++index) {
        stored.push_back({std::move(names[index]), index});
    }
    std::stable_sort(stored.begin(), stored.end(), [](const Stored& left, const Stored& right) {
        return member_before(left.name, right.name);
    });
    return stored;
}

TEST(MemberOrder, PairsOfNames)
{
    struct Case {
        std::string_view before;
        std::string_view after;
    };
    const Case cases[] = {
        {"a/c", "a-b"}, // a name at a time, not the whole path
        {"a", "a/b"},   // the file before what lies below the folder of its name
        {"a", "a-b"},   {"a/", "a/b"},    {"f//g", "f/a"},  {"./c", "../d"},
        {"/e", "../d"}, // an empty name, then "e"
        {"A", "a"},     {"\x7F", "\xFF"}, {"a/b/c", "a/c"}, {"h/i", "h\\i"},
    };
    for (const auto& each : cases) {
        const bool forward = member_before(each.before, each.after);
        const bool backward = member_before(each.after, each.before);
        EXPECT_TRUE(forward && !backward) << each.before << " | " << each.after;
    }
    EXPECT_FALSE(member_before("dup", "dup"));
    EXPECT_FALSE(member_before("", ""));
}

TEST(MemberOrder, AsPythonSortsNamesSplitAtSlashes)
{
    const auto text = text_of(load("order.expect"));
    std::vector<std::string> stored;
    std::vector<std::string> ordered;
    bool second = false;
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto line = rest.substr(0, rest.find('\n'));
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
        if (line == "=" && !second) {
            second = true;
            continue;
        }
        (second ? ordered : stored).push_back(unhex(line));
    }
    ASSERT_EQ(stored.size(), ordered.size());
    const auto result = sorted(stored);
    for (std::size_t index = 0; index < result.size(); ++index) {
        EXPECT_EQ(result[index].name, ordered[index]) << index;
    }
    // Members of one name keep the order they were stored in.
    for (std::size_t index = 1; index < result.size(); ++index) {
        if (result[index].name == result[index - 1].name) {
            EXPECT_LT(result[index - 1].index, result[index].index) << result[index].name;
        }
    }
}

} // namespace
