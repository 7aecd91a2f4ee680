// Byte-order access routines and the two swap sets built from them.
#include "mox/byte_order.h"

#include "mox/error.h"
#include "mox/file_io.h"

namespace {

// Access goes through single bytes, so the pointer needs no alignment and the host's own byte
// order never enters the result.
const uint8_t* bytes_of(const void* p) { return static_cast<const uint8_t*>(p); }
uint8_t* bytes_of(void* p) { return static_cast<uint8_t*>(p); }

// Each step moves the earlier bytes up by 8 bits, so the first byte ends as the most significant:
// 12 34 gives 0x12, then 0x1234. A count of 0 gives 0; above 8, the first bytes would be shifted
// out.
uint64_t get_big(const void* p, int count) {
  const uint8_t* b = bytes_of(p);
  uint64_t value = 0;
  for (int i = 0; i < count; i++) value = (value << 8) | b[i];
  return value;
}

// Starts from the last byte, the most significant here, so the same shift works: 34 12 also gives
// 0x1234.
uint64_t get_little(const void* p, int count) {
  const uint8_t* b = bytes_of(p);
  uint64_t value = 0;
  for (int i = count - 1; i >= 0; i--) value = (value << 8) | b[i];
  return value;
}

// Fills from the end because the low byte is split off first. Higher bits that do not fit are
// dropped without an error: 0x12345 in 2 bytes is stored as 23 45.
void put_big(uint64_t value, void* p, int count) {
  uint8_t* b = bytes_of(p);
  for (int i = count - 1; i >= 0; i--) {
    b[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

void put_little(uint64_t value, void* p, int count) {
  uint8_t* b = bytes_of(p);
  for (int i = 0; i < count; i++) {
    b[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

// Sign-extends a 16-bit field into the 32-bit signed value callers expect.
int32_t extend_16(uint64_t raw) { return static_cast<int32_t>(static_cast<int16_t>(raw)); }

}  // namespace

uint64_t mox_get_64_big(const void* p) { return get_big(p, 8); }
int64_t mox_get_signed_64_big(const void* p) { return static_cast<int64_t>(get_big(p, 8)); }
void mox_put_64_big(uint64_t value, void* p) { put_big(value, p, 8); }
mox_vma mox_get_32_big(const void* p) { return static_cast<mox_vma>(get_big(p, 4)); }
int32_t mox_get_signed_32_big(const void* p) { return static_cast<int32_t>(get_big(p, 4)); }
void mox_put_32_big(mox_vma value, void* p) { put_big(value, p, 4); }
mox_vma mox_get_16_big(const void* p) { return static_cast<mox_vma>(get_big(p, 2)); }
// The bytes ff fe give -2 here, but 65534 through mox_get_16_big.
int32_t mox_get_signed_16_big(const void* p) { return extend_16(get_big(p, 2)); }
void mox_put_16_big(mox_vma value, void* p) { put_big(value, p, 2); }

uint64_t mox_get_64_little(const void* p) { return get_little(p, 8); }
int64_t mox_get_signed_64_little(const void* p) { return static_cast<int64_t>(get_little(p, 8)); }
void mox_put_64_little(uint64_t value, void* p) { put_little(value, p, 8); }
mox_vma mox_get_32_little(const void* p) { return static_cast<mox_vma>(get_little(p, 4)); }
int32_t mox_get_signed_32_little(const void* p) { return static_cast<int32_t>(get_little(p, 4)); }
void mox_put_32_little(mox_vma value, void* p) { put_little(value, p, 4); }
mox_vma mox_get_16_little(const void* p) { return static_cast<mox_vma>(get_little(p, 2)); }
int32_t mox_get_signed_16_little(const void* p) { return extend_16(get_little(p, 2)); }
void mox_put_16_little(mox_vma value, void* p) { put_little(value, p, 2); }

// constinit makes the compiler fill the table, so initialisers of other static objects can already
// use it.
constinit const mox_swap_set mox_swap_big = {
    .get_64 = mox_get_64_big,
    .get_signed_64 = mox_get_signed_64_big,
    .put_64 = mox_put_64_big,
    .get_32 = mox_get_32_big,
    .get_signed_32 = mox_get_signed_32_big,
    .put_32 = mox_put_32_big,
    .get_16 = mox_get_16_big,
    .get_signed_16 = mox_get_signed_16_big,
    .put_16 = mox_put_16_big,
};

constinit const mox_swap_set mox_swap_little = {
    .get_64 = mox_get_64_little,
    .get_signed_64 = mox_get_signed_64_little,
    .put_64 = mox_put_64_little,
    .get_32 = mox_get_32_little,
    .get_signed_32 = mox_get_signed_32_little,
    .put_32 = mox_put_32_little,
    .get_16 = mox_get_16_little,
    .get_signed_16 = mox_get_signed_16_little,
    .put_16 = mox_put_16_little,
};

namespace {

// Byte count of a generic field, or an internal error for a width that is not whole bytes.
int field_bytes(int bits) {
  // The limit of 64 keeps the count within the 8 bytes of a uint64_t. A width of 0 passes: reads
  // then give 0 and writes touch nothing.
  if (bits < 0 || bits > 64 || bits % 8 != 0) _mox_internal_error(__FILE__, __LINE__, __func__);
  return bits / 8;
}

}  // namespace

// The buffer must have room for bits / 8 bytes; 24 bits write exactly 3.
void mox_put_bits(uint64_t value, void* buffer, int bits, bool big_endian) {
  int count = field_bytes(bits);
  if (big_endian)
    put_big(value, buffer, count);
  else
    put_little(value, buffer, count);
}

// The result is never sign-extended: a 24-bit ff ff fe gives 0xfffffe, so a caller with a signed
// field must extend it.
uint64_t mox_get_bits(const void* buffer, int bits, bool big_endian) {
  int count = field_bytes(bits);
  return big_endian ? get_big(buffer, count) : get_little(buffer, count);
}

bool mox_write_big_32(mox_descriptor* d, mox_vma value) {
  uint8_t bytes[4];
  mox_put_32_big(value, bytes);
  // A short write also gives false, and nothing here takes back bytes already written.
  return mox_write(bytes, 4, d) == 4;
}
