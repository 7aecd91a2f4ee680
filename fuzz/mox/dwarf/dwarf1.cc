// DWARF 1 lookups over arbitrary ".debug" and ".line" sections. Input: a flag byte (bit 0:
// little-endian data), four big-endian addresses to look up, then ".debug" behind a
// big-endian 16-bit length, and the rest as ".line" (absent when the input ends first).
#include <cstdint>
#include <cstring>

#include "fuzz/mox/held_section.h"
#include "mox/dwarf/dwarf1.h"
#include "mox/mox.h"

namespace {

mox_target_vector make_vector(bool big) {
  mox_target_vector v = binary_vec;
  v.flavour = MOX_FLAVOUR_ELF;
  v.byte_order = big ? MOX_BYTE_ORDER_BIG : MOX_BYTE_ORDER_LITTLE;
  v.data = big ? mox_swap_big : mox_swap_little;
  return v;
}
const mox_target_vector big_vector = make_vector(true);
const mox_target_vector little_vector = make_vector(false);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 19) return 0;
  uint8_t flags = data[0];
  mox_vma addresses[4];
  for (int i = 0; i < 4; i++) addresses[i] = mox_get_32_big(data + 1 + 4 * i);
  size_t debug_size = static_cast<size_t>(data[17]) << 8 | data[18];
  data += 19;
  size -= 19;
  if (debug_size > size) debug_size = size;

  mox_descriptor* d = _mox_new_descriptor();
  d->target = (flags & 1) ? &little_vector : &big_vector;
  d->direction = MOX_DIRECTION_READ;
  d->format = MOX_FORMAT_OBJECT;
  d->file_name = "fuzz";
  mox_section* text = held_section(d, ".text", nullptr, 0);
  held_section(d, ".debug", data, debug_size);
  if (size > debug_size) held_section(d, ".line", data + debug_size, size - debug_size);

  void* state = nullptr;
  for (int round = 0; round < 2; round++) {
    for (mox_vma address : addresses) {
      const char* file = nullptr;
      const char* function = nullptr;
      unsigned line = 0;
      if (_mox_dwarf1_nearest_line(d, text, nullptr, address, &file, &function, &line,
                                   &state)) {
        if (file != nullptr) (void)strlen(file);
        if (function != nullptr) (void)strlen(function);
      }
    }
  }
  mox_close(d);
  return 0;
}
