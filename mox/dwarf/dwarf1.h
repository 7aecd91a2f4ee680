// Line and function lookup through DWARF version 1: the ".debug" entries and ".line" tables.
// Everything the reader keeps lives in the descriptor's pool and goes with it.
#pragma once

#include "mox/types.h"

// Finds the unit file name, line and function of `offset` in `section`; true when a line or a
// function was found. Malformed data silently answers "not found". `state_slot` keeps the
// per-file state between calls (null at first).
bool _mox_dwarf1_nearest_line(mox_descriptor* d, mox_section* section, mox_symbol** symbols,
                              mox_vma offset, const char** out_file,
                              const char** out_function, unsigned* out_line,
                              void** state_slot);
