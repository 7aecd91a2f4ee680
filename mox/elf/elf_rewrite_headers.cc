// The input's program headers as a rewrite of the segments reads them (elf_segment_copy.h):
// an interpreter segment the linker gave no address takes its section's, and two load
// segments that overlap both in memory and in physical memory are one.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <queue>
#include <utility>
#include <vector>

#include "mox/descriptor.h"
#include "mox/elf/elf_dominance_index.h"
#include "mox/elf/elf_load_overlaps.h"
#include "mox/elf/elf_segment_copy.h"
#include "mox/section.h"

namespace {

uint64_t extent(const elf_internal_segment_header& p) { return std::max(p.memsz, p.filesz); }

// The first section in section order with bytes in the file range of interpreter segment
// `p`, found through an index of the sections' file ranges made at the first question.
class interpreter_sections {
 public:
  explicit interpreter_sections(mox_descriptor& input) : input_(input) {}

  const mox_section* first_in(const elf_internal_segment_header& p) {
    if (!built_) build();
    // A range lies inside [p_offset, p_offset + p_filesz] when its negated start and its end
    // are at most those of the segment.
    uint32_t position;
    if (!by_file_range_.least({-static_cast<int64_t>(p.offset),
                               static_cast<int64_t>(uint64_t{p.offset} + p.filesz)},
                              &position)) {
      return nullptr;
    }
    return sections_[position];
  }

 private:
  void build() {
    built_ = true;
    for (mox_section* s = input_.first_section; s != nullptr; s = s->next) {
      const auto position = static_cast<uint32_t>(sections_.size());
      sections_.push_back(s);
      if (!(s->flags & SEC_CONTENTS) || s->size == 0) continue;
      const auto start = static_cast<int64_t>(s->file_position);
      by_file_range_.add({-start, start + static_cast<int64_t>(s->size)}, position);
    }
    by_file_range_.finish();
  }

  mox_descriptor& input_;
  bool built_ = false;
  std::vector<mox_section*> sections_;
  elf_dominance_index<2> by_file_range_;
};

// Whether two load segments overlap both in memory and in physical memory. A sweep takes the
// segments by address, each against those whose memory reaches past its start; while no two
// of these overlap in physical memory as well, their physical ranges lie apart, and the one
// that starts last below the end of a new range is the only one that can overlap it. (A
// segment without memory overlaps one whose range holds its address within, never at its
// start: at one address it is taken before the others.)
bool any_load_overlap(const std::vector<elf_internal_segment_header>& headers) {
  struct load {
    uint64_t start, end, physical_start, physical_end;
  };
  std::vector<load> loads;
  for (const auto& p : headers) {
    if (p.type != PT_LOAD) continue;
    const uint64_t e = extent(p);
    loads.push_back({p.vaddr, p.vaddr + e, p.paddr, p.paddr + e});
  }
  std::sort(loads.begin(), loads.end(), [](const load& a, const load& b) {
    if (a.start != b.start) return a.start < b.start;
    return (a.end == a.start) > (b.end == b.start);
  });
  std::map<uint64_t, uint64_t> physical;  // of the segments reaching the sweep: start -> end
  using reach = std::pair<uint64_t, uint64_t>;  // end of memory, physical start
  std::priority_queue<reach, std::vector<reach>, std::greater<>> ends;
  for (const load& l : loads) {
    while (!ends.empty() && ends.top().first <= l.start) {
      physical.erase(ends.top().second);
      ends.pop();
    }
    auto after = physical.lower_bound(l.physical_end);
    if (after != physical.begin() && std::prev(after)->second > l.physical_start) return true;
    if (l.end == l.start) continue;
    physical.emplace(l.physical_start, l.physical_end);
    ends.push({l.end, l.physical_start});
  }
  return false;
}

// Merges load segments that overlap both in memory and in physical memory, a pair at a time,
// always the first such pair in header order (by the first header, then the second): the
// one of lower address takes in the other's memory (its sizes grow by what the other reaches
// beyond it) and the other becomes PT_NULL. A merge changes only the one that grew, so the
// pairs before the last one found that do not involve it stay apart: the search goes on from
// there, and asks only after the grown segment's first partner anew. Each question is one of
// an index of the segments (elf_load_overlaps.h), so a file of tens of thousands of load
// segments costs a few questions a segment and a merge, not a look at every pair. (Only a
// malformed file has such segments.)
void merge_overlapping_loads(std::vector<elf_internal_segment_header>& headers) {
  std::vector<elf_internal_segment_header*> loads;
  for (auto& p : headers) {
    if (p.type == PT_LOAD) loads.push_back(&p);
  }
  auto ranges_of = [](const elf_internal_segment_header& p) {
    const uint64_t e = extent(p);
    return elf_load_overlaps::ranges{p.vaddr, p.vaddr + e, p.paddr, p.paddr + e};
  };
  std::vector<elf_load_overlaps::ranges> measured;
  for (const auto* p : loads) measured.push_back(ranges_of(*p));
  elf_load_overlaps segments(std::move(measured));

  const auto count = static_cast<uint32_t>(loads.size());
  const uint32_t none = UINT32_MAX;
  uint32_t grown = none;  // the segment the last merge grew
  // Every pair before (row, column) that does not involve `grown` lies apart.
  uint32_t row = 0, column = 1;
  for (;;) {
    // The first pair that involves the grown segment.
    uint32_t first = none, second = none, partner;
    if (grown != none && segments.first_overlapping(segments.of(grown), 0, grown, &partner)) {
      first = std::min(partner, grown);
      second = std::max(partner, grown);
    }
    // The first pair from (row, column) on, before that one, that does not involve it.
    auto before_found = [&](uint32_t i, uint32_t j) {
      return first == none || i < first || (i == first && j < second);
    };
    for (; row < count && before_found(row, column); row++, column = row + 1) {
      if (row == grown || !segments.present(row) ||
          !segments.first_overlapping(segments.of(row), column, grown, &partner)) {
        continue;  // the row's pairs: the grown one's, of a merged one, or apart
      }
      if (before_found(row, partner)) {
        first = row;
        second = column = partner;
      }
      break;  // the pair found, or the grown segment's, which comes first
    }
    if (first == none) return;
    // The lower one, the first on a tie, takes in the other.
    elf_internal_segment_header& a = *loads[first];
    elf_internal_segment_header& b = *loads[second];
    const bool first_low = a.vaddr <= b.vaddr;
    elf_internal_segment_header& low = first_low ? a : b;
    elf_internal_segment_header& high = first_low ? b : a;
    const uint64_t low_end = low.vaddr + extent(low);
    const uint64_t high_end = high.vaddr + extent(high);
    if (high_end > low_end) {
      low.memsz += static_cast<uint32_t>(high_end - low_end);
      low.filesz += static_cast<uint32_t>(high_end - low_end);
    }
    high.type = PT_NULL;
    grown = first_low ? first : second;
    segments.remove(first_low ? second : first);
    segments.grow(grown, ranges_of(low));
  }
}

}  // namespace

std::vector<elf_internal_segment_header> elf_rewrite_input_headers(mox_descriptor& input) {
  const elf_file_data* in = elf_data(input);
  const uint32_t count = in->header.segment_header_count;
  std::vector<elf_internal_segment_header> headers(in->segment_headers,
                                                   in->segment_headers + count);
  interpreter_sections interpreter(input);
  for (auto& p : headers) {
    if (p.type == PT_INTERP && p.vaddr == 0 && p.paddr == 0 && p.memsz == 0 && p.filesz != 0) {
      const mox_section* s = interpreter.first_in(p);
      if (s != nullptr) p.vaddr = s->vma;
    }
  }
  if (!any_load_overlap(headers)) return headers;
  merge_overlapping_loads(headers);
  return headers;
}
