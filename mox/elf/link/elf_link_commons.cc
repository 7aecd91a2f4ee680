// Common symbols in ELF links (SHN_COMMON and the library's common section), and what a
// relocation against a symbol of a discarded section does.

#include <cstring>

#include "mox/elf/elf_sections.h"
#include "mox/elf/link/elf_link.h"
#include "mox/section.h"

bool _mox_elf_is_common_symbol(const elf_internal_symbol* symbol) {
  return symbol->section_index == SHN_COMMON;
}

uint32_t _mox_elf_common_index(mox_section*) { return SHN_COMMON; }

mox_section* _mox_elf_common_symbols_section(mox_section*) { return mox_common_section(); }

uint32_t _mox_elf_discarded_reloc_action(mox_section& s) {
  if (s.flags & SEC_DEBUG) return 0;
  if (s.name != nullptr &&
      (strcmp(s.name, ".eh_frame") == 0 || strcmp(s.name, ".gcc_except_table") == 0)) {
    return 0;
  }
  return ELF_DISCARDED_COMPLAIN | ELF_DISCARDED_PRETEND;
}
