// Shared steps of the harnesses that read hostile bytes as one of the text formats: the
// bytes become an in-memory file of the chosen vector, which is then recognised and read.
#pragma once

#include <cstdint>
#include <vector>

#include "mox/mox.h"

namespace text_format_input {

// Messages about bad input are expected by the thousand; only faults matter here.
inline void quiet_handler(const char*, ...) {}

// An in-memory descriptor of the target holding the bytes, ready for reading; null when no
// descriptor could be made.
inline mox_descriptor* open_bytes(const mox_target_vector* target, const char* name,
                                  const uint8_t* data, size_t size) {
  mox_set_error_handler(quiet_handler);
  mox_descriptor* d = _mox_new_descriptor();
  if (d == nullptr) return nullptr;
  d->target = target;
  d->file_name = name;
  mox_make_writable(d);
  mox_write(data, static_cast<int64_t>(size), d);
  d->direction = MOX_DIRECTION_READ;
  d->format = MOX_FORMAT_OBJECT;
  return d;
}

// Reads every section's contents, at most `limit` bytes of each (sizes come from the file).
inline void read_all_sections(mox_descriptor* d, mox_size limit) {
  std::vector<uint8_t> buffer;
  for (mox_section* s = d->first_section; s != nullptr; s = s->next) {
    mox_size count = s->size < limit ? s->size : limit;
    buffer.resize(count);
    mox_get_section_contents(d, s, buffer.data(), 0, count);
  }
}

inline void read_symbols(mox_descriptor* d) {
  int64_t bound = d->target->symbol_table_bound(*d);
  if (bound > 0) {
    std::vector<mox_symbol*> symbols(static_cast<size_t>(bound) / sizeof(mox_symbol*));
    d->target->read_symbol_table(*d, symbols.data());
  }
}

}  // namespace text_format_input
