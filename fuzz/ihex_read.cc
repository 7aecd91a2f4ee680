// Reading arbitrary bytes as an Intel hex file: recognition with checksums and base records,
// then every section's contents.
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
  d->target = &ihex_vec;
  d->file_name = "fuzz.hex";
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
  }
  mox_close_without_writing(d);
  return 0;
}
