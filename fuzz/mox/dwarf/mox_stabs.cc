// Stabs line lookup over arbitrary ".stab"/".stabstr" bytes. The input is split in two by its
// first two bytes (the ".stab" length, big-endian); the rest after the stabs is ".stabstr".
// A handful of addresses, some taken from the stabs themselves, are looked up twice each so
// that both the index search and the cached scan run.
#include <cstdint>
#include <cstring>

#include "fuzz/mox/held_section.h"
#include "mox/dwarf/stabs.h"
#include "mox/mox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t stab_size = static_cast<size_t>(data[0]) << 8 | data[1];
  data += 2;
  size -= 2;
  if (stab_size > size) stab_size = size;

  mox_descriptor* d = _mox_new_descriptor();
  if (d == nullptr) return 0;
  d->target = &binary_vec;
  d->direction = MOX_DIRECTION_READ;
  d->format = MOX_FORMAT_OBJECT;
  d->file_name = "fuzz";
  held_section(d, ".stab", data, stab_size);
  held_section(d, ".stabstr", data + stab_size, size - stab_size);
  mox_section* text = mox_make_section_with_flags(d, ".text", SEC_CODE);

  mox_vma addresses[8] = {0, 1, 0x1000, 0x1004, 0xfffffffe, 0x7fffffff, 0, 0};
  for (size_t i = 0; i + 12 <= stab_size && i < 24; i += 12) {
    addresses[6 + i / 12] = mox_get_32_big(data + i + 8) + 2;
  }
  mox_stab_line_info* cache = nullptr;
  for (int round = 0; round < 2; ++round) {
    for (mox_vma address : addresses) {
      bool found = false;
      const char* file = nullptr;
      const char* function = nullptr;
      unsigned line = 0;
      if (!_mox_stab_section_nearest_line(d, nullptr, text, address, &found, &file, &function,
                                          &line, &cache)) {
        continue;
      }
      // Every name handed out must be a readable text.
      if (file != nullptr) (void)strlen(file);
      if (function != nullptr) (void)strlen(function);
    }
  }
  mox_close_without_writing(d);
  return 0;
}
