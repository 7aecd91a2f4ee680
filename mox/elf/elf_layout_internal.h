// Steps of the output layout shared between its source files.
#pragma once

#include "mox/elf/elf_backend.h"

// Plans segments (for executables, shared objects and cores) and gives every header a file
// position; sets e_shoff and next_file_position.
bool elf_layout_segments(mox_descriptor& d, mox_link_info* info);
// Whether a loader can map a linked program's load segments as laid out (`headers` in the
// order of `plans`; `header_bytes` of file and program headers; pages of `page` bytes): the
// first one holds the headers, none lies in page zero (a shared object's may) and none starts
// in a page another covers with other permissions. Reports what stands in the way, naming its
// sections, and answers false with MOX_ERROR_BAD_VALUE.
bool elf_check_loadable(mox_descriptor& d, const elf_segment_plan* plans,
                        const elf_internal_segment_header* headers, uint32_t header_bytes,
                        uint32_t page);
// Whether every segment of a linked output (`headers` in the order of `plans`) ends within
// the 32-bit address space. Reports a segment that would pass its top, naming the section
// that does, and answers false with MOX_ERROR_BAD_VALUE.
bool elf_check_address_space(mox_descriptor& d, const elf_segment_plan* plans,
                             const elf_internal_segment_header* headers);
// Program headers an executable output is expected to need.
uint32_t elf_estimate_segment_count(mox_descriptor& d);
// Places relocation sections not yet placed after everything else.
void _mox_elf_place_reloc_sections(mox_descriptor& d);
