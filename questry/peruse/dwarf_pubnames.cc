// Public-name and public-type tables: per set its header and the (offset, name) pairs.
#include <cstdio>

#include "questry/peruse/dwarf_reader.h"
#include "questry/peruse/elf_read.h"
#include "questry/peruse/report.h"
#include "questry/peruse/value_print.h"

// Lists name tables set by set, with one cursor for the section and a second one bounded to the
// current set, so a bad set cannot pull reads into its neighbour. A set that overruns the section
// ends the listing; a short header or another version skips just that set. The flag here outlives
// a call, so the version warning appears once per run.
static bool warned_pubnames_version;

int display_pubnames_section(debug_section_row* row, FILE*) {
  const unsigned char* section_end = row->start + row->size;
  printf("Contents of the %s section:\n\n", row->name);
  dwarf_cursor in(row->start, section_end);
  while (in.left() != 0) {
    const unsigned char* set_start = in.p;
    const auto [length, offset_size, length_size] = in.initial_length();
    // With fewer than length_size bytes left this wraps to a huge number, but the ok test below
    // comes first.
    uint64_t available = static_cast<uint64_t>(section_end - set_start) - length_size;
    if (!in.ok || length > available) {
      warn("The name set at offset 0x%x runs past the end of the section\n",
           static_cast<uint32_t>(set_start - row->start));
      break;
    }
    const unsigned char* set_end = set_start + length_size + length;
    dwarf_cursor set(in.p, set_end);
    // Moved on before the set is parsed, so each continue below starts at the next set.
    in.p = set_end;
    unsigned version = static_cast<unsigned>(set.fixed(2));
    uint64_t info_offset = set.fixed(static_cast<int>(offset_size));
    uint64_t info_size = set.fixed(static_cast<int>(offset_size));
    if (!set.ok) {
      warn("The name set at offset 0x%x is cut short\n",
           static_cast<uint32_t>(set_start - row->start));
      continue;
    }
    if (version != 2 && version != 3) {
      if (!warned_pubnames_version) {
        warn("Only DWARF 2 and 3 pubnames are currently supported\n");
        warned_pubnames_version = true;
      }
      continue;
    }
    printf("  Length:                              %lld\n", field_decimal(length));
    printf("  Version:                             %d\n", version);
    printf("  Offset into .debug_info section:     %lld\n", field_decimal(info_offset));
    printf("  Size of area in .debug_info section: %lld\n", field_decimal(info_size));
    printf("\n    Offset\tName\n");
    for (;;) {
      uint64_t offset = set.fixed(static_cast<int>(offset_size));
      // An offset of 0 closes the list; bytes left over in the set are not read.
      if (!set.ok || offset == 0) break;
      const char* name = set.string();
      if (!set.ok) break;
      printf("    %-6lld\t\t%s\n", field_decimal(offset), name);
    }
  }
  printf("\n");
  return 1;
}
