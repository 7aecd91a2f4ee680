@ The entry of the thread-local test programs, linked beside the tests' start file
@ (tests/tools/link/src/start.s), whose system calls it uses: tls_start hands the initial
@ stack (argument count, arguments, environment, auxiliary vector) to tls_setup, which builds
@ the thread's block from the program's PT_TLS segment as a C library's start does, then
@ calls main and exits with its result. __aeabi_read_tp answers the block's thread pointer
@ and, as the ABI asks of it, changes no register but r0.
        .syntax unified
        .arm
        .section .text.start,"ax",%progbits
        .p2align 2
        .global tls_start
        .type   tls_start, %function
tls_start:
        mov     r0, sp
        bl      tls_setup
        bl      main
        b       sys_exit

        .text
        .p2align 2
        .global __aeabi_read_tp
        .type   __aeabi_read_tp, %function
__aeabi_read_tp:
        ldr     r0, =thread_pointer
        ldr     r0, [r0]
        bx      lr
