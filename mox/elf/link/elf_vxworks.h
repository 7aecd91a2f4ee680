// The VxWorks differences of ELF linking: the GOTT symbols, the unloaded PLT relocations of
// executables, and relocations against shared-object definitions made section-relative.
#pragma once

#include "mox/elf/elf_backend.h"

bool elf_vxworks_weaken_gott_symbols(mox_descriptor& input, mox_link_info* info,
                                     elf_internal_symbol* symbol, const char** name,
                                     mox_flags* flags, mox_section** section, mox_vma* value);
bool elf_vxworks_create_unloaded_relocs(mox_descriptor& dynobj, mox_link_info* info,
                                        mox_section** out);
bool elf_vxworks_globalise_gott_symbols(mox_link_info* info, const char* name,
                                        elf_internal_symbol* symbol, mox_section* section,
                                        elf_link_entry* entry);
bool elf_vxworks_write_relocs(mox_descriptor& output, mox_section& input_section,
                              elf_internal_section_header* input_reloc_header,
                              elf_internal_reloc* relocs, elf_link_entry** reloc_hashes);
void elf_vxworks_link_unloaded_relocs(mox_descriptor& output);
