// The sections an ARM dynamic link makes (GOT with its relocation section, PLT, dynamic
// BSS, the VxWorks unloaded PLT relocations), the Symbian table of special sections, the
// classes of ARM dynamic relocations, and the small helpers the ARM dynamic-link files share.

#include <cstring>

#include "mox/byte_order.h"
#include "mox/descriptor.h"
#include "mox/elf/arm/arm_dynamic_internal.h"
#include "mox/elf/elf_sections.h"
#include "mox/elf/link/elf_dynamic_tags.h"
#include "mox/elf/link/elf_link_internal.h"
#include "mox/elf/link/elf_vxworks.h"
#include "mox/error.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

// Fills the section pointers of the ARM link table and supplies the helpers that sizing and
// writing share. elf32_arm_create_dynamic_sections makes the GOT through create_got_section unless
// that has happened already, then the PLT and copy sections, and keeps them in the table for the
// later steps. Functions that start from a link get the table through
// elf32_arm_checked_link_table, which turns foreign links away. Entry sizes come from
// elf32_arm_reloc_size both when room is reserved and when elf32_arm_append_dynamic_reloc fills
// it, so the two agree.
constexpr mox_flags reloc_section_flags = 0x20410b;  // ALLOC, LOAD, READONLY, CONTENTS,
                                                      // IN_MEMORY, LINKER_CREATED

bool is_arm_back_end(const elf_backend_record* b) {
  return b == &elf32_arm_backend || b == &elf32_arm_vxworks_backend ||
         b == &elf32_arm_symbian_backend;
}

// Fetches a section the generic code was just asked to make. Its absence is therefore an internal
// error and not a fault of the input.
mox_section* kept_section(mox_descriptor& dynobj, const char* name, const char* operation) {
  mox_section* s = mox_get_section_by_name(&dynobj, name);
  if (s == nullptr) _mox_internal_error(__FILE__, __LINE__, operation);
  return s;
}

constexpr uint32_t A = SHF_ALLOC;

}  // namespace

// Symbian dynamic sections are not loaded: the post-linker reads them from the file.
constexpr elf_special_section elf32_arm_symbian_section_types[] = {
    {".dynamic", 8, 0, SHT_DYNAMIC, 0},
    {".dynstr", 7, 0, SHT_STRTAB, 0},
    {".dynsym", 7, 0, SHT_DYNSYM, 0},
    {".got", 4, 0, SHT_PROGBITS, 0},
    {".hash", 5, 0, SHT_HASH, 0},
    {".init_array", 11, 0, SHT_INIT_ARRAY, A},
    {".fini_array", 11, 0, SHT_FINI_ARRAY, A},
    {".preinit_array", 14, 0, SHT_PREINIT_ARRAY, A},
    {},
};

// The cast is valid only for a table made by an ARM back end, so the creator's back-end record is
// compared by address first. Callers have to test for null.
elf32_arm_link_table* elf32_arm_checked_link_table(mox_link_info* info) {
  elf_link_table* table = elf_link_table_of(info);
  if (table == nullptr || table->root.creator == nullptr ||
      !is_arm_back_end(table->root.creator->back_end)) {
    return nullptr;
  }
  return reinterpret_cast<elf32_arm_link_table*>(table);
}

uint32_t elf32_arm_local_symbol_count(mox_descriptor& input) {
  if (!elf_link_is_elf_input(&input)) return 0;
  elf_link_symbol_range range = elf_link_symbols_of(input);
  return range.header != nullptr ? range.first_global : 0;
}

// Both arrays are stored only after both allocations succeeded, so a failed attempt leaves the
// file data unchanged. They start zeroed, meaning no references, with one element for each local
// symbol.
elf32_arm_local_got_view elf32_arm_local_got_of(mox_descriptor& input, bool make) {
  elf32_arm_file_data* ad = elf32_arm_data(input);
  const uint32_t count = elf32_arm_local_symbol_count(input);
  if (ad == nullptr || count == 0) return {};
  auto* words = static_cast<elf_got_plt_value*>(ad->elf.local_got);
  auto* tls_types = static_cast<uint8_t*>(ad->local_tls_types);
  if ((words == nullptr || tls_types == nullptr) && make) {
    words = static_cast<elf_got_plt_value*>(
        mox_alloc_zeroed_array(&input, count, sizeof(elf_got_plt_value)));
    tls_types = static_cast<uint8_t*>(mox_alloc_zeroed(&input, count));
    if (words == nullptr || tls_types == nullptr) return {};
    ad->elf.local_got = words;
    ad->local_tls_types = tls_types;
  }
  if (words == nullptr || tls_types == nullptr) return {};
  return {count, words, tls_types};
}

uint32_t elf32_arm_reloc_size(const elf32_arm_link_table* table) {
  return table->use_rel ? 8 : 12;
}

// With 8-byte entries and a 16-byte section, reloc_count 0 and 1 pass, while a third entry would
// need 24 bytes and is refused. The count must start at 0, which elf32_arm_layout_dynamic_sections
// sees to for the relocation sections it sizes.
bool elf32_arm_append_dynamic_reloc(mox_descriptor& output, const elf32_arm_link_table* table,
                                    mox_section* s, const elf_internal_reloc& r) {
  const uint32_t size = elf32_arm_reloc_size(table);
  if (s == nullptr || s->contents == nullptr ||
      (static_cast<uint64_t>(s->reloc_count) + 1) * size > s->size) {
    // More relocations than the sizing counted: a fault of the counts, not of the input.
    MOX_ASSERT(false);
    return false;
  }
  uint8_t* place = s->contents + static_cast<size_t>(s->reloc_count) * size;
  const elf_class_info* cls = elf_backend_of(output)->class_info;
  if (table->use_rel) {
    cls->swap_rel_out(output, &r, place);
  } else {
    cls->swap_rela_out(output, &r, place);
  }
  s->reloc_count++;
  return true;
}

// The word 0xe59ff004 is stored as 04 f0 9f e5 for BE8, while a plain big-endian output gets e5 9f
// f0 04.
void elf32_arm_put_arm_insn(const elf32_arm_link_table* table, mox_descriptor& output,
                            uint32_t insn, uint8_t* place) {
  // BE8 code is in little-endian instruction order whatever the data order.
  if (table->be8) {
    mox_put_32_little(insn, place);
  } else {
    output.target->data.put_32(insn, place);
  }
}

void elf32_arm_put_thumb_insn(const elf32_arm_link_table* table, mox_descriptor& output,
                              uint32_t insn, uint8_t* place) {
  if (table->be8) {
    mox_put_16_little(insn, place);
  } else {
    output.target->data.put_16(insn, place);
  }
}

mox_vma elf32_arm_section_address(const mox_section* s) {
  if (s == nullptr || s->output_section == nullptr) return 0;
  return s->output_section->vma + s->output_offset;
}

// What follows the prefix must equal the section's name exactly. With REL, ".rel.text" belongs to
// ".text" but ".rela.text" does not, because removing ".rel" leaves "a.text".
bool elf32_arm_is_reloc_section_for(const elf32_arm_link_table* table, const char* name,
                                    const mox_section* s) {
  const char* prefix = table->use_rel ? ".rel" : ".rela";
  size_t length = strlen(prefix);
  return strncmp(name, prefix, length) == 0 && strcmp(name + length, s->name) == 0;
}

// Once per link: the generic GOT sections, kept in the table, and the GOT's relocations.
bool create_got_section(mox_descriptor& dynobj, mox_link_info* info) {
  elf32_arm_link_table* table = elf32_arm_checked_link_table(info);
  if (table == nullptr) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return false;
  }
  if (table->sgot != nullptr) return true;
  if (!_mox_elf_link_create_got(dynobj, info)) return false;
  table->sgot = kept_section(dynobj, ".got", "create_got_section");
  // Symbian links leave sgotplt alone, and allocate_plt accordingly reserves no slot for them.
  if (!table->symbian) table->sgotplt = kept_section(dynobj, ".got.plt", "create_got_section");
  table->srelgot = mox_make_section_with_flags(&dynobj, table->use_rel ? ".rel.got" : ".rela.got",
                                               reloc_section_flags);
  if (table->srelgot == nullptr) {
    // A null result with the name already present means a clash, which is reported as a bad value;
    // otherwise no new error is set here.
    if (mox_get_section_by_name(&dynobj, table->use_rel ? ".rel.got" : ".rela.got") != nullptr) {
      mox_set_error(MOX_ERROR_BAD_VALUE);
    }
    return false;
  }
  table->srelgot->alignment_power = 2;
  return true;
}

bool elf32_arm_create_dynamic_sections(mox_descriptor& dynobj, mox_link_info* info) {
  elf32_arm_link_table* table = elf32_arm_checked_link_table(info);
  if (table == nullptr) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return false;
  }
  if (table->sgot == nullptr && !create_got_section(dynobj, info)) return false;
  if (!_mox_elf_link_create_plt(dynobj, info)) return false;
  const char* operation = "elf32_arm_create_dynamic_sections";
  table->splt = kept_section(dynobj, ".plt", operation);
  table->srelplt = kept_section(dynobj, table->use_rel ? ".rel.plt" : ".rela.plt", operation);
  table->sdynbss = kept_section(dynobj, ".dynbss", operation);
  // Copy relocations are reserved only for outputs that are not shared, where
  // elf32_arm_place_dynamic_symbol grows this section.
  if (!elf_link_is_shared(info)) {
    table->srelbss = kept_section(dynobj, table->use_rel ? ".rel.bss" : ".rela.bss", operation);
  }
  if (table->vxworks) {
    if (!elf_vxworks_create_unloaded_relocs(dynobj, info, &table->srelplt2)) return false;
    // These sizes must be set before allocate_plt uses them. Without Thumb stubs, a program's
    // first entry is at 16 and its second at 40; a shared object has no header, so its first is at
    // 0.
    table->plt_header_size = elf_link_is_shared(info) ? 0 : 16;
    table->plt_entry_size = 24;
  }
  return true;
}

// In ELF32 the low byte of info is the type and the rest the symbol index: 0x517 is symbol 5 with
// type 0x17, R_ARM_RELATIVE.
int elf32_arm_dynamic_reloc_class(const elf_internal_reloc* reloc) {
  switch (reloc->info & 0xff) {
    case R_ARM_RELATIVE: return ELF_RELOC_CLASS_RELATIVE;
    case R_ARM_JUMP_SLOT: return ELF_RELOC_CLASS_PLT;
    case R_ARM_COPY: return ELF_RELOC_CLASS_COPY;
    default: return ELF_RELOC_CLASS_NORMAL;
  }
}
