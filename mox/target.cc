// Choosing a target vector by name, by configuration-name pattern, by the OXATARGET
// environment variable or by default; the list of target names the tools print; and the
// named generic slot fillers.

#include "mox/target.h"

#include <fnmatch.h>

#include <cstdlib>
#include <cstring>

#include "mox/descriptor.h"
#include "mox/error.h"

// ---- named fillers ----

const char* _mox_no_core_command_name(mox_descriptor&) {
  mox_set_error(MOX_ERROR_INVALID_OPERATION);
  return nullptr;
}

// Zero comes with an error set, so a caller can tell "no signal number available" from a real zero
// only through the error code.
int _mox_no_core_signal_number(mox_descriptor&) {
  mox_set_error(MOX_ERROR_INVALID_OPERATION);
  return 0;
}

bool _mox_no_core_matches_program(mox_descriptor&, mox_descriptor&) {
  mox_set_error(MOX_ERROR_INVALID_OPERATION);
  return false;
}

bool _mox_generic_prepare_section_private_data(mox_descriptor&, mox_section&, mox_descriptor&,
                                               mox_section&, mox_link_info*) {
  return true;
}

// "No" is an ordinary answer here, not a failure, so unlike the F filler this sets no error.
bool _mox_generic_is_group_section(mox_descriptor&, mox_section&) { return false; }

bool _mox_generic_discard_group(mox_descriptor&, mox_section&) { return true; }

// ---- selection ----

const mox_target_vector* mox_default_target() {
  // An empty entry 0 falls back to the first listed vector, so the result is non-null as long as
  // the target list has an entry.
  return mox_default_target_list[0] != nullptr ? mox_default_target_list[0]
                                               : mox_target_list[0];
}

// Exact vector names are tried before patterns, and the first matching pattern row decides, so the
// order of the rows matters.
const mox_target_vector* mox_find_target_by_name(const char* name) {
  for (const mox_target_vector* const* v = mox_target_list; *v != nullptr; ++v) {
    if (strcmp((*v)->name, name) == 0) return *v;
  }
  for (int i = 0; i < mox_target_pattern_count; ++i) {
    if (fnmatch(mox_target_patterns[i].pattern, name, 0) != 0) continue;
    // A row without a vector takes the vector of the next row that has one.
    for (int j = i; j < mox_target_pattern_count; ++j) {
      // Once the exact names have failed, "arm-none-elf" matches the row "arm-*-elf", whose vector
      // is null; the scan passes five more null rows and stops at "arm*-*-eabi*", giving
      // elf32_littlearm_vec.
      if (mox_target_patterns[j].vector != nullptr) return mox_target_patterns[j].vector;
    }
    // Every row from the match to the end was null, so no later pattern could supply a vector
    // either.
    break;
  }
  mox_set_error(MOX_ERROR_INVALID_TARGET);
  return nullptr;
}

bool mox_set_default_target(const char* name) {
  if (mox_default_target_list[0] != nullptr && strcmp(mox_default_target_list[0]->name, name) == 0) {
    return true;
  }
  const mox_target_vector* vector = mox_find_target_by_name(name);
  if (vector == nullptr) return false;
  // Stored only after the lookup succeeded, so an unknown name leaves the old default in force.
  mox_default_target_list[0] = vector;
  return true;
}

const mox_target_vector* mox_find_target(const char* name, mox_descriptor* d) {
  // The environment is consulted only for a null name; an explicit "default" goes straight to the
  // default target.
  if (name == nullptr) name = getenv("OXATARGET");
  if (name == nullptr || strcmp(name, "default") == 0) {
    d->target_is_default = true;
    d->target = mox_default_target();
    return d->target;
  }
  d->target_is_default = false;
  const mox_target_vector* vector = mox_find_target_by_name(name);
  // On failure d->target keeps its earlier value, although target_is_default has already been
  // cleared.
  if (vector == nullptr) return nullptr;
  d->target = vector;
  return vector;
}

const char** mox_target_name_list() {
  auto* names =
      static_cast<const char**>(calloc(mox_target_list_count, sizeof(const char*)));
  if (names == nullptr) {
    mox_set_error(MOX_ERROR_MEMORY_EXHAUSTED);
    return nullptr;
  }
  int count = 0;
  for (int i = 0; mox_target_list[i] != nullptr; ++i) {
    // Drops later repeats of the first vector, compared by address. The array has room for every
    // list entry plus the null end, so skipping only leaves spare slots.
    if (i > 0 && mox_target_list[i] == mox_target_list[0]) continue;
    names[count++] = mox_target_list[i]->name;
  }
  names[count] = nullptr;
  return names;
}

const mox_target_vector* mox_search_for_target(
    bool (*predicate)(const mox_target_vector* vector, void* data), void* data) {
  for (const mox_target_vector* const* v = mox_target_list; *v != nullptr; ++v) {
    if (predicate(*v, data)) return *v;
  }
  // Finding nothing sets no error, unlike the lookup by name.
  return nullptr;
}
