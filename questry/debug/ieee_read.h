// The IEEE-695 debugging reader: turns the bytes of an input's ".debug" section into the
// generic debugging record.
#pragma once

#include <cstdint>

#include "mox/types.h"
#include "questry/debug/debug.h"

// Reads `size` bytes of IEEE-695 debugging records into `handle`. On failure one message
// has been printed on standard error. The bytes are not kept: the caller may free them.
bool ieee_parse_debugging(debug_info_handle* handle, mox_descriptor* abfd, const uint8_t* bytes,
                          mox_size size);
