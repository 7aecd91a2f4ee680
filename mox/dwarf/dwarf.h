// Source lines for code addresses: the DWARF 2 line programs and debugging information
// (with the function walk through inlined code), DWARF version 1, and the stabs sections.
// The ELF back end's nearest-line operations call these.
//
// Uses the core and reloc/: the debugging sections of a relocatable file are read with their
// relocations applied.
#pragma once

#include "mox/dwarf/dwarf1.h"
#include "mox/dwarf/dwarf2.h"
#include "mox/dwarf/stabs.h"
