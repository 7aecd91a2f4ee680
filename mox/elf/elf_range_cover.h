// Ranges [start, end] of file offsets or addresses asked whether any of them holds a given
// range: whether a section lies in some segment. The ranges are sorted once by start, with the
// greatest end so far beside each, so that a question is one binary search however many
// segments a file has.
#pragma once

#include <cstdint>
#include <vector>

class elf_range_cover {
 public:
  // Adds range [start, end]; then finish() before any question.
  void add(uint64_t start, uint64_t end) { ranges_.push_back({start, end}); }
  void finish();
  // Whether some range has start <= low and end >= high.
  bool holds(uint64_t low, uint64_t high) const;

 private:
  struct range {
    uint64_t start;
    uint64_t end;  // once finished, the greatest end of this range and those before it
  };
  std::vector<range> ranges_;
};
