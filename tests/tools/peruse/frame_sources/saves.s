@ Call-frame directives of each kind the frames display turns into rules: saved registers,
@ a register kept in another, undefined and same-value rules, a remembered state and a
@ restore to the CIE's rule.
	.cfi_sections .debug_frame
	.text
	.globl	first
	.type	first,%function
first:
	.cfi_startproc
	push	{r4, r5, r11, lr}
	.cfi_def_cfa_offset 16
	.cfi_offset lr, -4
	.cfi_offset r11, -8
	.cfi_offset r5, -12
	.cfi_offset r4, -16
	add	r11, sp, #8
	.cfi_def_cfa r11, 8
	.cfi_remember_state
	mov	r4, r0
	.cfi_register r5, r4
	.cfi_undefined r6
	.cfi_same_value r7
	pop	{r4, r5, r11, pc}
	.cfi_restore_state
	.cfi_restore r4
	nop
	.cfi_endproc
	.globl	second
	.type	second,%function
second:
	.cfi_startproc
	sub	sp, sp, #256
	.cfi_adjust_cfa_offset 256
	add	sp, sp, #256
	.cfi_adjust_cfa_offset -256
	bx	lr
	.cfi_endproc
