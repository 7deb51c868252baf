/*
 * Runs the ROM type and RAM size decoders over all 256 byte values and compares each answer with
 * one worked out here from plain ranges, so a bound that is off by one shows up with the byte that
 * broke it.
 */
#include "identify/backup_header.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

constexpr std::string_view internal_rom = "internal (masked ROM chip soldered to board)\n";
constexpr std::string_view external_rom = "external (OTP ROM chip in a removable module)\n";
constexpr std::string_view unknown = "unknown\n";

TEST(DecodeRomType, EveryByteValue)
{
    // The counter is wider than a byte on purpose: a std::uint8_t would wrap from 0xFF to 0 and
    // never end the loop.
    for (unsigned value = 0; value <= 0xFF; ++value) {
        const auto byte = static_cast<std::uint8_t>(value);
        std::string_view expected = unknown;
        if (value >= 0x20 && value <= 0x2F) {
            expected = internal_rom;
        } else if (value >= 0x40 && value <= 0x4F) {
            expected = external_rom;
        }
        EXPECT_EQ(trobek::decode_rom_type(byte), expected) << "byte 0x" << std::hex << value;
    }
}

TEST(DecodeRamSize, EveryByteValue)
{
    for (unsigned value = 0; value <= 0xFF; ++value) {
        const auto byte = static_cast<std::uint8_t>(value);
        std::string_view expected = unknown;
        if (value == 0x01) {
            expected = "128 Kb\n";
        } else if (value == 0x03) {
            expected = "256 Kb\n";
        }
        EXPECT_EQ(trobek::decode_ram_size(byte), expected) << "code 0x" << std::hex << value;
    }
}

} // namespace
