// Between the Windows layer's arguments and its file: the UTF-16 an
// argument came in.
#pragma once

namespace trobek::platform {

// The UTF-16 original of `argument`, one of those arguments() returned, or
// nothing for any other text.
[[nodiscard]] const wchar_t* wide_argument(const char* argument) noexcept;

} // namespace trobek::platform
