// Laying out and writing an ELF output: section headers and numbering, the section-name
// table, segment planning for executables, shared objects and cores, file positions, and the
// final writing of relocations, contents, tables and headers.
#pragma once

#include <cstdint>

#include "mox/elf/elf_backend.h"

bool _mox_elf_layout_output_file(mox_descriptor& d, mox_link_info* info);
bool _mox_elf_write_object_file(mox_descriptor& d);
bool _mox_elf_write_core_file(mox_descriptor& d);
bool _mox_elf_store_section_contents(mox_descriptor& d, mox_section& s, const void* data,
                                     mox_file_offset offset, mox_size count);
int32_t _mox_elf_headers_size(mox_descriptor& d, bool relocatable);

// A zeroed plan from the pool with room for `count` sections.
elf_segment_plan* elf_new_segment_plan(mox_descriptor& d, uint32_t type, uint32_t count);
elf_segment_plan* _mox_elf_dynamic_segment_plan(mox_descriptor& d);
bool elf_segment_section_order(const mox_section* a, const mox_section* b);
mox_file_offset _mox_elf_place_header_in_file(elf_internal_section_header* header,
                                              mox_file_offset offset, bool align);
// Whether the writer links a section of this type to another table by that table's name
// (".dynsym", ".dynstr"), unless a copy says what its input linked to.
bool elf_type_links_by_name(uint32_t type);
