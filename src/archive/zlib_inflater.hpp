// zlib's inflate, for the programs: the page has the browser's own. One for
// each thread that opens archives, since it keeps zlib's state between
// streams rather than making it anew for each member.
#pragma once

#include "archive/expand.hpp"

#include <memory>

namespace trobek::archive {

[[nodiscard]] std::unique_ptr<Inflater> make_zlib_inflater();

} // namespace trobek::archive
