#include "output.hpp"

#include "encoding.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace trobek {

namespace {

constexpr std::string_view hex_digits = "0123456789ABCDEF";

} // namespace

void Output::put_untrusted(std::string_view bytes) noexcept
{
    if (!encoding::may_hold_controls(bytes) || !shown_to_a_person()) {
        put(bytes);
        return;
    }
    while (!bytes.empty()) {
        const auto piece = encoding::front(bytes);
        const auto taken = bytes.substr(0, piece.length);
        bytes.remove_prefix(piece.length);
        if (!piece.control) {
            put(taken);
            continue;
        }
        for (const char byte : taken) {
            const auto value = static_cast<std::uint8_t>(byte);
            const std::array<char, 4> escaped{'\\', 'x', hex_digits[value >> 4U],
                                              hex_digits[value & 0x0FU]};
            put({escaped.data(), escaped.size()});
        }
    }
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
