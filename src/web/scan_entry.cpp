// The web page's table: the record of one file that trobek-scan would
// make, judged by the records library from the bytes the page read of its
// head, and written by its CSV writer in the exact mode. The page walks the folders and reads the
// files; the verdict and the row's bytes are the program's, so that a Download CSV holds what
// `trobek-scan --format=csv` prints. The functions below are the module's exports
// (cmake/web_page.cmake).

#include "archive/detect.hpp"
#include "archive/expand.hpp"
#include "platform/web/inflater.hpp"
#include "platform/web/system.hpp"
#include "records/error_names.hpp"
#include "records/judge.hpp"
#include "records/record.hpp"
#include "records/writers.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace trobek::records;

// Exact: emscripten's standard output counts as a terminal, which would
// escape the download's bytes.
constexpr WriterOptions csv{Format::csv, false, true};

// What the page hands over (a path, then the file's head or the browser's
// words for why it could not be read) and the bytes written for it.
std::string given;
std::string written;
// For each record of an archive's members: where its row ends in
// `written`, and its verdict.
std::vector<std::uint32_t> marks;

[[nodiscard]] std::span<const std::uint8_t> given_bytes(std::size_t from) noexcept
{
    const std::string_view rest = std::string_view(given).substr(from);
    return {reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()};
}

// The chosen File at offsets: from the bytes the worker read of it when
// they are all of it (a small file is read whole, in one call), else read
// by the worker for the program (system.js). The browser gives no error
// number: a failed read is EIO.
class ChosenFile final : public trobek::archive::Reader {
public:
    ChosenFile(std::span<const std::uint8_t> read, std::uint64_t size) noexcept
        : read_(read), whole_(read.size() >= size)
    {
    }

    std::optional<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> into,
                                       SystemError& error) noexcept override
    {
        if (whole_) {
            const auto from =
                static_cast<std::size_t>(std::min<std::uint64_t>(offset, read_.size()));
            const auto count = std::min<std::size_t>(into.size(), read_.size() - from);
            std::copy_n(read_.begin() + static_cast<std::ptrdiff_t>(from), count, into.begin());
            return count;
        }
        const double got =
            trobek_web_read(0, static_cast<double>(offset), into.data(), into.size());
        if (got < 0) {
            error = SystemError{EIO, 0};
            return std::nullopt;
        }
        return static_cast<std::size_t>(got);
    }

    // Its first bytes, as many as tell an archive.
    [[nodiscard]] std::span<const std::uint8_t> head() const noexcept
    {
        return read_.first(std::min(read_.size(), trobek::archive::probe_length));
    }

private:
    std::span<const std::uint8_t> read_;
    bool whole_;
};

// Each member's row as trobek-scan -z writes it.
class Rows final : public trobek::archive::MemberSink {
public:
    void put(const trobek::archive::MemberRecord& member) override
    {
        ErrorWords words;
        if (member.judged.verdict == Verdict::error && member.judged.reason.empty()) {
            words.reason = error_name(member.judged.error.number, {});
        }
        Record record = record_of(member.path, member.judged, words);
        record.member = member.member;
        record.measures = member.measures;
        write_record(csv, record, written);
        marks.push_back(static_cast<std::uint32_t>(written.size()));
        marks.push_back(static_cast<std::uint32_t>(record.verdict));
    }
};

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

// Whether the chosen File of `size` bytes is an archive. The input holds
// its path, then all of it or its first 512 bytes.
int trobek_scan_archive(std::size_t path_length, double size)
{
    ChosenFile file(given_bytes(path_length), static_cast<std::uint64_t>(size));
    SystemError error;
    const auto found =
        trobek::archive::detect(file.head(), static_cast<std::uint64_t>(size), file, error);
    return found.kind == trobek::archive::Kind::none ? 0 : 1;
}

// The records of what the chosen File holds, after its own: their rows in
// the output, and trobek_scan_marks says where each ends. -1 when it is no
// archive. The page calls it as a promise, since the browser's inflater
// suspends it.
int trobek_scan_expand(std::size_t path_length, double size)
{
    written.clear();
    marks.clear();
    ChosenFile file(given_bytes(path_length), static_cast<std::uint64_t>(size));
    Rows rows;
    const auto inflater = trobek::platform::make_web_inflater();
    const std::string_view path = std::string_view(given).substr(0, path_length);
    // The page's paths are the folder's, joined by '/' on every system.
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!trobek::archive::expand(file, static_cast<std::uint64_t>(size), file.head(), path, name,
                                 {}, *inflater, rows)) {
        return -1;
    }
    return static_cast<int>(marks.size() / 2);
}

const std::uint32_t* trobek_scan_marks()
{
    return marks.data();
}
}
