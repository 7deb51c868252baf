// Raw deflate inflated by the browser's own DecompressionStream, which the
// worker drives (system.js): the page's program links no zlib.
#pragma once

#include "archive/expand.hpp"

#include <memory>

namespace trobek::platform {

[[nodiscard]] std::unique_ptr<archive::Inflater> make_web_inflater();

} // namespace trobek::platform
