/*
 * Draws, erases and redraws a one-line progress display on standard error, and counts backups by
 * ROM version for the closing summary. The running totals feed each draw, which is tried only when
 * the clock allows it. A flag remembers whether a line is on the screen, so that messages and the
 * final erase know if there is one to clear. Version counts are gathered per thread and added
 * together once counting has ended.
 */
#include "scan/progress.hpp"

#include "platform/platform.hpp"
#include "platform/process.hpp"

#include <array>
#include <charconv>

namespace trobek::scan {

namespace {

constexpr auto interval = std::chrono::milliseconds(100);
constexpr std::string_view erase = "\r\x1B[K";

void put_count(std::uint64_t value, std::string& line)
{
    // The largest 64-bit value has 20 digits, so the conversion cannot run out of room and its
    // error code needs no look.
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

// Appends the line as it stands now. A line wider than the terminal would
// wrap, and each update would leave one more on the screen: it is cut to
// one column less than the width, so that the cursor stays on it too.
void Progress::draw(std::string& line) const
{
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // `line` may already hold a message or a carriage return: only what is added from here counts
    // towards the width.
    const std::size_t from = line.size();
    line += "trobek-scan: ";
    put_count(total_.records, line);
    line += " entries, ";
    put_count(total_.backups, line);
    line += " backups, ";
    // Never a division by zero: the first draw comes at least `interval` after `start_`. 6,400
    // entries in 2 seconds give 3200.
    put_count(static_cast<std::uint64_t>(static_cast<double>(total_.records) / seconds), line);
    line += " a second";
    const unsigned columns = platform::process::error_columns();
    if (columns != 0 && line.size() - from >= columns) {
        line.resize(from + columns - 1);
    }
    // Added after the cut, so that it is never cut off itself; it clears what a longer line before
    // left behind.
    line += "\x1B[K";
}

void Progress::maybe_show() noexcept
{
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < interval) {
        return;
    }
    // Set before the write, so that one that fails is not tried again until the interval has
    // passed.
    last_ = now;
    std::string line = "\r";
    draw(line);
    if (platform::write_all(platform::Stream::error, line)) {
        showing_ = true;
        platform::process::line_shown(true);
    }
}

void Progress::say(std::string_view lines) noexcept
{
    if (!showing_) {
        static_cast<void>(platform::write_all(platform::Stream::error, lines));
        return;
    }
    // Erasing, message and new line go out in one write. `lines` must end in a newline, or the
    // redrawn line would cover its last one.
    std::string text(erase);
    text += lines;
    text += '\r';
    draw(text);
    static_cast<void>(platform::write_all(platform::Stream::error, text));
}

void Progress::end() noexcept
{
    if (showing_) {
        static_cast<void>(platform::write_all(platform::Stream::error, erase));
        showing_ = false;
        platform::process::line_shown(false);
    }
}

VersionCounts::Counts& VersionCounts::own() const
{
    // A thread's counts, for the one VersionCounts it last counted for.
    struct Owned {
        const VersionCounts* owner;
        Counts* counts;
    };
    thread_local Owned owned{nullptr, nullptr};
    if (owned.owner != this) {
        const platform::threads::Lock lock(mutex_);
        // The lock guards the vector alone. Each map is held by pointer, so it stays in place when
        // the vector grows.
        counts_.push_back(std::make_unique<Counts>());
        owned = {this, counts_.back().get()};
    }
    return *owned.counts;
}

void VersionCounts::count(std::string_view version) const
{
    Counts& counts = own();
    const auto found = counts.find(version);
    if (found != counts.end()) {
        ++found->second;
        return;
    }
    counts.emplace(version, 1);
}

VersionCounts::Counts VersionCounts::merged() const
{
    Counts all;
    for (const auto& counts : counts_) {
        for (const auto& [version, backups] : *counts) {
            // 3 backups in one thread's map and 2 in another's give 5.
            all[version] += backups;
        }
    }
    return all;
}

std::string summary(const Tally& total, const VersionCounts::Counts& versions,
                    const records::WriterOptions& writer)
{
    std::string text = "trobek-scan: ";
    put_count(total.records, text);
    text += " entries: ";
    put_count(total.backups, text);
    text += " backups, ";
    // Each record has one verdict, so the rest are not backups: 10 records with 3 backups, 2
    // skipped and 1 error leave 4.
    put_count(total.records - total.backups - total.skipped - total.errors, text);
    text += " not backups, ";
    put_count(total.skipped, text);
    text += " skipped, ";
    put_count(total.errors, text);
    text += " errors\n";
    for (const auto& [version, backups] : versions) {
        text += "trobek-scan: ROM version ";
        records::write_escaped(writer, version, text);
        text += ": ";
        put_count(backups, text);
        text += " backups\n";
    }
    return text;
}

} // namespace trobek::scan
