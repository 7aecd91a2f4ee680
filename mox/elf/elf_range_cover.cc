// The range cover (elf_range_cover.h).

#include "mox/elf/elf_range_cover.h"

#include <algorithm>

void elf_range_cover::finish() {
  std::sort(ranges_.begin(), ranges_.end(),
            [](const range& a, const range& b) { return a.start < b.start; });
  for (size_t i = 1; i < ranges_.size(); i++) {
    ranges_[i].end = std::max(ranges_[i].end, ranges_[i - 1].end);
  }
}

bool elf_range_cover::holds(uint64_t low, uint64_t high) const {
  // The ranges that start at or before `low` are a prefix; the last of it knows their reach.
  const auto past = std::upper_bound(
      ranges_.begin(), ranges_.end(), low,
      [](uint64_t value, const range& r) { return value < r.start; });
  return past != ranges_.begin() && std::prev(past)->end >= high;
}
