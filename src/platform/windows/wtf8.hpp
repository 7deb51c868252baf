// Names between Windows' UTF-16 and the scanner's UTF-8. A Windows name may
// hold a surrogate with no partner, which no UTF-8 can: it is given as WTF-8
// writes it, three bytes that no valid UTF-8 holds, so that the name
// converts back to the same UTF-16 and still opens.
#pragma once

#include <string>
#include <string_view>

namespace trobek::platform::wtf8 {

// Appends `bytes` as UTF-16: UTF-8, and the surrogates that WTF-8 writes.
// False for anything else, which names no file on Windows.
[[nodiscard]] bool append_wide(std::string_view bytes, std::wstring& out);

// UTF-16 as UTF-8, a surrogate with no partner as its WTF-8 bytes.
void to_utf8(std::wstring_view wide, std::string& out);

} // namespace trobek::platform::wtf8
