// Reading arbitrary bytes as a Tektronix extended hex file: the record walk with its data,
// section and symbol records, then contents and symbols; the result is written out again
// in memory, which walks the byte store.
#include <cstdint>
#include <cstdio>

#include "fuzz/mox/formats/text_format_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mox_descriptor* d = text_format_input::open_bytes(&tekhex_vec, "fuzz.tek", data, size);
  if (d == nullptr) return 0;
  if (d->target->recognize.object(*d) != nullptr) {
    // Section sizes come from the file's ranges, not its bytes: read a bounded prefix only.
    text_format_input::read_all_sections(d, 65536);
    text_format_input::read_symbols(d);
    // The byte store written back out, in memory.
    d->direction = MOX_DIRECTION_WRITE;
    mox_seek(d, 0, SEEK_SET);
    d->symbol_count = 0;
    d->target->write_contents.object(*d);
  }
  mox_close_without_writing(d);
  return 0;
}
