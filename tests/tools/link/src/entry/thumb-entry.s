@ A Thumb function a program starts at when the link names it as its entry (beside the ARM
@ _start of ../start.s, which it does not use): calls main and exits with its result.
        .syntax unified
        .thumb
        .text
        .p2align 1
        .global thumb_start
        .type thumb_start, %function
        .thumb_func
thumb_start:
        bl main
        bl sys_exit
