// Building the interval indexes: sorting, the highest ends of the prefixes and the tree of
// highest ends, and the merging of the growing index's runs.
#include "mox/dwarf/interval_index.h"

#include <algorithm>
#include <iterator>

namespace {

bool entry_before(const dwarf2_interval_index::entry& a, const dwarf2_interval_index::entry& b) {
  // Entries that share a low end are ordered by key, so the order doesn't depend on which was
  // added first.
  if (a.low != b.low) return a.low < b.low;
  return a.key < b.key;
}

}  // namespace

void dwarf2_interval_index::build() {
  std::sort(entries.begin(), entries.end(), entry_before);
  build_sorted();
}

void dwarf2_interval_index::build_sorted() {
  low_search.build(entries.size(), [&](size_t i) { return entries[i].low; });
  prefix_highest.resize(entries.size());
  // The running maximum never falls along the array, so visit() can stop at the first prefix whose
  // highest end is not above the address.
  mox_vma most = 0;
  for (size_t i = 0; i < entries.size(); i++) {
    most = std::max(most, entries[i].high);
    prefix_highest[i] = most;
  }
  // Starting at 1 keeps a root even with no entries. Five entries give width 8, leaves 8 to 12 in
  // use and 13 to 15 at 0.
  width = 1;
  while (width < entries.size()) width *= 2;
  // Leaves past the entries end at 0 and so hold nothing.
  highest.assign(2 * width, 0);
  for (size_t i = 0; i < entries.size(); i++) highest[width + i] = entries[i].high;
  // Runs from the last inner node down to the root at 1, so both children are final before their
  // parent reads them.
  for (size_t i = width; i-- > 1;) highest[i] = std::max(highest[2 * i], highest[2 * i + 1]);
}

void dwarf2_growing_interval_index::add(mox_vma low, mox_vma high, uint32_t key) {
  if (!(low < high)) return;
  recent.push_back({low, high, key});
  if (recent.size() < recent_limit) return;
  runs.emplace_back();
  // The new run's entries are empty, so the swap also clears the recent list.
  runs.back().entries.swap(recent);
  runs.back().build();
  // With 32 intervals a run, lengths go 32, then 64, then 64 and 32; the fourth run merges twice
  // and leaves one of 128.
  while (runs.size() >= 2 &&
         runs[runs.size() - 2].entries.size() <= runs.back().entries.size()) {
    dwarf2_interval_index& earlier = runs[runs.size() - 2];
    const dwarf2_interval_index& later = runs.back();
    std::vector<dwarf2_interval_index::entry> merged;
    merged.reserve(earlier.entries.size() + later.entries.size());
    std::merge(earlier.entries.begin(), earlier.entries.end(), later.entries.begin(),
               later.entries.end(), std::back_inserter(merged), entry_before);
    earlier.entries.swap(merged);
    // Ends the life of `later`; the merged run is now the last one.
    runs.pop_back();
    runs.back().build_sorted();
  }
}
