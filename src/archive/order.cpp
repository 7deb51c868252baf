#include "archive/order.hpp"

namespace trobek::archive {

bool member_before(std::string_view left, std::string_view right) noexcept
{
    for (;;) {
        const auto left_end = left.find('/');
        const auto right_end = right.find('/');
        const auto left_name = left.substr(0, left_end);
        const auto right_name = right.substr(0, right_end);
        // string_view compares bytes as unsigned.
        if (left_name != right_name) {
            return left_name < right_name;
        }
        const bool left_last = left_end == std::string_view::npos;
        const bool right_last = right_end == std::string_view::npos;
        if (left_last || right_last) {
            return left_last && !right_last;
        }
        left.remove_prefix(left_end + 1);
        right.remove_prefix(right_end + 1);
    }
}

} // namespace trobek::archive
