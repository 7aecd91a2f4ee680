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
// Program headers the output reserves room for (at least as many as it has).
uint32_t elf_reserved_segment_headers(const mox_descriptor& d);
// Writes the program headers the layout built, behind the file header.
bool elf_write_segment_headers(mox_descriptor& d);

// Whether `size` bytes at `offset` of the output lie within the positions its class can
// record (32 bits for a 32-bit file); false sets MOX_ERROR_FILE_TOO_BIG.
bool elf_output_range_fits(mox_descriptor& d, mox_file_offset offset, uint64_t size);
// Whether the program header table and every section placed so far fit, as above.
bool elf_output_placement_fits(mox_descriptor& d);
