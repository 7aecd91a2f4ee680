// DWARF 2 lookups over arbitrary debugging sections. Input: a flag byte (bit 0: little-endian
// data, bit 1: a relocatable file whose sections get placed), four big-endian addresses to
// look up, then .debug_info, .debug_abbrev, .debug_line, .debug_str and .debug_ranges, each
// behind a big-endian 16-bit length (a section the input does not reach is absent). Every
// lookup is followed by the inlined-caller walk and a symbol-line lookup at the same place.
#include <cstdint>
#include <cstring>

#include "fuzz/mox/held_section.h"
#include "mox/dwarf/dwarf2.h"
#include "mox/mox.h"

namespace {

void quiet(const char*, ...) {}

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
  if (size < 17) return 0;
  uint8_t flags = data[0];
  mox_vma addresses[4];
  for (int i = 0; i < 4; i++) addresses[i] = mox_get_32_big(data + 1 + 4 * i);
  data += 17;
  size -= 17;

  mox_error_handler_type old = mox_set_error_handler(quiet);
  mox_descriptor* d = _mox_new_descriptor();
  d->target = (flags & 1) ? &little_vector : &big_vector;
  d->direction = MOX_DIRECTION_READ;
  d->format = MOX_FORMAT_OBJECT;
  d->flags = (flags & 2) ? 0 : FILE_EXECUTABLE;
  d->file_name = "fuzz";
  mox_section* text = held_section(d, ".text", nullptr, 0x40, SEC_LOAD | SEC_ALLOC | SEC_CODE);
  text->alignment_power = 2;
  mox_section* extra = held_section(d, ".data", nullptr, 0x10, SEC_LOAD | SEC_ALLOC);
  extra->alignment_power = 3;
  static const char* const names[] = {".debug_info", ".debug_abbrev", ".debug_line",
                                      ".debug_str", ".debug_ranges"};
  for (const char* name : names) {
    if (size < 2) break;
    size_t length = static_cast<size_t>(data[0]) << 8 | data[1];
    data += 2;
    size -= 2;
    if (length > size) length = size;
    held_section(d, name, data, length, SEC_DEBUG);
    data += length;
    size -= length;
  }

  void* state = nullptr;
  for (int round = 0; round < 2; round++) {
    for (mox_vma address : addresses) {
      mox_section* s = (address & 1) && (flags & 2) ? extra : text;
      const char* file = nullptr;
      const char* function = nullptr;
      unsigned line = 0;
      if (_mox_dwarf2_nearest_line(d, s, nullptr, address, &file, &function, &line, 0,
                                   &state)) {
        if (file != nullptr) (void)strlen(file);
        if (function != nullptr) (void)strlen(function);
        int steps = 0;
        while (_mox_dwarf2_inlined_caller(d, &file, &function, &line, &state) && steps < 1000) {
          if (file != nullptr) (void)strlen(file);
          if (function != nullptr) (void)strlen(function);
          steps++;
        }
      }
      mox_symbol sym{d, function != nullptr ? function : "main", address,
                     round == 0 ? SYM_FUNCTION : SYM_GLOBAL, s, {nullptr}};
      if (_mox_dwarf2_symbol_line(d, nullptr, &sym, &file, &line, 0, &state) &&
          file != nullptr) {
        (void)strlen(file);
      }
    }
  }
  _mox_dwarf2_cleanup(&state);
  mox_close(d);
  mox_set_error_handler(old);
  return 0;
}
