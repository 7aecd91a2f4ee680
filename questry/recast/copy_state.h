// State one object copy shares between the engine, the section steps and the symbol filter:
// the symbol arrays, and memory that must live until the output has been written.
#pragma once

#include <cstdint>
#include <vector>

struct mox_symbol;

extern mox_symbol** input_symbols;
extern mox_symbol** filtered_symbols;
extern int32_t input_symbol_count;

// Blocks (malloc) the output still points at: relocation arrays, symbol names. Freed at the
// start of the next object copy, when that output has been written.
void keep_until_next_copy(void* block);
// Frees the previous copy's symbol arrays and kept blocks.
void release_previous_copy();
