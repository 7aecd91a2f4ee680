// Large-page advice for big blocks.
#include "support/large_pages.h"

#include <sys/mman.h>

#include <cstdint>

void advise_large_pages(void* block, size_t size) {
#ifdef MADV_HUGEPAGE
  auto start = reinterpret_cast<uintptr_t>(block);
  if (block == nullptr || size < 2 * large_page_size || start > UINTPTR_MAX - size) return;
  uintptr_t first = (start + large_page_size - 1) & ~(large_page_size - 1);
  uintptr_t end = (start + size) & ~(large_page_size - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

void* map_large_pages(size_t size) {
  if (size == 0 || size % large_page_size != 0 || size > SIZE_MAX - large_page_size) {
    return nullptr;
  }
  // Mapped with a large page to spare, then trimmed to the boundary at both ends, so that
  // nothing of the block shares a large page with anything else.
  const size_t span = size + large_page_size;
  void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + large_page_size - 1) & ~(large_page_size - 1);
  const size_t head = aligned - start;
  const size_t tail = span - head - size;
  // A trim that fails leaves address space unused, nothing else.
  if (head != 0) (void)munmap(mapped, head);
  if (tail != 0) (void)munmap(reinterpret_cast<void*>(aligned + size), tail);
  void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  (void)madvise(block, size, MADV_HUGEPAGE);  // advice only
#endif
  return block;
}

void unmap_large_pages(void* block, size_t size) {
  // Nothing is left to do when the system keeps the mapping.
  if (block != nullptr) (void)munmap(block, size);
}
