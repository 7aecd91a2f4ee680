// Address-range tables: per set its header and the (address, length) tuples.
#include <cinttypes>
#include <cstdio>

#include "questry/peruse/dwarf_reader.h"
#include "questry/peruse/elf_read.h"
#include "questry/peruse/report.h"
#include "questry/peruse/value_print.h"

// Walks the sets of an address-range section, printing each header and then the address and length
// pairs that follow it. Each set's tuples are read through a second cursor bounded by the set's
// own length, so they cannot run into the next set. A set that fails a check ends the walk with a
// warning, and the routine still returns 1.
int display_aranges_section(debug_section_row* row, FILE*) {
  const unsigned char* section_end = row->start + row->size;
  printf("The section %s contains:\n\n", row->name);
  dwarf_cursor in(row->start, section_end);
  while (in.left() != 0) {
    const unsigned char* set_start = in.p;
    const auto [length, offset_size, length_size] = in.initial_length();
    unsigned version = static_cast<unsigned>(in.fixed(2));
    uint64_t info_offset = in.fixed(static_cast<int>(offset_size));
    unsigned pointer_size = static_cast<unsigned>(in.fixed(1));
    unsigned segment_size = static_cast<unsigned>(in.fixed(1));
    if (!in.ok) {
      warn("The address-range set at offset 0x%x is cut short\n",
           static_cast<uint32_t>(set_start - row->start));
      break;
    }
    if (version != 2 && version != 3) {
      warn("Only DWARF 2 and 3 aranges are currently supported.\n");
      break;
    }
    printf("  Length:                   %lld\n", field_decimal(length));
    printf("  Version:                  %d\n", version);
    printf("  Offset into .debug_info:  %x\n", lo32(info_offset));
    printf("  Pointer Size:             %d\n", pointer_size);
    printf("  Segment Size:             %d\n", segment_size);
    printf("\n    Address  Length\n");

    // The length counts the bytes after its own field, so that field comes off first. Comparing
    // before set_end is formed keeps a huge length from moving the pointer past the section.
    uint64_t available = static_cast<uint64_t>(section_end - set_start) - length_size;
    if (length > available) {
      warn("The address-range set at offset 0x%x runs past the end of the section\n",
           static_cast<uint32_t>(set_start - row->start));
      break;
    }
    const unsigned char* set_end = set_start + length_size + length;
    // The rounding below divides by twice this size.
    if (pointer_size == 0) {
      warn("The address-range set at offset 0x%x has a pointer size of 0\n",
           static_cast<uint32_t>(set_start - row->start));
      break;
    }
    uint64_t header_size = static_cast<uint64_t>(in.p - set_start);
    uint64_t tuple_size = 2 * static_cast<uint64_t>(pointer_size);
    // Tuples start at a multiple of their own size, counted from the start of the set. A 12-byte
    // header with 4-byte pointers gives (12 + 7) / 8 * 8 = 16, so 4 padding bytes are skipped.
    uint64_t first = (header_size + tuple_size - 1) / tuple_size * tuple_size;
    dwarf_cursor tuples(set_start, set_end);
    tuples.skip(first);
    while (tuples.has(tuple_size)) {
      uint64_t address = tuples.fixed(static_cast<int>(pointer_size));
      uint64_t size = tuples.fixed(static_cast<int>(pointer_size));
      printf("    %8.8" PRIx64 " %" PRIu64 "\n", address, size);
    }
    in.p = set_end;
  }
  printf("\n");
  return 1;
}
