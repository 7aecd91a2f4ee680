// Descriptor state around recognition attempts.
#include "mox/state.h"

#include "mox/architecture.h"
#include "mox/descriptor.h"
#include "mox/section.h"

// Sets the old state aside by plain member copy and leaves the descriptor looking unrecognized.
// Exactly one of mox_state_restore and mox_state_discard must follow a successful save, since each
// frees one of the two section tables now in existence.
bool mox_state_save(mox_descriptor* d, mox_saved_state* saved) {
  saved->private_data = d->private_data;
  saved->flags = d->flags;
  saved->architecture = d->architecture;
  saved->first_section = d->first_section;
  saved->last_section = d->last_section;
  saved->section_count = d->section_count;
  saved->sections = d->sections;

  // A growable table (every descriptor's) starts as small as a new descriptor's does.
  uint32_t buckets = saved->sections.growable ? MOX_SECTION_TABLE_BUCKETS : mox_hash_default_size;
  if (!mox_hash_table_init_sized(&d->sections, _mox_section_hash_new_entry,
                                 sizeof(mox_section_hash_entry), buckets,
                                 MOX_SECTION_TABLE_CHUNK)) {
    // The new table was being built in place, so the old one is copied back; no other member has
    // changed yet.
    d->sections = saved->sections;
    return false;
  }
  if (saved->sections.growable) mox_hash_table_set_growable(&d->sections);

  d->private_data = nullptr;
  d->architecture = &mox_unknown_architecture;
  d->flags &= FILE_IN_MEMORY;
  d->first_section = nullptr;
  d->last_section = nullptr;
  d->section_count = 0;
  return true;
}

void mox_state_restore(mox_descriptor* d, mox_saved_state* saved) {
  // The attempt's own table must go before the saved one overwrites it, or its memory would be
  // lost.
  mox_hash_table_free(&d->sections);
  d->private_data = saved->private_data;
  d->flags = saved->flags;
  d->architecture = saved->architecture;
  d->first_section = saved->first_section;
  d->last_section = saved->last_section;
  d->section_count = saved->section_count;
  d->sections = saved->sections;
  // A null marker means there is no pool memory to give back.
  if (saved->marker != nullptr) {
    mox_release(d, saved->marker);
    saved->marker = nullptr;
  }
}

void mox_state_discard(mox_descriptor*, mox_saved_state* saved) {
  mox_hash_table_free(&saved->sections);
}
