#include "output/output.hpp"

#include "text/encoding.hpp"
#include "text/escape.hpp"

#include <algorithm>

namespace trobek {

void Output::put_untrusted(std::string_view bytes) noexcept
{
    if (!encoding::may_hold_controls(bytes) || !shown_to_a_person()) {
        put(bytes);
        return;
    }
    text::put_escaped(bytes, [this](std::string_view piece) { put(piece); });
}

bool Output::flush() noexcept
{
    if (used_ > 0 && !platform::write_all(stream_, {buffer_.data(), used_})) {
        failed_ = true;
    }
    used_ = 0;
    return !failed_;
}

void Output::put(std::string_view text) noexcept
{
    while (!text.empty()) {
        if (used_ == buffer_.size()) {
            make_room();
        }
        const auto count = std::min(text.size(), buffer_.size() - used_);
        std::copy_n(text.begin(), count, buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
        used_ += count;
        text.remove_prefix(count);
    }
}

// A full buffer is written up to its last whole letter, and the start of a
// letter cut off there stays for the next write: a console that converts
// each write on its own then shows every letter.
void Output::make_room() noexcept
{
    const auto whole = encoding::whole_letters({buffer_.data(), used_});
    const auto kept = used_ - whole;
    used_ = whole;
    static_cast<void>(flush());
    std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(whole), kept, buffer_.begin());
    used_ = kept;
}

bool Output::shown_to_a_person() noexcept
{
    if (!terminal_) {
        terminal_ = platform::is_terminal(stream_);
    }
    return *terminal_;
}

} // namespace trobek
