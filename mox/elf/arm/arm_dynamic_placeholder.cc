// PLACEHOLDER for the ARM dynamic-link hooks (relocation scan counts, GOT, PLT, dynamic
// relocations, copy relocations, ".dynamic" fix-ups) and the BE8 code swap. Until they exist,
// static and relocatable ARM links go through: the scan and the release of its counts do
// nothing, output symbols are accepted without noting BE8 mapping symbols, and code is
// written in its input order; anything that needs a dynamic section fails with "Invalid
// operation". The whole file is replaced by the real code.

#include <cstring>

#include "mox/elf/arm/arm_link.h"
#include "mox/elf/link/elf_link.h"
#include "mox/error.h"

namespace {

bool not_built() {
  mox_set_error(MOX_ERROR_INVALID_OPERATION);
  return false;
}

}  // namespace

bool elf32_arm_is_reloc_section_for(const elf32_arm_link_table* table, const char* name,
                                    const mox_section* s) {
  const char* prefix = table->use_rel ? ".rel" : ".rela";
  size_t length = strlen(prefix);
  return strncmp(name, prefix, length) == 0 && strcmp(name + length, s->name) == 0;
}

bool elf32_arm_create_dynamic_sections(mox_descriptor&, mox_link_info*) { return not_built(); }

void elf32_arm_merge_indirect_entry(mox_link_info* info, elf_link_entry* target,
                                    elf_link_entry* indirect) {
  _mox_elf_merge_indirect_entry(info, target, indirect);
}

bool elf32_arm_scan_relocs(mox_descriptor&, mox_link_info*, mox_section&,
                           const elf_internal_reloc*) {
  return true;
}

bool elf32_arm_gc_release_relocs(mox_descriptor&, mox_link_info*, mox_section&,
                                 const elf_internal_reloc*) {
  return true;
}

bool elf32_arm_place_dynamic_symbol(mox_link_info*, elf_link_entry*) { return not_built(); }

bool elf32_arm_layout_dynamic_sections(mox_descriptor&, mox_link_info*) { return not_built(); }

bool elf32_arm_emit_dynamic_symbol(mox_descriptor&, mox_link_info*, elf_link_entry*,
                                   elf_internal_symbol*) {
  return not_built();
}

bool elf32_arm_complete_dynamic_sections(mox_descriptor&, mox_link_info*) {
  return not_built();
}

int elf32_arm_dynamic_reloc_class(const elf_internal_reloc*) { return 0; }

bool elf32_arm_note_output_symbol(mox_link_info*, const char*, elf_internal_symbol*,
                                  mox_section*, elf_link_entry*) {
  return true;
}

bool elf32_arm_swap_code_for_be8(mox_descriptor&, mox_link_info*, mox_section&, uint8_t*) {
  return false;
}

// The GOT and TLS relocation types need the GOT this placeholder cannot make; every other
// relocation follows the static rules.
bool elf32_arm_relocate_dynamic(elf32_arm_reloc_context& c, mox_reloc_status* status) {
  switch (c.type) {
    case 17: case 18: case 19:  // TLS_DTPMOD32, TLS_DTPOFF32, TLS_TPOFF32
    case 24: case 25: case 26:  // GOTOFF32, GOTPC, GOT32
    case 96:                    // GOT_PREL
    case 104: case 105: case 106: case 107: case 108:  // TLS_GD32 .. TLS_LE32
      *status = MOX_RELOC_STATUS_UNSUPPORTED;
      return true;
    default: return false;
  }
}
