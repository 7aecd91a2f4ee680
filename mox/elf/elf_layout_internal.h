// Steps of the output layout shared between its source files.
#pragma once

#include "mox/elf/elf_backend.h"

// Plans segments (for executables, shared objects and cores) and gives every header a file
// position; sets e_shoff and next_file_position.
bool elf_layout_segments(mox_descriptor& d, mox_link_info* info);
// Program headers an executable output is expected to need.
uint32_t elf_estimate_segment_count(mox_descriptor& d);
// Places relocation sections not yet placed after everything else.
void _mox_elf_place_reloc_sections(mox_descriptor& d);
