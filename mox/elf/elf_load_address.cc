// Load addresses of sections from the program headers (elf_load_address.h).

#include "mox/elf/elf_load_address.h"

#include <algorithm>

elf_load_address_finder::elf_load_address_finder(const elf_internal_segment_header* headers,
                                                 uint32_t count)
    : headers_(headers) {
  if (headers == nullptr) return;
  for (uint32_t k = 0; k < count; k++) any_physical_address_ |= headers[k].paddr != 0;
  if (!any_physical_address_) return;
  for (uint32_t k = 0; k < count; k++) {
    const elf_internal_segment_header& p = headers[k];
    if (p.type != PT_LOAD) continue;
    const uint64_t start = p.offset;
    by_memory_.add(start, start + p.memsz, k);
    by_file_bytes_.add(start, start + std::min(p.memsz, p.filesz), k);
  }
  by_memory_.finish();
  by_file_bytes_.finish();
}

bool elf_load_address_finder::find(const elf_internal_section_header& h, bool loaded,
                                   mox_vma* lma) const {
  if (!any_physical_address_) return false;
  const uint64_t start = static_cast<uint64_t>(h.offset);
  found_.clear();
  (loaded ? by_file_bytes_ : by_memory_).collect(start, start + h.size, found_);
  if (found_.empty()) return false;
  uint32_t last = 0;
  uint32_t first_by_address = UINT32_MAX;
  for (uint32_t k : found_) {
    last = std::max(last, k);
    const elf_internal_segment_header& p = headers_[k];
    if (h.addr >= p.vaddr &&
        static_cast<uint64_t>(h.addr) + h.size <= static_cast<uint64_t>(p.vaddr) + p.memsz) {
      first_by_address = std::min(first_by_address, k);
    }
  }
  const elf_internal_segment_header& p =
      headers_[first_by_address != UINT32_MAX ? first_by_address : last];
  if (loaded) {
    *lma = p.paddr + static_cast<uint32_t>(start - p.offset);
  } else {
    *lma = p.paddr + (h.addr - p.vaddr);
  }
  return true;
}
