// trobek-scan: every file under the PATHs judged in one run, a record each,
// in one order whatever the number of workers.

#include "scan/exit_status.hpp"
#include "scan/options.hpp"
#include "scan/progress.hpp"
#include "scan/walk.hpp"

#include "records/writers.hpp"

#include "output/output.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "platform/tree.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace trobek;
using namespace trobek::records;
using namespace trobek::scan;

// Output leaves in pieces this large: few requests, little held back.
constexpr std::size_t output_piece = std::size_t{64} * 1024;

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): our words, then the escaped name
void say(std::string_view why, std::string_view name, std::string_view detail = {})
{
    Output error(platform::Stream::error);
    error.put("trobek-scan: ");
    error.put(why);
    error.put_untrusted(name);
    error.put(detail);
    error.put("\n");
    static_cast<void>(error.flush());
}

// The PATHs of the command line, then those of each --files-from list in
// the order given.
class CommandPaths final : public Paths {
public:
    explicit CommandPaths(const Options& options) : options_(options) {}
    CommandPaths(const CommandPaths&) = delete;
    CommandPaths& operator=(const CommandPaths&) = delete;
    ~CommandPaths() override
    {
        for (std::FILE* list : lists_) {
            if (list != stdin) {
                // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): a FILE has no owner type
                static_cast<void>(std::fclose(list));
            }
        }
    }

    // Every list opened before the first record, so that a name mistyped
    // ends the run before it has said anything else; false when one cannot
    // be, with why kept.
    [[nodiscard]] bool open()
    {
        const auto& names = options_.files_from;
        const bool reads_standard_input = std::find(names.begin(), names.end(), "-") != names.end();
        // NOLINTNEXTLINE(readability-use-anyofallof): it opens each list as it goes
        for (const std::string& name : options_.files_from) {
            std::FILE* list = name == "-" ? stdin : platform::process::open_list(name.c_str());
            if (list == nullptr) {
                fail("cannot open the list of paths: ", name, std::strerror(errno));
                return false;
            }
            lists_.push_back(list);
            // With standard input closed, the list just opened took its
            // descriptor: what reads as standard input would be this list.
            if (list != stdin && reads_standard_input && fileno(list) == fileno(stdin)) {
                fail("cannot read the list of paths: ", "-", std::strerror(EBADF));
                return false;
            }
        }
        return true;
    }

    // False at the end of the PATHs, or once a list cannot be read.
    bool next(std::string& path) override
    {
        if (given_ < options_.paths.size()) {
            path = options_.paths[given_++];
            return true;
        }
        while (failure_.why.empty() && reading_ < lists_.size()) {
            if (next_in_list(path)) {
                return true;
            }
            ++reading_;
            line_ = 0;
        }
        return false;
    }

    // Why the PATHs ended before the lists did, on standard error; false
    // when they did not.
    [[nodiscard]] bool said_failure() const
    {
        if (failure_.why.empty()) {
            return false;
        }
        say(failure_.why, failure_.list, failure_.detail);
        return true;
    }

private:
    struct Failure {
        std::string_view why; // empty for none
        std::string list;
        std::string detail;
    };

    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): our words, the list, our words
    void fail(std::string_view why, const std::string& name, std::string_view detail)
    {
        failure_ = {why, name == "-" ? "standard input" : name, ": " + std::string(detail)};
    }

    // An empty item names nothing: a list ending in its separator has none
    // after it. getc gives a byte as an unsigned char.
    bool next_in_list(std::string& path)
    {
        std::FILE* list = lists_[reading_];
        const std::string& name = options_.files_from[reading_];
        const int separator = static_cast<unsigned char>(options_.null_separated ? '\0' : '\n');
        for (;;) {
            path.clear();
            ++line_;
            int byte = 0;
            while ((byte = std::getc(list)) != EOF && byte != separator) {
                // Lines do not hold one: the list is most likely find's
                // -print0, whose names a line end may be part of.
                if (byte == '\0') {
                    fail("the list of paths holds a NUL byte: ", name,
                         "line " + std::to_string(line_) + "; for NUL-ended paths, give -0");
                    return false;
                }
                path += static_cast<char>(byte);
            }
            if (byte == EOF && std::ferror(list) != 0) {
                fail("cannot read the list of paths: ", name, std::strerror(errno));
                return false;
            }
            if (!path.empty()) {
                return true;
            }
            if (byte == EOF) {
                return false;
            }
        }
    }

    const Options& options_;
    std::size_t given_ = 0;
    std::vector<std::FILE*> lists_;
    std::size_t reading_ = 0;
    std::size_t line_ = 0;
    Failure failure_;
};

// The records on standard output, each error also on standard error, the
// progress line and the summary.
class OutputSink final : public Sink {
public:
    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the streams, then the summary
    OutputSink(const Options& options, bool to_terminal, bool show_progress, bool summed)
        // An error record on the terminal that standard error shows is
        // not said twice; anywhere else the path that failed is named
        // there, as find names it.
        : options_(options), progress_(show_progress), summed_(summed),
          say_errors_(!(to_terminal && !options.backups_only && platform::process::one_terminal()))
    {
        writer_.format = options.format;
        writer_.to_terminal = to_terminal;
        writer_.escape_backslash = platform::tree::separator() != '\\';
        writer_.fields = options.walk.fields;
        if (options.header && !options.print0) {
            write_header(writer_, out_);
        }
    }

    void format(const Record& record, std::string& out) const override
    {
        const bool backup = record.verdict == Verdict::backup;
        if (backup && summed_) {
            versions_.count(record.facts.rom_version);
        }
        if (options_.print0) {
            if (backup) {
                out += record.path;
                out += '\0';
            }
        } else if (backup || !options_.backups_only) {
            write_record(writer_, record, out);
        }
    }

    bool write(std::string_view bytes, const Tally& tally) override
    {
        errors_ = errors_ || tally.errors != 0;
        progress_.counted(tally);
        out_ += bytes;
        return write_error_ == 0 && (out_.size() < output_piece || flush());
    }

    // After the records before it, where both streams go to one place.
    void failed(const Record& record) override
    {
        if (!say_errors_ || !flush()) {
            return;
        }
        std::string line = "trobek-scan: ";
        write_escaped(writer_, record.path, line);
        line += ": ";
        line += record.message;
        line += '\n';
        progress_.say(line);
    }

    void summarize() { progress_.say(summary(progress_.total(), versions_.merged(), writer_)); }

    // False, with the error number kept, when the output failed.
    [[nodiscard]] bool flush()
    {
        if (!out_.empty() && !platform::write_all(platform::Stream::output, out_)) {
            write_error_ = errno;
            return false;
        }
        out_.clear();
        return true;
    }

    [[nodiscard]] bool end()
    {
        const bool written = write_error_ == 0 && flush();
        progress_.end();
        return written;
    }

    [[nodiscard]] bool any_errors() const noexcept { return errors_; }
    [[nodiscard]] int write_error() const noexcept { return write_error_; }

private:
    const Options& options_;
    WriterOptions writer_;
    Progress progress_;
    bool summed_;
    bool say_errors_ = true;
    VersionCounts versions_;
    std::string out_;
    bool errors_ = false;
    int write_error_ = 0;
};

int run_scan(std::span<char*> args)
{
    const Options options = parse_options(args);
    platform::process::exact_output();
    const bool output_is_terminal = platform::is_terminal(platform::Stream::output);
    if (options.print0 && output_is_terminal) {
        Output error(platform::Stream::error);
        error.put("trobek-scan: --print0 writes NUL-ended paths for a program, not for a "
                  "terminal\n");
        static_cast<void>(error.flush());
        return status_misuse_or_incomplete;
    }
    const bool show_progress =
        !options.quiet && !output_is_terminal && platform::is_terminal(platform::Stream::error);
    CommandPaths paths(options);
    if (!paths.open()) {
        static_cast<void>(paths.said_failure());
        return status_misuse_or_incomplete;
    }
    // The progress line gives way to the summary.
    const bool summed = options.summary || show_progress;
    OutputSink sink(options, output_is_terminal, show_progress, summed);
    walk(options.walk, paths, sink);
    if (!sink.end()) {
        return output_failed(sink.write_error());
    }
    if (paths.said_failure()) {
        return status_misuse_or_incomplete;
    }
    if (summed) {
        sink.summarize();
    }
    return sink.any_errors() ? status_errors : status_done;
}

} // namespace

// The one end of every run that got past its options: the workers have
// stopped by the time anything reaches here, out of memory too.
int main(int argc, char* argv[])
{
    try {
        return run_scan(platform::arguments({argv, static_cast<std::size_t>(argc)}));
    } catch (const std::bad_alloc&) {
        say("out of memory", "");
        return status_misuse_or_incomplete;
    }
}
