/* A flat .COM: one segment, loaded at offset 0x100 behind the PSP, the
   bytes of the file exactly the code and data from there on. */
OUTPUT_FORMAT(binary)

SECTIONS
{
    . = 0x100;
    /* A program's own checks come first, when it has them; then the
       start-up code that every program of ours shares. */
    .text : { *(.text.entry) *(.text.start) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    /* Nothing runs before the program but the start-up code. */
    .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
    ASSERT(SIZEOF(.init_array) == 0, "a static constructor would never run")
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*) *(COMMON)
        __bss_end = .;
    }
    /* The stack grows down from the end of the block DOS gave, which
       must hold the deepest stack (dos_stack_bytes, given to the linker)
       above the data. */
    ASSERT(__bss_end + dos_stack_bytes <= 0x10000, "no room left for the stack")
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.fini_array*) *(.dtors*) }
}

/* The smallest block the program runs in, in paragraphs of 16 bytes. */
trobek_paragraphs_needed = (__bss_end + dos_stack_bytes + 15) / 16;

/* Fixed by DOS in the PSP. */
psp_command_tail = 0x80;
