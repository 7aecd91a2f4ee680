// The interval indexes of the DWARF 2 reader: every interval holding an address is found,
// checked against a plain scan of all of them, for nested, overlapping, touching, empty and
// inverted intervals, with intervals added between the lookups of the growing index; and
// one interval over everything does not make each lookup look at all the others.
#include "mox/dwarf/interval_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tests/unit/cpu_seconds.h"

namespace {

using entry = dwarf2_interval_index::entry;

std::vector<uint32_t> scan(const std::vector<entry>& all, mox_vma address) {
  std::vector<uint32_t> keys;
  for (const entry& e : all) {
    if (e.low <= address && address < e.high) keys.push_back(e.key);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

template <typename Index>
std::vector<uint32_t> found(const Index& index, mox_vma address) {
  std::vector<uint32_t> keys;
  index.find(address, keys);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Intervals of the shapes the units and functions give: short ones side by side, some
// touching, some nested in long ones, some overlapping, a few empty or inverted, and some
// at the ends of the address space.
std::vector<entry> intervals(std::mt19937& rng, size_t count) {
  std::vector<entry> out;
  for (uint32_t key = 0; key < count; key++) {
    mox_vma low = 0;
    mox_vma high = 0;
    switch (rng() % 8) {
      case 0:  // long
        low = rng() % 0x10000;
        high = low + rng() % 0x4000;
        break;
      case 1:  // empty or inverted
        low = rng() % 0x10000;
        high = low - rng() % 4;
        break;
      case 2:  // at the top of the address space
        low = 0xffffffffu - rng() % 0x100;
        high = 0xffffffffu;
        break;
      case 3:  // touching the one before
        low = out.empty() ? 0 : out.back().high;
        high = low + 1 + rng() % 0x40;
        break;
      default:
        low = rng() % 0x10000;
        high = low + 1 + rng() % 0x40;
        break;
    }
    out.push_back({low, high, key});
  }
  return out;
}

std::vector<mox_vma> probes(std::mt19937& rng, const std::vector<entry>& all) {
  std::vector<mox_vma> out = {0, 1, 0xfffffffeu, 0xffffffffu};
  for (const entry& e : all) {
    out.push_back(e.low);
    out.push_back(e.high);
    out.push_back(e.high - 1);
  }
  for (int i = 0; i < 2000; i++) out.push_back(rng() % 0x14000);
  return out;
}

TEST(IntervalIndex, FindsEveryIntervalHoldingAnAddress) {
  std::mt19937 rng(76);
  for (size_t count : {0, 1, 2, 3, 17, 64, 1000}) {
    std::vector<entry> all = intervals(rng, count);
    dwarf2_interval_index index;
    index.entries = all;
    index.build();
    for (mox_vma a : probes(rng, all)) {
      ASSERT_EQ(found(index, a), scan(all, a)) << count << " intervals, address " << a;
    }
  }
}

TEST(IntervalIndex, GrowingIndexFindsWhatWasAddedBeforeEachLookup) {
  std::mt19937 rng(77);
  std::vector<entry> all = intervals(rng, 5000);
  std::vector<mox_vma> asks = probes(rng, all);
  dwarf2_growing_interval_index index;
  std::vector<entry> added;
  size_t next = 0;
  for (size_t i = 0; i < all.size(); i++) {
    // Some keys come back with a wider interval, as a unit does when its lines widen it.
    index.add(all[i].low, all[i].high, all[i].key);
    added.push_back(all[i]);
    if (i % 7 == 0 && i > 0) {
      entry wider = added[rng() % added.size()];
      wider.high += 0x20;
      index.add(wider.low, wider.high, wider.key);
      added.push_back(wider);
    }
    // After every few additions, a few lookups.
    for (int j = 0; j < 3 && next < asks.size(); j++, next++) {
      ASSERT_EQ(found(index, asks[next]), scan(added, asks[next]))
          << i + 1 << " added, address " << asks[next];
    }
  }
  for (mox_vma a : asks) ASSERT_EQ(found(index, a), scan(added, a)) << "address " << a;
}

// 200,000 short intervals after one that holds them all: a lookup finds its two intervals
// without a walk over all those before it (which would take some hours here).
TEST(IntervalIndex, OneIntervalOverAllKeepsLookupsShort) {
  const uint32_t count = 200000;
  dwarf2_growing_interval_index growing;
  dwarf2_interval_index fixed;
  growing.add(0, 0xffffffffu, 0);
  fixed.entries.push_back({0, 0xffffffffu, 0});
  for (uint32_t i = 1; i <= count; i++) {
    growing.add(0x1000 + 16 * i, 0x1000 + 16 * i + 16, i);
    fixed.entries.push_back({0x1000 + 16 * i, 0x1000 + 16 * i + 16, i});
  }
  fixed.build();
  const double start = cpu_seconds();
  uint32_t wrong = 0;
  for (uint32_t i = 1; i <= count; i++) {
    std::vector<uint32_t> expected = {0, i};
    if (found(growing, 0x1000 + 16 * i + 4) != expected) wrong++;
    if (found(fixed, 0x1000 + 16 * i + 8) != expected) wrong++;
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_LT(cpu_seconds() - start, 60.0);
}

}  // namespace
