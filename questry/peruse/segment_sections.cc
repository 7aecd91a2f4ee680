// Which sections lie in which segment. A section of size 0 lies in none. An allocated
// section lies in a segment when [addr, addr + size] is within [vaddr, vaddr + memsz], any
// other when [offset, offset + size] is within [offset, offset + filesz], each sum taken
// modulo 2^64 as the header fields give it; a TLS segment holds TLS sections only, and a TLS
// section without bits lies in TLS segments only.
#include "questry/peruse/segment_sections.h"

#include <algorithm>

namespace {

enum : size_t { OTHER_SEGMENTS = 0, TLS_SEGMENTS = 1 };

}  // namespace

void segment_sections::range_index::add(uint64_t start, uint64_t end, size_t position) {
  ranges_.push_back({start, end, position});
}

void segment_sections::range_index::finish() {
  std::sort(ranges_.begin(), ranges_.end(),
            [](const range& a, const range& b) { return a.start < b.start; });
  if (ranges_.empty()) return;
  least_end_.assign(4 * ranges_.size(), 0);
  build(1, 0, ranges_.size());
}

void segment_sections::range_index::build(size_t node, size_t first, size_t last) {
  if (last - first == 1) {
    least_end_[node] = ranges_[first].end;
    return;
  }
  size_t middle = first + (last - first) / 2;
  build(2 * node, first, middle);
  build(2 * node + 1, middle, last);
  least_end_[node] = std::min(least_end_[2 * node], least_end_[2 * node + 1]);
}

// Visits only the parts of the order that hold a reported range, so a query costs a few
// steps per section it reports.
void segment_sections::range_index::report(size_t node, size_t first, size_t last, size_t from,
                                           uint64_t high,
                                           std::vector<size_t>* positions) const {
  if (last <= from || least_end_[node] > high) return;
  if (last - first == 1) {
    positions->push_back(ranges_[first].position);
    return;
  }
  size_t middle = first + (last - first) / 2;
  report(2 * node, first, middle, from, high, positions);
  report(2 * node + 1, middle, last, from, high, positions);
}

void segment_sections::range_index::collect(uint64_t low, uint64_t high,
                                            std::vector<size_t>* positions) const {
  if (ranges_.empty()) return;
  auto from = std::lower_bound(ranges_.begin(), ranges_.end(), low,
                               [](const range& r, uint64_t value) { return r.start < value; });
  report(1, 0, ranges_.size(), static_cast<size_t>(from - ranges_.begin()), high, positions);
}

segment_sections::segment_sections(const std::vector<elf_section_header>& sections) {
  for (size_t i = 1; i < sections.size(); ++i) {
    const elf_section_header& s = sections[i];
    if (s.size == 0) continue;
    const bool tls = (s.flags & SHF_TLS) != 0;
    range_index* kind = (s.flags & SHF_ALLOC) ? by_address_ : by_offset_;
    const uint64_t start = (s.flags & SHF_ALLOC) ? s.addr : s.offset;
    const uint64_t end = start + s.size;
    if (tls) kind[TLS_SEGMENTS].add(start, end, i);
    if (!tls || s.type != SHT_NOBITS) kind[OTHER_SEGMENTS].add(start, end, i);
  }
  for (range_index* kind : {by_address_, by_offset_}) {
    kind[OTHER_SEGMENTS].finish();
    kind[TLS_SEGMENTS].finish();
  }
}

void segment_sections::collect(const elf_program_header& segment,
                               std::vector<size_t>* positions) const {
  positions->clear();
  const size_t which = segment.type == PT_TLS ? TLS_SEGMENTS : OTHER_SEGMENTS;
  by_address_[which].collect(segment.vaddr, segment.vaddr + segment.memsz, positions);
  by_offset_[which].collect(segment.offset, segment.offset + segment.filesz, positions);
  std::sort(positions->begin(), positions->end());
}
