// What the archive readers' tests share: the fixtures Python wrote, read
// from the test's working folder, with what Python read from them; bytes
// served at offsets or as a stream in small pieces; tar headers made here
// for what Python's writer cannot make.
#pragma once

#include "archive/archive.hpp"
#include "archive_memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trobek::archive::test {

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened fails the test but does not stop it: the caller goes on with no
// bytes, so one that indexes into them should check first.
inline Bytes load(const std::string& name)
{
    Bytes bytes;
    // Closes the file on every way out; unique_ptr does not call fclose for a null pointer.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(name.c_str(), "rb"),
                                                               &std::fclose);
    if (!file) {
        ADD_FAILURE() << "cannot open the fixture " << name;
        return bytes;
    }
    std::array<std::uint8_t, 65536> chunk{};
    for (;;) {
        const auto count = std::fread(chunk.data(), 1, chunk.size(), file.get());
        bytes.insert(bytes.end(), chunk.begin(),
                     chunk.begin() + static_cast<std::ptrdiff_t>(count));
        // A full chunk may have more behind it. A file of exactly 65,536 bytes takes a second
        // read, which gives 0 and ends the loop.
        if (count < chunk.size()) {
            break;
        }
    }
    return bytes;
}

inline std::string text_of(const Bytes& bytes)
{
    return {bytes.begin(), bytes.end()};
}

// The lines of NAME.expect, each split at its spaces.
inline std::vector<std::vector<std::string>> expected(const std::string& name)
{
    std::vector<std::vector<std::string>> rows;
    const auto text = text_of(load(name + ".expect"));
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto line = rest.substr(0, rest.find('\n'));
        // The last line may have no newline, and then its size plus one is more than what is left,
        // which remove_prefix does not allow.
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
        std::vector<std::string> fields;
        std::string_view fields_left = line;
        // Two spaces in a row give an empty field, and an empty line gives a row without fields.
        while (!fields_left.empty()) {
            const auto field = fields_left.substr(0, fields_left.find(' '));
            fields.emplace_back(field);
            fields_left.remove_prefix(std::min(fields_left.size(), field.size() + 1));
        }
        rows.push_back(std::move(fields));
    }
    return rows;
}

// "-" is no bytes.
inline std::string unhex(std::string_view hex)
{
    std::string bytes;
    if (hex == "-") {
        return bytes;
    }
    // Takes small letters only: "4a" gives 4 * 16 + 10 = 74.
    const auto digit = [](char letter) { return letter <= '9' ? letter - '0' : letter - 'a' + 10; };
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
        bytes += static_cast<char>(digit(hex[at]) * 16 + digit(hex[at + 1]));
    }
    return bytes;
}

// Decimal digits; text that starts with no number throws, which fails the test.
inline std::uint64_t number(const std::string& text)
{
    return std::stoull(text);
}

// A tar header block, its checksum filled in. `magic` "ustar\0" with
// version "00" for ustar, "ustar  \0" for GNU, empty for the old form.
struct TarHeader {
    std::string name{};
    char type = '0';
    std::uint64_t size = 0;
    std::string link{};
    std::string prefix{};
    // The text is in two pieces because "\000" would be read as a single zero byte. The length 8
    // keeps the zero in the middle.
    std::string_view magic = std::string_view("ustar\0"
                                              "00",
                                              8);
    bool base256 = false;
};

inline std::array<std::uint8_t, 512> tar_header_block(const TarHeader& header)
{
    std::array<std::uint8_t, 512> block{};
    // Checks no width, so callers cut their text to the field first. Whatever is not written stays
    // zero, and this ends the shorter names.
    const auto put = [&block](std::size_t at, std::string_view text) {
        std::copy(text.begin(), text.end(), block.begin() + static_cast<std::ptrdiff_t>(at));
    };
    put(0, header.name.substr(0, 100));
    put(100, "0000644");
    put(108, "0000000");
    put(116, "0000000");
    if (header.base256) {
        // The high bit marks a binary size, stored with its low byte last: 400 is 0x190, so byte
        // 135 is 0x90 and byte 134 is 1.
        block[124] = 0x80;
        for (std::size_t at = 0; at < 8; ++at) {
            block[135 - at] = static_cast<std::uint8_t>(header.size >> (8 * at));
        }
    } else {
        // Eleven octal digits, 400 as "00000000620". They end below 8 GiB, so a larger size needs
        // base256.
        std::array<char, 13> octal{};
        static_cast<void>(std::snprintf(octal.data(), octal.size(), "%011llo",
                                        static_cast<unsigned long long>(header.size)));
        put(124, std::string_view(octal.data(), 11));
    }
    put(136, "00000000000");
    block[156] = static_cast<std::uint8_t>(header.type);
    put(157, header.link.substr(0, 100));
    put(257, header.magic);
    put(345, header.prefix.substr(0, 155));
    // The sum counts the checksum's own eight bytes as spaces. They are still zero here, so 8 * 32
    // is added for them, and all other fields must be in place before this.
    std::uint32_t sum = 8 * ' ';
    for (const auto byte : block) {
        sum += byte;
    }
    std::array<char, 8> checksum{};
    static_cast<void>(std::snprintf(checksum.data(), checksum.size(), "%06o", sum));
    // Six digits and a zero; the space after them fills the field. The largest sum possible,
    // 130,560, fits in six octal digits.
    put(148, std::string_view(checksum.data(), 7));
    block[155] = ' ';
    return block;
}

// A member: its header, then its data padded to whole blocks.
inline void append_member(Bytes& tar, const TarHeader& header, std::string_view data)
{
    // The size in the header is the caller's and is not taken from the data, so the two can be
    // made to differ.
    const auto block = tar_header_block(header);
    tar.insert(tar.end(), block.begin(), block.end());
    tar.insert(tar.end(), data.begin(), data.end());
    // Rounds up to a multiple of 512: after a header and 400 bytes, 912 becomes 1,024. Data that
    // fills its block gets no padding.
    tar.resize((tar.size() + 511) / 512 * 512);
}

// A view of the text's own bytes, so the text must outlive it.
inline std::span<const std::uint8_t> bytes_of(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace trobek::archive::test
