// The sections each program header holds for a copy that keeps the segments
// (elf_segment_members.h).

#include "mox/elf/elf_segment_members.h"

#include <algorithm>
#include <unordered_map>

namespace {

bool has_file_bytes(const elf_internal_section_header& h) {
  return h.type != SHT_NOBITS && h.size != 0;
}

struct extent {
  uint64_t start;
  uint64_t end;
};

extent file_extent(const elf_internal_segment_header& p) {
  return {p.offset, uint64_t{p.offset} + p.filesz};
}

extent memory_extent(const elf_internal_segment_header& p) {
  return {p.vaddr, uint64_t{p.vaddr} + p.memsz};
}

// Whether two of the load segments' non-empty extents overlap: a sweep over them by start,
// which their header order normally is already.
bool load_extents_overlap(const elf_file_data* ed, uint32_t count,
                          extent (*extent_of)(const elf_internal_segment_header&)) {
  std::vector<extent> extents;
  for (uint32_t i = 0; i < count; i++) {
    if (ed->segment_headers[i].type != PT_LOAD) continue;
    const extent e = extent_of(ed->segment_headers[i]);
    if (e.start != e.end) extents.push_back(e);
  }
  const auto by_start = [](const extent& a, const extent& b) { return a.start < b.start; };
  if (!std::is_sorted(extents.begin(), extents.end(), by_start))
    std::sort(extents.begin(), extents.end(), by_start);
  uint64_t reach = 0;
  for (const extent& e : extents) {
    if (e.start < reach) return true;
    reach = std::max(reach, e.end);
  }
  return false;
}

}  // namespace

elf_segment_members::elf_segment_members(mox_descriptor& input) : file_(elf_data(input)) {
  for (mox_section* s = input.first_section; s != nullptr; s = s->next) sections_.push_back(s);
  if (file_->segment_headers == nullptr) segment_count_ = 0;
  else segment_count_ = file_->header.segment_header_count;
}

void elf_segment_members::index_sections() {
  indexed_ = true;
  by_bytes_ = load_extents_overlap(file_, segment_count_, file_extent) ||
              load_extents_overlap(file_, segment_count_, memory_extent);
  for (uint32_t position = 0; position < sections_.size(); position++) {
    const elf_section_record* rec = elf_section_data(sections_[position]);
    if (rec == nullptr) continue;
    const elf_internal_section_header& h = rec->this_header;
    const bool allocated = (h.flags & SHF_ALLOC) != 0;
    const uint64_t start = allocated ? h.addr : static_cast<uint64_t>(h.offset);
    for (size_t kind : {EVERY_SECTION, TLS_SECTIONS}) {
      if (kind == TLS_SECTIONS && !(h.flags & SHF_TLS)) break;
      (allocated ? by_address_ : by_offset_)[kind].add(start, start + h.size, position);
      if (!by_bytes_ || !allocated) continue;
      if (has_file_bytes(h)) {
        const uint64_t offset = static_cast<uint64_t>(h.offset);
        bytes_by_distance_[kind][start - offset].add(offset, offset + h.size, position);
      } else {
        by_address_without_bytes_[kind].add(start, start + h.size, position);
      }
    }
  }
  for (size_t kind : {EVERY_SECTION, TLS_SECTIONS}) {
    by_address_[kind].finish();
    by_offset_[kind].finish();
    for (auto& [distance, index] : bytes_by_distance_[kind]) index.finish();
    by_address_without_bytes_[kind].finish();
  }
}

bool elf_segment_members::load_segments_overlap() {
  if (!indexed_) index_sections();
  return by_bytes_;
}

bool elf_segment_members::in_some_segment(uint32_t position) {
  const elf_section_record* rec = elf_section_data(sections_[position]);
  if (rec == nullptr) return false;
  const elf_internal_section_header& h = rec->this_header;
  const bool by_address = (h.flags & SHF_ALLOC) != 0;
  const bool tls = (h.flags & SHF_TLS) != 0;
  const uint64_t low = by_address ? h.addr : static_cast<uint64_t>(h.offset);
  const uint64_t high = low + h.size;
  const elf_internal_segment_header* const headers = file_->segment_headers;
  // The first questions (a copy that removes a section or two asks one or two) are answered
  // by going through the program headers; the segments' ranges are sorted only for more, so
  // that many questions cost a search each.
  if (scans_left_ > 0) {
    scans_left_--;
    for (uint32_t i = 0; i < segment_count_; i++) {
      const elf_internal_segment_header& p = headers[i];
      if (p.type == PT_TLS && !tls) continue;
      const uint64_t start = by_address ? p.vaddr : p.offset;
      const uint64_t end = start + (by_address ? p.memsz : p.filesz);
      if (start <= low && end >= high) return true;
    }
    return false;
  }
  if (!covered_) {
    covered_ = true;
    for (uint32_t i = 0; i < segment_count_; i++) {
      const elf_internal_segment_header& p = headers[i];
      const size_t kind = p.type == PT_TLS ? TLS_SECTIONS : EVERY_SECTION;
      addresses_of_[kind].add(p.vaddr, uint64_t{p.vaddr} + p.memsz);
      offsets_of_[kind].add(p.offset, uint64_t{p.offset} + p.filesz);
    }
    for (size_t kind : {EVERY_SECTION, TLS_SECTIONS}) {
      addresses_of_[kind].finish();
      offsets_of_[kind].finish();
    }
  }
  const elf_range_cover* covers = by_address ? addresses_of_ : offsets_of_;
  return covers[EVERY_SECTION].holds(low, high) || (tls && covers[TLS_SECTIONS].holds(low, high));
}

void elf_segment_members::collect(const elf_internal_segment_header& p,
                                  std::vector<uint32_t>& positions) {
  if (!indexed_) index_sections();
  positions.clear();
  const size_t which = p.type == PT_TLS ? TLS_SECTIONS : EVERY_SECTION;
  const uint64_t memory_end = uint64_t{p.vaddr} + p.memsz;
  by_offset_[which].collect(p.offset, uint64_t{p.offset} + p.filesz, positions);
  // Of the allocated sections whose bytes lie in a load segment over bytes of others, it
  // keeps those whose bytes lie at their address: those as far from their bytes as the
  // segment's memory from its own, whose bytes end within both its bytes and its memory.
  bool bytes_at_address = false;
  if (by_bytes_ && p.type == PT_LOAD) {
    const auto group = bytes_by_distance_[which].find(uint64_t{p.vaddr} - uint64_t{p.offset});
    if (group != bytes_by_distance_[which].end()) {
      const size_t others = positions.size();
      group->second.collect(p.offset, uint64_t{p.offset} + std::min(p.filesz, p.memsz),
                            positions);
      bytes_at_address = positions.size() > others;
    }
  }
  // A load segment without such bytes, and any other segment, holds what lies in it.
  if (bytes_at_address) {
    by_address_without_bytes_[which].collect(p.vaddr, memory_end, positions);
  } else {
    by_address_[which].collect(p.vaddr, memory_end, positions);
  }
  std::sort(positions.begin(), positions.end());
}
