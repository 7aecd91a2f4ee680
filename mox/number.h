// Decoding of LEB128 numbers, the base-2 logarithm used for alignments, and the check that
// two files agree on their data byte order.
#pragma once

#include <cstdint>

#include "mox/types.h"

struct mox_descriptor;

// Decodes one LEB128 number from [bytes, end), 7 bits per byte, least significant group
// first, up to a byte with its top bit clear. Groups from bit 32 up are dropped. The bytes
// consumed go to *length_out; the reader never reads at or past `end`, and when it reaches
// `end` before the last byte of the number, *truncated_out (when given) is set so the caller
// can report the damaged data.
mox_vma mox_read_unsigned_leb128(const mox_descriptor* d, const uint8_t* bytes,
                                 const uint8_t* end, unsigned int* length_out,
                                 bool* truncated_out = nullptr);
// The same, sign-extended from bit 6 of the last byte when fewer than 32 bits were taken.
int32_t mox_read_signed_leb128(const mox_descriptor* d, const uint8_t* bytes, const uint8_t* end,
                               unsigned int* length_out, bool* truncated_out = nullptr);

// Largest n with 2^n <= x; 0 for 0 and 1.
unsigned int mox_floor_log2(mox_vma x);

// True when both files' targets store data in the same byte order or either order is
// unknown; otherwise reports the input through the error handler and fails with "File in
// wrong format".
bool _mox_check_endian_match(const mox_descriptor* input, const mox_descriptor* output);
