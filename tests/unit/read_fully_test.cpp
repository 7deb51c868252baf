/*
 * Drives read_fully with a scripted file, so that short, interrupted, failed and end-of-file reads
 * come in a chosen order. read_eight hands each request to ScriptedFile::read, which uses up one
 * step of the script, logs the offset and fills in bytes that follow from their position. A gap or
 * a repeat in the assembled field therefore shows as a wrong byte.
 */
#include "trobek/read_fully.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using trobek::platform::ReadResult;
using trobek::platform::ReadStatus;

// A file of the bytes 1, 2, 3, ... whose reads answer as `script` says, one
// step a request: deliver at most N bytes, be interrupted, or fail.
struct Step {
    ReadStatus status;
    // Counts only for a delivered step: with another status the read returns 0 bytes, whatever
    // this holds.
    std::size_t at_most;
};

class ScriptedFile {
public:
    ScriptedFile(std::size_t length, std::vector<Step> script)
        : length_(length), script_(std::move(script))
    {
    }

    ReadResult read(std::size_t offset, std::span<std::uint8_t> into)
    {
        offsets.push_back(offset);
        const Step step =
            calls_ < script_.size() ? script_[calls_] : Step{ReadStatus::delivered, into.size()};
        ++calls_;
        if (step.status != ReadStatus::delivered) {
            return {step.status, 0};
        }
        // Compared first because the subtraction is unsigned: offset 6 in a file of 5 would wrap
        // to a huge count instead of 0.
        const std::size_t left = offset < length_ ? length_ - offset : 0;
        const std::size_t count = std::min({into.size(), step.at_most, left});
        for (std::size_t i = 0; i < count; ++i) {
            into[i] = static_cast<std::uint8_t>(offset + i + 1);
        }
        return {ReadStatus::delivered, count};
    }

    std::vector<std::size_t> offsets;

private:
    std::size_t length_;
    std::vector<Step> script_;
    std::size_t calls_ = 0;
};

std::optional<std::size_t> read_eight(ScriptedFile& file, std::array<std::uint8_t, 8>& into)
{
    return trobek::read_fully(into, [&](std::size_t done, std::span<std::uint8_t> rest) {
        return file.read(done, rest);
    });
}

constexpr std::array<std::uint8_t, 8> counting{1, 2, 3, 4, 5, 6, 7, 8};

TEST(ReadFully, ShortAndInterruptedReadsAreContinuedUntilTheFieldIsFull)
{
    // In the last script, 5 bytes arrive between two interruptions, and the read after the
    // script's end brings the other 3.
    const std::vector<std::vector<Step>> scripts{
        {},
        {{ReadStatus::delivered, 1}, {ReadStatus::delivered, 1}, {ReadStatus::delivered, 3}},
        {{ReadStatus::interrupted, 0}, {ReadStatus::delivered, 5}, {ReadStatus::interrupted, 0}},
    };
    for (const auto& script : scripts) {
        ScriptedFile file(100, script);
        std::array<std::uint8_t, 8> field{};
        EXPECT_EQ(read_eight(file, field), 8U);
        EXPECT_EQ(field, counting);
        // Each request asks for the rest of the field, from where the last left off.
        for (std::size_t i = 1; i < file.offsets.size(); ++i) {
            EXPECT_GE(file.offsets[i], file.offsets[i - 1]);
        }
    }
}

TEST(ReadFully, TheEndOfTheFileIsNotAnError)
{
    // The scripted read gives 2 bytes, the next the 3 that are left, and one at offset 5 gives 0,
    // which ends the field at 5.
    ScriptedFile file(5, {{ReadStatus::delivered, 2}});
    std::array<std::uint8_t, 8> field{};
    EXPECT_EQ(read_eight(file, field), 5U);
    EXPECT_EQ(field, (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 0, 0, 0}));

    ScriptedFile empty(0, {});
    EXPECT_EQ(read_eight(empty, field), 0U);
}

TEST(ReadFully, AFailureAnywhereFailsTheField)
{
    // With two short reads first, 4 bytes have arrived when the third read fails, and the result
    // must still be empty rather than 4.
    for (std::size_t before = 0; before < 3; ++before) {
        std::vector<Step> script(before, Step{ReadStatus::delivered, 2});
        script.push_back({ReadStatus::failed, 0});
        ScriptedFile file(100, script);
        std::array<std::uint8_t, 8> field{};
        EXPECT_FALSE(read_eight(file, field)) << "after " << before << " short reads";
    }
}

} // namespace
