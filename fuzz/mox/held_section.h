// Sections whose bytes the harness holds in memory, for harnesses that hand the library
// sections without a file behind them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mox/mox.h"

// A section of `d` holding `size` bytes copied from `bytes` (zeros when null), with
// SEC_CONTENTS, SEC_IN_MEMORY and `flags`; null when memory runs out.
inline mox_section* held_section(mox_descriptor* d, const char* name, const uint8_t* bytes,
                                 size_t size, mox_flags flags = 0) {
  mox_section* s =
      mox_make_section_anyway_with_flags(d, name, SEC_CONTENTS | SEC_IN_MEMORY | flags);
  if (s == nullptr) return nullptr;
  s->contents = static_cast<uint8_t*>(mox_alloc(d, size + 1));
  if (s->contents == nullptr) return nullptr;
  if (bytes != nullptr) {
    if (size != 0) memcpy(s->contents, bytes, size);
  } else {
    memset(s->contents, 0, size);
  }
  s->size = static_cast<mox_size>(size);
  return s;
}
