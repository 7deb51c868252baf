// One record as trobek-scan's writers put it, for the unit tests and the
// fuzzer, which both look at the bytes of a single line.
#pragma once

#include "records/record.hpp"
#include "records/writers.hpp"

#include <string>

namespace trobek::records::test {

[[nodiscard]] inline std::string written(const Record& record, Format format,
                                         bool to_terminal = false, bool escape_backslash = true)
{
    WriterOptions options;
    options.format = format;
    options.to_terminal = to_terminal;
    options.escape_backslash = escape_backslash;
    std::string out;
    write_record(options, record, out);
    return out;
}

} // namespace trobek::records::test
