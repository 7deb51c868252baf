// trobek: tells whether a file is a TI-92 backup and, if so, what it records
// of the calculator it came from. It only ever reads.

#include "identify.hpp"
#include "input_file.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

namespace {

[[noreturn]] void usage()
{
    // The program name is fixed: the name it was started under is not used.
    static_cast<void>(std::fputs("Usage: trobek <file>\n", stderr));
    std::exit(EXIT_FAILURE);
}

[[noreturn]] void open_failure(const char* path)
{
    static_cast<void>(std::fprintf(stderr, "Error opening \"%s\"\n", path));
    std::exit(EXIT_FAILURE);
}

// The few hundred bytes of a run are gathered in a buffer of the program's
// own and written in one go at the end: writing message by message, asking
// whether standard output is a terminal, or a buffer that the C library
// allocates, each cost a run more than all the rest of its work.
void buffer_standard_output()
{
    static std::array<char, 4096> buffer{};
    static_cast<void>(std::setvbuf(stdout, buffer.data(), _IOFBF, buffer.size()));
}

// A report that never reached its reader is no success: a full disk or a
// closed descriptor shows only when what standard output holds is written.
[[nodiscard]] int finish_output()
{
    if (std::fclose(stdout) != 0) {
        static_cast<void>(std::fputs("Error writing output\n", stderr));
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

[[nodiscard]] int text_width(std::string_view text)
{
    return static_cast<int>(text.size());
}

void print_report(const trobek::Report& report)
{
    static_cast<void>(std::fputs("This is probably a valid TI-92 backup file.\n", stdout));
    static_cast<void>(std::printf("ROM version: %s\n", report.rom_version.data()));
    static_cast<void>(
        std::printf("ROM type: %.*s", text_width(report.rom_type), report.rom_type.data()));
    static_cast<void>(
        std::printf("RAM size: %.*s", text_width(report.ram_size), report.ram_size.data()));
}

} // namespace

int main(int argc, char* argv[])
{
    const std::span<char*> args(argv, static_cast<std::size_t>(argc));
    if (args.size() != 2) {
        usage();
    }
    const char* path = args[1];
    buffer_standard_output();

    auto input = trobek::InputFile::open(path);
    if (!input) {
        open_failure(path);
    }
    static_cast<void>(std::printf("Analyzing file \"%s\"\n", path));
    // A pipe may keep the run waiting for its writer: say what it waits on.
    if (input->is_stream()) {
        static_cast<void>(std::fflush(stdout));
    }

    const auto report = input->identify();
    input.reset();
    if (report) {
        print_report(*report);
    } else {
        static_cast<void>(std::fputs("Sorry, I cannot identify this file.\n", stdout));
    }
    return finish_output();
}
