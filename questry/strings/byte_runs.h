// Strings of one-byte characters with a minimum length of at least 1: every maximal run of
// printable bytes that is long enough. The bytes are classified 64 at a time into bit masks,
// and the runs are read off the masks' edges.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Bit k set when bytes[k] is printable: space to "~" and tab, and with `eight_bit` every byte
// of 128 and above (printable_masks.h for many blocks at once).
uint64_t printable_mask64(const uint8_t* bytes, bool eight_bit);

// Scans `count` bytes in memory, then the stream (when there is one) in reads of `read_size`
// bytes, writing each string of at least `min_length` bytes to `out`, headed by the file name
// (when `name` is given) and the start offset (radix 8, 10 or 16; 0 for none). Returns 0, or
// the errno of a failed read of the stream, which ends the scan there.
int scan_byte_strings(const char* name, int radix, bool eight_bit, size_t min_length,
                      FILE* stream, int64_t offset, size_t count, const uint8_t* bytes,
                      FILE* out, size_t read_size);
