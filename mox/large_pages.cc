// Large-page advice for big blocks.
#include "mox/large_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace {

// Shrinks a big block inward to 2 MiB boundaries and advises the kernel on that part, ignoring the
// result.
constexpr uintptr_t large_page_size = uintptr_t{2} << 20;

}  // namespace

void mox_advise_large_pages(void* block, size_t size) {
#ifdef MADV_HUGEPAGE
  auto start = reinterpret_cast<uintptr_t>(block);
  if (block == nullptr || size < 2 * large_page_size || start > UINTPTR_MAX - size) return;
  // A 4 MiB block at 0x300000 gives 0x400000 to 0x600000, which keeps neighbouring memory out of
  // the advice.
  uintptr_t first = (start + large_page_size - 1) & ~(large_page_size - 1);
  uintptr_t end = (start + size) & ~(large_page_size - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}
