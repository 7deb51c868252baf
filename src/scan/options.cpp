/*
 * Turns the command line into an Options value, or ends the process with a message and a status.
 * parse_options lets getopt_long take the options one at a time, hands values that need checking
 * to small parsers, gathers the PATHs, and then tests the combinations. The parsers do not report
 * failure to their caller: they call misuse, which exits, so a value that comes back has passed
 * its checks. getopt_long keeps its state in globals (optind, optarg, optopt), and the helpers
 * that quote an option as the user wrote it must read them before the next call.
 */
#include "scan/options.hpp"

#include "scan/exit_status.hpp"

#include "output/output.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <string_view>

namespace trobek::scan {

namespace {

using records::Format;

// Bounds what -j may ask for; the default, taken from the usable processors, does not pass through
// this check.
constexpr unsigned most_jobs = 1024;

// Shared by --help, on standard output, and by misuse, on standard error.
constexpr std::string_view usage_line = "Usage: trobek-scan [OPTION]... [PATH]...\n";

// Written by hand apart from long_options and the short option string: an option added or changed
// there has to be changed here too.
constexpr std::string_view help_text =
    "Tells which files under each PATH are TI-92 backups, and what each records.\n"
    "Folders are walked; with no PATH, the current folder is.\n"
    "\n"
    "  --files-from=FILE  read more PATHs from FILE (- for standard input), one a line;\n"
    "                     may be repeated\n"
    "  -0, --null         PATHs in --files-from are ended by NUL, not by line ends\n"
    "  --format=FORMAT    text (the default), csv or json (JSON Lines)\n"
    "  --no-header        no header line in csv\n"
    "  --backups-only     list the backups alone\n"
    "  --print0           print only the paths of backups, each ended by NUL\n"
    "  --fields=LIST      add the fields named, in order: size, modified, md5, sha1,\n"
    "                     sha256, sha512 (a checksum reads the whole file)\n"
    "  -j, --jobs=N       judge N files at a time (default: the usable processors)\n"
    "  -L                 follow symbolic links inside folders\n"
    "  -x, --one-file-system  do not enter folders on other file systems\n"
    "  --max-depth=N      descend at most N levels below each PATH\n"
    "  --exclude=GLOB     leave out entries whose name matches GLOB; may be repeated\n"
    "  --iexclude=GLOB    the same, letters A to Z matched in either case\n"
    "  -z, --archives     look inside zip, tar and gzip files, found by their content\n"
    "  --archive-types=LIST  look inside these kinds alone: zip, tar, gzip (implies -z)\n"
    "  --archive-depth=N  open archives within archives to N levels (default 3)\n"
    "  --archive-max-bytes=SIZE  read at most SIZE bytes of members of one archive;\n"
    "                     K, M and G count 1024s (default 4G)\n"
    "  -q, --quiet        no progress line\n"
    "  --summary          count the entries and backups at the end, on standard error\n"
    "  --help             show this help and end\n"
    "  --version          show the version and end\n"
    "\n"
    "Exit status: 0 when every entry was judged or skipped, 1 when any could not\n"
    "be read, 2 after misuse or when the listing is incomplete.\n";

// Options without a short letter. Counting starts at 256, above any single character, so none can
// be mistaken for a letter, or for the ':' and '?' that getopt_long returns for errors. The enum
// is unscoped so that its values convert to the int that the table and the switch use.
enum Long : int {
    files_from = 256,
    format,
    no_header,
    backups_only,
    print0,
    fields,
    max_depth,
    exclude,
    iexclude,
    archive_types,
    archive_depth,
    archive_max_bytes,
    summary,
    help,
    version,
};

// A null flag pointer makes getopt_long return the last value of the entry. Where that is a
// letter, the long and the short form reach the same case. The size counts 20 options and the
// all-null entry that getopt_long needs to find the end; a new option must raise it.
constexpr std::array<option, 21> long_options{{
    {"files-from", required_argument, nullptr, files_from},
    {"null", no_argument, nullptr, '0'},
    {"format", required_argument, nullptr, format},
    {"no-header", no_argument, nullptr, no_header},
    {"backups-only", no_argument, nullptr, backups_only},
    {"print0", no_argument, nullptr, print0},
    {"fields", required_argument, nullptr, fields},
    {"jobs", required_argument, nullptr, 'j'},
    {"one-file-system", no_argument, nullptr, 'x'},
    {"max-depth", required_argument, nullptr, max_depth},
    {"exclude", required_argument, nullptr, exclude},
    {"iexclude", required_argument, nullptr, iexclude},
    {"archives", no_argument, nullptr, 'z'},
    {"archive-types", required_argument, nullptr, archive_types},
    {"archive-depth", required_argument, nullptr, archive_depth},
    {"archive-max-bytes", required_argument, nullptr, archive_max_bytes},
    {"quiet", no_argument, nullptr, 'q'},
    {"summary", no_argument, nullptr, summary},
    {"help", no_argument, nullptr, help},
    {"version", no_argument, nullptr, version},
    {nullptr, 0, nullptr, 0},
}};

// For --help and --version: a failed write ends with the status of failed output, not with
// success.
[[noreturn]] void finish_with(std::string_view text)
{
    Output out(platform::Stream::output);
    out.put(text);
    // std::exit runs no destructors of locals, so the flush is made here, and errno is read only
    // once it has failed.
    std::exit(out.flush() ? status_done : output_failed(errno));
}

// The option as the user wrote it in `argument`, without any value joined
// to it.
[[nodiscard]] std::string written(std::string_view argument, int short_option)
{
    // `--jobs=8` gives `--jobs`; with no `=`, find returns npos and the whole argument is kept.
    if (argument.substr(0, 2) == "--") {
        return std::string(argument.substr(0, argument.find('=')));
    }
    // Built from the letter, since one argument may hold several: for the j in `-qj0` this gives
    // `-j`.
    return {'-', static_cast<char>(short_option)};
}

// The option as written of the one getopt_long has just taken, `got`, with
// its value: in the same argument or the next.
[[nodiscard]] std::string written_with_value(std::span<char*> args, int got)
{
    // optind is already past the option and its value, so the one before it is the last argument
    // taken.
    const auto taken = static_cast<std::size_t>(optind - 1);
    // Compares pointers, not text. For `-j 8`, optarg is the start of the argument `8`, so the
    // option is the argument before it; for `-j8` or `--jobs=8`, optarg points inside the
    // argument, which then holds the option itself.
    const bool apart = args[taken] == optarg && taken > 0;
    return written(args[apart ? taken - 1 : taken], got);
}

// Why getopt_long refused a long option, which it does not say the same
// way on every C library: no option starts so, several do, or the one it
// names takes no value.
[[nodiscard]] std::string_view refusal(std::string_view option, bool with_value)
{
    const auto name = option.substr(2);
    int starting = 0;
    const struct option* only = nullptr;
    for (const auto& candidate : long_options) {
        if (candidate.name == nullptr) {
            // Stops before a string_view is made from the null name of the last entry, which would
            // be undefined.
            break;
        }
        const std::string_view full(candidate.name);
        // A full name wins at once, even if longer names should begin with it.
        if (full == name) {
            starting = 1;
            only = &candidate;
            break;
        }
        // getopt_long accepts a unique beginning of a name, so beginnings are counted: `--archive`
        // fits four entries and is ambiguous, `--quie` fits one.
        if (full.substr(0, name.size()) == name) {
            ++starting;
            only = &candidate;
        }
    }
    if (starting > 1) {
        return "ambiguous option: ";
    }
    // `only` is set whenever the count is 1, so it is not null here.
    if (starting == 1 && with_value && only->has_arg == no_argument) {
        return "option takes no value: ";
    }
    return "unknown option: ";
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): our words, then the escaped option
[[noreturn]] void misuse(std::string_view what, std::string_view option)
{
    // `what` is written as it is, and `option` through put_untrusted: text taken from a value
    // belongs in the second.
    Output error(platform::Stream::error);
    error.put("trobek-scan: ");
    error.put(what);
    error.put_untrusted(option);
    error.put("\n");
    error.put(usage_line);
    error.put("Try 'trobek-scan --help' for more.\n");
    static_cast<void>(error.flush());
    std::exit(status_misuse_or_incomplete);
}

// Misuse that no single argument shows.
[[noreturn]] void refuse(std::string_view why)
{
    // The empty option leaves the message ending with `why`.
    misuse(why, "");
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the range, then the option as written
[[nodiscard]] unsigned number(const char* text, unsigned least, unsigned most,
                              const std::string& option)
{
    const std::string_view digits(text);
    unsigned value = 0;
    const auto [end, problem] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars skips no spaces, takes no sign for an unsigned value and stops at the first
    // character that is no digit. Comparing `end` therefore refuses `8x`, and `problem` catches a
    // number too large for unsigned.
    if (digits.empty() || problem != std::errc{} || end != digits.data() + digits.size() ||
        value < least || value > most) {
        misuse(option + " takes a whole number from " + std::to_string(least) + " to " +
                   std::to_string(most) + ", not: ",
               digits);
    }
    return value;
}

// A name holds no `/`: a pattern with one would match nothing.
[[nodiscard]] Glob exclusion(const char* pattern, bool ignore_case)
{
    const std::string_view text(pattern);
    if (text.find('/') != std::string_view::npos) {
        misuse("a pattern matches one name, which holds no '/': ", text);
    }
    return {std::string(text), ignore_case};
}

// The match is exact, so `CSV` is refused. No return follows the last call because misuse does not
// come back.
[[nodiscard]] Format format_named(const char* name)
{
    const std::string_view text(name);
    if (text == "text") {
        return Format::text;
    }
    if (text == "csv") {
        return Format::csv;
    }
    if (text == "json") {
        return Format::json;
    }
    misuse("--format takes text, csv or json, not: ", text);
}

// --fields' names, each once.
[[nodiscard]] std::vector<records::Field> fields_named(std::string_view list)
{
    std::vector<records::Field> named;
    for (;;) {
        const auto name = list.substr(0, list.find(','));
        const auto* const found =
            std::find(records::field_names.begin(), records::field_names.end(), name);
        if (found == records::field_names.end()) {
            misuse("--fields takes size, modified, md5, sha1, sha256 or sha512, not: ", name);
        }
        // The position in field_names becomes the enumerator's value, so that table and Field must
        // keep the same order.
        const auto field = static_cast<records::Field>(found - records::field_names.begin());
        if (std::find(named.begin(), named.end(), field) != named.end()) {
            misuse("--fields names a field twice: ", name);
        }
        named.push_back(field);
        // The name is all that is left, so it was the last. With `size,md5`, `size` is 4 of 8
        // characters; 5 are removed, and `md5` then equals the rest.
        if (name.size() == list.size()) {
            return named;
        }
        list.remove_prefix(name.size() + 1);
    }
}

// --archive-types' kinds, each once.
[[nodiscard]] archive::Kinds kinds_named(std::string_view list)
{
    constexpr std::array<std::string_view, 3> names{"zip", "tar", "gzip"};
    // Starts with every kind off, so that only those named are opened.
    archive::Kinds kinds{false, false, false};
    // In the order of `names`: the position found there picks the flag to set.
    const std::array<bool*, 3> flags{&kinds.zip, &kinds.tar, &kinds.gzip};
    for (;;) {
        const auto name = list.substr(0, list.find(','));
        const auto* const found = std::find(names.begin(), names.end(), name);
        // An empty list, or a comma at the end, yields an empty name, which is refused here.
        if (found == names.end()) {
            misuse("--archive-types takes zip, tar or gzip, not: ", name);
        }
        bool& asked = *flags.at(static_cast<std::size_t>(found - names.begin()));
        // The flag also serves as the mark that this kind has been seen.
        if (asked) {
            misuse("--archive-types names a kind twice: ", name);
        }
        asked = true;
        if (name.size() == list.size()) {
            return kinds;
        }
        list.remove_prefix(name.size() + 1);
    }
}

// A count of bytes, K, M or G after it for 1024 of the one before.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the value, then the option as written
[[nodiscard]] std::uint64_t size_named(std::string_view text, const std::string& option)
{
    constexpr std::string_view suffixes = "KMG";
    std::string_view digits = text;
    unsigned shift = 0;
    // An empty text has no last character to read; the NUL put in its place is no suffix.
    if (const auto suffix = suffixes.find(digits.empty() ? '\0' : digits.back());
        suffix != std::string_view::npos) {
        // K, M and G stand at 0, 1 and 2, giving shifts of 10, 20 and 30: `4G` is 4 shifted by 30,
        // or 4294967296.
        shift = 10 * static_cast<unsigned>(suffix + 1);
        digits.remove_suffix(1);
    }
    std::uint64_t value = 0;
    const auto [end, problem] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The last test keeps the shift from losing high bits: with G the largest value is
    // 17179869183, and one more is refused. `K` alone leaves no digits, and a small `k` is not a
    // suffix, so from_chars stops at it.
    if (digits.empty() || problem != std::errc{} || end != digits.data() + digits.size() ||
        value == 0 || value > (~std::uint64_t{0} >> shift)) {
        misuse(option + " takes a number of bytes from 1, with K, M or G after it for 1024s, "
                        "not: ",
               text);
    }
    return value << shift;
}

} // namespace

// A closed pipe (EPIPE) gets no message, as when the reader has seen enough and ended, but the
// status still says that the output is incomplete.
int output_failed(int error_number)
{
    if (error_number != EPIPE) {
        Output error(platform::Stream::error);
        error.put("trobek-scan: error writing output: ");
        error.put_untrusted(std::strerror(error_number));
        error.put("\n");
        static_cast<void>(error.flush());
    }
    return status_misuse_or_incomplete;
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): one switch over the options
Options parse_options(std::span<char*> args)
{
    Options options;
    options.walk.jobs = platform::process::usable_processors();
    const int argc = static_cast<int>(args.size());
    // getopt_long may reorder the arguments in place. `args` views the same array, so later
    // lookups by index see the new order.
    char** argv = args.data();
    // An argument, by the index getopt_long gives.
    const auto argument = [args](int index) -> std::string_view {
        return args[static_cast<std::size_t>(index)];
    };
    // The last of --archive-depth and --archive-max-bytes, as written.
    std::string bounded;
    // Silences getopt_long's own messages; the cases below word them.
    opterr = 0;
    for (;;) {
        // Kept for the error case, where optind may not have moved.
        const int previous = optind;
        // The leading `:` makes a missing value come back as ':' instead of '?'. Of the short
        // options only j takes a value.
        const int got = getopt_long(argc, argv, ":0j:Lxqz", long_options.data(), nullptr);
        if (got == -1) {
            break;
        }
        switch (got) {
        case files_from:
            // Only `-` is refused a second time; a named file may be given again.
            if (std::string_view(optarg) == "-" &&
                std::find(options.files_from.begin(), options.files_from.end(), "-") !=
                    options.files_from.end()) {
                refuse("standard input holds one list of paths: --files-from=- given twice");
            }
            options.files_from.emplace_back(optarg);
            break;
        case '0':
            options.null_separated = true;
            break;
        case format:
            options.format = format_named(optarg);
            // Kept apart from the format, because `--format=text` leaves the same value as no
            // --format at all, and --print0 has to tell them apart.
            options.format_given = true;
            break;
        case no_header:
            options.header = false;
            break;
        case backups_only:
            options.backups_only = true;
            break;
        case print0:
            options.print0 = true;
            break;
        case fields:
            // A second --fields replaces the first, whereas --exclude and --iexclude add to one
            // list.
            options.walk.fields = fields_named(optarg);
            break;
        case 'j':
            options.walk.jobs = number(optarg, 1, most_jobs, written_with_value(args, got));
            break;
        case 'L':
            options.walk.follow_links = true;
            break;
        case 'x':
            options.walk.one_file_system = true;
            break;
        case max_depth:
            options.walk.max_depth = number(optarg, 0, ~0U, written_with_value(args, got));
            break;
        case exclude:
            options.walk.excludes.push_back(exclusion(optarg, false));
            break;
        case iexclude:
            options.walk.excludes.push_back(exclusion(optarg, true));
            break;
        case 'z':
            options.walk.archives = true;
            break;
        case archive_types:
            options.walk.archives = true;
            options.walk.expand.kinds = kinds_named(optarg);
            break;
        case archive_depth:
            options.walk.expand.depth =
                number(optarg, 1, archive::most_depth, written_with_value(args, got));
            // Only noted here: -z may still follow, so the check waits until all options are read.
            bounded = written_with_value(args, got);
            break;
        case archive_max_bytes:
            options.walk.expand.max_bytes = size_named(optarg, written_with_value(args, got));
            bounded = written_with_value(args, got);
            break;
        case 'q':
            options.quiet = true;
            break;
        case summary:
            options.summary = true;
            break;
        case help:
            // Ends the run at once, so options after it are not looked at.
            finish_with(std::string(usage_line) + std::string(help_text));
        case version:
            finish_with("trobek-scan " TROBEK_VERSION "\n");
        case ':': {
            // mingw-w64's getopt_long, as OpenBSD's, also says so of a value
            // given to a long option that takes none.
            const auto given = argument(optind - 1);
            const auto option = written(given, optopt);
            // An `=` shows that a value was given, so the complaint is about an option that takes
            // none.
            if (given.find('=') != std::string_view::npos) {
                misuse(refusal(option, true), option);
            }
            misuse("option needs a value: ", option);
        }
        default:
            // An unknown option, an abbreviation that fits more than one,
            // or a value given to an option that takes none.
            {
                // Within a group of short options, optind stays on the argument until its last
                // letter is read; then `previous` is the index to use.
                const auto given = argument(optind > previous ? optind - 1 : previous);
                const auto option = written(given, optopt);
                const bool long_option = option.substr(0, 2) == "--";
                misuse(long_option ? refusal(option, given.find('=') != std::string_view::npos)
                                   : "unknown option: ",
                       option);
            }
        }
    }
    // From optind on there are only PATHs, including any that begin with `-` after a `--`.
    for (auto index = static_cast<std::size_t>(optind); index < args.size(); ++index) {
        options.paths.emplace_back(args[index]);
    }
    // Options that would change nothing are refused: whoever gave one
    // expected it to.
    if (options.null_separated && options.files_from.empty()) {
        refuse("-0 says how the lists of --files-from end, and none is given");
    }
    if (!options.header && options.format != Format::csv) {
        refuse("--no-header is for csv: text and JSON have no header line");
    }
    if (options.print0 && options.format_given) {
        refuse("--print0 writes the paths alone, in no --format");
    }
    if (options.print0 && !options.walk.fields.empty()) {
        refuse("--print0 writes the paths alone, without the fields of --fields");
    }
    if (!bounded.empty() && !options.walk.archives) {
        refuse(bounded + " bounds what -z opens, and no -z or --archive-types is given");
    }
    if (options.print0 && options.walk.archives) {
        refuse("--print0 writes paths to open, and a member of an archive is none: not with -z");
    }
    // Only when neither source is given: a --files-from list that turns out empty names no PATH,
    // and the current folder is not walked in its stead.
    if (options.paths.empty() && options.files_from.empty()) {
        options.paths.emplace_back(".");
    }
    return options;
}

} // namespace trobek::scan
