// The three formats as bytes: CSV's quoting, JSON's escapes and its base64
// of names that are not UTF-8, and text's escapes, each for a pipe and for
// a terminal.
#include "records/record.hpp"
#include "records/writers.hpp"
#include "scan_writer_helper.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using trobek::records::Format;
using trobek::records::Record;
using trobek::records::Verdict;
using trobek::records::test::written;
using namespace std::string_view_literals;

constexpr std::string_view internal = "internal (masked ROM chip soldered to board)";

// A record with no facts: a refusal, a skip or an error.
Record without_facts(std::string_view path, Verdict verdict, std::string_view reason,
                     std::string_view message = {})
{
    Record record;
    record.path = path;
    record.verdict = verdict;
    record.reason = reason;
    record.message = message;
    return record;
}

Record refused(std::string_view path)
{
    return without_facts(path, Verdict::not_backup, "too_short");
}

Record backup(std::string_view path, std::string_view version,
              std::optional<std::uint8_t> rom_type_byte = 0x2C, std::uint8_t ram_size_code = 1)
{
    Record record;
    record.path = path;
    record.verdict = Verdict::backup;
    record.facts.rom_version = version;
    record.facts.rom_type = rom_type_byte ? internal : "unknown";
    record.facts.ram_size = "128 Kb";
    record.facts.rom_type_byte = rom_type_byte;
    record.facts.ram_size_code = ram_size_code;
    return record;
}

struct Field {
    std::string_view bytes;
    bool to_terminal;
    std::string_view written;
};

// A field is quoted only when it holds a comma, a double quote, CR or LF,
// and a double quote inside is doubled. To a terminal the controls are
// escaped first, which leaves no line end to quote.
TEST(CsvWriter, QuotesOnlyWhereNeeded)
{
    const std::vector<Field> cases{
        {"plain.92b", false, "plain.92b"},
        {"sp ace", false, "sp ace"},
        {"=formula", false, "=formula"},
        {"back\\slash", false, "back\\slash"},
        {"a,b", false, "\"a,b\""},
        {"say \"hi\"", false, "\"say \"\"hi\"\"\""},
        {"\"", false, "\"\"\"\""},
        {"line\nend", false, "\"line\nend\""},
        {"cr\rend", false, "\"cr\rend\""},
        {"bad\xFF", false, "bad\xFF"},
        {"esc\x1B[2J", false, "esc\x1B[2J"},
        {"c1\xC2\x9B", false, "c1\xC2\x9B"},
        {"esc\x1B[2J", true, "esc\\x1B[2J"},
        {"line\nend", true, "line\\x0Aend"},
        {"cr\r\n", true, "cr\\x0D\\x0A"},
        {"del\x7F", true, "del\\x7F"},
        {"c1\xC2\x9B", true, "c1\\xC2\\x9B"},
        {"raw\x85", true, "raw\\x85"},
        {"a,\x85\"", true, "\"a,\\x85\"\"\""},
        {"back\\slash", true, "back\\slash"},
        {"caf\xC3\xA9\xFF", true, "caf\xC3\xA9\xFF"},
    };
    for (const auto& [bytes, to_terminal, field] : cases) {
        EXPECT_EQ(written(refused(bytes), Format::csv, to_terminal),
                  std::string(field) + ",not_backup,,,,,,too_short\r\n")
            << testing::PrintToString(bytes) << (to_terminal ? " to a terminal" : "");
    }
}

TEST(CsvWriter, EveryKindOfRecord)
{
    std::string header;
    trobek::records::write_header({Format::csv}, header);
    EXPECT_EQ(header, "path,verdict,rom_version,rom_type,ram_size,rom_type_byte,ram_size_code,"
                      "reason\r\n");
    std::string none;
    trobek::records::write_header({Format::json}, none);
    trobek::records::write_header({Format::text}, none);
    EXPECT_EQ(none, "");

    const std::vector<std::pair<Record, std::string_view>> cases{
        {backup("a.92b", "1.12"),
         "a.92b,backup,1.12,internal (masked ROM chip soldered to board),128 Kb,44,1,\r\n"},
        {backup("b.92b", "v,\"1", 255, 0),
         "b.92b,backup,\"v,\"\"1\",internal (masked ROM chip soldered to board),128 Kb,255,0,\r\n"},
        {backup("c.92b", "", 0, 100), "c.92b,backup,,internal (masked ROM chip soldered to board),"
                                      "128 Kb,0,100,\r\n"},
        {backup("d.92b", "2.0", std::nullopt, 9), "d.92b,backup,2.0,unknown,128 Kb,,9,\r\n"},
        {backup("e.92b", "2.0", 10, 99),
         "e.92b,backup,2.0,internal (masked ROM chip soldered to board),128 Kb,10,99,\r\n"},
        {without_facts("f", Verdict::error, "EACCES", "Permission denied"),
         "f,error,,,,,,EACCES\r\n"},
        {without_facts("g", Verdict::skipped, "fifo"), "g,skipped,,,,,,fifo\r\n"},
    };
    for (const auto& [record, line] : cases) {
        EXPECT_EQ(written(record, Format::csv), line) << record.path;
    }
    EXPECT_EQ(written(backup("h.92b", "\x1B"), Format::csv, true),
              "h.92b,backup,\\x1B,internal (masked ROM chip soldered to board),128 Kb,44,1,\r\n");
}

struct JsonCase {
    std::string_view bytes;
    std::string_view string;                // as JSON writes it, without the quotes
    std::optional<std::string_view> base64; // the exact bytes, when not UTF-8
};

// Every control and every code point from U+007F to U+009F as \u00XX, the
// short escapes where JSON has them, each maximal invalid subpart of a
// name as one U+FFFD and its exact bytes in path_bytes, present only then.
TEST(JsonWriter, StringsAndTheirExactBytes)
{
    const std::vector<JsonCase> cases{
        {"plain", "plain", std::nullopt},
        {"q\"b\\", "q\\\"b\\\\", std::nullopt},
        {"\n\r\t\b\f", "\\n\\r\\t\\b\\f", std::nullopt},
        {"\x01\x1F<", "\\u0001\\u001f<", std::nullopt},
        {"\x7F", "\\u007f", std::nullopt},
        {"\xC2\x80\xC2\x9F", "\\u0080\\u009f", std::nullopt},
        {"\xC2\xA0", "\xC2\xA0", std::nullopt},
        {"\xF0\x9F\x99\x82", "\xF0\x9F\x99\x82", std::nullopt},
        {"\xFF", "\xEF\xBF\xBD", "/w=="},
        {"\x85", "\xEF\xBF\xBD", "hQ=="},
        {"\xE2\x82", "\xEF\xBF\xBD", "4oI="},
        {"\xE2\x82x", "\xEF\xBF\xBDx", "4oJ4"},
        {"\xF0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "8ICA"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "7aCA"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", "wK8="},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "9JCAgA=="},
        {"a\xFF\x1B", "a\xEF\xBF\xBD\\u001b", "Yf8b"},
    };
    for (const auto& [bytes, string, base64] : cases) {
        std::string expected = "{\"path\":\"" + std::string(string) + "\"";
        if (base64) {
            expected += ",\"path_bytes\":\"" + std::string(*base64) + "\"";
        }
        expected += ",\"verdict\":\"not_backup\",\"rom_version\":null,\"rom_type\":null,"
                    "\"ram_size\":null,\"rom_type_byte\":null,\"ram_size_code\":null,"
                    "\"reason\":\"too_short\"}\n";
        EXPECT_EQ(written(refused(bytes), Format::json), expected) << testing::PrintToString(bytes);
        // The same bytes whether or not a terminal reads them.
        EXPECT_EQ(written(refused(bytes), Format::json, true), expected);
    }
}

// Three bytes make four letters: a rest of one or two bytes is padded.
TEST(JsonWriter, Base64OfEveryLength)
{
    const std::vector<std::pair<std::string_view, std::string_view>> cases{
        {"\xFF", "/w=="},
        {"\xFF\xFE", "//4="},
        {"\xFF\xFE\xFD", "//79"},
        {"\377abc", "/2FiYw=="}, // octal: a hex escape would take the letters
        {"a\377bc\376", "Yf9iY/4="},
        {"\xFF\xFE\xFD\xFC\xFB\xFA", "//79/Pv6"},
        {"\x80\x00\x3F"sv, "gAA/"},
    };
    for (const auto& [bytes, base64] : cases) {
        const auto json = written(refused(bytes), Format::json);
        EXPECT_NE(json.find(",\"path_bytes\":\"" + std::string(base64) + "\","), std::string::npos)
            << testing::PrintToString(bytes) << " gave " << json;
    }
}

TEST(JsonWriter, EveryKindOfRecord)
{
    const std::vector<std::pair<Record, std::string_view>> cases{
        {backup("a.92b", "1.12"),
         "{\"path\":\"a.92b\",\"verdict\":\"backup\",\"rom_version\":\"1.12\",\"rom_type\":"
         "\"internal (masked ROM chip soldered to board)\",\"ram_size\":\"128 Kb\","
         "\"rom_type_byte\":44,\"ram_size_code\":1,\"reason\":null}\n"},
        {backup("b.92b", "v\xFF", std::nullopt, 255),
         "{\"path\":\"b.92b\",\"verdict\":\"backup\",\"rom_version\":\"v\xEF\xBF\xBD\","
         "\"rom_version_bytes\":\"dv8=\",\"rom_type\":\"unknown\",\"ram_size\":\"128 Kb\","
         "\"rom_type_byte\":null,\"ram_size_code\":255,\"reason\":null}\n"},
        {without_facts("c", Verdict::error, "EACCES", "Permission denied"),
         "{\"path\":\"c\",\"verdict\":\"error\",\"rom_version\":null,\"rom_type\":null,"
         "\"ram_size\":null,\"rom_type_byte\":null,\"ram_size_code\":null,\"reason\":\"EACCES\"}"
         "\n"},
        {without_facts("d", Verdict::skipped, "fifo"),
         "{\"path\":\"d\",\"verdict\":\"skipped\",\"rom_version\":null,\"rom_type\":null,"
         "\"ram_size\":null,\"rom_type_byte\":null,\"ram_size_code\":null,\"reason\":\"fifo\"}\n"},
    };
    for (const auto& [record, line] : cases) {
        EXPECT_EQ(written(record, Format::json), line) << record.path;
    }
}

struct MemberCase {
    std::string_view path;
    std::string_view member;
    std::string_view json; // the keys up to the verdict
    std::string_view text;
    std::string_view csv;
};

// A record inside an archive: its joined path as a file's path in every
// format, and in JSON alone the name within the archive right after it,
// with its exact bytes beside it when they are not UTF-8. An archive's own
// word on itself has an empty member; a file on disk has no member key.
TEST(MemberWriter, JoinedPathAndTheNameWithin)
{
    const std::vector<MemberCase> cases{
        {"a.zip#b.92b", "b.92b", R"({"path":"a.zip#b.92b","member":"b.92b",)",
         "a.zip#b.92b: not a backup (too_short)\n", "a.zip#b.92b,not_backup,,,,,,too_short\r\n"},
        {"t.tar.gz#x#y/p.zip#c,d", "c,d", R"({"path":"t.tar.gz#x#y/p.zip#c,d","member":"c,d",)",
         "t.tar.gz#x#y/p.zip#c,d: not a backup (too_short)\n",
         "\"t.tar.gz#x#y/p.zip#c,d\",not_backup,,,,,,too_short\r\n"},
        {"a.zip#line\nfeed", "line\nfeed", R"({"path":"a.zip#line\nfeed","member":"line\nfeed",)",
         "a.zip#line\\x0Afeed: not a backup (too_short)\n",
         "\"a.zip#line\nfeed\",not_backup,,,,,,too_short\r\n"},
        {"a.zip#\xFF\\", "\xFF\\",
         "{\"path\":\"a.zip#\xEF\xBF\xBD\\\\\",\"path_bytes\":\"YS56aXAj/1w=\","
         "\"member\":\"\xEF\xBF\xBD\\\\\",\"member_bytes\":\"/1w=\",",
         "a.zip#\xFF\\x5C: not a backup (too_short)\n",
         "a.zip#\xFF\\,not_backup,,,,,,too_short\r\n"},
        {"a.zip#", "", R"({"path":"a.zip#","member":"",)", "a.zip#: not a backup (too_short)\n",
         "a.zip#,not_backup,,,,,,too_short\r\n"},
    };
    for (const auto& [path, member, json, text, csv] : cases) {
        Record record = refused(path);
        record.member = member;
        EXPECT_EQ(written(record, Format::json),
                  std::string(json) +
                      R"("verdict":"not_backup","rom_version":null,"rom_type":null,)"
                      R"("ram_size":null,"rom_type_byte":null,"ram_size_code":null,)"
                      R"("reason":"too_short"})"
                      "\n")
            << testing::PrintToString(path);
        EXPECT_EQ(written(record, Format::text), text) << testing::PrintToString(path);
        EXPECT_EQ(written(record, Format::csv), csv) << testing::PrintToString(path);
    }
    // An archive's error is the archive's word in every format.
    Record error = without_facts("a.zip#", Verdict::error, "archive_corrupt", "archive_corrupt");
    error.member = ""sv;
    EXPECT_EQ(written(error, Format::text), "a.zip#: error (archive_corrupt)\n");
    EXPECT_EQ(written(error, Format::csv), "a.zip#,error,,,,,,archive_corrupt\r\n");
    EXPECT_EQ(written(refused("a.zip"), Format::json).find("member"), std::string::npos);
}

// Text is for people and grep: one line a record, every control a
// terminal would obey as \xHH in whatever form it comes, and a backslash
// as \x5C where it is no separator, so that an escape reads as one.
TEST(TextWriter, EscapesWhatATerminalWouldObey)
{
    const std::vector<std::pair<std::string_view, std::string_view>> cases{
        {"plain <name>, \"quoted\"", "plain <name>, \"quoted\""},
        {"line\nfeed", "line\\x0Afeed"},
        {"cr\r", "cr\\x0D"},
        {"tab\t", "tab\\x09"},
        {"\x1B[31m", "\\x1B[31m"},
        {"del\x7F", "del\\x7F"},
        {"csi\xC2\x9B", "csi\\xC2\\x9B"},
        {"raw\x9B", "raw\\x9B"},
        {"bad\xFF\xC0", "bad\xFF\xC0"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xC3\x9B", "\xC3\x9B"}, // a letter whose second byte is CSI's
        {"back\\slash", "back\\x5Cslash"},
        {"\\x41", "\\x5Cx41"},
    };
    for (const auto& [bytes, shown] : cases) {
        for (const bool to_terminal : {false, true}) {
            EXPECT_EQ(written(refused(bytes), Format::text, to_terminal),
                      std::string(shown) + ": not a backup (too_short)\n")
                << testing::PrintToString(bytes) << (to_terminal ? " to a terminal" : "");
        }
    }
    // Where the backslash is the separator, it is written as it is.
    EXPECT_EQ(written(refused("folder\\fi\nle"), Format::text, false, false),
              "folder\\fi\\x0Ale: not a backup (too_short)\n");
}

TEST(TextWriter, EveryKindOfRecord)
{
    const std::vector<std::pair<Record, std::string_view>> cases{
        {backup("a.92b", "1.12"), "a.92b: TI-92 backup, ROM version 1.12, internal (masked ROM "
                                  "chip soldered to board), 128 Kb\n"},
        {backup("b.92b", "\x1B\\", std::nullopt),
         "b.92b: TI-92 backup, ROM version \\x1B\\x5C, unknown, 128 Kb\n"},
        {refused("c"), "c: not a backup (too_short)\n"},
        {without_facts("d", Verdict::skipped, "fifo"), "d: skipped (fifo)\n"},
        // The system's words in text, the error's name in CSV and JSON.
        {without_facts("e", Verdict::error, "EACCES", "Permission denied"),
         "e: error (Permission denied)\n"},
    };
    for (const auto& [record, line] : cases) {
        EXPECT_EQ(written(record, Format::text), line) << record.path;
    }
}

struct FieldsCase {
    std::vector<trobek::records::Field> fields;
    Record record;
    std::string_view text; // what follows the record's words
    std::string_view csv;  // what follows the reason
    std::string_view json; // what follows the reason's member
};

// --fields' values after all the others, in the order asked, none for a
// record that has none; a checksum in lower-case hex, a time in UTC to the
// second, with the Gregorian calendar's leap days and before 1970 too.
TEST(FieldsWriter, AfterTheOthersInTheOrderAsked)
{
    using enum trobek::records::Field;
    static constexpr std::array<std::uint8_t, 4> digest{0x00, 0x9F, 0xA0, 0xFF};
    const auto measured = [](Record record, std::int64_t modified) {
        record.measures.size = 400;
        record.measures.modified = modified;
        record.measures.checksums.at(trobek::records::checksum_index(sha256)) = digest;
        return record;
    };
    const std::vector<FieldsCase> cases{
        {{size, modified, sha256},
         measured(refused("a"), 1798204056),
         ", size 400, modified 2026-12-25T13:07:36Z, sha256 009fa0ff",
         ",400,2026-12-25T13:07:36Z,009fa0ff",
         ",\"size\":400,\"modified\":\"2026-12-25T13:07:36Z\",\"sha256\":\"009fa0ff\""},
        {{sha256, size},
         measured(backup("b", "1.12"), 0),
         ", sha256 009fa0ff, size 400",
         ",009fa0ff,400",
         ",\"sha256\":\"009fa0ff\",\"size\":400"},
        {{modified},
         measured(refused("c"), -1),
         ", modified 1969-12-31T23:59:59Z",
         ",1969-12-31T23:59:59Z",
         ",\"modified\":\"1969-12-31T23:59:59Z\""},
        {{modified},
         measured(refused("d"), 951782400),
         ", modified 2000-02-29T00:00:00Z",
         ",2000-02-29T00:00:00Z",
         ",\"modified\":\"2000-02-29T00:00:00Z\""},
        {{modified},
         measured(refused("e"), 4107542400),
         ", modified 2100-03-01T00:00:00Z",
         ",2100-03-01T00:00:00Z",
         ",\"modified\":\"2100-03-01T00:00:00Z\""},
        {{modified},
         measured(refused("f"), 253402300799),
         ", modified 9999-12-31T23:59:59Z",
         ",9999-12-31T23:59:59Z",
         ",\"modified\":\"9999-12-31T23:59:59Z\""},
        {{modified},
         measured(refused("g"), -62135596800),
         ", modified 0001-01-01T00:00:00Z",
         ",0001-01-01T00:00:00Z",
         ",\"modified\":\"0001-01-01T00:00:00Z\""},
        // A checksum not measured, and a record with no values at all.
        {{md5, size},
         measured(refused("h"), 0),
         ", size 400",
         ",,400",
         ",\"md5\":null,\"size\":400"},
        {{size, modified, md5, sha1, sha256, sha512},
         without_facts("i", Verdict::error, "EIO", "Input/output error"),
         "",
         ",,,,,,",
         ",\"size\":null,\"modified\":null,\"md5\":null,\"sha1\":null,\"sha256\":null,"
         "\"sha512\":null"},
    };
    for (const FieldsCase& each : cases) {
        // Named apart: clang 14 captures no structured binding.
        const auto& fields = each.fields;
        const Record& record = each.record;
        const std::string_view text = each.text;
        const std::string_view csv = each.csv;
        const std::string_view json = each.json;
        const auto with = [&fields](const Record& line, Format format) {
            trobek::records::WriterOptions options;
            options.format = format;
            options.fields = fields;
            std::string out;
            trobek::records::write_record(options, line, out);
            return out;
        };
        const auto plain = [&record](Format format) {
            auto line = written(record, format);
            const auto end = format == Format::text ? 1U : 2U; // "\n", "\r\n" or "}\n"
            return std::pair(line.substr(0, line.size() - end), line.substr(line.size() - end));
        };
        const auto [text_before, text_end] = plain(Format::text);
        EXPECT_EQ(with(record, Format::text), text_before + std::string(text) + text_end)
            << record.path;
        const auto [csv_before, csv_end] = plain(Format::csv);
        EXPECT_EQ(with(record, Format::csv), csv_before + std::string(csv) + csv_end)
            << record.path;
        const auto [json_before, json_end] = plain(Format::json);
        EXPECT_EQ(with(record, Format::json), json_before + std::string(json) + json_end)
            << record.path;
    }
    trobek::records::WriterOptions options;
    options.format = Format::csv;
    const std::array fields{sha1, modified};
    options.fields = fields;
    std::string header;
    trobek::records::write_header(options, header);
    EXPECT_EQ(header, "path,verdict,rom_version,rom_type,ram_size,rom_type_byte,ram_size_code,"
                      "reason,sha1,modified\r\n");
}

} // namespace
