// Section contents: hex dumps and the hand-over of DWARF sections to their display routines
// through the debug-display table.
#include <cstring>
#include <vector>

#include "questry/peruse/debug_sections.h"
#include "questry/peruse/displays.h"
#include "questry/peruse/elf_read.h"
#include "questry/peruse/names.h"
#include "questry/peruse/options.h"
#include "questry/peruse/report.h"
#include "questry/peruse/value_print.h"

// Prints the contents of requested sections, as hex or through the DWARF display routines.
// display_section_contents turns requests by name into request bytes by section index, then walks
// the sections in order and hands the marked ones to hex_dump, debug_dump or both. debug_dump
// finds the row of this table with the section's name; load_debug_slot fills its start, address
// and size, and the row's display routine is then called with it. A null start means not loaded,
// which free_debug_slot restores after the display, except for .debug_abbrev and .debug_info,
// which stay loaded.
debug_section_row debug_displays[debug_display_count] = {
    {".debug_abbrev", nullptr, 0, 0, display_abbrev_section, 0},
    {".debug_aranges", nullptr, 0, 0, display_aranges_section, 0},
    {".debug_frame", nullptr, 0, 0, display_frame_section, 1},
    {".debug_info", nullptr, 0, 0, display_info_section, 1},
    {".debug_line", nullptr, 0, 0, display_line_section, 0},
    {".debug_pubnames", nullptr, 0, 0, display_pubnames_section, 0},
    {".eh_frame", nullptr, 0, 0, display_frame_section, 3},
    {".debug_macinfo", nullptr, 0, 0, display_macinfo_section, 0},
    {".debug_str", nullptr, 0, 0, display_str_section, 0},
    {".debug_loc", nullptr, 0, 0, display_loc_section, 0},
    {".debug_pubtypes", nullptr, 0, 0, display_pubnames_section, 0},
    {".debug_ranges", nullptr, 0, 0, display_ranges_section, 0},
    {".debug_static_func", nullptr, 0, 0, display_unsupported_section, 0},
    {".debug_static_vars", nullptr, 0, 0, display_unsupported_section, 0},
    {".debug_types", nullptr, 0, 0, display_unsupported_section, 0},
    {".debug_weaknames", nullptr, 0, 0, display_unsupported_section, 0},
};

bool load_debug_slot(debug_section_row* row, FILE* file) {
  // A row already loaded is used as it is, so asking again costs no second read.
  if (row->start != nullptr) return true;
  const elf_section_header* section = section_by_name(row->name);
  if (section == nullptr) return false;
  char what[64];
  snprintf(what, sizeof what, "%s section data", row->name);
  file_block data = read_block(file, section->offset, section->size, 1, what);
  if (data == nullptr) return false;
  // The row owns the bytes from here on, until free_debug_slot frees them.
  row->start = data.release();
  row->address = section->addr;
  row->size = section->size;
  // Bit 0 of flags asks for relocations, which only relocatable files get. The index passed on is
  // the section's distance from the first header, so section must point into section_headers.
  if ((row->flags & 1) && is_relocatable && section->size >= 4)
    apply_debug_relocations(file, row, static_cast<size_t>(section - section_headers.data()));
  return true;
}

void free_debug_slot(debug_section_row* row) {
  free(row->start);
  row->start = nullptr;
  row->address = 0;
  row->size = 0;
}

static void hex_dump(FILE* file, const elf_section_header& s) {
  printf("\nHex dump of section '%s':\n", section_name(s));
  file_block data = read_block(file, s.offset, s.size, 1, "section data");
  if (data == nullptr) return;
  const bool big_endian = elf_header.ident[5] == 2;
  uint32_t address = lo32(s.addr);
  // A full row takes 66 characters: 13 for the address, 32 hex digits, 4 group spaces, 16 of text
  // and the newline.
  char line[96];
  for (uint64_t at = 0; at < s.size; at += 16, address += 16) {
    uint64_t present = s.size - at < 16 ? s.size - at : 16;
    const unsigned char* bytes = data.get() + at;
    int n = snprintf(line, sizeof line, "  0x%8.8x ", address);
    for (int k = 0; k < 16; ++k) {
      // In little-endian files the hex part runs from byte 15 down to byte 0, so numbers read high
      // byte first: a row starting with bytes 78 56 34 12 ends its hex part with 12345678. The
      // text after it still runs upward from byte 0.
      int column = big_endian ? k : 15 - k;
      if (static_cast<uint64_t>(column) < present)
        n += snprintf(line + n, sizeof line - n, "%2.2x", bytes[column]);
      else
        n += snprintf(line + n, sizeof line - n, "  ");
      if ((column & 3) == (big_endian ? 3 : 0)) line[n++] = ' ';
    }
    for (uint64_t k = 0; k < present; ++k)
      line[n++] = bytes[k] >= 32 && bytes[k] < 127 ? static_cast<char>(bytes[k]) : '.';
    line[n++] = '\n';
    fwrite(line, 1, n, stdout);
  }
}

static void debug_dump(FILE* file, const elf_section_header& s) {
  if (s.size == 0) {
    printf("\nSection '%s' has no debugging data.\n", section_name(s));
    return;
  }
  const char* name = section_name(s);
  if (strncmp(name, ".gnu.linkonce.wi.", 17) == 0) name = ".debug_info";
  for (debug_section_row& row : debug_displays) {
    if (strcmp(row.name, name) != 0) continue;
    if (load_debug_slot(&row, file)) {
      row.display(&row, file);
      if (strcmp(row.name, ".debug_abbrev") != 0 && strcmp(row.name, ".debug_info") != 0)
        free_debug_slot(&row);
    }
    // Row names are unique, so the search ends at the first match, even when its section could not
    // be loaded.
    return;
  }
  printf("Unrecognized debug section: %s\n", name);
}

bool display_section_contents(FILE* file) {
  if (!want_dump) return true;
  for (named_dump_request* request = named_dump_requests; request != nullptr;
       request = request->next) {
    bool found = false;
    // The loop goes on after a match, so every section of that name is marked.
    for (size_t i = 0; i < section_headers.size(); ++i)
      if (strcmp(section_name(section_headers[i]), request->name) == 0) {
        add_dump_request(static_cast<unsigned>(i), request->type);
        found = true;
      }
    if (!found) warn("Section '%s' was not dumped because it does not exist!\n", request->name);
  }
  // The index outlives the first loop so the second can go on where the sections end: with 10
  // sections and 13 request bytes, a request for section 12 gets the warning.
  size_t i = 0;
  for (; i < section_headers.size() && i < dump_requests.length; ++i) {
    const elf_section_header& s = section_headers[i];
    unsigned char request = dump_requests.bytes[i];
    if (request & HEX_DUMP_REQUEST) {
      if (s.size == 0 || s.type == SHT_NOBITS)
        printf("\nSection '%s' has no data to dump.\n", section_name(s));
      else
        hex_dump(file, s);
    }
    if (request & DEBUG_DUMP_REQUEST) debug_dump(file, s);
  }
  for (; i < dump_requests.length; ++i)
    if (dump_requests.bytes[i] != 0)
      warn("Section %d was not dumped because it does not exist!\n", static_cast<int>(i));
  return true;
}
