// Links two mutated ELF objects with the test link driver, in final, relocatable and
// collecting links: hostile symbol tables, versions, sections and groups.
#include "fuzz/mox/elf/link/link_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return link_fuzz::run(data, size, 0, link_fuzz::eh_frame_hdr);
}
