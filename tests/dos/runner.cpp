// RUNNER.COM: runs one program under DOS the way a test needs to see it, which
// the DOS shell cannot: standard output and standard error each sent to a file
// of their own, and the exit status recorded. It reads a job file, one item a
// line:
//   the program to start           D:\TROBEK.COM
//   the file for standard output   D:\OUT.TXT
//   the file for standard error    D:\ERR.TXT
//   the file for the exit status   D:\STATUS.TXT
//   how standard output is opened  write, or read-only (so that writes fail)
//   the memory left to it          all, or a number of KiB
//   a fault to inject              none, or read|seek|write N fail|short|critical|break
//   a copy of its memory           none, or a file for its 64 KiB segment
//   the command tail, exactly      (may be empty, may start with spaces)
//
// The status file holds the exit status; then 1 if the fault was injected
// and 0 if the program never made that call; then 1 if the program kept to
// the memory it was left, 0 if it wrote past it.
//
// A fault hooks INT 21h while the program runs: the Nth read or seek of the
// first file it opens (its input), or the Nth write to standard output,
// fails with the carry set, or is cut short (asks for half the bytes). DOSBox
// never raises a critical error nor sees a Ctrl-C during a call; the hook
// raises them as DOS does: "critical" calls INT 24h and does what it
// answers (Ignore, Retry, Abort through INT 23h, or Fail), "break" calls
// INT 23h, after which the call goes on if the handler returns.
// The memory left is one block of exactly that size, the largest free, which
// DOS gives a .COM whole; the environment goes into a hole below it, and
// what lies above it is watched.
// For the copy of its memory, every free byte is first set to 0xA5, so that
// what the program's stack reached shows.

#include "platform/dos/dos_calls.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dos = trobek::dos;

// The INT 21h hook and what it shares with the runner, addressed through CS:
// the program's calls come with its own DS.
extern "C" {
std::uint32_t runner_old_int21;
std::uint8_t runner_fault_function;
// 0 fail, 1 short, 2 critical error, 3 Ctrl-C.
std::uint8_t runner_fault_effect;
std::uint8_t runner_critical_answer;
std::uint8_t runner_fault_fired;
std::uint16_t runner_fault_handle = 0xFFFF;
std::uint16_t runner_fault_countdown;
std::uint16_t runner_child_segment;
// The hook's code, below.
extern const std::uint8_t runner_int21[];
}

asm(R"(
    .text
    .code16
runner_int21:
    # The program's segment, from its first call after the EXEC.
    cmpw $0, %cs:runner_child_segment
    jne .Lsegment_known
    cmpb $0x4B, %ah
    je .Lsegment_known
    movw %ds, %cs:runner_child_segment
.Lsegment_known:
    cmpb $0x3D, %ah
    je .Lopen
    cmpb %cs:runner_fault_function, %ah
    jne .Lchain
    cmpw %cs:runner_fault_handle, %bx
    jne .Lchain
    decw %cs:runner_fault_countdown
    jnz .Lchain
    movb $1, %cs:runner_fault_fired
    cmpb $1, %cs:runner_fault_effect
    jb .Lfail
    je .Lshort
    cmpb $2, %cs:runner_fault_effect
    je .Lcritical
    # Ctrl-C, seen by DOS during the call: INT 23h, which ends the program
    # or returns for the call to go on.
    int $0x23
    jmp .Lchain
.Lshort:
    incw %cx
    shrw $1, %cx
.Lchain:
    ljmpw *%cs:runner_old_int21
.Lfail:
    movw $0x1F, %ax
.Lfailed:
    sti
    stc
    lretw $2

    # A critical error, raised as DOS raises it: INT 24h with AH saying a
    # read of a disk, DI the error (general failure), and its answer in AL.
.Lcritical:
    pushw %ax
    pushw %di
    xorw %ax, %ax
    movw $0x0C, %di
    int $0x24
    movb %al, %cs:runner_critical_answer
    popw %di
    popw %ax
    cmpb $1, %cs:runner_critical_answer
    jb .Lignore
    je .Lchain
    cmpb $2, %cs:runner_critical_answer
    je .Labort
    movw $0x53, %ax
    jmp .Lfailed
    # Abort: DOS ends the program through INT 23h.
.Labort:
    int $0x23
    jmp .Lchain
    # Ignore: the call passes for done, and the bytes are not read.
.Lignore:
    movw %cx, %ax
    sti
    clc
    lretw $2

    # An open: the first file the program opens is its input.
.Lopen:
    pushfw
    lcallw *%cs:runner_old_int21
    jc .Lopened
    cmpw $0xFFFF, %cs:runner_fault_handle
    jne .Lopen_done
    movw %ax, %cs:runner_fault_handle
.Lopen_done:
    clc
.Lopened:
    sti
    lretw $2
    .code16gcc
)");

namespace {

constexpr std::size_t job_lines = 9;
constexpr std::uint16_t paragraphs_per_kib = 64;
constexpr std::uint8_t free_byte = 0xA5;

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

[[nodiscard]] std::uint16_t number(std::string_view digits) noexcept
{
    std::uint16_t value = 0;
    for (const char digit : digits) {
        value = static_cast<std::uint16_t>(value * 10U + static_cast<unsigned>(digit - '0'));
    }
    return value;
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

void write_text(const char* path, std::string_view text) noexcept
{
    const auto handle = create(path);
    dos::call(dos::write_handle, handle, static_cast<std::uint16_t>(text.size()),
              dos::offset_of(text.data()));
    dos::call(dos::close_handle, handle);
}

// Memory outside our segment, which the DOS calls reach through DS and ES.
// Counts of bytes stop short of 64 KiB: marking goes by halves.
void fill_far(std::uint16_t segment, std::uint16_t offset, std::uint16_t count) noexcept
{
    asm volatile("pushw %%es\n\t"
                 "movw %w[segment], %%es\n\t"
                 "rep stosb\n\t"
                 "popw %%es"
                 : "+D"(offset), "+c"(count)
                 : [segment] "r"(segment), "a"(free_byte)
                 : "memory");
}

[[nodiscard]] bool all_free_bytes(std::uint16_t segment, std::uint16_t offset,
                                  std::uint16_t count) noexcept
{
    asm volatile("pushw %%es\n\t"
                 "movw %w[segment], %%es\n\t"
                 "repe scasb\n\t"
                 "je 1f\n\t"
                 "incw %%cx\n"
                 "1:\n\t"
                 "popw %%es"
                 : "+D"(offset), "+c"(count)
                 : [segment] "r"(segment), "a"(free_byte)
                 : "memory", "cc");
    return count == 0;
}

void write_far(std::uint16_t handle, std::uint16_t segment, std::uint16_t offset,
               std::uint16_t count) noexcept
{
    std::uint16_t ax = dos::write_handle;
    asm volatile("pushw %%ds\n\t"
                 "movw %w[segment], %%ds\n\t"
                 "int $0x21\n\t"
                 "popw %%ds"
                 : "+a"(ax)
                 : "b"(handle), "c"(count), "d"(offset), [segment] "S"(segment)
                 : "memory", "cc");
}

[[nodiscard]] std::uint32_t get_int21() noexcept
{
    std::uint16_t offset = 0;
    std::uint16_t segment = 0;
    asm volatile("pushw %%es\n\t"
                 "int $0x21\n\t"
                 "movw %%es, %%dx\n\t"
                 "popw %%es"
                 : "=b"(offset), "=d"(segment)
                 : "a"(0x3521)
                 : "memory", "cc");
    return static_cast<std::uint32_t>(segment) << 16U | offset;
}

void set_int21(std::uint32_t vector) noexcept
{
    asm volatile("pushw %%ds\n\t"
                 "movw %w[segment], %%ds\n\t"
                 "int $0x21\n\t"
                 "popw %%ds"
                 :
                 : "a"(0x2521), "d"(static_cast<std::uint16_t>(vector)),
                   [segment] "S"(static_cast<std::uint16_t>(vector >> 16U))
                 : "memory", "cc");
}

// A request for more than there is fails and says how much there is.
[[nodiscard]] std::uint16_t largest_free() noexcept
{
    std::uint16_t ax = 0x4800;
    std::uint16_t paragraphs = 0xFFFF;
    asm volatile("int $0x21" : "+a"(ax), "+b"(paragraphs) : : "memory", "cc");
    return paragraphs;
}

[[nodiscard]] dos::Reply allocate(std::uint16_t paragraphs) noexcept
{
    return dos::call(0x4800, paragraphs);
}

// The block calls name the block by ES.
void block_call(std::uint16_t ax, std::uint16_t segment, std::uint16_t bx = 0) noexcept
{
    asm volatile("pushw %%es\n\t"
                 "movw %w[segment], %%es\n\t"
                 "int $0x21\n\t"
                 "popw %%es"
                 : "+a"(ax), "+b"(bx)
                 : [segment] "S"(segment)
                 : "memory", "cc");
}

void release(std::uint16_t segment) noexcept
{
    block_call(0x4900, segment);
}

void resize(std::uint16_t segment, std::uint16_t paragraphs) noexcept
{
    block_call(dos::resize_memory, segment, paragraphs);
}

constexpr std::uint16_t half_segment = 0x8000;
constexpr std::uint16_t half_segment_paragraphs = 0x800;

// Every free paragraph gets free_byte.
void mark_free_memory() noexcept
{
    const std::uint16_t largest = largest_free();
    const auto got = allocate(largest);
    if (got.failed) {
        return;
    }
    for (std::uint16_t done = 0; done < largest;
         done = static_cast<std::uint16_t>(done + half_segment_paragraphs)) {
        const std::uint16_t left = largest - done;
        fill_far(static_cast<std::uint16_t>(got.ax + done), 0,
                 left < half_segment_paragraphs ? static_cast<std::uint16_t>(left * 16U)
                                                : half_segment);
    }
    release(got.ax);
}

// Leaves the program one free block of exactly `paragraphs`, the largest,
// with a hole below it for its environment and all the rest of memory
// above it, taken by us: the guard. Returns the guard, its first 64 KiB
// (what lies in the program's segment past its block) marked.
[[nodiscard]] std::uint16_t leave_free(std::uint16_t paragraphs) noexcept
{
    constexpr std::uint16_t hole_paragraphs = 64;
    const auto hole = allocate(hole_paragraphs);
    // Two free blocks side by side would become one: a paragraph of ours
    // keeps them apart, taken from the block that follows the hole (a first
    // fit for it could come from a smaller free block elsewhere).
    const auto separator = allocate(largest_free());
    resize(separator.ax, 1);
    const auto place = allocate(paragraphs);
    const auto guard = allocate(largest_free());
    fill_far(guard.ax, 0, half_segment);
    fill_far(guard.ax, half_segment, half_segment);
    release(place.ax);
    release(hole.ax);
    return guard.ax;
}

// Whether the program kept to its block: a stack run past its end would
// have written the guard, and perhaps the paragraph where DOS keeps the
// chain of blocks.
[[nodiscard]] bool guard_untouched(std::uint16_t guard, std::uint16_t paragraphs) noexcept
{
    // DOSBox starts every .COM with its stack at the end of the segment
    // whatever the block, a zero word there and below it the far return
    // that starts the program: those 6 bytes are DOSBox's doing.
    constexpr std::uint16_t dosbox_bytes = 6;
    if (paragraphs < 0x1000) {
        fill_far(guard,
                 static_cast<std::uint16_t>(0x10000 - dosbox_bytes - (paragraphs + 1U) * 16U),
                 dosbox_bytes);
    }
    const bool untouched =
        all_free_bytes(guard, 0, half_segment) && all_free_bytes(guard, half_segment, half_segment);
    std::uint16_t ax = 0x4900;
    std::uint8_t failed = 0;
    asm volatile("pushw %%es\n\t"
                 "movw %w[segment], %%es\n\t"
                 "int $0x21\n\t"
                 "setc %[failed]\n\t"
                 "popw %%es"
                 : "+a"(ax), [failed] "=qm"(failed)
                 : [segment] "S"(guard)
                 : "memory", "cc");
    return untouched && failed == 0;
}

// "read 2 fail": the call, which of them, and what it does. The runner has
// no C++ library beneath it, so the words are split here.
void set_fault(char* fault) noexcept
{
    std::array<std::string_view, 3> words;
    std::size_t count = 0;
    const char* word = fault;
    for (char* at = fault; count < words.size(); ++at) {
        if (*at == ' ' || *at == '\0') {
            words[count++] = {word, static_cast<std::size_t>(at - word)};
            word = at + 1;
            if (*at == '\0') {
                break;
            }
        }
    }
    if (count != words.size()) {
        return;
    }
    runner_fault_function = words[0] == "read" ? 0x3F : words[0] == "seek" ? 0x42 : 0x40;
    if (words[0] == "write") {
        runner_fault_handle = dos::standard_output;
    }
    runner_fault_countdown = number(words[1]);
    constexpr std::array<std::string_view, 4> effects{"fail", "short", "critical", "break"};
    for (std::size_t effect = 0; effect < effects.size(); ++effect) {
        if (words[2] == effects[effect]) {
            runner_fault_effect = static_cast<std::uint8_t>(effect);
        }
    }
}

void write_status(const char* path, std::uint8_t status, bool kept_to_its_block) noexcept
{
    std::array<char, 7> digits{};
    std::size_t count = 0;
    if (status >= 100) {
        digits[count++] = static_cast<char>('0' + status / 100);
    }
    if (status >= 10) {
        digits[count++] = static_cast<char>('0' + status / 10 % 10);
    }
    digits[count++] = static_cast<char>('0' + status % 10);
    digits[count++] = ' ';
    digits[count++] = static_cast<char>('0' + runner_fault_fired);
    digits[count++] = ' ';
    digits[count++] = kept_to_its_block ? '1' : '0';
    write_text(path, {digits.data(), count});
}

} // namespace

int main(int argc, char* argv[])
{
    // Keep our own 64 KiB and give the rest of memory back for the child.
    dos::call(dos::resize_memory, 0x1000);
    if (argc != 2 || !read_job(argv[1])) {
        return 2;
    }
    const char* program = lines[0];
    const std::string_view memory = lines[5];
    const std::string_view dump = lines[7];
    const std::string_view command_tail = lines[8];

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

    if (dump != "none") {
        mark_free_memory();
    }
    const auto paragraphs = static_cast<std::uint16_t>(number(memory) * paragraphs_per_kib);
    const std::uint16_t guard = memory == "all" ? 0 : leave_free(paragraphs);
    set_fault(lines[6]);
    runner_old_int21 = get_int21();
    set_int21(static_cast<std::uint32_t>(segment) << 16U | dos::offset_of(runner_int21));

    const bool started = execute(program);

    set_int21(runner_old_int21);
    const bool kept_to_its_block = guard == 0 || guard_untouched(guard, paragraphs);
    dos::call(dos::force_duplicate, saved_output, dos::standard_output);
    dos::call(dos::force_duplicate, saved_error, dos::standard_error);
    dos::call(dos::close_handle, saved_output);
    dos::call(dos::close_handle, saved_error);
    if (!started) {
        write_text(lines[3], "not started");
        return 1;
    }
    if (dump != "none" && runner_child_segment != 0) {
        const auto handle = create(lines[7]);
        write_far(handle, runner_child_segment, 0, 0x8000);
        write_far(handle, runner_child_segment, 0x8000, 0x8000);
        dos::call(dos::close_handle, handle);
    }
    // AL is the status the child exited with.
    write_status(lines[3], static_cast<std::uint8_t>(dos::call(dos::child_status).ax & 0xFFU),
                 kept_to_its_block);
    return 0;
}
