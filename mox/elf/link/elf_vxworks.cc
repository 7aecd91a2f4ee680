// The VxWorks differences of ELF linking: the GOTT symbols weak in shared links and global
// in the output, the unloaded PLT relocations of executables (a second relocation section
// the kernel loader reads), and relocations against shared-object definitions made
// section-relative, which that loader needs.

#include "mox/elf/link/elf_vxworks.h"

#include <cstring>

#include "mox/descriptor.h"
#include "mox/elf/elf_sections.h"
#include "mox/elf/link/elf_link.h"
#include "mox/section.h"
#include "mox/symbol.h"

namespace {

bool is_gott_symbol(const char* name) {
  return name != nullptr &&
         (strcmp(name, "__GOTT_INDEX__") == 0 || strcmp(name, "__GOTT_BASE__") == 0);
}

}  // namespace

bool elf_vxworks_weaken_gott_symbols(mox_descriptor& input, mox_link_info* info,
                                     elf_internal_symbol* symbol, const char** name,
                                     mox_flags* flags, mox_section**, mox_vma*) {
  if ((elf_link_is_shared(info) || (input.flags & FILE_DYNAMIC)) && is_gott_symbol(*name)) {
    symbol->info = elf_st_info(STB_WEAK, elf_st_type(symbol->info));
    *flags = (*flags & ~SYM_GLOBAL) | SYM_WEAK;
  }
  return true;
}

bool elf_vxworks_create_unloaded_relocs(mox_descriptor& dynobj, mox_link_info* info,
                                        mox_section** out) {
  if (out != nullptr) *out = nullptr;
  if (!elf_link_is_shared(info)) {
    const elf_backend_record* back_end = elf_backend_of(dynobj);
    const char* name = elf_backend_has(back_end, ELF_BACKEND_RELA_BY_DEFAULT)
                           ? ".rela.plt.unloaded"
                           : ".rel.plt.unloaded";
    mox_section* s = mox_make_section_with_flags(
        &dynobj, name, SEC_CONTENTS | SEC_IN_MEMORY | SEC_READONLY | SEC_LINKER_CREATED);
    if (s == nullptr) return false;
    s->alignment_power = back_end->class_info->file_align_log2;
    if (out != nullptr) *out = s;
  }
  // The loader fills __GOTT_BASE__[__GOTT_INDEX__] from the GOT symbol, which must therefore
  // be dynamic; both table symbols get relocations written against them.
  elf_link_table* table = elf_link_table_of(info);
  if (table == nullptr) return true;
  if (elf_link_entry* got = table->got_symbol; got != nullptr) {
    got->symbol_index = -2;
    got->other = static_cast<uint8_t>(got->other & ~3);
    got->forced_local = 0;
    if (!mox_elf_link_make_dynamic(info, got)) return false;
  }
  if (elf_link_entry* plt = table->plt_symbol; plt != nullptr) {
    plt->symbol_index = -2;
    plt->type = STT_FUNC;
  }
  return true;
}

bool elf_vxworks_globalise_gott_symbols(mox_link_info*, const char* name,
                                        elf_internal_symbol* symbol, mox_section*,
                                        elf_link_entry*) {
  if (is_gott_symbol(name)) symbol->info = elf_st_info(STB_GLOBAL, elf_st_type(symbol->info));
  return true;
}

bool elf_vxworks_write_relocs(mox_descriptor& output, mox_section& input_section,
                              elf_internal_section_header* input_reloc_header,
                              elf_internal_reloc* relocs, elf_link_entry** reloc_hashes) {
  if (mox_is_linked_file(output.flags) && reloc_hashes != nullptr &&
      input_reloc_header->entry_size != 0) {
    const uint32_t per = elf_backend_of(output)->class_info->relocs_per_external;
    const uint32_t count = input_reloc_header->size / input_reloc_header->entry_size;
    for (uint32_t i = 0; i < count; i++) {
      elf_link_entry* h = reloc_hashes[i];
      if (h == nullptr || !h->def_dynamic || h->def_regular) continue;
      if (h->root.type != MOX_LINK_HASH_DEFINED && h->root.type != MOX_LINK_HASH_DEFINED_WEAK) {
        continue;
      }
      mox_section* s = h->root.u.defined.section;
      if (s == nullptr || s->output_section == nullptr || s->output_section->private_data == nullptr) {
        continue;
      }
      // A definition the output makes for another library's symbol (a PLT entry, a copy in
      // the dynamic BSS): the loader wants it relative to the section that holds it.
      const uint32_t section_index = elf_section_data(s->output_section)->this_index;
      for (uint32_t k = 0; k < per; k++) {
        elf_internal_reloc& r = relocs[static_cast<size_t>(i) * per + k];
        r.info = (section_index << 8) | (r.info & 0xff);
        r.addend += static_cast<int32_t>(h->root.u.defined.value + s->output_offset);
      }
      reloc_hashes[i] = nullptr;
    }
  }
  return _mox_elf_link_output_relocs(output, input_section, input_reloc_header, relocs,
                                     reloc_hashes);
}

void elf_vxworks_link_unloaded_relocs(mox_descriptor& output) {
  mox_section* s = mox_get_section_by_name(&output, ".rel.plt.unloaded");
  if (s == nullptr) s = mox_get_section_by_name(&output, ".rela.plt.unloaded");
  if (s == nullptr || s->private_data == nullptr) return;
  elf_internal_section_header& h = elf_section_data(s)->this_header;
  h.link = elf_data(output)->symtab_index;
  mox_section* plt = mox_get_section_by_name(&output, ".plt");
  if (plt != nullptr && plt->private_data != nullptr) h.info = elf_section_data(plt)->this_index;
}
