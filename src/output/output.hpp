// What the run says, gathered in a buffer of the program's own and written
// in one request: writing message by message cost a run more than all the
// rest of its work.
#pragma once

#include "platform/platform.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace trobek {

class Output {
public:
    explicit Output(platform::Stream stream) noexcept : stream_(stream) {}

    // The program's own words.
    void put(std::string_view text) noexcept;

    // Bytes from outside (a path, a ROM version), which reach a pipe or a
    // file unchanged. A terminal would obey the controls among them (see
    // encoding.hpp), so there each of their bytes is shown as \x and two
    // hex digits instead.
    void put_untrusted(std::string_view bytes) noexcept;

    // Writes out what is gathered. False when this or any earlier write of
    // the stream failed: what never reached its reader is no success.
    [[nodiscard]] bool flush() noexcept;

private:
    void make_room() noexcept;
    [[nodiscard]] bool shown_to_a_person() noexcept;

    platform::Stream stream_;
    // Past this a long path goes out in more than one write.
    std::array<char, 4096> buffer_{};
    std::size_t used_ = 0;
    bool failed_ = false;
    // Asked once, and only of a stream that is to show a byte that may be
    // a control.
    std::optional<bool> terminal_;
};

} // namespace trobek
