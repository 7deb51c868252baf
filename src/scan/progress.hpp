// One line on standard error while a scan runs: how many entries, how many
// backups, how fast. Only for a person watching a terminal whose output
// goes elsewhere; at most ten updates a second, cut to the terminal's
// width, erased at the end, on an interrupt and before any other line on
// standard error, which it then follows. The summary it gives way to, for
// that person or on request: the entries of each verdict and the backups
// of each ROM version.
#pragma once

#include "scan/walk.hpp"

#include "records/writers.hpp"

#include "platform/threads.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace trobek::scan {

class Progress {
public:
    explicit Progress(bool shown) noexcept;
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress();

    void counted(const Tally& tally) noexcept
    {
        const std::uint64_t before = total_.records;
        total_.records += tally.records;
        total_.backups += tally.backups;
        total_.errors += tally.errors;
        total_.skipped += tally.skipped;
        // A look at the clock every 64 entries or so.
        if (shown_ && before >> 6U != total_.records >> 6U) {
            maybe_show();
        }
    }

    // Whole lines for standard error, the progress line erased above them.
    void say(std::string_view lines) noexcept;

    // Erases the line, if one was shown.
    void end() noexcept;

    [[nodiscard]] const Tally& total() const noexcept { return total_; }

private:
    void maybe_show() noexcept;
    void draw(std::string& line) const;

    bool shown_;
    bool showing_ = false;
    Tally total_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
};

// The backups of each ROM version, counted by whichever threads format
// their records, each thread in a count of its own: no lock but a thread's
// first.
class VersionCounts {
public:
    using Counts = std::map<std::string, std::uint64_t, std::less<>>;

    void count(std::string_view version) const;
    // Once no thread counts any longer.
    [[nodiscard]] Counts merged() const;

private:
    [[nodiscard]] Counts& own() const;

    mutable platform::threads::Mutex mutex_;
    mutable std::vector<std::unique_ptr<Counts>> counts_;
};

// The summary's lines: the entries by verdict, then the backups of each
// version in the order of the versions' bytes, escaped as the text records
// escape them.
[[nodiscard]] std::string summary(const Tally& total, const VersionCounts::Counts& versions,
                                  const records::WriterOptions& writer);

} // namespace trobek::scan
