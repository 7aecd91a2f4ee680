// Questions about core files: the command that dumped the core, the signal that killed it,
// and whether it belongs to a given program.
#pragma once
#include "mox/types.h"

// The dumping command of a core file, or null (and "Invalid operation" for other files).
const char* mox_core_failing_command(mox_descriptor* d);
// The signal number of a core file, or 0 (and "Invalid operation" for other files).
int mox_core_failing_signal(mox_descriptor* d);
// Whether the core was dumped by the executable, by the core's own rule; false with "File in
// wrong format" unless the first is a core file and the second an object.
bool mox_core_matches_executable(mox_descriptor* core, mox_descriptor* executable);
// The rule by base names: true when anything needed to compare is unknown.
bool mox_generic_core_matches_executable(mox_descriptor* core, mox_descriptor* executable);
