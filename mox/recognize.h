// Format recognition: deciding which target vector reads an opened file as an object,
// archive or core file, and setting the format of an output.
#pragma once

#include "mox/types.h"

bool mox_recognize_with_matches(mox_descriptor* d, mox_format format, const char*** out);
bool mox_recognize(mox_descriptor* d, mox_format format);
bool mox_init_format(mox_descriptor* d, mox_format format);
const char* mox_format_name(int format);
void mox_library_init();

// The vectors one recognition consults. The library passes its own lists; tests pass lists
// of stand-in vectors.
struct mox_recognition_lists {
  const mox_target_vector* const* targets;  // null-terminated, searched in order
  int target_count;                         // entries with the null end
  const mox_target_vector* default_target;  // taken at once when it matches
  const mox_target_vector* const* associated;  // null-terminated; wins an ambiguity
  const mox_target_vector* raw_binary;      // never guessed, only named
};

bool _mox_recognize_in(mox_descriptor* d, mox_format format, const char*** out,
                       const mox_recognition_lists& lists);
