// The ARM link table and entry of the three ARM targets, the link options a caller sets, the
// resolution of the TARGET1 and TARGET2 relocation types, and the section-collection rule
// that names the section a relocation keeps.

#include <cstdlib>
#include <cstring>

#include "mox/descriptor.h"
#include "mox/elf/arm/arm_attributes.h"
#include "mox/elf/arm/arm_link.h"
#include "mox/elf/arm/arm_reloc_types.h"
#include "mox/elf/arm/arm_relocs.h"
#include "mox/elf/elf_sections.h"
#include "mox/elf/link/elf_link.h"
#include "mox/error.h"
#include "mox/heap.h"
#include "mox/section.h"

namespace {

// One builder serves all three targets: it fills in the plain defaults, then the table kind
// overrides what differs. The generic ELF code calls the entry constructor here for each symbol it
// adds to the table. The caller's options go into that same table, and the TARGET1 and TARGET2
// resolution reads them back, so they must be set before relocation types are resolved. Section
// collection keeps no state here and works from one relocation at a time.
enum class arm_table_kind { plain, vxworks, symbian };

mox_link_hash_table* new_table(mox_descriptor& output, arm_table_kind kind) {
  auto* table = static_cast<elf32_arm_link_table*>(mox_malloc(sizeof(elf32_arm_link_table)));
  if (table == nullptr) return nullptr;
  *table = elf32_arm_link_table{};
  if (!_mox_elf_init_link_table(&table->root, output, elf32_arm_new_link_entry,
                                sizeof(elf32_arm_link_entry))) {
    free(table);
    return nullptr;
  }
  // elf32_arm_make_extra casts the generic record to the ARM one, so with a smaller size
  // dynamic_relocs and tls_type would lie past its end.
  table->root.extra_size = sizeof(elf32_arm_link_entry_extra);
  // The header is four instructions and one offset word, 4 * 4 + 4 = 20 bytes; an entry is three
  // instructions, 12 bytes.
  table->plt_header_size = 20;
  table->plt_entry_size = 12;
  table->use_rel = true;
  table->tls_ldm_got.refcount = 0;
  table->output = &output;
  table->local_section_cache.owner = nullptr;
  switch (kind) {
    case arm_table_kind::plain: break;
    case arm_table_kind::vxworks:
      // With RELA the addend travels in the relocation record, so write_got_slot moves it there
      // and clears the slot.
      table->use_rel = false;
      table->vxworks = true;
      break;
    case arm_table_kind::symbian:
      // Without a header, the entry at offset 16 has relocation index (16 - 0) / 8 = 2. Each entry
      // is one instruction and one address word.
      table->plt_header_size = 0;
      table->plt_entry_size = 8;
      table->symbian = true;
      table->use_blx = true;
      table->root.settings.relocatable_executable = true;
      break;
  }
  // Each base is the first member, so elf32_arm_link_table_of can cast this same address back.
  return &table->root.root;
}

}  // namespace

mox_hash_entry* elf32_arm_new_link_entry(mox_hash_entry* entry, mox_hash_table* table,
                                         const char* name) {
  // A non-null entry was allocated by the caller and must have room for a whole
  // elf32_arm_link_entry.
  if (entry == nullptr) {
    entry = static_cast<mox_hash_entry*>(mox_hash_allocate(table, sizeof(elf32_arm_link_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = _mox_elf_new_link_entry(entry, table, name);
  if (entry == nullptr) return nullptr;
  auto* h = reinterpret_cast<elf32_arm_link_entry*>(entry);
  h->plt_thumb_refcount = 0;
  h->plt_got_offset = ELF_NO_OFFSET;
  return entry;
}

mox_link_hash_table* elf32_arm_new_link_table(mox_descriptor& output) {
  return new_table(output, arm_table_kind::plain);
}

mox_link_hash_table* elf32_arm_vxworks_new_link_table(mox_descriptor& output) {
  return new_table(output, arm_table_kind::vxworks);
}

mox_link_hash_table* elf32_arm_symbian_new_link_table(mox_descriptor& output) {
  return new_table(output, arm_table_kind::symbian);
}

bool mox_elf32_arm_set_link_options(mox_link_info* info, bool target1_is_relative,
                                    const char* target2_name, bool fix_v4bx, bool use_blx) {
  elf32_arm_link_table* table = elf32_arm_link_table_of(info);
  if (table == nullptr) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return false;
  }
  table->target1_is_relative = target1_is_relative;
  // A null name keeps the current type. An unknown one is reported and also keeps it, and the
  // remaining options still apply.
  if (target2_name != nullptr) {
    if (strcmp(target2_name, "rel") == 0) {
      table->target2_type = R_ARM_REL32;
    } else if (strcmp(target2_name, "abs") == 0) {
      table->target2_type = R_ARM_ABS32;
    } else if (strcmp(target2_name, "got-rel") == 0) {
      table->target2_type = R_ARM_GOT_PREL;
    } else {
      mox_error_handler("Invalid TARGET2 relocation type '%s'.", target2_name);
    }
  }
  table->fix_v4bx = fix_v4bx;
  // OR-ing keeps BLX on where the Symbian table or elf32_arm_can_use_blx has already enabled it;
  // passing false does not turn it off.
  table->use_blx |= use_blx;
  return true;
}

uint32_t elf32_arm_resolve_target_reloc(const elf32_arm_link_table* table, uint32_t type) {
  switch (type) {
    case R_ARM_TARGET1: return table->target1_is_relative ? R_ARM_REL32 : R_ARM_ABS32;
    case R_ARM_TARGET2: return table->target2_type;
    default: return type;
  }
}

void elf32_arm_can_use_blx(elf32_arm_link_table* table) {
  // The file data is tested before the attribute is read. A value of 2 leaves the flag as it was,
  // 3 sets it.
  if (table->output != nullptr && elf32_arm_data(*table->output) != nullptr &&
      elf32_arm_int_attribute(*table->output, 6) > 2) {
    table->use_blx = true;
  }
}

// Returns the section the relocation's symbol is defined in, or null when the relocation keeps
// nothing.
mox_section* elf32_arm_gc_keep_target(mox_section& s, mox_link_info* info,
                                      const elf_internal_reloc* reloc, elf_link_entry* entry,
                                      const elf_internal_symbol* local_symbol) {
  if (entry == nullptr) {
    if (local_symbol == nullptr) return nullptr;
    elf32_arm_link_table* table = elf32_arm_link_table_of(info);
    if (table == nullptr) return nullptr;
    uint32_t shndx = local_symbol->section_index;
    // Reserved indexes such as SHN_ABS are markers, not positions in the section table, so they
    // must not reach the lookup.
    if (shndx == SHN_UNDEF || elf_index_is_reserved(shndx)) return nullptr;
    return _mox_elf_section_for_index(*s.owner, shndx);
  }
  // The low 8 bits of info hold the type and the bits above them the symbol index. The two vtable
  // types only describe C++ vtables for collection, so they do not count as references.
  uint32_t type = reloc->info & 0xff;
  if (type == R_ARM_GNU_VTENTRY || type == R_ARM_GNU_VTINHERIT) return nullptr;
  switch (entry->root.type) {
    case MOX_LINK_HASH_DEFINED:
    case MOX_LINK_HASH_DEFINED_WEAK: return entry->root.u.defined.section;
    case MOX_LINK_HASH_COMMON: return entry->root.u.common.record->section;
    default: return nullptr;
  }
}
