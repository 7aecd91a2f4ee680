// Saving and restoring a descriptor's state around a recognition attempt, so that a failed
// attempt leaves the descriptor exactly as it was and gives back the memory it used.
#pragma once

#include <cstdint>

#include "mox/hash_table.h"
#include "mox/types.h"

struct mox_saved_state {
  void* marker;  // block of the descriptor's pool allocated before the attempt, or null
  void* private_data;
  mox_flags flags;
  const mox_architecture* architecture;
  mox_section* first_section;
  mox_section* last_section;
  uint32_t section_count;
  mox_hash_table sections;
};

// Moves the descriptor's sections and format data into `saved` and gives it an empty
// section table; false (nothing changed) when the new table cannot be made. The caller sets
// `marker`.
bool mox_state_save(mox_descriptor* d, mox_saved_state* saved);
// After a failed attempt: drops what it built and puts everything back.
void mox_state_restore(mox_descriptor* d, mox_saved_state* saved);
// After a successful attempt: drops the saved section table.
void mox_state_discard(mox_descriptor* d, mox_saved_state* saved);
