// Per-section option records and the section-flag words of the command line.
#pragma once

#include "mox/types.h"
#include "questry/recast/options.h"

// The record of that section name; with `create`, a new empty one at the front of the list
// when there is none.
section_option* find_section_option(const char* name, bool create);

// A comma-separated list of flag words, each any prefix of a flag name, case ignored; an
// unknown word stops the tool.
mox_flags parse_section_flags(const char* text);
