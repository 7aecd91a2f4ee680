// The debug-display table: one row per DWARF section the tool can show, with the section's
// loaded bytes and the routine that prints it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct debug_section_row {
  const char* name;
  unsigned char* start;  // loaded bytes, null when not loaded
  uint64_t address;
  uint64_t size;
  int (*display)(debug_section_row* row, FILE* file);
  unsigned flags;        // bit 0: apply RELA addends; bit 1: exception-frame section
};

inline constexpr int debug_display_count = 16;
extern debug_section_row debug_displays[debug_display_count];

bool load_debug_slot(debug_section_row* row, FILE* file);
// Stores the RELA addends of a relocatable object's section `target` into the row's loaded
// bytes.
void apply_debug_relocations(FILE* file, debug_section_row* row, size_t target);
void free_debug_slot(debug_section_row* row);

// Display routines of the DWARF unit.
int display_abbrev_section(debug_section_row* row, FILE* file);
int display_aranges_section(debug_section_row* row, FILE* file);
int display_frame_section(debug_section_row* row, FILE* file);
int display_info_section(debug_section_row* row, FILE* file);
int display_line_section(debug_section_row* row, FILE* file);
int display_pubnames_section(debug_section_row* row, FILE* file);
int display_macinfo_section(debug_section_row* row, FILE* file);
int display_str_section(debug_section_row* row, FILE* file);
int display_loc_section(debug_section_row* row, FILE* file);
int display_ranges_section(debug_section_row* row, FILE* file);
int display_unsupported_section(debug_section_row* row, FILE* file);
