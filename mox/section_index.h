// Sections by address, for tools that look up very many addresses in one file: the same
// answers as walking the section list and testing vma <= address < vma + size on each
// section, in list order, without the walk.
//
// The index is a snapshot: build it after the sections are read, and build it again if they
// change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mox/types.h"

struct mox_section_address_index {
  struct interval {
    mox_vma start;
    mox_vma end;       // one past the last address; never wraps
    uint32_t ordinal;  // position in the section list
    mox_section* section;
  };
  std::vector<interval> intervals;  // by start address
  std::vector<mox_vma> max_end;     // largest end below each node of a tree over `intervals`
  size_t leaves = 0;
};

// Indexes the sections of d that have every flag of `required` (0: all sections). A section
// whose vma + size wraps past 2^32, or whose size is 0, holds no address and is left out.
mox_section_address_index mox_index_sections_by_address(mox_descriptor* d, mox_flags required);

// Calls visit on every indexed section that holds `address`, in list order, until one call
// answers true; returns whether one did.
bool mox_visit_sections_at(const mox_section_address_index& index, mox_vma address,
                           bool (*visit)(mox_section* section, void* data), void* data);
