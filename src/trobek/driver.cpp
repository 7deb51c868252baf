// The run, from the argument vector to the exit status: one straight line
// with early exits.

#include "trobek/driver.hpp"

#include "identify/identify.hpp"
#include "output/output.hpp"
#include "platform/platform.hpp"
#include "trobek/input_file.hpp"

#include <string_view>

namespace {

using trobek::Output;
using trobek::platform::Stream;

constexpr int status_done = 0;
constexpr int status_failed = 1;

[[noreturn]] void fail(std::string_view before, const char* path, std::string_view after)
{
    Output error(Stream::error);
    error.put(before);
    if (path != nullptr) {
        error.put_untrusted(path);
    }
    error.put(after);
    static_cast<void>(error.flush());
    trobek::platform::exit_closing_files(status_failed);
}

[[noreturn]] void usage()
{
    // The program name is fixed: the name it was started under is not used.
    fail("Usage: trobek <file>\n", nullptr, {});
}

// A report that never reached its reader is no success: a full disk or a
// closed descriptor shows only when what standard output holds is written.
void finish(Output& out)
{
    if (!out.flush()) {
        fail("Error writing output\n", nullptr, {});
    }
}

void put_report(Output& out, const trobek::Report& report)
{
    out.put("This is probably a valid TI-92 backup file.\n");
    out.put("ROM version: ");
    out.put_untrusted(report.rom_version_text());
    out.put("\n");
    out.put("ROM type: ");
    out.put(report.rom_type);
    out.put("RAM size: ");
    out.put(report.ram_size);
}

} // namespace

int trobek::run(std::span<char*> args) noexcept
{
    if (args.size() != 2) {
        usage();
    }
    const char* path = args[1];

    auto input = trobek::InputFile::open(path);
    if (!input) {
        fail("Error opening \"", path, "\"\n");
    }
    Output out(Stream::output);
    out.put("Analyzing file \"");
    out.put_untrusted(path);
    out.put("\"\n");
    // A pipe may keep the run waiting for its writer: say what it waits on.
    if (input->is_stream()) {
        finish(out);
    }

    const auto result = input->identify();
    input.reset();
    switch (result.conclusion) {
    case trobek::Conclusion::reported:
        put_report(out, result.report);
        break;
    case trobek::Conclusion::refused:
        out.put("Sorry, I cannot identify this file.\n");
        break;
    case trobek::Conclusion::unreadable:
        // The announcement alone: no verdict, and no part of a report.
        finish(out);
        fail("Error reading \"", path, "\"\n");
    }
    finish(out);
    return status_done;
}
