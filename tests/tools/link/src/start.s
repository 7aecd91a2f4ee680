@ A freestanding start for test programs under the user-mode emulator: _start calls main
@ and exits with its result; sys_write and sys_exit are the two system calls the programs
@ use (EABI: the call number in r7, then svc 0). ARM code that armv4t runs too; each section
@ is aligned to a word, as ARM code must be wherever a join puts it.
        .syntax unified
        .arm
        .section .text.start,"ax",%progbits
        .p2align 2
        .global _start
        .type   _start, %function
_start:
        bl      main
        b       sys_exit

        .text
        .p2align 2
        .global sys_write
        .type   sys_write, %function
sys_write:
        push    {r7, lr}
        mov     r7, #4
        svc     #0
        pop     {r7, lr}
        bx      lr

        .global sys_exit
        .type   sys_exit, %function
sys_exit:
        mov     r7, #1
        svc     #0
