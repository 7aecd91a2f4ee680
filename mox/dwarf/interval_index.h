// Intervals of addresses found by an address they hold: a static index for what is known at
// once (a unit's functions), and a growing one for what is learned lookup by lookup (the
// units read so far and the ranges their line programs add).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mox/dwarf/address_search.h"
#include "mox/types.h"

// Intervals sorted by their low end. Those holding an address lie among the ones starting at
// or below it (a bisection) and end above it. The highest end of every prefix of the order
// tells when no more lie further back, and a tree of the highest ends leads from one to the
// next without looking at the intervals between, however much they nest or overlap: a lookup
// takes a few steps for each interval it finds.
struct dwarf2_interval_index {
  struct entry {
    mox_vma low;
    mox_vma high;
    uint32_t key;
  };
  std::vector<entry> entries;  // by low end, then key
  sorted_address_search low_search;  // the entries' low ends
  std::vector<mox_vma> prefix_highest;  // [i]: the highest end of entries 0 to i
  size_t width = 0;  // leaves of the tree: a power of two, at least the number of entries
  std::vector<mox_vma> highest;  // node i's children are 2i and 2i+1; leaf j is width + j

  // Sorts the entries and indexes them.
  void build();
  // Indexes entries already in order.
  void build_sorted();

  // Calls `f(entry)` for every interval holding `address`, from the last in the order back.
  template <typename F>
  void visit(mox_vma address, F f) const {
    size_t count = low_search.count_at_or_below(address);
    while (count != 0 && prefix_highest[count - 1] > address) {
      // One of the first `count` entries ends above the address: the last such one is the
      // leaf itself, or the rightmost one under the nearest left sibling on the way up that
      // holds one.
      size_t node = width + count - 1;
      if (highest[node] <= address) {
        while ((node & 1) == 0 || highest[node - 1] <= address) node /= 2;
        node -= 1;
        while (node < width) node = highest[2 * node + 1] > address ? 2 * node + 1 : 2 * node;
      }
      count = node - width;
      f(entries[count]);
    }
  }
  // Appends the keys of every interval holding `address` (unordered, possibly repeated).
  void find(mox_vma address, std::vector<uint32_t>& keys) const {
    visit(address, [&](const entry& e) { keys.push_back(e.key); });
  }
};

// Intervals added one at a time between lookups. The latest few are kept in a short list
// that every lookup scans; then they become a sorted run, and runs merge whenever one is at
// least as long as the one before it, so that the runs halve in length at least from the
// first: each interval is merged a logarithmic number of times and a lookup asks a
// logarithmic number of runs.
struct dwarf2_growing_interval_index {
  static constexpr size_t recent_limit = 32;
  std::vector<dwarf2_interval_index> runs;
  std::vector<dwarf2_interval_index::entry> recent;

  // An empty or inverted interval holds nothing and is left out.
  void add(mox_vma low, mox_vma high, uint32_t key);

  template <typename F>
  void visit(mox_vma address, F f) const {
    for (const dwarf2_interval_index& run : runs) run.visit(address, f);
    for (const dwarf2_interval_index::entry& e : recent) {
      if (e.low <= address && address < e.high) f(e);
    }
  }
  void find(mox_vma address, std::vector<uint32_t>& keys) const {
    visit(address, [&](const dwarf2_interval_index::entry& e) { keys.push_back(e.key); });
  }
};
