// RUNNER.COM: runs one program under DOS the way a test needs to see it, which
// the DOS shell cannot: standard output and standard error each sent to a file
// of their own, and the exit status recorded. It reads a job file, one item a
// line:
//   the program to start           D:\TROBEK.COM
//   the file for standard output   D:\OUT.TXT
//   the file for standard error    D:\ERR.TXT
//   the file for the exit status   D:\STATUS.TXT
//   how standard output is opened  write, or read-only (so that writes fail)
//   the command tail, exactly      (may be empty, may start with spaces)

#include "platform/dos/dos_calls.hpp"
#include "platform/dos/start.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dos = trobek::dos;

namespace {

constexpr std::size_t job_lines = 6;

std::array<char, 512> job;
std::array<char*, job_lines> lines;
std::array<std::uint8_t, 128> tail;

// What EXEC needs: the environment (0, a copy of ours), the command tail and
// the two default FCBs, each a segment and an offset.
struct ParameterBlock {
    std::uint16_t environment;
    std::uint16_t tail_offset;
    std::uint16_t tail_segment;
    std::uint16_t fcb1_offset;
    std::uint16_t fcb1_segment;
    std::uint16_t fcb2_offset;
    std::uint16_t fcb2_segment;
};

ParameterBlock block;

[[nodiscard]] std::uint16_t our_segment() noexcept
{
    std::uint16_t segment = 0;
    asm("movw %%cs, %0" : "=r"(segment));
    return segment;
}

[[nodiscard]] bool read_job(const char* path) noexcept
{
    const auto opened = dos::call(dos::open_for_reading, 0, 0, dos::offset_of(path));
    if (opened.failed) {
        return false;
    }
    const auto got =
        dos::call(dos::read_handle, opened.ax, job.size() - 1, dos::offset_of(job.data()));
    dos::call(dos::close_handle, opened.ax);
    if (got.failed) {
        return false;
    }
    std::size_t line = 0;
    lines[line++] = job.data();
    for (std::size_t at = 0; at < got.ax && line < job_lines; ++at) {
        if (job[at] == '\n') {
            job[at] = '\0';
            lines[line++] = &job[at + 1];
        }
    }
    return line == job_lines;
}

[[nodiscard]] std::uint16_t create(const char* path) noexcept
{
    return dos::call(dos::create_file, 0, 0, dos::offset_of(path)).ax;
}

// DOS 2 kept no register across EXEC but CS and IP; the stack pointer is
// kept where the stack's own segment, ours, can reach it.
extern "C" {
std::uint32_t runner_saved_esp;
std::uint8_t runner_exec_failed;
}

[[nodiscard]] bool execute(const char* program) noexcept
{
    std::uint16_t ax = dos::execute_program;
    std::uint16_t bx = dos::offset_of(&block);
    std::uint16_t dx = dos::offset_of(program);
    asm volatile("pushl %%ebp\n\t"
                 "pushl %%esi\n\t"
                 "pushl %%edi\n\t"
                 "movl %%esp, %%cs:runner_saved_esp\n\t"
                 "int $0x21\n\t"
                 "setc %%cs:runner_exec_failed\n\t"
                 "movw %%cs, %%bx\n\t"
                 "movw %%bx, %%ss\n\t"
                 "movl %%cs:runner_saved_esp, %%esp\n\t"
                 "movw %%bx, %%ds\n\t"
                 "movw %%bx, %%es\n\t"
                 "popl %%edi\n\t"
                 "popl %%esi\n\t"
                 "popl %%ebp"
                 : "+a"(ax), "+b"(bx), "+d"(dx)
                 :
                 : "ecx", "memory", "cc");
    return runner_exec_failed == 0;
}

void write_status(const char* path, std::string_view text) noexcept
{
    const auto handle = create(path);
    dos::call(dos::write_handle, handle, static_cast<std::uint16_t>(text.size()),
              dos::offset_of(text.data()));
    dos::call(dos::close_handle, handle);
}

} // namespace

int dos_main(std::span<char*> args) noexcept
{
    // Keep our own 64 KiB and give the rest of memory back for the child.
    dos::call(dos::resize_memory, 0x1000);
    if (args.size() != 2 || !read_job(args[1])) {
        return 2;
    }
    const char* program = lines[0];
    const std::string_view command_tail = lines[5];

    std::size_t length =
        command_tail.size() < tail.size() - 2 ? command_tail.size() : tail.size() - 2;
    tail[0] = static_cast<std::uint8_t>(length);
    for (std::size_t at = 0; at < length; ++at) {
        tail[at + 1] = static_cast<std::uint8_t>(command_tail[at]);
    }
    tail[length + 1] = '\r';
    const auto segment = our_segment();
    block = {0, dos::offset_of(tail.data()), segment, 0x5C, segment, 0x6C, segment};

    auto output = create(lines[1]);
    if (std::string_view(lines[4]) == "read-only") {
        dos::call(dos::close_handle, output);
        output = dos::call(dos::open_for_reading, 0, 0, dos::offset_of(lines[1])).ax;
    }
    const auto error = create(lines[2]);
    const auto saved_output = dos::call(dos::duplicate_handle, dos::standard_output).ax;
    const auto saved_error = dos::call(dos::duplicate_handle, dos::standard_error).ax;
    dos::call(dos::force_duplicate, output, dos::standard_output);
    dos::call(dos::force_duplicate, error, dos::standard_error);
    dos::call(dos::close_handle, output);
    dos::call(dos::close_handle, error);

    const bool started = execute(program);

    dos::call(dos::force_duplicate, saved_output, dos::standard_output);
    dos::call(dos::force_duplicate, saved_error, dos::standard_error);
    dos::call(dos::close_handle, saved_output);
    dos::call(dos::close_handle, saved_error);
    if (!started) {
        write_status(lines[3], "not started");
        return 1;
    }
    // AL is the status the child exited with.
    const auto status = static_cast<std::uint8_t>(dos::call(dos::child_status).ax & 0xFFU);
    std::array<char, 3> digits{};
    std::size_t count = 0;
    if (status >= 100) {
        digits[count++] = static_cast<char>('0' + status / 100);
    }
    if (status >= 10) {
        digits[count++] = static_cast<char>('0' + status / 10 % 10);
    }
    digits[count++] = static_cast<char>('0' + status % 10);
    write_status(lines[3], {digits.data(), count});
    return 0;
}
