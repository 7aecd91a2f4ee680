// The IEEE-695 debugging writer: writes the generic debugging record as IEEE-695 debugging
// records into a new section ".debug" of the output.
#pragma once

#include "mox/types.h"
#include "questry/debug/debug.h"

// Writes `handle` into a new ".debug" section of `output`; an output with nothing to say
// gets no section. Library failures are reported as "<output>: <step>: <message>".
bool write_ieee_debugging_section(mox_descriptor* output, debug_info_handle* handle);
