// An index of closed ranges [start, end] of file offsets or addresses, built once and then
// asked, for one range at a time, which of its ranges lie inside that range or which hold
// it: the sections a segment holds, the segments that hold a section. A file can have tens
// of thousands of each (a core has a segment per mapping, a copy of it a section per
// segment), so the ranges are sorted once by their start, with a tree over that order that
// keeps the least (or greatest) end of each part of it: a question costs a few steps for
// each range it finds, times a logarithm, rather than a step for every range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class elf_range_index {
 public:
  enum class query {
    inside,   // ranges with start >= low and end <= high
    holding,  // ranges with start <= low and end >= high
  };

  explicit elf_range_index(query kind) : kind_(kind) {}

  // Adds range [start, end] under `id`; then finish() before any question.
  void add(uint64_t start, uint64_t end, uint32_t id);
  void finish();
  // Appends to `ids` the ids of the ranges that lie inside [low, high], or hold it, in no
  // particular order.
  void collect(uint64_t low, uint64_t high, std::vector<uint32_t>& ids) const;

 private:
  // A holding question is an inside question on the ranges' ends turned round: the order
  // of the bit complement is the reverse one.
  struct entry {
    uint64_t first;  // at least the question's
    uint64_t second;  // at most the question's
    uint32_t id;
  };
  void report(size_t node, size_t begin, size_t end, size_t from, uint64_t most,
              std::vector<uint32_t>& ids) const;

  query kind_;
  std::vector<entry> entries_;  // by `first`, once finished
  size_t leaves_ = 0;           // a power of two, at least the number of entries
  std::vector<uint64_t> least_second_;  // per tree node; node 1 the root, leaves from leaves_
};
