// Messages of the display tool and the small decoding and allocation helpers every display
// shares: the error and warning reporters, LEB128 decoding and overflow-checked array sizes.
#pragma once

#include <cstddef>
#include <cstdint>

// Print "peruse: Error: " or "peruse: Warning: " and the formatted message on standard
// error. Neither adds a newline nor ends the process.
void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void warn(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Decodes one LEB128 number of at most the bytes in [data, end) into 64 bits; bits past the
// 64th are dropped. Signed numbers are sign-extended from bit 6 of their last byte when fewer
// than 64 bits were read. The byte count is stored when asked; it is 0 only when data is
// already at end.
uint64_t decode_leb128(const unsigned char* data, const unsigned char* end,
                       unsigned int* length_return, bool sign);

// Arrays of count elements of size bytes: null when count x size does not fit in 32 bits.
void* checked_array_alloc(size_t count, size_t size);
// As above, but through the allocators that exit on exhaustion.
void* checked_array_xalloc(size_t count, size_t size);
void* checked_array_xrealloc(void* block, size_t count, size_t size);
