// The generic 32-bit ELF back end: its back-end record, the relocation descriptions that keep
// each relocation's raw type, and its refusal to link inputs with relocations.
#pragma once

#include "mox/elf/elf_backend.h"
#include "mox/reloc/reloc.h"

extern const elf_backend_record elf32_generic_backend;

// Whether `d` is an ELF file of one of the generic targets.
bool elf_is_generic_file(const mox_descriptor& d);

// One description per relocation type (0..255), each named "UNKNOWN" and otherwise empty.
const mox_reloc_howto* elf32_generic_howto(uint32_t type);
void elf32_generic_set_rela_howto(mox_descriptor& d, mox_reloc* reloc,
                                  const elf_internal_reloc* internal);
void elf32_generic_set_rel_howto(mox_descriptor& d, mox_reloc* reloc,
                                 const elf_internal_reloc* internal);
void elf32_generic_refuse_relocs(mox_descriptor& d, mox_section& s, bool* failed);
bool elf32_generic_collect_symbols(mox_descriptor& d, mox_link_info* info);
