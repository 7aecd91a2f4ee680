// Link-only operations of the ELF vectors and back-end records. The ELF linker is not built
// yet: until it is, each of these fails as "Invalid operation" (or does nothing where the
// slot has no result), so a link through an ELF vector stops cleanly instead of crashing.
//
// mox/elf/link/ is the place of ELF linking (symbols, dynamic sections, section collection,
// final link, exception frames); it may use the whole library.
#pragma once

#include "mox/elf/elf_backend.h"

bool _mox_elf_link_not_built(mox_descriptor& d, mox_link_info* info);
mox_link_hash_table* _mox_elf_link_table_not_built(mox_descriptor& d);
void _mox_elf_link_symbols_only_not_built(mox_section& s, mox_link_info* info);
bool _mox_elf_link_section_not_built(mox_descriptor& d, mox_section& s);
void _mox_elf_check_duplicate_not_built(mox_descriptor& d, mox_section& s);
