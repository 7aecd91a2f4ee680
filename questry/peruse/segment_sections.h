// The sections each segment holds, for the section-to-segment mapping. The sections are
// sorted once by where they start, with a tree over that order that keeps the least end of
// each part of it, so a segment's sections are found in time that grows with how many it
// holds (times a logarithm) rather than with the number of sections: a core can have 65,535
// segments with a section each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "questry/peruse/elf_read.h"

class segment_sections {
 public:
  explicit segment_sections(const std::vector<elf_section_header>& sections);

  // The positions of the sections (section 0 never) that lie in the segment, ascending.
  void collect(const elf_program_header& segment, std::vector<size_t>* positions) const;

 private:
  // Ranges [start, end] of sections, sorted by start; a query reports those with
  // start >= low and end <= high.
  class range_index {
   public:
    void add(uint64_t start, uint64_t end, size_t position);
    void finish();
    void collect(uint64_t low, uint64_t high, std::vector<size_t>* positions) const;

   private:
    struct range {
      uint64_t start, end;
      size_t position;
    };
    void build(size_t node, size_t first, size_t last);
    void report(size_t node, size_t first, size_t last, size_t from, uint64_t high,
                std::vector<size_t>* positions) const;

    std::vector<range> ranges_;
    std::vector<uint64_t> least_end_;  // per tree node over ranges_[first, last)
  };

  // By address (allocated sections) or by file offset (the others), and by the segments a
  // section may lie in: a TLS segment holds only TLS sections, any other segment every
  // section but TLS ones without bits.
  range_index by_address_[2];
  range_index by_offset_[2];
};
