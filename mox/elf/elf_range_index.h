// An index of closed ranges [start, end] of file offsets or addresses, built once and then
// asked, for one range at a time, which of its ranges lie inside that range: the sections a
// segment holds. A file can have tens of thousands of each (a core has a segment per
// mapping, a copy of it a section per segment), so the ranges are sorted once by their
// start, with a tree over that order that keeps the least end of each part of it: a question
// costs a few steps for each range it finds, times a logarithm, rather than a step for every
// range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class elf_range_index {
 public:
  // Adds range [start, end] under `id`; then finish() before any question.
  void add(uint64_t start, uint64_t end, uint32_t id);
  void finish();
  // Appends to `ids` the ids of the ranges with start >= low and end <= high, in no
  // particular order.
  void collect(uint64_t low, uint64_t high, std::vector<uint32_t>& ids) const;

 private:
  struct entry {
    uint64_t start;
    uint64_t end;
    uint32_t id;
  };
  void report(size_t node, size_t begin, size_t end, size_t from, uint64_t most,
              std::vector<uint32_t>& ids) const;

  std::vector<entry> entries_;  // by start, once finished
  size_t leaves_ = 0;           // a power of two, at least the number of entries
  std::vector<uint64_t> least_end_;  // per tree node; node 1 the root, leaves from leaves_
};
