// The string section as a hex dump with its characters, and the notice for the sections
// whose contents are not shown.
#include <cstdio>

#include "questry/peruse/dwarf_reader.h"
#include "questry/peruse/elf_read.h"

// Prints 16 bytes per row: the address, four groups of four bytes in hex, then the characters,
// with a dot for bytes outside 0x20 to 0x7f. An empty section gets a notice and returns 0 instead
// of 1.
int display_str_section(debug_section_row* row, FILE*) {
  if (row->size == 0) {
    printf("\nThe %s section is empty.\n", row->name);
    return 0;
  }
  printf("Contents of the %s section:\n\n", row->name);
  uint32_t address = lo32(row->address);
  // A full row takes 66 characters: 13 up to the hex, 36 of hex, 16 of text and the newline.
  char line[96];
  for (uint64_t at = 0; at < row->size; at += 16, address += 16) {
    uint64_t present = row->size - at < 16 ? row->size - at : 16;
    const unsigned char* bytes = row->start + at;
    int n = snprintf(line, sizeof line, "  0x%8.8x ", address);
    for (uint64_t k = 0; k < 16; ++k) {
      // Blanks stand in for absent bytes, so the text of a short last row stays aligned.
      if (k < present)
        n += snprintf(line + n, sizeof line - n, "%2.2x", bytes[k]);
      else
        n += snprintf(line + n, sizeof line - n, "  ");
      if ((k & 3) == 3) line[n++] = ' ';
    }
    for (uint64_t k = 0; k < present; ++k)
      line[n++] = bytes[k] >= 0x20 && bytes[k] < 0x80 ? static_cast<char>(bytes[k]) : '.';
    line[n++] = '\n';
    fwrite(line, 1, static_cast<size_t>(n), stdout);
  }
  printf("\n");
  return 1;
}

int display_unsupported_section(debug_section_row* row, FILE*) {
  printf("Displaying the debug contents of section %s is not yet supported.\n", row->name);
  return 1;
}
