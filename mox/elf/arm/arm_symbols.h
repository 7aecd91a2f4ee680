// ARM symbols: Thumb functions (odd values in the file, type 13 in memory), mapping symbols
// ($a, $t, $d, ...), and the line lookup of the ARM vectors, which skips local mapping
// symbols when it looks for the enclosing function.
#pragma once

#include <cstdint>

#include "mox/elf/arm/arm_backend.h"

inline constexpr uint8_t STT_ARM_TFUNC = 13;
inline constexpr uint8_t STT_ARM_16BIT = 15;

void elf32_arm_read_symbol(const mox_descriptor& d, const uint8_t* external,
                           const uint8_t* shndx_external, elf_internal_symbol* internal);
void elf32_arm_write_symbol(const mox_descriptor& d, const elf_internal_symbol* internal,
                            uint8_t* external, uint8_t* shndx_external);
void elf32_arm_mark_thumb_symbol(mox_descriptor& d, elf_symbol_record* symbol);
int elf32_arm_symbol_kind(elf_internal_symbol* internal, int type);
bool arm_name_is_mapping_symbol(const char* name);
bool elf32_arm_is_special_symbol(mox_descriptor& d, mox_symbol* symbol);

bool elf32_arm_find_enclosing_function(mox_descriptor& d, mox_section& s, mox_symbol** symbols,
                                       mox_vma offset, const char** out_file,
                                       const char** out_function);
bool elf32_arm_nearest_line(mox_descriptor& d, mox_section& s, mox_symbol** symbols,
                            mox_vma offset, const char** out_file, const char** out_function,
                            unsigned* out_line);
bool elf32_arm_inliner_info(mox_descriptor& d, const char** out_file, const char** out_function,
                            unsigned* out_line);
