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
    Progress(Progress&&) = delete;
    Progress& operator=(Progress&&) = delete;
    ~Progress();

    void counted(bool backup) noexcept
    {
        ++entries_;
        backups_ += backup ? 1 : 0;
        if (shown_ && (entries_ & 0x3FU) == 0) {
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
