// Which input symbols reach the output, under which name and binding.
#pragma once

#include <cstdint>

struct mox_descriptor;
struct mox_section;
struct mox_symbol;

// True when some option asks for the symbols to be filtered at all.
bool symbol_filter_needed();
// Marks with SYM_KEEP every symbol a relocation of the section uses; `argument` is the input
// symbol array. A relocation table that cannot be read stops the tool.
void mark_relocation_symbols(mox_descriptor* input, mox_section* section, void* argument);
// Fills `out` (room for count + 1) with the kept symbols and a null end; returns their count.
int32_t filter_symbols(mox_descriptor* input, mox_descriptor* output, mox_symbol** symbols,
                       int32_t count, mox_symbol** out);
