/*
 * Appends records to a string as text, CSV or JSON, one call to write_record for each record, with
 * the format and the extra fields taken from WriterOptions. Each format asks has_measure before
 * put_measure and differs in what it writes for a missing value: text leaves the field out, CSV
 * leaves the cell empty and JSON writes null. Paths and ROM versions may hold any bytes, so each
 * format passes them through its own escaping, while the words from the tables need less care.
 * Nothing is cleared or flushed here: the caller owns `out` and must write the CSV header before
 * the first record.
 */
#include "records/writers.hpp"

#include "text/encoding.hpp"
#include "text/escape.hpp"
#include "text/utf8.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

namespace trobek::records {

namespace {

// Writes no leading zeros: 7 gives "7" and 205 gives "205". For 205 the tens are 205 / 10 = 20,
// and the % 10 keeps only the 0.
void put_number(std::uint8_t value, std::string& out)
{
    if (value >= 100) {
        out += static_cast<char>('0' + value / 100);
    }
    if (value >= 10) {
        out += static_cast<char>('0' + value / 10 % 10);
    }
    out += static_cast<char>('0' + value % 10);
}

// `value` in decimal, with zeros ahead of it to `width` digits.
void put_decimal(std::uint64_t value, std::string& out, std::size_t width = 1)
{
    // Twenty digits hold the largest 64-bit value, 18446744073709551615, so to_chars cannot run
    // out of room and its error code need not be looked at.
    std::array<char, 20> digits{};
    auto* const end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    const auto length = static_cast<std::size_t>(end - digits.data());
    // The width is a minimum: 7 at width 2 gives "07", and a longer number is kept whole. The
    // comparison comes first because the unsigned subtraction would wrap.
    out.append(width > length ? width - length : 0, '0');
    out.append(digits.data(), length);
}

// A year may be 0 or negative, counted without a gap between 1 and -1. Months and days start at 1.
struct Date {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// The Gregorian date a count of days after 1970-01-01 falls on, before the
// calendar began too. The years are counted in eras of 400, which have
// the same days in the same order; each starts on a 1 March, so that a
// leap day ends its year.
[[nodiscard]] constexpr Date date_of(std::int64_t days) noexcept
{
    // 400 years of 365 days and 97 leap days.
    constexpr unsigned era_length = 146097;
    constexpr std::int64_t era_days = era_length;
    days += 719468; // from 0000-03-01
    // Division drops the fraction towards zero, so a negative count is first moved down to round
    // to the era below. Day -1 gives era -1 and of_era 146096, its last day, which keeps of_era
    // within 0 to 146096.
    const std::int64_t era = (days >= 0 ? days : days - (era_days - 1)) / era_days;
    const auto of_era = static_cast<unsigned>(days - era * era_days);
    // Takes the leap days out before dividing by 365. The last term matters only on the era's
    // final day, 146096: without it the sum is 146000 and the year 400, with it 145999 and the
    // year 399.
    const unsigned year_of_era =
        (of_era - of_era / 1460 + of_era / 36524 - of_era / (era_length - 1)) / 365;
    // Days since 1 March, 0 to 365.
    const unsigned of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Months from March run in a pattern of 153 days to five months, which this formula and the
    // next invert. Day 31 gives (155 + 2) / 153 = 1, April, and then 31 - 155 / 5 + 1 = 1, the
    // first of the month.
    const unsigned month_from_march = (5 * of_year + 2) / 153;
    const unsigned day = of_year - (153 * month_from_march + 2) / 5 + 1;
    const unsigned month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
    // January and February close a year that began in March, so they belong to the next calendar
    // year. For 1970-01-01, era 4, year_of_era 369 and of_year 306 give month 1, day 1 and 369 +
    // 1600 + 1 = 1970.
    return {static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// ISO 8601 in UTC to the second: 2026-12-25T13:07:36Z.
void put_time(std::int64_t seconds, std::string& out)
{
    constexpr std::int64_t day_seconds = 86400;
    std::int64_t days = seconds / day_seconds;
    std::int64_t of_day = seconds % day_seconds;
    // The remainder takes the sign of a time before 1970, so it is moved into the day before: -1
    // second becomes day -1 at 86399, which is 1969-12-31T23:59:59Z.
    if (of_day < 0) {
        of_day += day_seconds;
        --days;
    }
    const Date date = date_of(days);
    // The sign goes ahead of the padding, so that year -5 reads -0005.
    if (date.year < 0) {
        out += '-';
    }
    put_decimal(static_cast<std::uint64_t>(date.year < 0 ? -date.year : date.year), out, 4);
    out += '-';
    put_decimal(date.month, out, 2);
    out += '-';
    put_decimal(date.day, out, 2);
    out += 'T';
    // 47256 seconds into the day give 13, then 787 % 60 = 7, then 36: 13:07:36.
    put_decimal(static_cast<std::uint64_t>(of_day / 3600), out, 2);
    out += ':';
    put_decimal(static_cast<std::uint64_t>(of_day / 60 % 60), out, 2);
    out += ':';
    put_decimal(static_cast<std::uint64_t>(of_day % 60), out, 2);
    out += 'Z';
}

constexpr std::string_view lower_hex = "0123456789abcdef";

// Guards put_measure, which reads the optionals without a check. The default case is for the
// checksums alone: checksum_index would wrap for size or modified, which come before md5.
[[nodiscard]] bool has_measure(Field field, const Measures& measures) noexcept
{
    switch (field) {
    case Field::size:
        return measures.size.has_value();
    case Field::modified:
        return measures.modified.has_value();
    default:
        return !measures.checksums.at(checksum_index(field)).empty();
    }
}

// A field's value as every format writes it, bare: one the record has.
void put_measure(Field field, const Measures& measures, std::string& out)
{
    switch (field) {
    case Field::size:
        put_decimal(*measures.size, out);
        return;
    case Field::modified:
        put_time(*measures.modified, out);
        return;
    default:
        for (const std::uint8_t byte : measures.checksums.at(checksum_index(field))) {
            // Two digits a byte, high half first, so that 0x0A gives "0a" and a checksum's length
            // stays fixed.
            out += lower_hex[byte >> 4U];
            out += lower_hex[byte & 0x0FU];
        }
        return;
    }
}

// Printable ASCII but the double quote and the backslash: bytes that every
// format writes as they are. Most names are all such bytes, and a run of
// them is copied at once rather than looked at letter by letter.
[[nodiscard]] constexpr bool plain(char byte) noexcept
{
    const auto value = static_cast<std::uint8_t>(byte);
    return value >= 0x20 && value < 0x7F && byte != '"' && byte != '\\';
}

// Copies the plain bytes at the front of `bytes` and drops them from it.
void put_plain_front(std::string_view& bytes, std::string& out)
{
    // Afterwards `bytes` is empty or starts with a byte that is not plain. The loops that call
    // this rely on it: each pass then has just one special piece to deal with.
    const auto run = static_cast<std::size_t>(std::find_if_not(bytes.begin(), bytes.end(), plain) -
                                              bytes.begin());
    out.append(bytes.substr(0, run));
    bytes.remove_prefix(run);
}

void put_escaped_text(std::string_view bytes, bool escape_backslash, std::string& out)
{
    // The plain run is copied both before the first pass and after each one, so the body sees only
    // what may need escaping. A backslash is never plain, so it always reaches the callback that
    // decides on it.
    for (put_plain_front(bytes, out); !bytes.empty(); put_plain_front(bytes, out)) {
        const auto piece = bytes.substr(0, encoding::front(bytes).length);
        bytes.remove_prefix(piece.size());
        text::put_escaped(
            piece, [&out](std::string_view escaped) { out += escaped; },
            [escape_backslash](std::uint8_t byte) { return escape_backslash && byte == '\\'; });
    }
}

// text: one line a record, every byte a terminal would obey escaped.
void write_text(const WriterOptions& options, const Record& record, std::string& out)
{
    put_escaped_text(record.path, options.escape_backslash, out);
    out += ": ";
    switch (record.verdict) {
    case Verdict::backup:
        out += "TI-92 backup, ROM version ";
        // The version's bytes come from the file, so they are escaped as the path is; the type and
        // size are fixed words and go out as they are.
        put_escaped_text(record.facts.rom_version, options.escape_backslash, out);
        out += ", ";
        out += record.facts.rom_type;
        out += ", ";
        out += record.facts.ram_size;
        break;
    case Verdict::not_backup:
        out += "not a backup (";
        out += record.reason;
        out += ')';
        break;
    case Verdict::skipped:
        out += "skipped (";
        out += record.reason;
        out += ')';
        break;
    case Verdict::error:
        out += "error (";
        // Text shows the system's words here, where CSV and JSON give the reason.
        out += record.message;
        out += ')';
        break;
    }
    for (const Field field : options.fields) {
        if (has_measure(field, record.measures)) {
            out += ", ";
            out += field_name(field);
            out += ' ';
            put_measure(field, record.measures, out);
        }
    }
    out += '\n';
}

// RFC 4180: a field is quoted when it holds a comma, a double quote or a
// line end, and a double quote inside is doubled.
void put_csv_field(std::string_view bytes, bool to_terminal, std::string& out)
{
    // Declared outside the branch because `bytes` may be pointed at it and is read to the end of
    // the function.
    std::string escaped;
    if (to_terminal && encoding::may_hold_controls(bytes)) {
        text::put_escaped(bytes, [&escaped](std::string_view piece) { escaped += piece; });
        bytes = escaped;
    }
    // Looks at the text after escaping, so quoting fits what is really written. For example, a"b,c
    // becomes "a""b,c".
    if (bytes.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += bytes;
        return;
    }
    out += '"';
    for (const char byte : bytes) {
        if (byte == '"') {
            out += '"';
        }
        out += byte;
    }
    out += '"';
}

// Every row has the eight columns that write_header names, in that order, and then the asked
// fields. A column added to one must be added to the other.
void write_csv(const WriterOptions& options, const Record& record, std::string& out)
{
    const bool backup = record.verdict == Verdict::backup;
    put_csv_field(record.path, options.to_terminal, out);
    out += ',';
    out += verdict_name(record.verdict);
    out += ',';
    if (backup) {
        put_csv_field(record.facts.rom_version, options.to_terminal, out);
        out += ',';
        put_csv_field(record.facts.rom_type, false, out);
        out += ',';
        put_csv_field(record.facts.ram_size, false, out);
        out += ',';
        if (record.facts.rom_type_byte) {
            put_number(*record.facts.rom_type_byte, out);
        }
        out += ',';
        put_number(record.facts.ram_size_code, out);
    } else {
        // Four commas part the five empty backup columns, and the comma below ends the last of
        // them, as it does for a backup.
        out += ",,,,";
    }
    out += ',';
    put_csv_field(record.reason, false, out);
    for (const Field field : options.fields) {
        // The comma is written even when there is no value, or later fields would slide under the
        // wrong heading.
        out += ',';
        if (has_measure(field, record.measures)) {
            put_measure(field, record.measures, out);
        }
    }
    out += "\r\n";
}

void put_json_escape(std::uint32_t value, std::string& out)
{
    out += "\\u00";
    out += lower_hex[value >> 4U];
    out += lower_hex[value & 0x0FU];
}

// A JSON string of the bytes as UTF-8. Each maximal invalid subpart
// becomes one U+FFFD; returns whether there was any, in which case the
// exact bytes go beside it.
bool put_json_string(std::string_view bytes, std::string& out)
{
    bool replaced = false;
    out += '"';
    for (put_plain_front(bytes, out); !bytes.empty(); put_plain_front(bytes, out)) {
        const auto sequence = utf8::front(bytes);
        const auto taken = bytes.substr(0, sequence.length);
        bytes.remove_prefix(sequence.length);
        if (sequence.form != utf8::Form::valid) {
            // U+FFFD in UTF-8. The `continue` here and in the switch below still runs the loop's
            // step, which copies the next plain run.
            out += "\xEF\xBF\xBD";
            replaced = true;
            continue;
        }
        const auto value = static_cast<std::uint32_t>(sequence.code_point);
        switch (value) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\b':
            out += "\\b";
            continue;
        case '\f':
            out += "\\f";
            continue;
        default:
            break;
        }
        // C0, DEL and C1: the same parse, and nothing raw for a terminal.
        if (value < 0x20 || (value >= 0x7F && value <= 0x9F)) {
            put_json_escape(value, out);
            continue;
        }
        out += taken;
    }
    out += '"';
    return replaced;
}

// Turns three bytes into four letters, and pads a rest of one or two bytes with "=" to four. The
// byte FF alone gives "/w==", and C3 28 gives "wyg=".
void put_base64(std::string_view bytes, std::string& out)
{
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t start = 0;
    for (; start + 3 <= bytes.size(); start += 3) {
        // Each char passes through uint8_t first: where char is signed, a byte from 0x80 up would
        // otherwise spread its sign over the higher bits and index outside the alphabet.
        const std::uint32_t group =
            static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[start])) << 16U |
            static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[start + 1])) << 8U |
            static_cast<std::uint8_t>(bytes[start + 2]);
        out += alphabet[group >> 18U];
        out += alphabet[(group >> 12U) & 0x3FU];
        out += alphabet[(group >> 6U) & 0x3FU];
        out += alphabet[group & 0x3FU];
    }
    const auto rest = bytes.size() - start;
    if (rest == 0) {
        return;
    }
    // The missing bytes count as zero bits, and the third letter is real only when there is a
    // second byte.
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[start]))
                          << 16U;
    if (rest == 2) {
        group |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[start + 1])) << 8U;
    }
    out += alphabet[group >> 18U];
    out += alphabet[(group >> 12U) & 0x3FU];
    out += rest == 2 ? alphabet[(group >> 6U) & 0x3FU] : '=';
    out += '=';
}

// "key":"text", and "key_bytes":"base64" beside it when the text is not
// UTF-8.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the key is always a literal
void put_json_text_member(std::string_view key, std::string_view bytes, std::string& out)
{
    // The key is written unescaped, so it must need no escaping. The base64 covers the whole text,
    // not just the invalid part: the bytes 61 FF under "path" give "a" and U+FFFD, with
    // "path_bytes":"Yf8=" beside it.
    out += '"';
    out += key;
    out += "\":";
    if (put_json_string(bytes, out)) {
        out += ",\"";
        out += key;
        out += "_bytes\":\"";
        put_base64(bytes, out);
        out += '"';
    }
}

// Keys without a value are written as null, so a reader finds the same keys for each verdict. Only
// "member" and the "_bytes" keys come and go.
void write_json(const WriterOptions& options, const Record& record, std::string& out)
{
    const bool backup = record.verdict == Verdict::backup;
    out += '{';
    put_json_text_member("path", record.path, out);
    if (record.member) {
        out += ',';
        put_json_text_member("member", *record.member, out);
    }
    out += ",\"verdict\":\"";
    out += verdict_name(record.verdict);
    out += '"';
    if (backup) {
        out += ',';
        put_json_text_member("rom_version", record.facts.rom_version, out);
        out += ",\"rom_type\":";
        // These words come from the tables rather than the file, so whether anything was replaced
        // is not of use.
        static_cast<void>(put_json_string(record.facts.rom_type, out));
        out += ",\"ram_size\":";
        static_cast<void>(put_json_string(record.facts.ram_size, out));
        out += ",\"rom_type_byte\":";
        if (record.facts.rom_type_byte) {
            put_number(*record.facts.rom_type_byte, out);
        } else {
            out += "null";
        }
        out += ",\"ram_size_code\":";
        put_number(record.facts.ram_size_code, out);
        out += ",\"reason\":null";
    } else {
        out += ",\"rom_version\":null,\"rom_type\":null,\"ram_size\":null,"
               "\"rom_type_byte\":null,\"ram_size_code\":null,\"reason\":";
        static_cast<void>(put_json_string(record.reason, out));
    }
    for (const Field field : options.fields) {
        out += ",\"";
        out += field_name(field);
        out += "\":";
        if (!has_measure(field, record.measures)) {
            out += "null";
            continue;
        }
        // Only the size is a bare JSON number; the time and the checksums are strings and need
        // quotes.
        const bool number = field == Field::size;
        if (!number) {
            out += '"';
        }
        put_measure(field, record.measures, out);
        if (!number) {
            out += '"';
        }
    }
    // One object a line, with no enclosing array or commas between records, so output can be
    // written and read record by record.
    out += "}\n";
}

} // namespace

void write_escaped(const WriterOptions& options, std::string_view bytes, std::string& out)
{
    put_escaped_text(bytes, options.escape_backslash, out);
}

// Adds nothing for text or JSON, so it can be called for any format. The fields follow
// options.fields, the same order in which write_csv fills them.
void write_header(const WriterOptions& options, std::string& out)
{
    if (options.format == Format::csv) {
        out += "path,verdict,rom_version,rom_type,ram_size,rom_type_byte,ram_size_code,reason";
        for (const Field field : options.fields) {
            out += ',';
            out += field_name(field);
        }
        out += "\r\n";
    }
}

void write_record(const WriterOptions& options, const Record& record, std::string& out)
{
    switch (options.format) {
    case Format::text:
        write_text(options, record, out);
        return;
    case Format::csv:
        write_csv(options, record, out);
        return;
    case Format::json:
        write_json(options, record, out);
        return;
    }
}

} // namespace trobek::records
