@ Two groups whose members share one name, each with code that calls a helper and loads a
@ word through relocations.
	.syntax unified
	.arm
	.section .text.pick,"axG",%progbits,pick_one,comdat
	.globl pick_one
	.type pick_one,%function
pick_one:
	push {lr}
	bl helper_one
	ldr r1, =value_one
	ldr r1, [r1]
	add r0, r0, r1
	pop {pc}
	.section .text.pick,"axG",%progbits,pick_two,comdat
	.globl pick_two
	.type pick_two,%function
pick_two:
	push {lr}
	bl helper_two
	ldr r1, =value_two
	ldr r1, [r1]
	add r0, r0, r1
	pop {pc}
	.text
	.type helper_one,%function
helper_one:
	add r0, r0, #1
	bx lr
	.type helper_two,%function
helper_two:
	add r0, r0, #2
	bx lr
	.data
value_one: .word 10
value_two: .word 20
