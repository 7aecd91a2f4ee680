// Hash and equality functions for hash table users: pointers, texts and byte strings.
#include <cstdint>

#include "support/hash_table.h"

// Reduces pointers, NUL-terminated texts and counted byte ranges to 32-bit hashes. The pointer and
// text functions fit the table's callback types, whereas hash_bytes also needs a length and a
// start value, so its result suits the calls that take a ready hash. It feeds twelve bytes a round
// through word_le into three words and stirs them with mix, then adds the length and the tail and
// mixes once more.
uint32_t hash_table_pointer_hash(const void* pointer) {
  // The low three bits, equal for 8-byte aligned addresses, are shifted out; the signed shift
  // copies the top bit, so 0x80000010 gives 0xF0000002.
  int32_t low = static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)));
  return static_cast<uint32_t>(low >> 3);
}

int hash_table_pointer_equal(const void* a, const void* b) { return a == b; }

uint32_t hash_table_string_hash(const void* text) {
  uint32_t r = 0;
  // Bytes are read unsigned, so the hash doesn't depend on the signedness of char. "a" gives 97 -
  // 113, which wraps to 0xFFFFFFF0; an empty text gives 0.
  for (const unsigned char* s = static_cast<const unsigned char*>(text); *s; ++s)
    r = r * 67 + *s - 113;
  return r;
}

namespace {

// Bob Jenkins' reversible mix of three 32-bit values.
void mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= b; a -= c; a ^= c >> 13;
  b -= c; b -= a; b ^= a << 8;
  c -= a; c -= b; c ^= b >> 13;
  a -= b; a -= c; a ^= c >> 12;
  b -= c; b -= a; b ^= a << 16;
  c -= a; c -= b; c ^= b >> 5;
  a -= b; a -= c; a ^= c >> 3;
  b -= c; b -= a; b ^= a << 10;
  c -= a; c -= b; c ^= b >> 15;
}

uint32_t word_le(const unsigned char* p) {
  // Built byte by byte, so the result depends on neither the host's byte order nor alignment.
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

uint32_t hash_bytes(const void* bytes, size_t length, uint32_t initial) {
  const unsigned char* k = static_cast<const unsigned char*>(bytes);
  uint32_t a = 0x9e3779b9, b = 0x9e3779b9, c = initial;
  size_t left = length;
  while (left >= 12) {
    a += word_le(k);
    b += word_le(k + 4);
    c += word_le(k + 8);
    mix(a, b, c);
    k += 12;
    left -= 12;
  }
  // The length enters as a 32-bit value; the low byte of c is reserved for it.
  c += static_cast<uint32_t>(length);
  // Cases fall through to pick up every remaining byte: with 20 bytes, 8 are left, so k[7] to k[4]
  // enter b and k[3] to k[0] enter a.
  switch (left) {
    case 11: c += static_cast<uint32_t>(k[10]) << 24; [[fallthrough]];
    case 10: c += static_cast<uint32_t>(k[9]) << 16; [[fallthrough]];
    case 9: c += static_cast<uint32_t>(k[8]) << 8; [[fallthrough]];
    case 8: b += static_cast<uint32_t>(k[7]) << 24; [[fallthrough]];
    case 7: b += static_cast<uint32_t>(k[6]) << 16; [[fallthrough]];
    case 6: b += static_cast<uint32_t>(k[5]) << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += static_cast<uint32_t>(k[3]) << 24; [[fallthrough]];
    case 3: a += static_cast<uint32_t>(k[2]) << 16; [[fallthrough]];
    case 2: a += static_cast<uint32_t>(k[1]) << 8; [[fallthrough]];
    case 1: a += k[0]; break;
    default: break;
  }
  mix(a, b, c);
  return c;
}
