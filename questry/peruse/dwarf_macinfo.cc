// Macro information records, one line each.
#include <cstdio>

#include "questry/peruse/dwarf_reader.h"
#include "questry/peruse/report.h"

int display_macinfo_section(debug_section_row* row, FILE*) {
  printf("Contents of the %s section:\n\n", row->name);
  dwarf_cursor in(row->start, row->start + row->size);
  while (in.left() != 0) {
    unsigned type = static_cast<unsigned>(in.fixed(1));
    switch (type) {
      case 1: case 2: {
        uint32_t line = in.uleb();
        const char* text = in.string();
        if (!in.ok) break;
        printf(type == 1 ? " DW_MACINFO_define - lineno : %d macro : %s\n"
                         : " DW_MACINFO_undef - lineno : %d macro : %s\n",
               static_cast<int32_t>(line), text);
        break;
      }
      case 3: {
        uint32_t line = in.uleb();
        uint32_t file = in.uleb();
        if (!in.ok) break;
        printf(" DW_MACINFO_start_file - lineno: %d filenum: %d\n", static_cast<int32_t>(line),
               static_cast<int32_t>(file));
        break;
      }
      case 4: printf(" DW_MACINFO_end_file\n"); break;
      case 0xff: {
        uint32_t constant = in.uleb();
        const char* text = in.string();
        if (!in.ok) break;
        printf(" DW_MACINFO_vendor_ext - constant : %d string : %s\n",
               static_cast<int32_t>(constant), text);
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
