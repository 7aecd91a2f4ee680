// LEB128 decoding with an end bound, the integer base-2 logarithm and the byte-order match.
#include "mox/number.h"

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/target.h"

namespace {

// Both public readers decode through this record: the unsigned one returns value as it stands,
// while the signed one also needs bits and last_byte to extend the sign.
struct leb128_result {
  uint32_t value;
  unsigned int length;
  unsigned int bits;  // bits taken, 32 or more once groups were dropped
  uint8_t last_byte;
  bool truncated;
};

leb128_result read_leb128(const uint8_t* bytes, const uint8_t* end) {
  // Only a byte with its top bit clear resets truncated, so an empty range yields value 0, length
  // 0 and truncated true.
  leb128_result r{0, 0, 0, 0, true};
  while (bytes < end) {
    uint8_t byte = *bytes++;
    r.length++;
    r.last_byte = byte;
    // Never shift a 32-bit value by 32 or more: those groups are simply dropped.
    if (r.bits < 32) {
      // The fifth group is shifted by 28, so just its low four bits fit; bits then reaches 35, and
      // later groups are consumed without being added.
      r.value |= static_cast<uint32_t>(byte & 0x7f) << r.bits;
      r.bits += 7;
    }
    if ((byte & 0x80) == 0) {
      r.truncated = false;
      break;
    }
  }
  return r;
}

}  // namespace

mox_vma mox_read_unsigned_leb128(const mox_descriptor*, const uint8_t* bytes, const uint8_t* end,
                                 unsigned int* length_out, bool* truncated_out) {
  leb128_result r = read_leb128(bytes, end);
  *length_out = r.length;
  if (truncated_out != nullptr) *truncated_out = r.truncated;
  return r.value;
}

int32_t mox_read_signed_leb128(const mox_descriptor*, const uint8_t* bytes, const uint8_t* end,
                               unsigned int* length_out, bool* truncated_out) {
  leb128_result r = read_leb128(bytes, end);
  // For the single byte 0x7f, bits is 7 and bit 6 is set, so OR-ing in 0xffffff80 gives -1.
  // Testing bits first keeps the shift below 32.
  if (r.bits < 32 && (r.last_byte & 0x40) != 0) r.value |= ~UINT32_C(0) << r.bits;
  *length_out = r.length;
  if (truncated_out != nullptr) *truncated_out = r.truncated;
  return static_cast<int32_t>(r.value);
}

unsigned int mox_floor_log2(mox_vma x) {
  unsigned int result = 0;
  // Both 8 and 9 take three shifts to reach 1, so the result rounds down.
  while (x > 1) {
    x >>= 1;
    result++;
  }
  return result;
}

bool _mox_check_endian_match(const mox_descriptor* input, const mox_descriptor* output) {
  mox_byte_order in = input->target->byte_order;
  mox_byte_order out = output->target->byte_order;
  if (in == out || in == MOX_BYTE_ORDER_UNKNOWN || out == MOX_BYTE_ORDER_UNKNOWN) return true;
  // Here both orders are known and differ, so the input's alone picks the message.
  if (in == MOX_BYTE_ORDER_BIG)
    mox_error_handler("%B: compiled for a big endian system and target is little endian", input);
  else
    mox_error_handler("%B: compiled for a little endian system and target is big endian", input);
  mox_set_error(MOX_ERROR_WRONG_FORMAT);
  return false;
}
