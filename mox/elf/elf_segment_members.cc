// The sections each program header holds for a copy that keeps the segments
// (elf_segment_members.h).

#include "mox/elf/elf_segment_members.h"

#include <algorithm>

namespace {

bool has_file_bytes(const elf_internal_section_header& h) {
  return h.type != SHT_NOBITS && h.size != 0;
}

}  // namespace

elf_segment_members::elf_segment_members(mox_descriptor& input) {
  for (mox_section* s = input.first_section; s != nullptr; s = s->next) {
    const auto position = static_cast<uint32_t>(sections_.size());
    sections_.push_back(s);
    const elf_section_record* rec = elf_section_data(s);
    if (rec == nullptr) continue;
    const elf_internal_section_header& h = rec->this_header;
    const uint64_t offset = static_cast<uint64_t>(h.offset);
    for (size_t kind : {EVERY_SECTION, TLS_SECTIONS}) {
      if (kind == TLS_SECTIONS && !(h.flags & SHF_TLS)) continue;
      if (!(h.flags & SHF_ALLOC)) {
        by_offset_[kind].add(offset, offset + h.size, position);
        continue;
      }
      by_address_[kind].add(h.addr, uint64_t{h.addr} + h.size, position);
      if (has_file_bytes(h)) {
        by_offset_[kind].add(offset, offset + h.size, position);
      } else {
        by_address_without_bytes_[kind].add(h.addr, uint64_t{h.addr} + h.size, position);
      }
    }
  }
  for (size_t kind : {EVERY_SECTION, TLS_SECTIONS}) {
    by_address_[kind].finish();
    by_address_without_bytes_[kind].finish();
    by_offset_[kind].finish();
  }
  segments_ = elf_data(input);
}

bool elf_segment_members::in_some_segment(uint32_t position) {
  const elf_section_record* rec = elf_section_data(sections_[position]);
  if (rec == nullptr) return false;
  // The segments' ranges are sorted at the first question: a copy that changes nothing
  // asks none.
  if (segments_ != nullptr) {
    for (uint32_t i = 0; i < segments_->header.segment_header_count; i++) {
      const elf_internal_segment_header& p = segments_->segment_headers[i];
      const size_t kind = p.type == PT_TLS ? TLS_SECTIONS : EVERY_SECTION;
      addresses_of_[kind].add(p.vaddr, uint64_t{p.vaddr} + p.memsz);
      offsets_of_[kind].add(p.offset, uint64_t{p.offset} + p.filesz);
    }
    for (size_t kind : {EVERY_SECTION, TLS_SECTIONS}) {
      addresses_of_[kind].finish();
      offsets_of_[kind].finish();
    }
    segments_ = nullptr;
  }
  const elf_internal_section_header& h = rec->this_header;
  const bool by_address = (h.flags & SHF_ALLOC) != 0;
  const uint64_t start = by_address ? h.addr : static_cast<uint64_t>(h.offset);
  const elf_range_cover* covers = by_address ? addresses_of_ : offsets_of_;
  return covers[EVERY_SECTION].holds(start, start + h.size) ||
         ((h.flags & SHF_TLS) && covers[TLS_SECTIONS].holds(start, start + h.size));
}

void elf_segment_members::collect(const elf_internal_segment_header& p,
                                  std::vector<uint32_t>& positions) const {
  positions.clear();
  const size_t which = p.type == PT_TLS ? TLS_SECTIONS : EVERY_SECTION;
  const uint64_t memory_end = uint64_t{p.vaddr} + p.memsz;
  by_offset_[which].collect(p.offset, uint64_t{p.offset} + p.filesz, positions);
  // Of the allocated sections found by their bytes, a load segment keeps those whose bytes
  // lie at their address; those of any other segment are found by address below.
  bool bytes_at_address = false;
  const auto left_out = [&](uint32_t position) {
    const elf_internal_section_header& h = elf_section_data(sections_[position])->this_header;
    if (!(h.flags & SHF_ALLOC)) return false;
    const uint64_t address = h.addr;
    const bool kept = p.type == PT_LOAD && address >= p.vaddr &&
                      address + h.size <= memory_end &&
                      address - p.vaddr == static_cast<uint64_t>(h.offset) - p.offset;
    bytes_at_address |= kept;
    return !kept;
  };
  positions.erase(std::remove_if(positions.begin(), positions.end(), left_out), positions.end());
  // A load segment without such bytes, and any other segment, holds what lies in it.
  if (bytes_at_address) {
    by_address_without_bytes_[which].collect(p.vaddr, memory_end, positions);
  } else {
    by_address_[which].collect(p.vaddr, memory_end, positions);
  }
  std::sort(positions.begin(), positions.end());
}
