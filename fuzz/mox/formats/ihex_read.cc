// Reading arbitrary bytes as an Intel hex file: recognition with checksums and base records,
// then every section's contents.
#include <cstdint>

#include "fuzz/mox/formats/text_format_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mox_descriptor* d = text_format_input::open_bytes(&ihex_vec, "fuzz.hex", data, size);
  if (d == nullptr) return 0;
  if (d->target->recognize.object(*d) != nullptr)
    text_format_input::read_all_sections(d, UINT32_MAX);
  mox_close_without_writing(d);
  return 0;
}
