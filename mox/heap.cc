// Heap helpers that report exhaustion through the library error code.
#include "mox/heap.h"

#include <cstdint>
#include <cstdlib>

#include "mox/error.h"

namespace {

// Allocations pass through this check, which records the error only when a null answer meets a
// nonzero size, because the C library may answer null for 0 bytes. The array forms test their
// product first, then hand it to the plain forms.
void* checked(void* block, size_t size) {
  if (block == nullptr && size != 0) mox_set_error(MOX_ERROR_MEMORY_EXHAUSTED);
  return block;
}

}  // namespace

void* mox_malloc(size_t size) { return checked(malloc(size), size); }

void* mox_malloc_zeroed(size_t size) {
  // calloc of 0 bytes may answer null; that is no failure.
  return checked(calloc(1, size), size);
}

void* mox_realloc(void* block, size_t size) {
  if (block == nullptr) return mox_malloc(size);
  // When this fails for a nonzero size, the old block stays allocated and still belongs to the
  // caller.
  return checked(realloc(block, size), size);
}

bool mox_array_size_ok(size_t count, size_t size) {
  constexpr size_t factor_limit = 0x10000;
  // Dividing avoids a wrapped product: for 0x10000 by 0x10000 the quotient is 0xFFFF, so the count
  // is refused. Two smaller factors reach at most 0xFFFE0001 and need no division.
  if ((count >= factor_limit || size >= factor_limit) && size != 0 &&
      count > UINT32_MAX / size)
    return false;
  return true;
}

void* mox_malloc_array(size_t count, size_t size) {
  if (!mox_array_size_ok(count, size)) {
    mox_set_error(MOX_ERROR_MEMORY_EXHAUSTED);
    return nullptr;
  }
  return mox_malloc(count * size);
}

void* mox_malloc_zeroed_array(size_t count, size_t size) {
  if (!mox_array_size_ok(count, size)) {
    mox_set_error(MOX_ERROR_MEMORY_EXHAUSTED);
    return nullptr;
  }
  return mox_malloc_zeroed(count * size);
}

void* mox_realloc_array(void* block, size_t count, size_t size) {
  if (!mox_array_size_ok(count, size)) {
    mox_set_error(MOX_ERROR_MEMORY_EXHAUSTED);
    return nullptr;
  }
  return mox_realloc(block, count * size);
}
