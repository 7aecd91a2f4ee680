// The index of load segments that finds the first one overlapping another both in memory and
// in physical memory: every question answers what a comparison of each segment picks, while
// segments grow and leave as merges make them, for empty segments, segments that share
// starts and ends, and ranges at the ends of 32-bit addresses; enough segments grow for the
// index to be built anew several times.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "mox/elf/elf_load_overlaps.h"

namespace {

using ranges = elf_load_overlaps::ranges;

bool overlap(const ranges& a, const ranges& b) {
  return a.start < b.end && b.start < a.end && a.physical_start < b.physical_end &&
         b.physical_start < a.physical_end;
}

// The least id from `from` on, other than `except`, that a comparison of every segment that
// counts picks.
bool picked(const std::vector<ranges>& segments, const std::vector<bool>& gone,
            const ranges& r, uint32_t from, uint32_t except, uint32_t* id) {
  for (uint32_t k = from; k < segments.size(); k++) {
    if (!gone[k] && k != except && overlap(segments[k], r)) {
      *id = k;
      return true;
    }
  }
  return false;
}

void check_random(uint32_t seed, uint32_t count, uint64_t span) {
  std::mt19937_64 random(seed);
  // Starts near 0 or near the top of 32-bit addresses, so that ends pass 2^32.
  const uint64_t base = seed % 3 == 0 ? 0xffffffffu - span / 2 : 0;
  auto some_ranges = [&]() {
    const uint64_t start = base + random() % span, size = random() % 4 == 0 ? 0 : random() % 64;
    const uint64_t physical = seed % 2 == 0 ? start : base + random() % span;
    return ranges{start, start + size, physical, physical + size};
  };
  std::vector<ranges> segments(count);
  for (ranges& s : segments) s = some_ranges();
  std::vector<bool> gone(count, false);
  elf_load_overlaps index(segments);
  for (int step = 0; step < 3000; step++) {
    const auto id = static_cast<uint32_t>(random() % count);
    const int what = static_cast<int>(random() % 8);
    if (what < 3 && !gone[id]) {
      // Grows as a merge grows the lower segment: by what another reaches past its end.
      const uint64_t more = random() % 96;
      segments[id].end += more;
      segments[id].physical_end += more;
      index.grow(id, segments[id]);
    } else if (what == 3 && !gone[id]) {
      gone[id] = true;
      index.remove(id);
    }
    const ranges r = random() % 2 == 0 ? segments[id] : some_ranges();
    const auto from = static_cast<uint32_t>(random() % (count + 1));
    const uint32_t except = random() % 2 == 0 ? id : UINT32_MAX;
    uint32_t want = 0, got = 0;
    const bool found = picked(segments, gone, r, from, except, &want);
    ASSERT_EQ(index.first_overlapping(r, from, except, &got), found)
        << "seed " << seed << " step " << step;
    if (found) ASSERT_EQ(got, want) << "seed " << seed << " step " << step;
    ASSERT_EQ(index.present(id), !gone[id]);
  }
}

TEST(ElfLoadOverlaps, AnswersWhatAComparisonOfEverySegmentPicks) {
  for (uint32_t seed = 1; seed <= 12; seed++) {
    // Few segments, dense or sparse, and enough of them for the list to pass its limit.
    check_random(seed, seed % 4 == 0 ? 3 : 40, seed % 2 == 0 ? 200 : 5000);
    check_random(seed, 1500, seed % 2 == 0 ? 4000 : 100000);
  }
}

}  // namespace
