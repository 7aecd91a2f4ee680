// Line lookup through the ".stab"/".stabstr" sections: the per-file index of functions and
// line entries, built once and searched for every address.
#pragma once

#include "mox/types.h"

struct mox_stab_index_entry;
struct mox_stab_line_info;

// `cache_slot` keeps the per-descriptor index between calls (null at first).
bool _mox_stab_section_nearest_line(mox_descriptor* d, mox_symbol** symbols,
                                    mox_section* section, mox_vma offset, bool* out_found,
                                    const char** out_file, const char** out_function,
                                    unsigned* out_line, mox_stab_line_info** cache_slot);
