/* Loadable sections apart from one another at addresses that are not all multiples of the
   interleaves the tests ask for, with room for more program headers ahead of the first. */
SECTIONS {
  . = 0x10000 + SIZEOF_HEADERS + 0x100;
  .text : { *(.text*) }
  . += 0x35;
  .ARM.exidx : { *(.ARM.exidx*) }
  . += 0x1a2;
  .rodata : { *(.rodata*) }
  . = 0x50000 + (. & 0xfff) + 0x46;
  .data : { *(.data*) }
  .bss : { *(.bss*) }
}
