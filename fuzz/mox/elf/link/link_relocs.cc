// Links two mutated ELF objects into a program with the test link driver: hostile
// relocations, interworking calls, merged sections and the output they are applied to.
#include "fuzz/mox/elf/link/link_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return link_fuzz::run(data, size, 0, link_fuzz::relocatable | link_fuzz::eh_frame_hdr);
}
