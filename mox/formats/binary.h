// Raw memory images: the settings that give raw input an architecture, and the format
// operations of the `binary` target vector.
#pragma once

#include <cstdint>

#include "mox/types.h"

// Architecture family and variant of raw input (0: unknown).
extern int32_t mox_binary_architecture;
extern uint32_t mox_binary_machine;

const mox_target_vector* binary_recognize(mox_descriptor& d);
bool binary_init_object(mox_descriptor& d);
bool binary_get_section_contents(mox_descriptor& d, mox_section& s, void* destination,
                                 mox_file_offset offset, mox_size count);
bool binary_set_section_contents(mox_descriptor& d, mox_section& s, const void* data,
                                 mox_file_offset offset, mox_size count);
int64_t binary_symbol_table_bound(mox_descriptor& d);
int32_t binary_read_symbol_table(mox_descriptor& d, mox_symbol** array);
void binary_symbol_info(mox_descriptor& d, mox_symbol* symbol, mox_symbol_info* info);
int32_t binary_header_size(mox_descriptor& d, bool relocatable);
