// Macro information records, one line each.
#include <cinttypes>
#include <cstdio>

#include "questry/peruse/dwarf_reader.h"
#include "questry/peruse/report.h"

// Walks the section from start to end, taking a type byte and then the operands that type calls
// for, and prints a line for each record it knows. A failed read leaves the switch with ok
// cleared, and the test below it warns and stops; the result is 1 either way.
int display_macinfo_section(debug_section_row* row, FILE*) {
  printf("Contents of the %s section:\n\n", row->name);
  dwarf_cursor in(row->start, row->start + row->size);
  while (in.left() != 0) {
    // Type 0, which closes one unit's list, has no case and prints nothing, so the next unit's
    // records follow on.
    unsigned type = static_cast<unsigned>(in.fixed(1));
    switch (type) {
      case 1: case 2: {
        uint64_t line = in.uleb();
        const char* text = in.string();
        if (!in.ok) break;
        printf(type == 1 ? " DW_MACINFO_define - lineno : %" PRIu64 " macro : %s\n"
                         : " DW_MACINFO_undef - lineno : %" PRIu64 " macro : %s\n",
               line, text);
        break;
      }
      case 3: {
        uint64_t line = in.uleb();
        uint64_t file = in.uleb();
        if (!in.ok) break;
        printf(" DW_MACINFO_start_file - lineno: %" PRIu64 " filenum: %" PRIu64 "\n", line,
               file);
        break;
      }
      case 4: printf(" DW_MACINFO_end_file\n"); break;
      case 0xff: {
        uint64_t constant = in.uleb();
        const char* text = in.string();
        if (!in.ok) break;
        printf(" DW_MACINFO_vendor_ext - constant : %" PRIu64 " string : %s\n", constant, text);
        break;
      }
    }
    if (!in.ok) {
      warn("A macro record runs past the end of the %s section\n", row->name);
      break;
    }
  }
  return 1;
}
