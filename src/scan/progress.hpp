// One line on standard error while a scan runs: how many entries, how many
// backups, how fast. Only for a person watching a terminal whose output
// goes elsewhere; at most ten updates a second, erased at the end.
#pragma once

#include <chrono>
#include <cstdint>

namespace trobek::scan {

class Progress {
public:
    explicit Progress(bool shown) noexcept;
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress();

    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): entries, then the backups among them
    void counted(std::uint64_t entries, std::uint64_t backups) noexcept
    {
        const std::uint64_t before = entries_;
        entries_ += entries;
        backups_ += backups;
        // A look at the clock every 64 entries or so.
        if (shown_ && before >> 6U != entries_ >> 6U) {
            maybe_show();
        }
    }

    // Erases the line, if one was shown.
    void end() noexcept;

private:
    void maybe_show() noexcept;

    bool shown_;
    bool showing_ = false;
    std::uint64_t entries_ = 0;
    std::uint64_t backups_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
};

} // namespace trobek::scan
