// Records as bytes: text for people and grep, CSV and JSON Lines for
// programs to read back. A writer only appends to a string; where the
// bytes go is the caller's business, so the web page writes the same.
#pragma once

#include "records/record.hpp"

#include <span>
#include <string>
#include <string_view>

namespace trobek::records {

enum class Format { text, csv, json };

struct WriterOptions {
    Format format = Format::text;
    // Standard output is a terminal: CSV then escapes the controls that a
    // terminal would obey. Text always does and JSON never needs to.
    bool to_terminal = false;
    // A backslash in text is written as \x5C where it is no separator, so
    // that an escape can be told from a name.
    bool escape_backslash = true;
    // The fields asked for, after the others; none by default.
    std::span<const Field> fields{};
};

// The first line of the format, if it has one: CSV's header.
void write_header(const WriterOptions& options, std::string& out);

void write_record(const WriterOptions& options, const Record& record, std::string& out);

// Bytes of a record, such as its path or ROM version, as the text format
// writes them, every byte a terminal would obey escaped: for a message.
void write_escaped(const WriterOptions& options, std::string_view bytes, std::string& out);

} // namespace trobek::records
