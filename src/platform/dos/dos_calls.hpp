// The DOS services trobek uses, called through interrupt 21h. The program is
// a .COM: code, data and stack share one 64 KiB segment, so a pointer's low
// 16 bits are its offset in that segment, and the segment registers never
// change.
#pragma once

#include <cstdint>

namespace trobek::dos {

// What a service hands back: AX and DX, and the carry flag it sets on failure.
struct Reply {
    bool failed;
    std::uint16_t ax;
    std::uint16_t dx;
};

inline Reply call(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0,
                  std::uint16_t dx = 0) noexcept
{
    // The carry is taken from the flags as they are: setc would need one
    // more byte register beside AX to DX, which the compiler cannot always
    // find.
    bool carry = false;
    asm volatile("int $0x21" : "=@ccc"(carry), "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx) : : "memory");
    // The carry comes from the service, which the analyser cannot see.
    // cppcheck-suppress knownConditionTrueFalse
    return {carry, ax, dx};
}

[[nodiscard]] inline std::uint16_t offset_of(const void* pointer) noexcept
{
    return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// Service numbers, in AH.
inline constexpr std::uint16_t create_file = 0x3C00;
inline constexpr std::uint16_t open_for_reading = 0x3D00;
inline constexpr std::uint16_t open_for_writing = 0x3D01;
inline constexpr std::uint16_t close_handle = 0x3E00;
inline constexpr std::uint16_t read_handle = 0x3F00;
inline constexpr std::uint16_t write_handle = 0x4000;
inline constexpr std::uint16_t seek_from_start = 0x4200;
inline constexpr std::uint16_t seek_from_end = 0x4202;
inline constexpr std::uint16_t device_information = 0x4400;
inline constexpr std::uint16_t duplicate_handle = 0x4500;
inline constexpr std::uint16_t force_duplicate = 0x4600;
inline constexpr std::uint16_t resize_memory = 0x4A00;
inline constexpr std::uint16_t execute_program = 0x4B00;
inline constexpr std::uint16_t terminate = 0x4C00;
inline constexpr std::uint16_t child_status = 0x4D00;

// Device information: the handle is a character device, not a disk file;
// and, for a device, that it is the console.
inline constexpr std::uint16_t is_device = 0x80;
inline constexpr std::uint16_t is_console = 0x03;

inline constexpr std::uint16_t standard_output = 1;
inline constexpr std::uint16_t standard_error = 2;

[[noreturn]] inline void exit_with(int status) noexcept
{
    call(static_cast<std::uint16_t>(terminate | (static_cast<unsigned>(status) & 0xFFU)));
    __builtin_unreachable();
}

} // namespace trobek::dos
