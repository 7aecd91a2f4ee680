@ Words whose relocations name Thumb functions, each at a label that check_words.py finds in
@ the output's symbol table: f is a hidden global Thumb function, g a local one; the addends
@ are held in place, and the PREL31 word sits at an odd address. The two GOT words lead to
@ f's GOT slot.
        .syntax unified
        .thumb
        .text
        .global f
        .hidden f
        .type   f, %function
        .thumb_func
f:      bx      lr
        .type   g, %function
        .thumb_func
g:      bx      lr
        .arm
        .global _start
        .type   _start, %function
_start: b       .

        .data
rel32_f:        .word   f - .
rel32_f_1:      .word   f + 1 - .
rel32_g:        .word   g - .
abs32_f_1:      .word   f + 1
gotoff_f:       .word   f(GOTOFF)
gotoff_f_1:     .reloc  gotoff_f_1, R_ARM_GOTOFF32, f
                .word   1
                .byte   0
prel31_f:       .word   f(prel31)
got_prel_f:     .word   f(GOT_PREL)
got_brel_f:     .word   f(GOT)
