@ The system calls of ../start.s without its _start, for programs that bring their own: ARM
@ code.
        .syntax unified
        .arm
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
