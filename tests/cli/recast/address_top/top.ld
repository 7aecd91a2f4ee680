/* .top ends at the top of the 32-bit address space. Each section has a segment of its own,
   and no segment loads the headers, so the segments hold exactly the two sections. */
PHDRS { low PT_LOAD; top PT_LOAD; }
SECTIONS {
  .low 0x1000 : { *(.low) } :low
  .top 0xfffffff8 : { *(.top) } :top
}
