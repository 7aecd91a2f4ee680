// Load addresses of sections from the program headers (elf_load_address.h).

#include "mox/elf/elf_load_address.h"

#include <algorithm>
#include <limits>

namespace {

// Turns each load segment into a five-coordinate point, so that "the segment holds the section"
// becomes "no coordinate of the segment exceeds the section's". The constructor fills the index
// once; find() then builds a corner from a section header, queries the index, and converts the
// winning segment's physical address into the section's. The largest int64_t in a corner leaves
// that coordinate unconstrained.
constexpr int64_t any = std::numeric_limits<int64_t>::max();

int64_t signed_of(uint64_t value) { return static_cast<int64_t>(value); }

}  // namespace

// Keeps the pointer, not a copy, so the headers must outlive the finder.
elf_load_address_finder::elf_load_address_finder(const elf_internal_segment_header* headers,
                                                 uint32_t count)
    : headers_(headers) {
  if (headers == nullptr) return;
  // Looks at headers of every type, not just PT_LOAD.
  for (uint32_t k = 0; k < count; k++) any_physical_address_ |= headers[k].paddr != 0;
  if (!any_physical_address_) return;
  for (uint32_t k = 0; k < count; k++) {
    const elf_internal_segment_header& p = headers[k];
    if (p.type != PT_LOAD) continue;
    const uint64_t start = p.offset;
    // Ends are negated to turn "at least" into "at most": a segment ending at 0x1500 holds a
    // section ending at 0x1400 because -0x1500 <= -0x1400. The index k is the header's own, so
    // find() can use it on headers_ directly.
    segments_.add({signed_of(start), -signed_of(start + p.memsz),
                   -signed_of(start + std::min(p.memsz, p.filesz)), signed_of(p.vaddr),
                   -signed_of(uint64_t{p.vaddr} + p.memsz)},
                  k);
  }
  segments_.finish();
}

bool elf_load_address_finder::find(const elf_internal_section_header& h, bool loaded,
                                   mox_vma* lma) const {
  if (!any_physical_address_) return false;
  const uint64_t start = static_cast<uint64_t>(h.offset);
  const int64_t end = -signed_of(start + h.size);
  // A loaded section is tested against the smaller of the file and memory ends, which implies the
  // memory test too.
  elf_dominance_index<5>::point corner = {signed_of(start), loaded ? any : end,
                                          loaded ? end : any, signed_of(h.addr),
                                          -signed_of(uint64_t{h.addr} + h.size)};
  uint32_t k;
  if (!segments_.least(corner, &k)) {
    // Drops both address conditions and keeps the file ones.
    corner[3] = corner[4] = any;
    if (!segments_.greatest(corner, &k)) return false;
  }
  const elf_internal_segment_header& p = headers_[k];
  // With p.offset 0x1000, p.paddr 0x100000 and a loaded section at offset 0x1200, the result is
  // 0x100200. Other sections use their distance from p.vaddr instead.
  if (loaded) {
    *lma = p.paddr + static_cast<uint32_t>(start - p.offset);
  } else {
    *lma = p.paddr + (h.addr - p.vaddr);
  }
  return true;
}
