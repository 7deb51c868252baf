#include "identify/identify.hpp"

#include "backup_bytes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

using trobek::test::backup;

struct Read {
    std::uint64_t offset;
    std::size_t wanted;
    bool operator==(const Read&) const = default;
};

// Bytes in memory that keep a log of every read asked of them, and fail the
// read at `failing_offset` (or the length query, for `length_fails`) as a
// broken disk would. As a stream it tells its length only once read, and
// its writer sends `arrival` bytes at a time.
template <bool LengthKnownFirst> class RecordingSource {
public:
    static constexpr bool length_known_first = LengthKnownFirst;

    explicit RecordingSource(Bytes bytes) : bytes_(std::move(bytes)) {}

    std::optional<std::uint64_t> length()
    {
        length_asked = true;
        if (length_fails) {
            return std::nullopt;
        }
        return bytes_.size();
    }

    std::optional<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> into)
    {
        // A rule that kept asking a stream that has ended would never stop:
        // past more reads than any verdict takes, the source fails the read,
        // so that such a loop fails the test rather than hangs it.
        if (reads.size() == read_limit) {
            ADD_FAILURE() << "more than " << read_limit << " reads";
            return std::nullopt;
        }
        reads.push_back({offset, into.size()});
        if (failing_offset == offset) {
            return std::nullopt;
        }
        return trobek::MemorySource(bytes_).read_at(offset, into);
    }

    std::optional<std::size_t> read_some(std::uint64_t offset, std::span<std::uint8_t> into)
    {
        if (!LengthKnownFirst && into.size() > arrival) {
            into = into.first(arrival);
        }
        return read_at(offset, into);
    }

    static constexpr std::size_t read_limit = 64;
    std::vector<Read> reads;
    std::size_t arrival = 400;
    bool length_asked = false;
    bool length_fails = false;
    std::optional<std::uint64_t> failing_offset;

private:
    Bytes bytes_;
};

using FileLike = RecordingSource<true>;
using StreamLike = RecordingSource<false>;

std::optional<trobek::Report> identify(const Bytes& bytes)
{
    trobek::MemorySource source(bytes);
    const auto result = trobek::identify(source);
    EXPECT_NE(result.conclusion, trobek::Conclusion::unreadable);
    if (result.conclusion != trobek::Conclusion::reported) {
        return std::nullopt;
    }
    return result.report;
}

TEST(Identify, ReportsAnAcceptedBackup)
{
    const auto report = identify(backup());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->rom_version_text(), "1.12");
    EXPECT_EQ(report->rom_type, "internal (masked ROM chip soldered to board)\n");
    EXPECT_EQ(report->ram_size, "128 Kb\n");
}

TEST(Identify, LengthRuleBoundary)
{
    EXPECT_FALSE(identify({}));
    EXPECT_FALSE(identify(backup(83)));
    EXPECT_TRUE(identify(backup(84)));
}

TEST(Identify, SignatureMustMatchExactlyAtTheStart)
{
    const std::vector<std::pair<const char*, Bytes>> cases = [] {
        std::vector<std::pair<const char*, Bytes>> all;
        auto lower = backup();
        lower[2] = 't';
        lower[3] = 'i';
        all.emplace_back("small t and i", lower);
        auto truncated = backup();
        truncated[7] = 0;
        all.emplace_back("seven characters then a zero byte", truncated);
        auto shifted = backup();
        shifted.insert(shifted.begin(), '*');
        shifted.pop_back();
        shifted[0 + 72] = 0x1D;
        all.emplace_back("signature at offset 1", shifted);
        return all;
    }();
    for (const auto& [name, bytes] : cases) {
        EXPECT_FALSE(identify(bytes)) << name;
    }
}

TEST(Identify, MarkerRuleBoundary)
{
    for (const auto& [marker, accepted] : {std::pair{0x1C, false}, {0x1D, true}, {0x1E, false}}) {
        auto bytes = backup();
        bytes[72] = static_cast<std::uint8_t>(marker);
        EXPECT_EQ(identify(bytes).has_value(), accepted) << "marker 0x" << std::hex << marker;
    }
}

TEST(Identify, RomVersionText)
{
    const std::vector<std::pair<Bytes, std::string_view>> cases{
        {{'1', '.', '1', '2', 0, 0, 0, 0}, "1.12"},
        {{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}, "ABCDEFGH"},
        {{0, '1', '.', '1', '2', 0, 0, 0}, ""},
        {{'%', 's', '\n', '\r', 0xFF, 0x01, '%', 'n'}, "%s\n\r\xFF\x01%n"},
    };
    for (const auto& [field, text] : cases) {
        auto bytes = backup();
        std::copy(field.begin(), field.end(), bytes.begin() + 64);
        const auto report = identify(bytes);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->rom_version_text(), text);
    }
}

TEST(Identify, ReportsEveryValueAnAcceptedFileHolds)
{
    auto bytes = backup();
    bytes[361] = 0x43;
    bytes[83] = 0x03;
    auto report = identify(bytes);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->rom_type, "external (OTP ROM chip in a removable module)\n");
    EXPECT_EQ(report->ram_size, "256 Kb\n");

    bytes[361] = 0x30;
    bytes[83] = 0x02;
    report = identify(bytes);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->rom_type, "unknown\n");
    EXPECT_EQ(report->ram_size, "unknown\n");
}

// 0x42 ('B') decodes as an external ROM; a backup too short to hold a ROM
// type byte must not borrow the version's first byte for one.
TEST(Identify, ShortBackupHasNoRomType)
{
    for (const std::size_t length : {84U, 200U, 361U}) {
        auto bytes = backup(length);
        bytes[64] = 'B';
        const auto report = identify(bytes);
        ASSERT_TRUE(report) << length;
        EXPECT_EQ(report->rom_type, "unknown\n") << length;
        EXPECT_EQ(report->ram_size, "128 Kb\n") << length;
    }
    auto bytes = backup(362);
    bytes[361] = 0x42;
    const auto report = identify(bytes);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->rom_type, "external (OTP ROM chip in a removable module)\n");
}

// The identifier asks for the bytes each rule needs and no more.
TEST(Identify, ReadsOnlyWhatEachVerdictNeeds)
{
    auto wrong_marker = backup();
    wrong_marker[72] = 0x1E;
    auto wrong_signature = backup();
    wrong_signature[0] = '#';

    const std::vector<std::pair<Bytes, std::vector<Read>>> cases{
        {backup(), {{0, 8}, {72, 1}, {64, 8}, {361, 1}, {83, 1}}},
        {wrong_marker, {{0, 8}, {72, 1}}},
        {wrong_signature, {{0, 8}}},
        {backup(83), {}},
    };
    for (const auto& [bytes, expected] : cases) {
        FileLike source(bytes);
        static_cast<void>(trobek::identify(source));
        EXPECT_EQ(source.reads, expected) << "file of " << bytes.size() << " bytes";
    }
}

// A stream's length is known only once it has ended: its first bytes are
// judged first, and a wrong signature or marker settles the verdict before
// the length is asked for.
TEST(Identify, StreamIsJudgedOnItsFirstBytesFirst)
{
    auto wrong_marker = backup();
    wrong_marker[72] = 0x1E;
    auto wrong_signature = backup();
    wrong_signature[0] = '#';

    const std::vector<std::tuple<Bytes, trobek::Conclusion, bool>> cases{
        {wrong_signature, trobek::Conclusion::refused, false},
        {wrong_marker, trobek::Conclusion::refused, false},
        {backup(83), trobek::Conclusion::refused, true},
        {backup(), trobek::Conclusion::reported, true},
    };
    for (const auto& [bytes, verdict, length_asked] : cases) {
        StreamLike source(bytes);
        EXPECT_EQ(trobek::identify(source).conclusion, verdict);
        EXPECT_EQ(source.length_asked, length_asked);
    }
}

// A stream is compared with the signature as its bytes arrive: the first
// byte that differs settles the refusal, however few have come, and so does
// the stream's end before the eighth.
TEST(Identify, StreamIsRefusedAtTheFirstByteThatDiffers)
{
    const auto bytes_of = [](std::string_view text) { return Bytes(text.begin(), text.end()); };
    // The last byte of the signature, arriving on its own, is compared too.
    auto last_differs = backup();
    last_differs[7] = 'X';
    const std::vector<std::tuple<Bytes, std::size_t, std::vector<Read>>> cases{
        {bytes_of("hello"), 1, {{0, 1}}},
        {bytes_of("x"), 1, {{0, 1}}},
        {bytes_of("**TI9X"), 1, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}},
        {bytes_of("**TI9X"), 4, {{0, 4}, {4, 4}}},
        {last_differs, 7, {{0, 7}, {7, 1}}},
        {bytes_of("**TI92**"), 8, {{0, 8}, {72, 1}}},
        {bytes_of("**TI9"), 2, {{0, 2}, {2, 2}, {4, 2}, {5, 2}}},
        {Bytes{}, 1, {{0, 1}}},
    };
    for (const auto& [bytes, arrival, expected] : cases) {
        StreamLike source(bytes);
        source.arrival = arrival;
        EXPECT_EQ(trobek::identify(source).conclusion, trobek::Conclusion::refused);
        EXPECT_EQ(source.reads, expected) << bytes.size() << " bytes, " << arrival << " at a time";
        EXPECT_FALSE(source.length_asked);
    }
    StreamLike slow(backup());
    slow.arrival = 1;
    EXPECT_EQ(trobek::identify(slow).conclusion, trobek::Conclusion::reported);
}

// Whichever read fails, the run has no verdict: neither a refusal nor a
// report with a gap in it.
TEST(Identify, AFailedReadIsNoVerdict)
{
    for (const std::uint64_t offset : {0U, 72U, 64U, 361U, 83U}) {
        FileLike file(backup());
        file.failing_offset = offset;
        EXPECT_EQ(trobek::identify(file).conclusion, trobek::Conclusion::unreadable) << offset;

        StreamLike stream(backup());
        stream.failing_offset = offset;
        EXPECT_EQ(trobek::identify(stream).conclusion, trobek::Conclusion::unreadable) << offset;
    }
    // A file whose length could not be measured for any other reason than
    // its kind (a disk error): one that cannot be positioned at its end at
    // all is read as a stream before it comes here.
    FileLike unmeasured(backup());
    unmeasured.length_fails = true;
    EXPECT_EQ(trobek::identify(unmeasured).conclusion, trobek::Conclusion::unreadable);
    EXPECT_TRUE(unmeasured.reads.empty());
}

} // namespace
