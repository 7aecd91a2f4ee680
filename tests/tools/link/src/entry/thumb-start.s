@ A Thumb _start: calls main and exits with its result through sys_exit (syscalls.s, ARM
@ code, or syscalls-thumb.s). A loader enters it only at an odd entry address.
        .syntax unified
        .thumb
        .section .text.start,"ax",%progbits
        .p2align 1
        .global _start
        .type _start, %function
        .thumb_func
_start:
        bl main
        bl sys_exit
