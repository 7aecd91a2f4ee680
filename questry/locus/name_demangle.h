// Demangling a function name for display, keeping a leading run of dots and an "@version"
// suffix around the demangled text.
#pragma once
#include "mox/types.h"

// A new text (free with free()); the name itself (from after the target's leading symbol
// character) when it cannot be demangled.
char* locus_demangle_name(mox_descriptor* d, const char* name);
