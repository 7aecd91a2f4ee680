// Sections by address: intervals sorted by start with a tree of largest ends over them, so
// that finding every section holding an address costs a logarithm per section found.

#include "mox/section_index.h"

#include <algorithm>

#include "mox/descriptor.h"
#include "mox/section.h"

namespace {

using interval = mox_section_address_index::interval;

// Collects, below `node` (covering intervals [low, high)), the first `limit` intervals whose
// end lies above `address`.
void collect(const mox_section_address_index& index, size_t node, size_t low, size_t high,
             size_t limit, mox_vma address, std::vector<const interval*>& found) {
  if (low >= limit || index.max_end[node] <= address) return;
  if (high - low == 1) {
    found.push_back(&index.intervals[low]);
    return;
  }
  size_t middle = low + (high - low) / 2;
  collect(index, 2 * node, low, middle, limit, address, found);
  collect(index, 2 * node + 1, middle, high, limit, address, found);
}

}  // namespace

mox_section_address_index mox_index_sections_by_address(mox_descriptor* d, mox_flags required) {
  mox_section_address_index index;
  uint32_t ordinal = 0;
  for (mox_section* s = d->first_section; s != nullptr; s = s->next, ++ordinal) {
    if ((s->flags & required) != required) continue;
    mox_vma end = s->vma + s->size;  // 32-bit, as the address test itself computes it
    if (end <= s->vma) continue;
    index.intervals.push_back({s->vma, end, ordinal, s});
  }
  std::stable_sort(index.intervals.begin(), index.intervals.end(),
                   [](const interval& a, const interval& b) { return a.start < b.start; });

  size_t leaves = 1;
  while (leaves < index.intervals.size()) leaves *= 2;
  index.leaves = leaves;
  index.max_end.assign(2 * leaves, 0);
  for (size_t i = 0; i < index.intervals.size(); ++i) index.max_end[leaves + i] = index.intervals[i].end;
  for (size_t node = leaves - 1; node >= 1; --node) {
    index.max_end[node] = std::max(index.max_end[2 * node], index.max_end[2 * node + 1]);
  }
  return index;
}

bool mox_visit_sections_at(const mox_section_address_index& index, mox_vma address,
                           bool (*visit)(mox_section* section, void* data), void* data) {
  if (index.intervals.empty()) return false;
  // Only intervals starting at or below the address can hold it.
  auto past = std::upper_bound(index.intervals.begin(), index.intervals.end(), address,
                               [](mox_vma a, const interval& i) { return a < i.start; });
  size_t limit = static_cast<size_t>(past - index.intervals.begin());
  std::vector<const interval*> found;
  collect(index, 1, 0, index.leaves, limit, address, found);
  std::sort(found.begin(), found.end(),
            [](const interval* a, const interval* b) { return a->ordinal < b->ordinal; });
  for (const interval* i : found) {
    if (visit(i->section, data)) return true;
  }
  return false;
}
