#include "identify.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A backup that passes every rule (1.12, 128 Kb, internal ROM), cut to
// `length` bytes: the fields past the cut are left out.
Bytes backup(std::size_t length = 400)
{
    Bytes bytes(362, 0);
    const std::string_view sig = "**TI92**";
    std::copy(sig.begin(), sig.end(), bytes.begin());
    const std::string_view version = "1.12";
    std::copy(version.begin(), version.end(), bytes.begin() + 64);
    bytes[72] = 0x1D;
    bytes[83] = 0x01;
    bytes[361] = 0x2C;
    bytes.resize(length);
    return bytes;
}

struct Read {
    std::uint64_t offset;
    std::size_t wanted;
    std::size_t delivered;
    bool operator==(const Read&) const = default;
};

// Bytes in memory that keep a log of every read asked of them.
class RecordingSource final : public trobek::ByteSource {
public:
    explicit RecordingSource(const Bytes& bytes) : memory_(bytes) {}

    std::uint64_t length() override { return memory_.length(); }

    std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> into) override
    {
        const auto delivered = memory_.read_at(offset, into);
        reads.push_back({offset, into.size(), delivered});
        return delivered;
    }

    std::vector<Read> reads;

private:
    trobek::MemorySource memory_;
};

std::optional<trobek::Report> identify(const Bytes& bytes)
{
    trobek::MemorySource source(bytes);
    return trobek::identify(source);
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
        {backup(), {{0, 8, 8}, {72, 1, 1}, {64, 8, 8}, {361, 1, 1}, {83, 1, 1}}},
        {wrong_marker, {{0, 8, 8}, {72, 1, 1}}},
        {wrong_signature, {{0, 8, 8}}},
        {backup(83), {}},
    };
    for (const auto& [bytes, expected] : cases) {
        RecordingSource source(bytes);
        static_cast<void>(trobek::identify(source));
        EXPECT_EQ(source.reads, expected) << "file of " << bytes.size() << " bytes";
    }
}

} // namespace
