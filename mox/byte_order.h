// Reading and writing numbers of a fixed byte order at unaligned addresses.
//
// Object files store their numbers big- or little-endian whatever the host is; every access goes
// through one of these routines (chosen by the target vector), never through a cast.
#pragma once

#include <cstdint>

#include "mox/types.h"

struct mox_descriptor;

uint64_t mox_get_64_big(const void* p);
int64_t mox_get_signed_64_big(const void* p);
void mox_put_64_big(uint64_t value, void* p);
mox_vma mox_get_32_big(const void* p);
int32_t mox_get_signed_32_big(const void* p);
void mox_put_32_big(mox_vma value, void* p);
mox_vma mox_get_16_big(const void* p);
int32_t mox_get_signed_16_big(const void* p);
void mox_put_16_big(mox_vma value, void* p);

uint64_t mox_get_64_little(const void* p);
int64_t mox_get_signed_64_little(const void* p);
void mox_put_64_little(uint64_t value, void* p);
mox_vma mox_get_32_little(const void* p);
int32_t mox_get_signed_32_little(const void* p);
void mox_put_32_little(mox_vma value, void* p);
mox_vma mox_get_16_little(const void* p);
int32_t mox_get_signed_16_little(const void* p);
void mox_put_16_little(mox_vma value, void* p);

// The nine routines of one byte order, in the order a target vector lists them.
struct mox_swap_set {
  uint64_t (*get_64)(const void*);
  int64_t (*get_signed_64)(const void*);
  void (*put_64)(uint64_t, void*);
  mox_vma (*get_32)(const void*);
  int32_t (*get_signed_32)(const void*);
  void (*put_32)(mox_vma, void*);
  mox_vma (*get_16)(const void*);
  int32_t (*get_signed_16)(const void*);
  void (*put_16)(mox_vma, void*);
};

// Formats without a byte order of their own (text formats, raw binary) use the big set.
extern const mox_swap_set mox_swap_big;
extern const mox_swap_set mox_swap_little;

// Writes 4 big-endian bytes at the descriptor's position; true when all were written.
bool mox_write_big_32(mox_descriptor* d, mox_vma value);

// Any width that is a whole number of bytes up to 64 bits; another width is an internal error.
void mox_put_bits(uint64_t value, void* buffer, int bits, bool big_endian);
uint64_t mox_get_bits(const void* buffer, int bits, bool big_endian);
