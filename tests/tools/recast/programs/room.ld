/* A program laid out as ld.lld-19 lays it out, but for room for four more program headers
   between the headers and the first section. With --no-rosegment the code shares the first
   load segment; the data, thread-local data first, starts a load segment on a page of its
   own. */
SECTIONS {
  . = 0x10000 + SIZEOF_HEADERS + 0x80;
  .ARM.exidx : { *(.ARM.exidx*) }
  .rodata : { *(.rodata*) }
  . = ALIGN(0x10000) + (. & 0xffff);
  .text : { *(.text*) }
  . = ALIGN(0x10000) + (. & 0xffff);
  .tdata : { *(.tdata*) }
  .tbss : { *(.tbss*) }
  .data : { *(.data*) }
  .bss : { *(.bss*) }
}
