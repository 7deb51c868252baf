// A file judged through a reader at offsets: how much of it is asked for,
// what a failed read makes, and the record's words for an error, which
// are the caller's.
#include "records/judge.hpp"

#include "backup_bytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace {

using trobek::records::head_length;
using trobek::records::Judgement;
using trobek::records::Verdict;

using trobek::test::backup;

// Gives its bytes, or fails every read, and keeps what was asked of it.
class FakeReader final : public trobek::records::Reader {
public:
    explicit FakeReader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    explicit FakeReader(trobek::records::SystemError failure) : failure_(failure) {}

    std::optional<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> into,
                                       trobek::records::SystemError& error) noexcept override
    {
        asked.push_back({offset, into.size()});
        if (failure_) {
            error = *failure_;
            return std::nullopt;
        }
        const auto from = static_cast<std::size_t>(std::min<std::uint64_t>(offset, bytes_.size()));
        const std::size_t count = std::min(into.size(), bytes_.size() - from);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(from), count, into.begin());
        return count;
    }

    struct Asked {
        std::uint64_t offset;
        std::size_t size;
        bool operator==(const Asked&) const = default;
    };
    std::vector<Asked> asked;

private:
    std::vector<std::uint8_t> bytes_;
    std::optional<trobek::records::SystemError> failure_;
};

Judgement judge(std::uint64_t size, FakeReader& reader)
{
    std::array<std::uint8_t, head_length> buffer{};
    return trobek::records::judge_file(size, reader, buffer);
}

TEST(JudgeFile, AsksForTheHeadItNeedsAndNoMore)
{
    struct Case {
        std::uint64_t size; // as the open file says
        std::size_t bytes;  // that the reader has
        std::vector<FakeReader::Asked> asked;
        Verdict verdict;
        std::string_view reason;
    };
    const std::vector<Case> cases{
        // Too short for a backup: not read at all.
        {83, 83, {}, Verdict::not_backup, "too_short"},
        {84, 84, {{0, 84}}, Verdict::backup, ""},
        // A file that shrank since it was measured: judged by what was read.
        {400, 60, {{0, head_length}}, Verdict::not_backup, "too_short"},
        {300, head_length, {{0, 300}}, Verdict::backup, ""},
        {5'000'000'000, head_length, {{0, head_length}}, Verdict::backup, ""},
        // A size of 0 may be a file the system cannot measure: a whole head.
        {0, head_length, {{0, head_length}}, Verdict::backup, ""},
        {0, 0, {{0, head_length}}, Verdict::not_backup, "too_short"},
    };
    for (const auto& test : cases) {
        FakeReader reader(backup(test.bytes));
        const auto judged = judge(test.size, reader);
        EXPECT_EQ(reader.asked, test.asked) << test.size;
        EXPECT_EQ(judged.verdict, test.verdict) << test.size;
        EXPECT_EQ(judged.reason, test.reason) << test.size;
    }
}

TEST(JudgeFile, AFailedReadIsTheReadersError)
{
    FakeReader reader(trobek::records::SystemError{EIO, 1117});
    const auto judged = judge(400, reader);
    EXPECT_EQ(judged.verdict, Verdict::error);
    EXPECT_EQ(judged.error.number, EIO);
    EXPECT_EQ(judged.error.code, 1117U);
}

TEST(RecordOf, AnErrorsWordsAreTheCallersAndNoOneElses)
{
    const auto error = trobek::records::error_judgement({EACCES, 0});
    const auto record = trobek::records::record_of("a", error, {"EACCES", "Permission denied"});
    EXPECT_EQ(record.path, "a");
    EXPECT_EQ(record.verdict, Verdict::error);
    EXPECT_EQ(record.reason, "EACCES");
    EXPECT_EQ(record.message, "Permission denied");

    const auto skipped = trobek::records::skipped_judgement("fifo");
    const auto kept = trobek::records::record_of("b", skipped, {"EACCES", "Permission denied"});
    EXPECT_EQ(kept.reason, "fifo");
    EXPECT_EQ(kept.message, "");

    // An error that names its own reason has no system words to take.
    const auto named = trobek::records::named_error_judgement("archive_corrupt");
    const auto own = trobek::records::record_of("d#", named, {"EACCES", "Permission denied"});
    EXPECT_EQ(own.verdict, Verdict::error);
    EXPECT_EQ(own.reason, "archive_corrupt");
    EXPECT_EQ(own.message, "archive_corrupt");

    FakeReader reader(backup(head_length));
    const auto judged = judge(400, reader);
    const auto reported = trobek::records::record_of("c", judged);
    EXPECT_EQ(reported.reason, "");
    EXPECT_EQ(reported.facts.rom_version, "1.12");
    EXPECT_EQ(reported.facts.rom_type_byte, std::optional<std::uint8_t>(0x2C));
}

} // namespace
