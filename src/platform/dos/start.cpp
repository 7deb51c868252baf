// The start-up code of a .COM of ours: DOS loads it at offset 0x100 of a
// segment whose first 256 bytes (the PSP) hold the command tail, points
// every segment register at it, and leaves the rest of memory as it was.
// The program's main is called as on a hosted system: the name it was
// started under first, then the words of the command tail.

#include "dos_calls.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

// Clears the direction flag, drops whatever the upper half of ESP held (the
// compiler's code addresses the stack through all of it), zeroes .bss, which
// DOS does not clear, and calls into C++.
asm(R"(
    .section .text.start, "ax"
    .globl _start
_start:
    cld
    movzwl %sp, %esp
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    call dos_start
)");

// The PSP's command tail: a length byte, then the text, ending in CR.
extern "C" const std::uint8_t psp_command_tail[128];

namespace {

constexpr std::size_t tail_capacity = 127;

// Room for the words, each ended by a zero byte, and for one pointer a word.
std::array<char, tail_capacity + 1> words;
std::array<char*, tail_capacity + 2> pointers;
std::array<char, 7> program_name{'t', 'r', 'o', 'b', 'e', 'k', '\0'};

[[nodiscard]] constexpr bool is_blank(std::uint8_t byte) noexcept
{
    return byte == ' ' || byte == '\t';
}

// Words are split at spaces and tabs; a double-quoted run is kept together,
// without its quotes, as DOS C runtimes did.
[[nodiscard]] std::size_t split_command_tail() noexcept
{
    const std::size_t length =
        psp_command_tail[0] < tail_capacity ? psp_command_tail[0] : tail_capacity;
    std::size_t count = 0;
    std::size_t out = 0;
    std::size_t at = 1;
    const std::size_t end = 1 + length;
    pointers[count++] = program_name.data();
    while (true) {
        while (at < end && is_blank(psp_command_tail[at])) {
            ++at;
        }
        if (at >= end || psp_command_tail[at] == '\r') {
            break;
        }
        pointers[count++] = &words[out];
        bool quoted = false;
        for (; at < end && psp_command_tail[at] != '\r'; ++at) {
            const std::uint8_t byte = psp_command_tail[at];
            if (byte == '"') {
                quoted = !quoted;
            } else if (!quoted && is_blank(byte)) {
                break;
            } else {
                words[out++] = static_cast<char>(byte);
            }
        }
        words[out++] = '\0';
    }
    return count;
}

} // namespace

// C++ forbids calling main by its name; the start-up calls it by this one.
extern "C" int program_main(int argc, char* argv[]) asm("main");

extern "C" [[noreturn]] void dos_start() noexcept
{
    const std::size_t count = split_command_tail();
    trobek::dos::exit_with(program_main(static_cast<int>(count), pointers.data()));
}
