@ Start functions whose priorities are written as no compiler writes them: sorted by name,
@ .init_array.0100 and .init_array.100 would come ahead of .init_array.99. By value the array
@ is { n7, n99, n100, n0100, ... }, .init_array.100 before .init_array.0100 (equal numbers keep
@ input order), and n101 after every other 101 of earlier inputs.
        .syntax unified
        .arm
        .text
        .p2align 2
        .type   n7, %function
n7:     bx      lr
        .type   n99, %function
n99:    bx      lr
        .type   n100, %function
n100:   bx      lr
        .type   n0100, %function
n0100:  bx      lr
        .type   n101, %function
n101:   bx      lr

        .section .init_array.101,"aw",%init_array
        .p2align 2
        .word   n101
        .section .init_array.100,"aw",%init_array
        .p2align 2
        .word   n100
        .section .init_array.99,"aw",%init_array
        .p2align 2
        .word   n99
        .section .init_array.0100,"aw",%init_array
        .p2align 2
        .word   n0100
        .section .init_array.000000000000000000007,"aw",%init_array
        .p2align 2
        .word   n7
