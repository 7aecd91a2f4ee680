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
#include "mox/elf/elf_range_index.h"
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
    if (sections_.empty()) build();
    found_.clear();
    by_file_range_.collect(p.offset, uint64_t{p.offset} + p.filesz, found_);
    if (found_.empty()) return nullptr;
    return sections_[*std::min_element(found_.begin(), found_.end())];
  }

 private:
  void build() {
    for (mox_section* s = input_.first_section; s != nullptr; s = s->next) {
      const auto position = static_cast<uint32_t>(sections_.size());
      sections_.push_back(s);
      if (!(s->flags & SEC_CONTENTS) || s->size == 0) continue;
      const auto start = static_cast<uint64_t>(s->file_position);
      by_file_range_.add(start, start + s->size, position);
    }
    by_file_range_.finish();
  }

  mox_descriptor& input_;
  std::vector<mox_section*> sections_;
  elf_range_index by_file_range_{elf_range_index::query::inside};
  std::vector<uint32_t> found_;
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
  // The merging restarts after each merge, from the first header: there are no overlapping
  // load segments but in a malformed file.
  for (bool again = true; again;) {
    again = false;
    for (uint32_t i = 0; i < count && !again; i++) {
      for (uint32_t j = i + 1; j < count && !again; j++) {
        auto& a = headers[i];
        auto& b = headers[j];
        if (a.type != PT_LOAD || b.type != PT_LOAD) continue;
        uint64_t ea = extent(a), eb = extent(b);
        bool v = a.vaddr < b.vaddr + eb && b.vaddr < a.vaddr + ea;
        bool pa = a.paddr < b.paddr + eb && b.paddr < a.paddr + ea;
        if (!v || !pa) continue;
        auto& low = a.vaddr <= b.vaddr ? a : b;
        auto& high = a.vaddr <= b.vaddr ? b : a;
        uint64_t low_end = low.vaddr + extent(low), high_end = high.vaddr + extent(high);
        if (high_end > low_end) {
          low.memsz += static_cast<uint32_t>(high_end - low_end);
          low.filesz += static_cast<uint32_t>(high_end - low_end);
        }
        high.type = PT_NULL;
        again = true;
      }
    }
  }
  return headers;
}
