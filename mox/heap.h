// Heap allocation for library code: failure records "Memory exhausted" and returns null
// instead of ending the program, so the caller can fail the operation. Blocks are freed with
// free().
#pragma once

#include <cstddef>

void* mox_malloc(size_t size);  // size 0 goes to the C library as is; null is then no error
void* mox_malloc_zeroed(size_t size);
void* mox_realloc(void* block, size_t size);  // null block: a fresh allocation

// Array forms keep the 32-bit limit of the product: when either factor is 0x10000 or more,
// size is not 0 and count * size does not fit in 32 bits, they fail before allocating.
void* mox_malloc_array(size_t count, size_t size);
void* mox_malloc_zeroed_array(size_t count, size_t size);
void* mox_realloc_array(void* block, size_t count, size_t size);

// True when count * size is within the library's 32-bit array limit.
bool mox_array_size_ok(size_t count, size_t size);
