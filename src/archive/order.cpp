#include "archive/order.hpp"

#include <algorithm>

namespace trobek::archive {

// Names compared a name at a time between slashes are ordered as their
// bytes are with the slash below every other byte: the first byte that
// differs decides, and of two names one of which begins the other, the
// shorter comes first. One pass, with no name split out.
bool member_before(std::string_view left, std::string_view right) noexcept
{
    const auto [left_at, right_at] =
        std::mismatch(left.begin(), left.end(), right.begin(), right.end());
    if (right_at == right.end()) {
        return false;
    }
    if (left_at == left.end() || *left_at == '/') {
        return true;
    }
    if (*right_at == '/') {
        return false;
    }
    return static_cast<unsigned char>(*left_at) < static_cast<unsigned char>(*right_at);
}

} // namespace trobek::archive
