// The order of an archive's members: that of the same files unpacked into
// a folder and walked. Names are split at '/' and compared a name at a
// time by their bytes, so "a/c" comes before "a-b"; a name before what lies
// below it ("a" before "a/b"); ".", ".." and the empty names between two
// slashes are names like any other. Equal names compare equal: a stable
// sort keeps them in the order stored.
#pragma once

#include <string_view>

namespace trobek::archive {

[[nodiscard]] bool member_before(std::string_view left, std::string_view right) noexcept;

} // namespace trobek::archive
