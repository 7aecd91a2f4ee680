// Reading arbitrary bytes as an S-record file (plain, or with a symbol listing when the input
// starts with "$$"): recognition, every section's contents and the symbol table.
#include <cstdint>

#include "fuzz/mox/formats/text_format_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool listing = size >= 2 && data[0] == '$' && data[1] == '$';
  mox_descriptor* d =
      text_format_input::open_bytes(listing ? &symbolsrec_vec : &srec_vec, "fuzz.srec", data, size);
  if (d == nullptr) return 0;
  if (d->target->recognize.object(*d) != nullptr) {
    text_format_input::read_all_sections(d, UINT32_MAX);
    text_format_input::read_symbols(d);
  }
  mox_close_without_writing(d);
  return 0;
}
