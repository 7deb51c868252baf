/* The true floor of a run: a static program with no C library whose entry
   point asks the kernel to end it at once (exit_group, status 0). Nothing
   that starts a process can cost less. x86-64 Linux. */
__asm__(".globl _start\n"
        "_start:\n"
        "    movl $231, %eax\n"
        "    xorl %edi, %edi\n"
        "    syscall\n");
