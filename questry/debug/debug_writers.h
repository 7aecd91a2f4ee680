// The writers of the generic debugging record: stabs for outputs with stab sections, and
// IEEE-695 for IEEE outputs.
#pragma once

#include <cstdint>

#include "mox/types.h"
#include "questry/debug/debug.h"

// The contents of a ".stab" section and its ".stabstr" section for `abfd` (its byte order and
// file name); on success the caller owns both buffers (free).
bool write_stabs_in_sections_debugging_info(mox_descriptor* abfd, debug_info_handle* handle,
                                            uint8_t** symbols, mox_size* symbols_size,
                                            uint8_t** strings, mox_size* strings_size);

// Writes the record as IEEE-695 records into a new ".debug" section of `abfd`.
bool write_ieee_debugging_section(mox_descriptor* abfd, debug_info_handle* handle);
