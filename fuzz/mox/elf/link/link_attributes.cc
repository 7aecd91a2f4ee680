// Links two mutated ELF objects with the test link driver so that their e_flags and build
// attributes are merged, the second one twice over.
#include "fuzz/mox/elf/link/link_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return link_fuzz::run(data, size, link_fuzz::twice,
                        link_fuzz::relocatable | link_fuzz::eh_frame_hdr);
}
