// The DWARF section displays over crafted section contents. The first byte chooses the byte
// order, the address size and the optional selections; then come up to nine sections, each
// a 2-byte little-endian length and its bytes, in the order: info, abbrev, str, line, loc,
// ranges, aranges, pubnames, macinfo. Every display is run over what it was given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/peruse_output_check.h"
#include "questry/peruse/debug_sections.h"
#include "questry/peruse/displays.h"
#include "questry/peruse/elf_read.h"
#include "questry/peruse/options.h"
#include "support/alloc.h"

namespace {

struct stopped {};
void stop() { throw stopped(); }

const char* const section_order[] = {".debug_info", ".debug_abbrev", ".debug_str",
                                     ".debug_line", ".debug_loc", ".debug_ranges",
                                     ".debug_aranges", ".debug_pubnames", ".debug_macinfo"};

debug_section_row* row_named(const char* name) {
  for (debug_section_row& row : debug_displays)
    if (strcmp(row.name, name) == 0) return &row;
  return nullptr;
}

void show_input(const uint8_t* data, size_t size) {
  if (size == 0) return;
  unsigned mode = data[0];
  ++data, --size;
  fetch_value = mode & 1 ? fetch_be_value : fetch_le_value;
  store_value = mode & 1 ? store_be_value : store_le_value;
  eh_address_size = mode & 2 ? 8 : 4;
  dump_debug_loc = (mode >> 2) & 1;
  dump_debug_ranges = (mode >> 3) & 1;
  for (const char* name : section_order) {
    if (size < 2) break;
    size_t length = data[0] | (data[1] << 8);
    data += 2, size -= 2;
    if (length > size) length = size;
    debug_section_row* row = row_named(name);
    // One spare zero byte, as the loader gives every section.
    row->start = static_cast<unsigned char*>(calloc(length + 1, 1));
    if (length != 0) memcpy(row->start, data, length);
    row->size = length;
    data += length, size -= length;
  }
  try {
    for (const char* name : section_order) {
      debug_section_row* row = row_named(name);
      if (row->start != nullptr) row->display(row, nullptr);
    }
    if (debug_section_row* abbrev = row_named(".debug_abbrev"); abbrev->start != nullptr)
      abbrev->display(abbrev, nullptr);
  } catch (const stopped&) {
  }
  free_dwarf_memory();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  exit_hook = stop;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  show_checking_null_names(data, size, show_input);
  return 0;
}
