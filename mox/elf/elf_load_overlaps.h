// The load segments of a file being rebuilt, each a range of memory and one of physical
// memory, asked for the first segment in header order, from a given one on, that overlaps a
// given one in both. A malformed file can have tens of thousands of load segments that
// overlap, which are merged a pair at a time while the others are asked about again, so the
// segments go into a tree of their corners; a segment that grows in a merge leaves the tree
// for a short list, asked one by one, and the tree is built anew when the list grows long.
#pragma once

#include <cstdint>
#include <vector>

#include "mox/elf/elf_dominance_index.h"

class elf_load_overlaps {
 public:
  struct ranges {
    uint64_t start, end;                    // of memory
    uint64_t physical_start, physical_end;  // of physical memory
  };

  // The segments under ids 0, 1, ... in header order.
  explicit elf_load_overlaps(std::vector<ranges> segments);

  const ranges& of(uint32_t id) const { return segments_[id]; }
  bool present(uint32_t id) const { return state_[id] != state::gone; }
  // Segment `id` takes the ranges `grown` (a merge grows it).
  void grow(uint32_t id, const ranges& grown);
  // Segment `id` no longer counts.
  void remove(uint32_t id);

  // The least id from `from` on, other than `except`, of a segment that overlaps `r` both in
  // memory and in physical memory; false when there is none.
  bool first_overlapping(const ranges& r, uint32_t from, uint32_t except, uint32_t* id) const;

 private:
  enum class state : uint8_t { in_tree, listed, gone };
  // Puts every segment that counts in the tree, with none listed.
  void build_tree();
  bool first_in_tree(const ranges& r, uint32_t from, uint32_t* id) const;

  std::vector<ranges> segments_;
  std::vector<state> state_;
  std::vector<uint32_t> listed_;  // the segments grown since the tree was built
  size_t list_limit_;
  // Each segment in the tree as the corner of the segments that overlap it: its start, the
  // negated end, the physical start, the negated physical end and its negated id.
  elf_dominance_index<5> tree_;
};
