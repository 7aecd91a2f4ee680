// Line, function and symbol-line lookup through the DWARF 2 debugging sections of a file,
// and the outward walk through inlined functions. The per-file state lives behind the slot
// the caller passes in (the ELF file data keeps one) and is released by the cleanup.
#pragma once

#include "mox/types.h"

// Finds the source file, line and enclosing function of `offset` in `section`. `symbols`
// relocate the debugging sections of a relocatable file (the first caller's are kept).
// `address_size` 0 means 4. Malformed data is reported and answers "not found".
bool _mox_dwarf2_nearest_line(mox_descriptor* d, mox_section* section, mox_symbol** symbols,
                              mox_vma offset, const char** out_file,
                              const char** out_function, unsigned* out_line,
                              unsigned address_size, void** state_slot);

// Finds the declaration file and line of a function symbol, or of a variable with a fixed
// address.
bool _mox_dwarf2_symbol_line(mox_descriptor* d, mox_symbol** symbols, mox_symbol* symbol,
                             const char** out_file, unsigned* out_line, unsigned address_size,
                             void** state_slot);

// One step outward from the inlined function the last lookup found: the call site and the
// function it was inlined into.
bool _mox_dwarf2_inlined_caller(mox_descriptor* d, const char** out_file,
                                const char** out_function, unsigned* out_line,
                                void** state_slot);

// Releases what the state holds; the slot is emptied.
void _mox_dwarf2_cleanup(void** state_slot);
