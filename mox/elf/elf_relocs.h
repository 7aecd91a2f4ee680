// Relocation sections of ELF files in their REL and RELA forms: the class reader and writer
// and the relocation slots of every ELF vector.
#pragma once

#include <cstdint>

#include "mox/elf/elf_backend.h"
#include "mox/reloc/reloc.h"

bool mox_elf32_read_section_relocs(mox_descriptor& d, mox_section& s, mox_symbol** symbols,
                                   bool dynamic);
void mox_elf32_write_relocs(mox_descriptor& d, mox_section& s, bool* failed);
bool _mox_elf_check_reloc_for_output(mox_descriptor& output, mox_reloc* reloc);
// Whether the relocations of a section read from `d` are all of one form, REL or RELA. The
// reader keeps two relocation sections of one section, but a copy or a link writes one, of one
// form: those of the other form would lose their addends. Otherwise false with the file and
// the section named, and MOX_ERROR_BAD_VALUE.
bool elf_relocs_of_one_form(mox_descriptor& d, mox_section& s);

int64_t _mox_elf_reloc_table_bound(mox_descriptor& d, mox_section& s);
int32_t _mox_elf_read_relocs(mox_descriptor& d, mox_section& s, mox_reloc** array,
                             mox_symbol** symbols);
int64_t _mox_elf_dynamic_reloc_table_bound(mox_descriptor& d);
int32_t _mox_elf_read_dynamic_relocs(mox_descriptor& d, mox_reloc** array, mox_symbol** symbols);
