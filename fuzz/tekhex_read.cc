// Reading arbitrary bytes as a Tektronix extended hex file: the record walk with its data,
// section and symbol records, then contents and symbols; the result is written out again
// in memory, which walks the byte store.
#include <cstdint>
#include <vector>

#include "mox/mox.h"

namespace {
// Messages about bad input are expected by the thousand; only faults matter here.
void quiet_handler(const char*, ...) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mox_set_error_handler(quiet_handler);
  mox_descriptor* d = _mox_new_descriptor();
  if (d == nullptr) return 0;
  d->target = &tekhex_vec;
  d->file_name = "fuzz.tek";
  mox_make_writable(d);
  mox_write(data, static_cast<int64_t>(size), d);
  d->direction = MOX_DIRECTION_READ;
  d->format = MOX_FORMAT_OBJECT;
  if (d->target->recognize.object(*d) != nullptr) {
    std::vector<uint8_t> buffer;
    for (mox_section* s = d->first_section; s != nullptr; s = s->next) {
      // Sizes come from the file: read a bounded prefix only.
      mox_size count = s->size < 65536 ? s->size : 65536;
      buffer.resize(count);
      mox_get_section_contents(d, s, buffer.data(), 0, count);
    }
    int64_t bound = d->target->symbol_table_bound(*d);
    if (bound > 0) {
      std::vector<mox_symbol*> symbols(static_cast<size_t>(bound) / sizeof(mox_symbol*));
      d->target->read_symbol_table(*d, symbols.data());
    }
    // The byte store written back out, in memory.
    d->direction = MOX_DIRECTION_WRITE;
    mox_seek(d, 0, SEEK_SET);
    d->symbol_count = 0;
    d->target->write_contents.object(*d);
  }
  mox_close_without_writing(d);
  return 0;
}
