@ Code that calls ARM and Thumb functions, global, weak and local, and loads words of data,
@ some of which hold function addresses: every call and load goes through a relocation.
	.syntax unified
	.arm
	.text
	.globl g1
	.type g1,%function
g1:	add r0, r0, #1
	bx lr
	.weak w1
	.type w1,%function
w1:	add r0, r0, #2
	bx lr
	.type l1,%function
l1:	add r0, r0, #4
	bx lr
	.globl g2
	.type g2,%function
g2:	push {lr}
	bl l1
	bl w1
	ldr r1, =d1
	ldr r1, [r1]
	add r0, r0, r1
	ldr r1, =ld1
	ldr r1, [r1]
	add r0, r0, r1
	pop {pc}
	.thumb
	.globl t1
	.type t1,%function
	.thumb_func
t1:	adds r0, r0, #8
	bx lr
	.data
	.globl d1
	.type d1,%object
d1:	.word 16
ld1:	.word 32
	.globl d2
d2:	.word g1
	.word t1
	.section .text.other,"ax",%progbits
	.arm
	.globl g3
	.type g3,%function
g3:	ldr r1, =d2
	ldr r2, [r1]
	push {r4,lr}
	mov r4, r0
	blx r2
	ldr r2, [r1, #4]
	blx r2
	add r0, r0, r4
	pop {r4,pc}
