// Filling the gaps between loadable output sections and padding the last one.
#pragma once

#include <cstdint>
#include <vector>

struct mox_descriptor;
struct mox_section;

struct gap_plan {
  std::vector<mox_section*> sections;  // sorted by compare_sections_by_lma
  std::vector<uint32_t> gaps;          // fill bytes that end each, 0 for none
  uint32_t largest = 0;
};

// Grows the sections of `output`, copied from `input`; failures are reported and set
// exit_status.
void plan_gaps(mox_descriptor* input, mox_descriptor* output, gap_plan& plan);
// Writes the fill bytes into the grown ends; false after reporting a refused write.
bool write_gaps(mox_descriptor* output, const gap_plan& plan);
