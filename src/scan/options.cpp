#include "scan/options.hpp"

#include "scan/exit_status.hpp"

#include "output/output.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"

#include <array>
#include <charconv>
#include <cstdlib>
#include <getopt.h>
#include <string_view>

namespace trobek::scan {

namespace {

using records::Format;

constexpr unsigned most_jobs = 1024;

constexpr std::string_view usage_line = "Usage: trobek-scan [OPTION]... [PATH]...\n";

constexpr std::string_view help_text =
    "Tells which files under each PATH are TI-92 backups, and what each records.\n"
    "Folders are walked; with no PATH, the current folder is.\n"
    "\n"
    "  --files-from=FILE  read more PATHs from FILE (- for standard input), one a line\n"
    "  -0, --null         PATHs in --files-from are ended by NUL, not by line ends\n"
    "  --format=FORMAT    text (the default), csv or json (JSON Lines)\n"
    "  --no-header        no header line in csv\n"
    "  --backups-only     list the backups alone\n"
    "  --print0           print only the paths of backups, each ended by NUL\n"
    "  -j, --jobs=N       judge N files at a time (default: the usable processors)\n"
    "  -L                 follow symbolic links inside folders\n"
    "  -x, --one-file-system  do not enter folders on other file systems\n"
    "  --max-depth=N      descend at most N levels below each PATH\n"
    "  --exclude=GLOB     leave out entries whose name matches GLOB; may be repeated\n"
    "  -q, --quiet        no progress line\n"
    "  --summary          count the entries and backups at the end, on standard error\n"
    "  --help             show this help and end\n"
    "  --version          show the version and end\n"
    "\n"
    "Exit status: 0 when every entry was judged or skipped, 1 when any could not\n"
    "be read, 2 after misuse or when the listing is incomplete.\n";

enum Long : int {
    files_from = 256,
    format,
    no_header,
    backups_only,
    print0,
    max_depth,
    exclude,
    summary,
    help,
    version,
};

constexpr std::array<option, 17> long_options{{
    {"files-from", required_argument, nullptr, files_from},
    {"null", no_argument, nullptr, '0'},
    {"format", required_argument, nullptr, format},
    {"no-header", no_argument, nullptr, no_header},
    {"backups-only", no_argument, nullptr, backups_only},
    {"print0", no_argument, nullptr, print0},
    {"jobs", required_argument, nullptr, 'j'},
    {"one-file-system", no_argument, nullptr, 'x'},
    {"max-depth", required_argument, nullptr, max_depth},
    {"exclude", required_argument, nullptr, exclude},
    {"quiet", no_argument, nullptr, 'q'},
    {"summary", no_argument, nullptr, summary},
    {"help", no_argument, nullptr, help},
    {"version", no_argument, nullptr, version},
    {nullptr, 0, nullptr, 0},
}};

[[noreturn]] void finish_with(platform::Stream stream, std::string_view text, int status)
{
    Output out(stream);
    out.put(text);
    static_cast<void>(out.flush());
    std::exit(status);
}

// The option as the user wrote it in `argument`, without any value joined
// to it.
[[nodiscard]] std::string written(std::string_view argument, int short_option)
{
    if (argument.substr(0, 2) == "--") {
        return std::string(argument.substr(0, argument.find('=')));
    }
    return {'-', static_cast<char>(short_option)};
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
            break;
        }
        const std::string_view full(candidate.name);
        if (full == name) {
            starting = 1;
            only = &candidate;
            break;
        }
        if (full.substr(0, name.size()) == name) {
            ++starting;
            only = &candidate;
        }
    }
    if (starting > 1) {
        return "ambiguous option: ";
    }
    if (starting == 1 && with_value && only->has_arg == no_argument) {
        return "option takes no value: ";
    }
    return "unknown option: ";
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): our words, then the escaped option
[[noreturn]] void misuse(std::string_view what, std::string_view option)
{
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

[[nodiscard]] unsigned number(const char* text, unsigned least, unsigned most,
                              std::string_view option)
{
    const std::string_view digits(text);
    unsigned value = 0;
    const auto [end, problem] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || problem != std::errc{} || end != digits.data() + digits.size() ||
        value < least || value > most) {
        misuse("not a number it takes: ", std::string(option) + "=" + text);
    }
    return value;
}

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

} // namespace

Options parse_options(std::span<char*> args)
{
    Options options;
    options.walk.jobs = platform::process::usable_processors();
    const int argc = static_cast<int>(args.size());
    char** argv = args.data();
    // An argument, by the index getopt_long gives.
    const auto argument = [args](int index) -> std::string_view {
        return args[static_cast<std::size_t>(index)];
    };
    opterr = 0;
    for (;;) {
        const int previous = optind;
        const int got = getopt_long(argc, argv, ":0j:Lxq", long_options.data(), nullptr);
        if (got == -1) {
            break;
        }
        switch (got) {
        case files_from:
            options.files_from = optarg;
            break;
        case '0':
            options.null_separated = true;
            break;
        case format:
            options.format = format_named(optarg);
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
        case 'j':
            options.walk.jobs = number(optarg, 1, most_jobs, "--jobs");
            break;
        case 'L':
            options.walk.follow_links = true;
            break;
        case 'x':
            options.walk.one_file_system = true;
            break;
        case max_depth:
            options.walk.max_depth = number(optarg, 0, ~0U, "--max-depth");
            break;
        case exclude:
            options.walk.excludes.emplace_back(optarg);
            break;
        case 'q':
            options.quiet = true;
            break;
        case summary:
            options.summary = true;
            break;
        case help:
            finish_with(platform::Stream::output, std::string(usage_line) + std::string(help_text),
                        0);
        case version:
            finish_with(platform::Stream::output, "trobek-scan " TROBEK_VERSION "\n", 0);
        case ':': {
            // mingw-w64's getopt_long, as OpenBSD's, also says so of a value
            // given to a long option that takes none.
            const auto given = argument(optind - 1);
            const auto option = written(given, optopt);
            if (given.find('=') != std::string_view::npos) {
                misuse(refusal(option, true), option);
            }
            misuse("option needs a value: ", option);
        }
        default:
            // An unknown option, an abbreviation that fits more than one,
            // or a value given to an option that takes none.
            {
                const auto given = argument(optind > previous ? optind - 1 : previous);
                const auto option = written(given, optopt);
                const bool long_option = option.substr(0, 2) == "--";
                misuse(long_option ? refusal(option, given.find('=') != std::string_view::npos)
                                   : "unknown option: ",
                       option);
            }
        }
    }
    for (auto index = static_cast<std::size_t>(optind); index < args.size(); ++index) {
        options.paths.emplace_back(args[index]);
    }
    if (options.paths.empty() && !options.files_from) {
        options.paths.emplace_back(".");
    }
    return options;
}

} // namespace trobek::scan
