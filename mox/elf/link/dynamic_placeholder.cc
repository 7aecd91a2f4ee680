// PLACEHOLDER for the dynamic-section code of the ELF linker (creating the GOT, PLT,
// .dynamic, .dynsym, .hash, .dynstr and version sections, numbering dynamic symbols, laying
// out and sizing the dynamic part). Until that code exists a link that needs any dynamic
// section fails here with "Invalid operation"; static and relocatable links, which make none,
// pass through the two layout steps unchanged. The whole file is replaced by the real code.

#include "mox/elf/link/elf_link.h"
#include "mox/elf/link/elf_vxworks.h"
#include "mox/error.h"

namespace {

bool not_built() {
  mox_set_error(MOX_ERROR_INVALID_OPERATION);
  return false;
}

bool has_dynamic_sections(mox_link_info* info) {
  elf_link_table* table = elf_link_table_of(info);
  return table != nullptr && table->dynamic_sections_created;
}

}  // namespace

bool _mox_elf_link_create_got(mox_descriptor&, mox_link_info*) { return not_built(); }
bool _mox_elf_link_create_dynstr(mox_descriptor&, mox_link_info*) { return not_built(); }
bool _mox_elf_link_create_dynamic(mox_descriptor&, mox_link_info*) { return not_built(); }
bool _mox_elf_link_create_plt(mox_descriptor&, mox_link_info*) { return not_built(); }

bool _mox_elf_link_skip_section_dynsym(mox_descriptor&, mox_link_info*, mox_section&) {
  return true;
}

uint32_t _mox_elf_link_number_dynamic_symbols(mox_descriptor&, mox_link_info* info,
                                              uint32_t* section_symbol_count) {
  if (section_symbol_count != nullptr) *section_symbol_count = 0;
  if (has_dynamic_sections(info)) not_built();
  return 0;
}

bool _mox_elf_link_append_dt_entry(mox_link_info*, uint32_t, mox_vma) { return not_built(); }

bool mox_elf_link_layout_dynamic(mox_descriptor*, const char*, const char*, const char*,
                                 const char* const*, mox_link_info* info, mox_section** interp,
                                 elf_version_tree*) {
  if (interp != nullptr) *interp = nullptr;
  if (elf_link_table_of(info) == nullptr) return not_built();
  return has_dynamic_sections(info) ? not_built() : true;
}

bool mox_elf_size_dynsym_hash_dynstr(mox_descriptor*, mox_link_info* info) {
  if (elf_link_table_of(info) == nullptr) return not_built();
  return has_dynamic_sections(info) ? not_built() : true;
}

mox_section* _mox_elf_link_pick_output_section(mox_descriptor&, mox_link_info*) {
  return nullptr;
}

// ---- VxWorks ----
// Until the VxWorks steps exist the GOTT symbols keep their binding and relocations are
// written as in the plain targets.

bool elf_vxworks_weaken_gott_symbols(mox_descriptor&, mox_link_info*, elf_internal_symbol*,
                                     const char**, mox_flags*, mox_section**, mox_vma*) {
  return true;
}

bool elf_vxworks_create_unloaded_relocs(mox_descriptor&, mox_link_info*, mox_section** out) {
  if (out != nullptr) *out = nullptr;
  return not_built();
}

bool elf_vxworks_globalise_gott_symbols(mox_link_info*, const char*, elf_internal_symbol*,
                                        mox_section*, elf_link_entry*) {
  return true;
}

bool elf_vxworks_write_relocs(mox_descriptor& output, mox_section& input_section,
                              elf_internal_section_header* input_reloc_header,
                              elf_internal_reloc* relocs, elf_link_entry** reloc_hashes) {
  return _mox_elf_link_output_relocs(output, input_section, input_reloc_header, relocs,
                                     reloc_hashes);
}

void elf_vxworks_link_unloaded_relocs(mox_descriptor&) {}
