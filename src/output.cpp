#include "output.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace trobek {

namespace {

[[nodiscard]] constexpr bool is_control(char byte) noexcept
{
    const auto value = static_cast<std::uint8_t>(byte);
    return value < 0x20 || value == 0x7F;
}

constexpr std::string_view hex_digits = "0123456789ABCDEF";

} // namespace

void Output::put_untrusted(std::string_view bytes) noexcept
{
    if (std::none_of(bytes.begin(), bytes.end(), is_control) || !shown_to_a_person()) {
        put(bytes);
        return;
    }
    for (const char byte : bytes) {
        if (!is_control(byte)) {
            put({&byte, 1});
            continue;
        }
        const auto value = static_cast<std::uint8_t>(byte);
        const std::array<char, 4> escaped{'\\', 'x', hex_digits[value >> 4U],
                                          hex_digits[value & 0x0FU]};
        put({escaped.data(), escaped.size()});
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
            static_cast<void>(flush());
        }
        const auto count = std::min(text.size(), buffer_.size() - used_);
        std::copy_n(text.begin(), count, buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
        used_ += count;
        text.remove_prefix(count);
    }
}

bool Output::shown_to_a_person() noexcept
{
    if (!terminal_) {
        terminal_ = platform::is_terminal(stream_);
    }
    return *terminal_;
}

} // namespace trobek
