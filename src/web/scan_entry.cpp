// The web page's table: the record of one file that trobek-scan would
// make, judged by the records library from the bytes the page read of its
// head, and written by its CSV writer in the exact mode. The page walks the folders and reads the
// files; the verdict and the row's bytes are the program's, so that a Download CSV holds what
// `trobek-scan --format=csv` prints. The functions below are the module's exports
// (cmake/web_page.cmake).

#include "records/judge.hpp"
#include "records/record.hpp"
#include "records/writers.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace {

using namespace trobek::records;

// Exact: emscripten's standard output counts as a terminal, which would
// escape the download's bytes.
constexpr WriterOptions csv{Format::csv, false, true};

// What the page hands over (a path, then the file's head or the browser's
// words for why it could not be read) and the bytes written for it.
std::string given;
std::string written;

} // namespace

extern "C" {

// Room for `size` bytes of input, which the page fills before a call.
char* trobek_scan_input(std::size_t size)
{
    given.resize(size);
    return given.data();
}

const char* trobek_scan_output()
{
    return written.data();
}

std::size_t trobek_scan_output_length()
{
    return written.size();
}

void trobek_scan_header()
{
    written.clear();
    write_header(csv, written);
}

// The input's first `path_length` bytes are the path; the rest is the
// file's first bytes (all of them when it is shorter than head_length), or,
// when `failed`, the browser's name for its error. Returns the verdict.
int trobek_scan_record(std::size_t path_length, int failed)
{
    const std::string_view all = given;
    const auto rest = all.substr(path_length);
    Judgement judged;
    ErrorWords error;
    if (failed != 0) {
        judged = error_judgement({});
        error.reason = rest;
    } else {
        judged =
            judge_head(std::span(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()));
    }
    const Record record = record_of(all.substr(0, path_length), judged, error);
    written.clear();
    write_record(csv, record, written);
    return static_cast<int>(record.verdict);
}
}
