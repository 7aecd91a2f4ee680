// Reading arbitrary bytes as an S-record file (plain, or with a symbol listing when the input
// starts with "$$"): recognition, every section's contents and the symbol table.
#include <cstdint>
#include <cstring>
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
  d->target = size >= 2 && data[0] == '$' && data[1] == '$' ? &symbolsrec_vec : &srec_vec;
  d->file_name = "fuzz.srec";
  mox_make_writable(d);
  mox_write(data, static_cast<int64_t>(size), d);
  d->direction = MOX_DIRECTION_READ;
  d->format = MOX_FORMAT_OBJECT;
  if (d->target->recognize.object(*d) != nullptr) {
    std::vector<uint8_t> buffer;
    for (mox_section* s = d->first_section; s != nullptr; s = s->next) {
      buffer.resize(s->size);
      mox_get_section_contents(d, s, buffer.data(), 0, s->size);
    }
    int64_t bound = d->target->symbol_table_bound(*d);
    if (bound > 0) {
      std::vector<mox_symbol*> symbols(static_cast<size_t>(bound) / sizeof(mox_symbol*));
      d->target->read_symbol_table(*d, symbols.data());
    }
  }
  mox_close_without_writing(d);
  return 0;
}
