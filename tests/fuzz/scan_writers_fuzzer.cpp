// Feeds arbitrary records to trobek-scan's writers and checks what every
// line must be, whatever the bytes of its path and ROM version: text is one
// line with nothing a terminal would obey; JSON is one line of valid UTF-8
// with the exact bytes beside any name that is not; CSV to a terminal holds
// no control but its CR LF, and to a pipe ends in CR LF with the path first.
//
// The input: a byte of flags (verdict, terminal, backslash, ROM type byte
// present), the ROM type byte, the RAM size code, the path's length, then
// the path and the ROM version, which stops at a zero byte as trobek's does.

#include "records/record.hpp"
#include "records/writers.hpp"
#include "scan_writer_helper.hpp"
#include "text/utf8.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

using trobek::records::Format;
using trobek::records::Record;
using trobek::records::Verdict;
using trobek::records::test::written;

void require(bool condition, const char* what)
{
    if (!condition) {
        static_cast<void>(std::fprintf(stderr, "invariant broken: %s\n", what));
        std::abort();
    }
}

[[nodiscard]] bool valid_utf8(std::string_view bytes)
{
    while (!bytes.empty()) {
        const auto sequence = trobek::utf8::front(bytes);
        if (sequence.form != trobek::utf8::Form::valid) {
            return false;
        }
        bytes.remove_prefix(sequence.length);
    }
    return true;
}

// No C0 control, no DEL, no C1 control in either form: nothing that a
// terminal reading the line would obey.
[[nodiscard]] bool nothing_obeyed(std::string_view bytes)
{
    while (!bytes.empty()) {
        const auto sequence = trobek::utf8::front(bytes);
        const auto value = sequence.form == trobek::utf8::Form::valid
                               ? static_cast<std::uint32_t>(sequence.code_point)
                               : static_cast<std::uint8_t>(bytes[0]);
        if (value < 0x20 || (value >= 0x7F && value <= 0x9F)) {
            return false;
        }
        bytes.remove_prefix(sequence.form == trobek::utf8::Form::valid ? sequence.length : 1);
    }
    return true;
}

[[nodiscard]] std::optional<std::string> from_base64(std::string_view text)
{
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    std::uint32_t group = 0;
    int bits = 0;
    for (const char letter : text) {
        if (letter == '=') {
            break;
        }
        const auto value = alphabet.find(letter);
        if (value == std::string_view::npos) {
            return std::nullopt;
        }
        group = (group << 6U) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((group >> static_cast<unsigned>(bits)) & 0xFFU);
        }
    }
    return bytes;
}

constexpr std::array<std::string_view, 4> reasons{"too_short", "symlink", "EACCES", "ENOENT"};
constexpr std::array<std::string_view, 2> messages{"Permission denied",
                                                   "No such file or directory"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4) {
        return 0;
    }
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto flags = static_cast<std::uint8_t>(input[0]);
    const auto rest = input.substr(4);
    const auto path = rest.substr(0, static_cast<std::uint8_t>(input[3]) % (rest.size() + 1));
    auto version = rest.substr(path.size(), 8);
    version = version.substr(0, version.find('\0'));

    Record record;
    record.path = path;
    record.verdict = static_cast<Verdict>(flags & 3U);
    const bool to_terminal = (flags & 4U) != 0;
    const bool escape_backslash = (flags & 8U) != 0;
    if (record.verdict == Verdict::backup) {
        record.facts.rom_version = version;
        record.facts.rom_type = "internal (masked ROM chip soldered to board)";
        record.facts.ram_size = "128 Kb";
        if ((flags & 16U) != 0) {
            record.facts.rom_type_byte = static_cast<std::uint8_t>(input[1]);
        }
        record.facts.ram_size_code = static_cast<std::uint8_t>(input[2]);
    } else {
        record.reason = reasons[static_cast<std::uint8_t>(input[1]) % reasons.size()];
        record.message = messages[static_cast<std::uint8_t>(input[2]) % messages.size()];
    }

    const auto text = written(record, Format::text, to_terminal, escape_backslash);
    require(!text.empty() && text.find('\n') == text.size() - 1, "text: one LF, at the end");
    require(nothing_obeyed(std::string_view(text).substr(0, text.size() - 1)),
            "text: no control a terminal obeys");

    const auto json = written(record, Format::json, to_terminal, escape_backslash);
    require(!json.empty() && json.find('\n') == json.size() - 1, "JSON: one line");
    require(json.front() == '{' && json.substr(json.size() - 2) == "}\n", "JSON: one object");
    require(valid_utf8(json), "JSON: valid UTF-8 throughout");
    require(nothing_obeyed(std::string_view(json).substr(0, json.size() - 1)),
            "JSON: U+007F to U+009F and controls escaped");
    constexpr std::string_view bytes_key = "\"path_bytes\":\"";
    const auto bytes_at = json.find(bytes_key);
    require((bytes_at != std::string::npos) == !valid_utf8(path),
            "JSON: path_bytes exactly when the path is not UTF-8");
    if (bytes_at != std::string::npos) {
        const auto from = bytes_at + bytes_key.size();
        const auto exact =
            from_base64(std::string_view(json).substr(from, json.find('"', from) - from));
        require(exact && *exact == path, "JSON: path_bytes is the path's base64");
    }

    const auto csv = written(record, Format::csv, false, escape_backslash);
    require(csv.size() >= 2 && csv.substr(csv.size() - 2) == "\r\n", "CSV: ends in CR LF");
    const bool plain = path.find_first_of(",\"\r\n") == std::string_view::npos;
    require(plain ? csv.substr(0, path.size() + 1) == std::string(path) + "," : csv.front() == '"',
            "CSV: the path first, quoted only where needed");

    const auto shown = written(record, Format::csv, true, escape_backslash);
    require(shown.size() >= 2 && shown.substr(shown.size() - 2) == "\r\n",
            "CSV to a terminal: ends in CR LF");
    require(nothing_obeyed(std::string_view(shown).substr(0, shown.size() - 2)),
            "CSV to a terminal: no control but the final CR LF");
    return 0;
}
