// Decodes a buffer as a run of LEB128 numbers, signed and unsigned, the way a DWARF reader
// walks its data: every read must stay inside the buffer and make progress.
#include <cstdint>
#include <cstdlib>

#include "mox/number.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* end = data + size;
  bool use_signed = false;
  for (const uint8_t* p = data; p < end;) {
    unsigned int length = 0;
    bool truncated = false;
    if (use_signed)
      mox_read_signed_leb128(nullptr, p, end, &length, &truncated);
    else
      mox_read_unsigned_leb128(nullptr, p, end, &length, &truncated);
    if (length == 0 || length > static_cast<size_t>(end - p)) abort();
    if (truncated && p + length != end) abort();
    p += length;
    use_signed = !use_signed;
  }
  unsigned int length = 1;
  bool truncated = false;
  mox_read_unsigned_leb128(nullptr, end, end, &length, &truncated);
  if (length != 0 || !truncated) abort();
  return 0;
}
