// __chkstk for ARM64 Windows. clang calls it before it lowers the stack pointer
// by more than a page, with the size in 16-byte units in x15. Windows grows a
// thread's stack one guard page at a time, so every page of the new frame is
// touched in order from the top; a jump past the guard page would fault. Only
// x16 and x17 may be changed: the caller keeps live values everywhere else.
        .text
        .globl  __chkstk
        .p2align 2
__chkstk:
        lsl     x16, x15, #4            // bytes to probe
        mov     x17, sp
1:
        sub     x17, x17, #4096
        subs    x16, x16, #4096
        ldr     xzr, [x17]
        b.gt    1b
        ret
