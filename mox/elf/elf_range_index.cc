// The range index (elf_range_index.h): a tree over the ranges sorted by start, each node
// holding the least end below it, walked only into the parts that hold a range to report.

#include "mox/elf/elf_range_index.h"

#include <algorithm>

void elf_range_index::add(uint64_t start, uint64_t end, uint32_t id) {
  entries_.push_back({start, end, id});
}

void elf_range_index::finish() {
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const entry& a, const entry& b) { return a.start < b.start; });
  leaves_ = 1;
  while (leaves_ < entries_.size()) leaves_ *= 2;
  least_end_.assign(2 * leaves_, UINT64_MAX);
  for (size_t i = 0; i < entries_.size(); i++) least_end_[leaves_ + i] = entries_[i].end;
  for (size_t node = leaves_ - 1; node >= 1; node--) {
    least_end_[node] = std::min(least_end_[2 * node], least_end_[2 * node + 1]);
  }
}

// Reports the entries from `from` on, among those of `node` (entries [begin, end)), whose
// end is at most `most`.
void elf_range_index::report(size_t node, size_t begin, size_t end, size_t from, uint64_t most,
                             std::vector<uint32_t>& ids) const {
  if (end <= from || begin >= entries_.size() || least_end_[node] > most) return;
  if (end - begin == 1) {
    ids.push_back(entries_[begin].id);
    return;
  }
  const size_t middle = begin + (end - begin) / 2;
  report(2 * node, begin, middle, from, most, ids);
  report(2 * node + 1, middle, end, from, most, ids);
}

void elf_range_index::collect(uint64_t low, uint64_t high, std::vector<uint32_t>& ids) const {
  if (entries_.empty()) return;
  const auto from = std::lower_bound(
      entries_.begin(), entries_.end(), low,
      [](const entry& e, uint64_t value) { return e.start < value; });
  report(1, 0, leaves_, static_cast<size_t>(from - entries_.begin()), high, ids);
}
