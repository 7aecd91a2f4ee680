// DWARF section displays. PLACEHOLDER: every routine prints nothing yet; the table rows,
// the loader and the dump requests that reach them are in place.
#include "questry/peruse/debug_sections.h"
#include "questry/peruse/displays.h"

int display_abbrev_section(debug_section_row*, FILE*) { return 1; }
int display_aranges_section(debug_section_row*, FILE*) { return 1; }
int display_frame_section(debug_section_row*, FILE*) { return 1; }
int display_info_section(debug_section_row*, FILE*) { return 1; }
int display_line_section(debug_section_row*, FILE*) { return 1; }
int display_pubnames_section(debug_section_row*, FILE*) { return 1; }
int display_macinfo_section(debug_section_row*, FILE*) { return 1; }
int display_str_section(debug_section_row*, FILE*) { return 1; }
int display_loc_section(debug_section_row*, FILE*) { return 1; }
int display_ranges_section(debug_section_row*, FILE*) { return 1; }
int display_unsupported_section(debug_section_row*, FILE*) { return 1; }

void free_dwarf_memory() {
  for (debug_section_row& row : debug_displays) free_debug_slot(&row);
}
