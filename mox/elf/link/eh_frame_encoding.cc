// The bounded LEB128 readers and the pointer-encoding helpers of the exception-frame editor.
// Every reader stops at the data end it is given and reports a number it cannot finish.

#include <cstdint>

#include "mox/descriptor.h"
#include "mox/elf/link/eh_frame.h"
#include "mox/error.h"
#include "mox/number.h"
#include "mox/target.h"

bool eh_pass_leb128(const uint8_t** p, const uint8_t* end) {
  for (const uint8_t* q = *p; q < end; q++) {
    // A clear top bit marks the last byte. *p moves only here, so a failed pass leaves the
    // caller's position unchanged.
    if ((*q & 0x80) == 0) {
      *p = q + 1;
      return true;
    }
  }
  return false;
}

bool eh_decode_uleb128(const uint8_t** p, const uint8_t* end, uint32_t* value) {
  uint32_t result = 0;
  uint32_t shift = 0;
  for (const uint8_t* q = *p; q < end; q++) {
    const uint32_t group = *q & 0x7f;
    // The shift runs 0, 7, 14, 21, 28 and stops at 35, so it cannot overflow however many zero
    // padding groups follow. At 28 only four bits are left: a group of 0x0f fits, 0x10 is refused.
    if (shift < 32) {
      // Bits that would land at 32 or above make the number too large.
      if (shift > 25 && (group >> (32 - shift)) != 0) return false;
      result |= group << shift;
      shift += 7;
    } else if (group != 0) {
      return false;
    }
    if ((*q & 0x80) == 0) {
      *p = q + 1;
      *value = result;
      return true;
    }
  }
  return false;
}

bool eh_decode_sleb128(const uint8_t** p, const uint8_t* end, int32_t* value) {
  unsigned int length = 0;
  bool truncated = false;
  int32_t result = mox_read_signed_leb128(nullptr, *p, end, &length, &truncated);
  // A length of zero covers an empty range, where no byte was there to read.
  if (truncated || length == 0) return false;
  *p += length;
  *value = result;
  return true;
}

// Padding keeps the field's width: 5 in three bytes becomes 85 80 00. On false the bytes are
// already written: 300 in one byte leaves 2c and a remainder of 2.
bool eh_write_uleb128_fixed(uint8_t* p, uint32_t length, uint32_t value) {
  if (length == 0) return false;
  for (uint32_t i = 0; i < length; i++) {
    uint8_t byte = static_cast<uint8_t>(value & 0x7f);
    value >>= 7;
    if (i + 1 < length) byte |= 0x80;
    p[i] = byte;
  }
  return value == 0;
}

uint32_t eh_encoded_value_size(uint8_t encoding, uint32_t pointer_size) {
  if ((encoding & 0x60) == 0x60) return 0;
  // The signed and indirect bits are masked off since neither changes the width: 0x1b gives form
  // 3, four bytes.
  switch (encoding & 7) {
    case DW_EH_PE_absptr: return pointer_size;
    case DW_EH_PE_udata2: return 2;
    case DW_EH_PE_udata4: return 4;
    case DW_EH_PE_udata8: return 8;
    default: return 0;
  }
}

uint64_t eh_read_encoded_value(const mox_descriptor& d, const uint8_t* p, uint32_t width,
                               uint8_t encoding) {
  const mox_swap_set& swaps = d.target->data;
  const bool is_signed = (encoding & DW_EH_PE_signed) != 0;
  switch (width) {
    case 2:
      // Widening through int64_t copies the sign upward, so a two-byte fffc reads as -4 in 64
      // bits.
      return is_signed ? static_cast<uint64_t>(static_cast<int64_t>(swaps.get_signed_16(p)))
                       : swaps.get_16(p);
    case 4:
      return is_signed ? static_cast<uint64_t>(static_cast<int64_t>(swaps.get_signed_32(p)))
                       : swaps.get_32(p);
    case 8:
      return is_signed ? static_cast<uint64_t>(swaps.get_signed_64(p)) : swaps.get_64(p);
    // A zero from eh_encoded_value_size ends here, so callers must rule it out first.
    default: MOX_ABORT();
  }
}

// No encoding is needed, as signed and unsigned values share their low bytes; whether the value
// fits is not checked.
void eh_write_encoded_value(const mox_descriptor& d, uint8_t* p, uint32_t width, uint64_t value) {
  const mox_swap_set& swaps = d.target->data;
  switch (width) {
    case 2: swaps.put_16(static_cast<mox_vma>(value), p); break;
    case 4: swaps.put_32(static_cast<mox_vma>(value), p); break;
    case 8: swaps.put_64(value, p); break;
    default: MOX_ABORT();
  }
}
