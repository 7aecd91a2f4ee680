// Two loaded sections for the top of the address space: one low, one whose last byte is at
// 0xffffffff (top.ld places them).
	.section .low,"a"
	.globl low_bytes
low_bytes:
	.ascii "twenty bytes of data"

	.section .top,"a"
	.globl top_bytes
top_bytes:
	.byte 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88
