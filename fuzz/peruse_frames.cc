// The call-frame displays over a crafted frame section. The first byte chooses the byte
// order, the address size, the section (exception frames or debugging frames), the
// interpreted table and whether the object counts as relocatable; the rest is the section.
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

void show_input(const uint8_t* data, size_t size) {
  if (size == 0) return;
  unsigned mode = data[0];
  ++data, --size;
  fetch_value = mode & 1 ? fetch_be_value : fetch_le_value;
  store_value = mode & 1 ? store_be_value : store_le_value;
  eh_address_size = mode & 2 ? 8 : 4;
  const char* name = mode & 4 ? ".eh_frame" : ".debug_frame";
  dump_debug_frames_interp = (mode >> 3) & 1;
  is_relocatable = (mode >> 4) & 1;
  debug_section_row row{name, nullptr, 0x1000, size, display_frame_section, 0};
  row.start = static_cast<unsigned char*>(calloc(size + 1, 1));
  if (size != 0) memcpy(row.start, data, size);
  try {
    display_frame_section(&row, nullptr);
  } catch (const stopped&) {
  }
  free(row.start);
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
