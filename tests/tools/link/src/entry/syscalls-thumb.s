@ The system calls of syscalls.s as Thumb code (armv4t included), for programs whose every
@ function is Thumb code and no call switches instruction sets.
        .syntax unified
        .thumb
        .text
        .p2align 1
        .global sys_write
        .type   sys_write, %function
        .thumb_func
sys_write:
        push    {r7}
        movs    r7, #4
        svc     #0
        pop     {r7}
        bx      lr
        .global sys_exit
        .type   sys_exit, %function
        .thumb_func
sys_exit:
        movs    r7, #1
        svc     #0
