// The sections each program header holds for a copy that keeps the segments
// (elf_segment_members.h).

#include "mox/elf/elf_segment_members.h"

#include <algorithm>

elf_segment_members::elf_segment_members(mox_descriptor& input) {
  for (mox_section* s = input.first_section; s != nullptr; s = s->next) {
    const auto position = static_cast<uint32_t>(sections_.size());
    sections_.push_back(s);
    const elf_section_record* rec = elf_section_data(s);
    if (rec == nullptr) continue;
    const elf_internal_section_header& h = rec->this_header;
    elf_range_index* kind = (h.flags & SHF_ALLOC) ? by_address_ : by_offset_;
    const uint64_t start = (h.flags & SHF_ALLOC) ? h.addr : static_cast<uint64_t>(h.offset);
    kind[EVERY_SECTION].add(start, start + h.size, position);
    if (h.flags & SHF_TLS) kind[TLS_SECTIONS].add(start, start + h.size, position);
  }
  for (elf_range_index* kind : {by_address_, by_offset_}) {
    kind[EVERY_SECTION].finish();
    kind[TLS_SECTIONS].finish();
  }
}

void elf_segment_members::collect(const elf_internal_segment_header& p,
                                  std::vector<uint32_t>& positions) const {
  positions.clear();
  const size_t which = p.type == PT_TLS ? TLS_SECTIONS : EVERY_SECTION;
  by_address_[which].collect(p.vaddr, uint64_t{p.vaddr} + p.memsz, positions);
  by_offset_[which].collect(p.offset, uint64_t{p.offset} + p.filesz, positions);
  std::sort(positions.begin(), positions.end());
}
