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

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace {

using namespace trobek;
using namespace trobek::records;
using namespace trobek::scan;

// Output leaves in pieces this large: few requests, little held back.
constexpr std::size_t output_piece = std::size_t{64} * 1024;

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): our words, then the escaped detail
void say_incomplete(std::string_view why, std::string_view detail)
{
    Output error(platform::Stream::error);
    error.put("trobek-scan: ");
    error.put(why);
    error.put_untrusted(detail);
    error.put("\n");
    static_cast<void>(error.flush());
}

[[noreturn]] void incomplete(std::string_view why, std::string_view detail)
{
    say_incomplete(why, detail);
    // Workers may still be running: end without waiting on them.
    platform::process::exit_abandoning_threads(status_misuse_or_incomplete);
}

// The PATHs of the command line, then those of --files-from.
class CommandPaths final : public Paths {
public:
    explicit CommandPaths(const Options& options) : options_(options)
    {
        if (!options.files_from) {
            return;
        }
        const std::string& name = *options.files_from;
        list_ = name == "-" ? stdin : platform::process::open_list(name.c_str());
        if (list_ == nullptr) {
            incomplete("cannot open the list of paths: ", name + ": " + std::strerror(errno));
        }
    }
    CommandPaths(const CommandPaths&) = delete;
    CommandPaths& operator=(const CommandPaths&) = delete;
    ~CommandPaths() override
    {
        if (list_ != nullptr && list_ != stdin) {
            // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): a FILE has no owner type
            static_cast<void>(std::fclose(list_));
        }
    }

    bool next(std::string& path) override
    {
        if (given_ < options_.paths.size()) {
            path = options_.paths[given_++];
            return true;
        }
        if (list_ == nullptr) {
            return false;
        }
        // An empty item names nothing: a list ending in its separator has
        // none after it. getc gives a byte as an unsigned char.
        const int separator = static_cast<unsigned char>(options_.null_separated ? '\0' : '\n');
        for (;;) {
            path.clear();
            int byte = 0;
            while ((byte = std::getc(list_)) != EOF && byte != separator) {
                path += static_cast<char>(byte);
            }
            if (byte == EOF && std::ferror(list_) != 0) {
                incomplete("cannot read the list of paths: ", std::strerror(errno));
            }
            if (!path.empty()) {
                return true;
            }
            if (byte == EOF) {
                return false;
            }
        }
    }

private:
    const Options& options_;
    std::size_t given_ = 0;
    std::FILE* list_ = nullptr;
};

class Listing final : public Sink {
public:
    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the streams, then the summary
    Listing(const Options& options, bool to_terminal, bool show_progress, bool summed)
        : options_(options), progress_(show_progress), summed_(summed)
    {
        // An error record on the terminal that standard error shows is
        // not said twice; anywhere else the path that failed is named
        // there, as find names it.
        say_errors_ = !(to_terminal && !options.backups_only && platform::process::one_terminal());
        writer_.format = options.format;
        writer_.to_terminal = to_terminal;
        writer_.escape_backslash = platform::tree::separator() != '\\';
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
    // The progress line gives way to the summary.
    const bool summed = options.summary || show_progress;
    Listing listing(options, output_is_terminal, show_progress, summed);
    const auto result = walk(options.walk, paths, listing);
    if (result.out_of_memory) {
        throw std::bad_alloc();
    }
    if (!listing.end()) {
        // The reader is gone, as `| head` leaves it: nothing to say. Where
        // SIGPIPE is not ignored it has ended the run already.
        if (listing.write_error() != EPIPE) {
            say_incomplete("error writing output: ", std::strerror(listing.write_error()));
        }
        return status_misuse_or_incomplete;
    }
    if (summed) {
        listing.summarize();
    }
    return listing.any_errors() ? status_errors : status_done;
}

} // namespace

int main(int argc, char* argv[])
{
    try {
        return run_scan(platform::arguments({argv, static_cast<std::size_t>(argc)}));
    } catch (const std::bad_alloc&) {
        incomplete("out of memory", "");
    }
}
