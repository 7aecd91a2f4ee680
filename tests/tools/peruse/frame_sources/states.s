@ Remembered states that hold a CFA other than the one in force when they are restored: the
@ CFA moved by an offset, states remembered within states, and the CFA moved to another
@ register and to an expression. Each restore puts back the CFA with the register rules.
	.cfi_sections .debug_frame
	.text
	.globl	moved_offset
	.type	moved_offset,%function
moved_offset:
	.cfi_startproc
	push	{r4, r5, lr}
	.cfi_def_cfa_offset 12
	.cfi_offset lr, -4
	.cfi_offset r5, -8
	.cfi_offset r4, -12
	.cfi_remember_state
	sub	sp, sp, #16
	.cfi_adjust_cfa_offset 16
	nop
	.cfi_restore_state
	nop
	pop	{r4, r5, pc}
	.cfi_endproc

	.globl	nested
	.type	nested,%function
nested:
	.cfi_startproc
	push	{r4, r11, lr}
	.cfi_def_cfa_offset 12
	.cfi_offset lr, -4
	.cfi_offset r11, -8
	.cfi_offset r4, -12
	.cfi_remember_state
	sub	sp, sp, #8
	.cfi_adjust_cfa_offset 8
	.cfi_remember_state
	add	r11, sp, #4
	.cfi_def_cfa r11, 16
	.cfi_same_value r4
	nop
	.cfi_restore_state
	nop
	.cfi_restore_state
	nop
	pop	{r4, r11, pc}
	.cfi_endproc

	.globl	moved_register
	.type	moved_register,%function
moved_register:
	.cfi_startproc
	mov	r12, sp
	.cfi_def_cfa_register r12
	.cfi_remember_state
	push	{r4, lr}
	.cfi_offset lr, -4
	.cfi_offset r4, -8
	mov	r4, sp
	.cfi_def_cfa r4, 8
	nop
	.cfi_restore_state
	pop	{r4, lr}
	bx	lr
	.cfi_endproc

	.globl	moved_expression
	.type	moved_expression,%function
moved_expression:
	.cfi_startproc
	push	{lr}
	.cfi_def_cfa_offset 4
	.cfi_offset lr, -4
	.cfi_remember_state
	@ DW_CFA_def_cfa_expression: DW_OP_breg13 4
	.cfi_escape 0x0f, 0x02, 0x7d, 0x04
	nop
	.cfi_restore_state
	nop
	pop	{pc}
	.cfi_endproc
