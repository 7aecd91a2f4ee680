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
// pairs before the last one found that do not involve it stay apart: they are not looked at
// again, and only the grown segment is measured against every other after a merge. Each pair
// is looked at once, and a merge costs a walk over the segments, where starting the search
// over from the first header after each merge cost a walk over every pair. (Only a malformed
// file has such segments.)
void merge_overlapping_loads(std::vector<elf_internal_segment_header>& headers) {
  struct load {
    elf_internal_segment_header* header;
    uint64_t start, end, physical_start, physical_end;
    bool alive;
  };
  std::vector<load> loads;
  for (auto& p : headers) {
    if (p.type == PT_LOAD) loads.push_back({&p, 0, 0, 0, 0, true});
  }
  auto measure = [](load& l) {
    const elf_internal_segment_header& p = *l.header;
    l.start = p.vaddr;
    l.end = p.vaddr + extent(p);
    l.physical_start = p.paddr;
    l.physical_end = p.paddr + extent(p);
  };
  for (load& l : loads) measure(l);
  auto overlap = [&](size_t a, size_t b) {
    const load& x = loads[a];
    const load& y = loads[b];
    return x.alive && y.alive && x.start < y.end && y.start < x.end &&
           x.physical_start < y.physical_end && y.physical_start < x.physical_end;
  };
  const size_t count = loads.size();
  const size_t none = SIZE_MAX;
  size_t grown = none;  // the segment the last merge grew
  // Every pair before (row, column) that does not involve `grown` lies apart.
  size_t row = 0, column = 1;
  for (;;) {
    // The first pair that involves the grown segment.
    size_t first = none, second = none;
    if (grown != none) {
      for (size_t k = 0; k < count && first == none; k++) {
        if (k != grown && overlap(k, grown)) {
          first = std::min(k, grown);
          second = std::max(k, grown);
        }
      }
    }
    // The first pair from (row, column) on, before that one, that does not involve it.
    auto before_found = [&](size_t i, size_t j) {
      return first == none || i < first || (i == first && j < second);
    };
    while (row < count) {
      if (column >= count) {
        ++row;
        column = row + 1;
        continue;
      }
      if (!before_found(row, column)) break;
      if (row == grown || !loads[row].alive) {
        column = count;  // the row's pairs: the grown one's, or of a merged one
        continue;
      }
      if (column != grown && overlap(row, column)) {
        first = row;
        second = column;
        break;
      }
      ++column;
    }
    if (first == none) return;
    // The lower one, the first on a tie, takes in the other.
    load& a = loads[first];
    load& b = loads[second];
    const bool first_low = a.header->vaddr <= b.header->vaddr;
    load& low = first_low ? a : b;
    load& high = first_low ? b : a;
    const uint64_t low_end = low.header->vaddr + extent(*low.header);
    const uint64_t high_end = high.header->vaddr + extent(*high.header);
    if (high_end > low_end) {
      low.header->memsz += static_cast<uint32_t>(high_end - low_end);
      low.header->filesz += static_cast<uint32_t>(high_end - low_end);
    }
    high.header->type = PT_NULL;
    high.alive = false;
    measure(low);
    grown = first_low ? first : second;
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
