/*
 * Redraws one terminal line in place from the running counts, at most once per interval, and wipes
 * it when the scan ends or the object is destroyed.
 */
#include "scan/progress.hpp"

#include "platform/platform.hpp"

#include <array>
#include <charconv>
#include <string>

namespace trobek::scan {

namespace {

constexpr auto interval = std::chrono::milliseconds(100);

void put_count(std::uint64_t value, std::string& line)
{
    // The largest 64-bit count has 20 digits, so to_chars always has room.
    std::array<char, 24> digits{};
    auto* const end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    line.append(digits.data(), end);
}

} // namespace

Progress::Progress(bool shown) noexcept
    : shown_(shown), start_(std::chrono::steady_clock::now()), last_(start_)
{
}

Progress::~Progress()
{
    end();
}

void Progress::maybe_show() noexcept
{
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < interval) {
        return;
    }
    last_ = now;
    const auto seconds = std::chrono::duration<double>(now - start_).count();
    std::string line = "\rtrobek-scan: ";
    put_count(entries_, line);
    line += " entries, ";
    put_count(backups_, line);
    line += " backups, ";
    // last_ begins equal to start_, so seconds is at least 0.1 here and never zero: 640 entries in
    // 0.5 seconds give 1280.
    put_count(static_cast<std::uint64_t>(static_cast<double>(entries_) / seconds), line);
    line += " a second\x1B[K";
    // Stays true after a later write fails, since an earlier line may still need erasing.
    showing_ = platform::write_all(platform::Stream::error, line) || showing_;
}

void Progress::end() noexcept
{
    if (showing_) {
        static_cast<void>(platform::write_all(platform::Stream::error, "\r\x1B[K"));
        showing_ = false;
    }
}

} // namespace trobek::scan
