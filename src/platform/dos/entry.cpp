// Where trobek.com starts, before the start-up code it shares with the test
// runner: what DOS must give the program before it runs at all. Written in
// 8086 code up to the CPU check, so that an older machine can still be told.
//
// - A 386: on an 8086 or 80186 the flag bits 12 to 15 cannot be cleared;
//   on a 286 in real mode, bits 12 to 14 cannot be set.
// - DOS 2.0, for handles and exit statuses. DOS 1 has neither, so it is
//   told with function 09h and left with INT 20h; it answers function 30h
//   with 0 in AL.
// - Memory: DOS may give a .COM a block smaller than 64 KiB (a shell from
//   an editor, resident programs). The stack goes to the block's end there,
//   and a block that cannot hold the code, the data and the deepest stack
//   is refused before any of it is used.
// - Ctrl-C and Ctrl-Break end the run with status 1: no verdict was given.
// - A critical error ("Abort, Retry, Ignore") answers Fail, so that the
//   read fails and the run says so; Ignore would pass stale bytes for the
//   file's. DOS before 3.1 has no Fail: there it answers Abort, which ends
//   the run through the Ctrl-C handler. The handler itself never ends it.
//
// DOS restores both handlers' vectors when the program ends.
asm(R"(
    .section .text.entry, "ax"
    .code16
    .globl trobek_entry
trobek_entry:
    # Paragraphs in the block: from the PSP to the segment past its end,
    # which DOS writes at offset 2. The stack goes there before anything is
    # pushed; DOS's own stack may lie past the block.
    movw 2, %di
    movw %cs, %ax
    subw %ax, %di
    cmpw $0x1000, %di
    jae whole_segment
    movw %di, %ax
    movb $4, %cl
    shlw %cl, %ax
    movw %ax, %sp
whole_segment:
    # The version first, as the refusal of an old CPU needs it too: kept in
    # SI as major * 256 + minor.
    movb $0x30, %ah
    int $0x21
    xchgb %al, %ah
    xchgw %ax, %si
    movw $needs_386, %dx
    # BX keeps the flags as they were, for when the tests are done.
    pushfw
    popw %bx
    movw %bx, %ax
    andb $0x0F, %ah
    pushw %ax
    popfw
    pushfw
    popw %ax
    testb $0x80, %ah
    jnz refuse
    orb $0x70, %ah
    pushw %ax
    popfw
    pushfw
    popw %ax
    pushw %bx
    popfw
    testb $0x70, %ah
    jz refuse
    movw $needs_dos_2, %dx
    cmpw $0x0200, %si
    jae room
    # DX holds the message; an exit status is DOS 2's.
refuse:
    movb $0x09, %ah
    int $0x21
    cmpw $0x0200, %si
    jb no_status
    movw $0x4C01, %ax
    int $0x21
no_status:
    int $0x20

    # From here on a 386 and DOS 2 or later.
room:
    cmpw $trobek_paragraphs_needed, %di
    jae handlers
    movb $0x40, %ah
    movw $2, %bx
    movw $not_enough_memory_end - not_enough_memory, %cx
    movw $not_enough_memory, %dx
    int $0x21
    movw $0x4C01, %ax
    int $0x21

handlers:
    movw $0x2523, %ax
    movw $on_break, %dx
    int $0x21
    movw $0x2524, %ax
    movw $on_critical_error, %dx
    int $0x21
    cmpw $0x030A, %si
    jae start_up
    movb $2, critical_answer
start_up:
    jmp _start

on_break:
    movw $0x4C01, %ax
    int $0x21
on_critical_error:
    movb %cs:critical_answer, %al
    iretw

needs_386:
    .ascii "Needs a 386 or later\r\n$"
needs_dos_2:
    .ascii "Needs DOS 2.0 or later\r\n$"
not_enough_memory:
    .ascii "Not enough memory\r\n"
not_enough_memory_end:

    .section .data
critical_answer:
    .byte 3
    .code16gcc
)");
