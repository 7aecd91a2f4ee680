// The relocation scan of an ARM link: what each relocation of a kept input section will need
// from the GOT, the PLT and the dynamic relocations, counted per symbol (per file for local
// GOT slots, per section for dynamic relocations against local symbols); the release of
// those counts for a section that collection removes; and the counts an indirect symbol
// hands to the symbol it stands for.

#include <cstring>

#include "mox/descriptor.h"
#include "mox/elf/arm/arm_dynamic_internal.h"
#include "mox/elf/elf_sections.h"
#include "mox/elf/link/elf_link_internal.h"
#include "mox/error.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

constexpr mox_flags dynamic_reloc_flags = 0x20410b;  // ALLOC, LOAD, READONLY, CONTENTS,
                                                      // IN_MEMORY, LINKER_CREATED
constexpr mox_flags unloaded_reloc_flags = 0x204108;  // the same without ALLOC and LOAD

bool is_got_type(uint32_t type) {
  return type == R_ARM_GOT32 || type == R_ARM_GOT_PREL || type == R_ARM_TLS_GD32 ||
         type == R_ARM_TLS_IE32;
}

// The entry a global symbol index stands for, indirect and warning entries followed.
elf_link_entry* global_entry(mox_descriptor& input, const elf_link_symbol_range& range,
                             uint32_t index) {
  elf_link_entry** hashes = elf_link_symbol_hashes(input);
  if (hashes == nullptr || index < range.first_global || index >= range.count) return nullptr;
  return elf_link_follow(hashes[index - range.first_global]);
}

// The name of the relocation section an input section's relocations came in.
const char* input_reloc_section_name(mox_descriptor& input, mox_section& s) {
  const elf_section_record* rec = elf_section_data(&s);
  return _mox_elf_string_at(input, elf_data(input)->header.section_name_index,
                            elf_reloc_header(rec).name);
}

// The dynamic-objects file's relocation section for an input section, made on first need.
mox_section* dynamic_reloc_section(mox_descriptor& input, elf32_arm_link_table* table,
                                   mox_section& s) {
  elf_section_record* rec = elf_section_data(&s);
  if (rec->dynamic_reloc_section != nullptr) return rec->dynamic_reloc_section;
  const char* name = input_reloc_section_name(input, s);
  if (name == nullptr) return nullptr;
  if (!elf32_arm_is_reloc_section_for(table, name, &s)) {
    // A relocation section named for another section (names are only a convention; the
    // header links them): the link goes on with the name it should have had, so that no
    // other section of the file is taken.
    const char* prefix = table->use_rel ? ".rel" : ".rela";
    size_t prefix_length = strlen(prefix), length = strlen(s.name);
    auto* canonical = static_cast<char*>(mox_alloc(&input, prefix_length + length + 1));
    if (canonical == nullptr) return nullptr;
    memcpy(canonical, prefix, prefix_length);
    memcpy(canonical + prefix_length, s.name, length + 1);
    name = canonical;
  }
  if (table->root.dynobj == nullptr) table->root.dynobj = &input;
  mox_descriptor& dynobj = *table->root.dynobj;
  // Only a section the link made: the file may hold one of that name itself.
  mox_section* sreloc = mox_get_section_by_name_if(
      &dynobj, name,
      [](mox_descriptor*, mox_section* candidate, void*) {
        return (candidate->flags & SEC_LINKER_CREATED) != 0;
      },
      nullptr);
  if (sreloc == nullptr) {
    mox_flags flags = dynamic_reloc_flags;
    if (!(s.flags & SEC_ALLOC) || table->symbian) flags = unloaded_reloc_flags;
    // The name lives as long as the input's string table, which outlives the link.
    sreloc = mox_make_section_anyway_with_flags(&dynobj, name, flags);
    if (sreloc == nullptr) return nullptr;
    sreloc->alignment_power = 2;
  }
  rec->dynamic_reloc_section = sreloc;
  return sreloc;
}

// The count entry of section `s` in a list, made (at the head) when missing.
elf32_arm_dynamic_reloc_count* count_entry(mox_descriptor& input,
                                           elf32_arm_dynamic_reloc_count** head,
                                           mox_section* s) {
  elf32_arm_dynamic_reloc_count* p = *head;
  if (p != nullptr && p->section == s) return p;
  for (elf32_arm_dynamic_reloc_count* q = p; q != nullptr; q = q->next) {
    if (q->section == s) return q;
  }
  p = mox_alloc_object<elf32_arm_dynamic_reloc_count>(&input);
  if (p == nullptr) return nullptr;
  p->section = s;
  p->next = *head;
  *head = p;
  return p;
}

}  // namespace

bool elf32_arm_scan_relocs(mox_descriptor& input, mox_link_info* info, mox_section& s,
                           const elf_internal_reloc* relocs) {
  if (info->relocatable) return true;
  elf32_arm_link_table* table = elf32_arm_checked_link_table(info);
  if (table == nullptr) return true;
  if (table->root.settings.relocatable_executable && !table->root.dynamic_sections_created &&
      !_mox_elf_link_create_dynamic(input, info)) {
    return false;
  }
  const elf_link_symbol_range range = elf_link_symbols_of(input);
  const uint32_t symbol_count = range.header != nullptr ? range.count : 0;
  const uint32_t local_count = range.header != nullptr ? range.first_global : 0;
  const uint32_t total = s.reloc_count * elf_backend_of(input)->class_info->relocs_per_external;
  const bool position_independent = elf_link_is_position_independent(info);
  for (uint32_t i = 0; i < total; i++) {
    const elf_internal_reloc& r = relocs[i];
    const uint32_t index = r.info >> 8;
    const uint32_t type = elf32_arm_resolve_target_reloc(table, r.info & 0xff);
    if (index >= symbol_count && index != 0) {
      mox_error_handler("%B: bad symbol index: %d", &input, static_cast<int>(index));
      mox_set_error(MOX_ERROR_BAD_VALUE);
      return false;
    }
    elf_link_entry* h = index < local_count ? nullptr : global_entry(input, range, index);
    if (index >= local_count && h == nullptr && index != 0) continue;
    auto* eh = h != nullptr ? elf32_arm_entry(h) : nullptr;

    if (is_got_type(type)) {
      const uint8_t kind = type == R_ARM_TLS_GD32   ? ARM_GOT_TLS_GD
                           : type == R_ARM_TLS_IE32 ? ARM_GOT_TLS_IE
                                                    : ARM_GOT_NORMAL;
      uint8_t* tls;
      if (h != nullptr) {
        h->got.refcount++;
        elf32_arm_link_entry_extra* extra = elf32_arm_make_extra(table, h);
        if (extra == nullptr) return false;
        tls = &extra->tls_type;
      } else {
        elf32_arm_local_got_view got = elf32_arm_local_got_of(input, true);
        if (index >= got.count) {
          if (got.count == 0 && local_count != 0) return false;  // no memory
          continue;
        }
        got.words[index].refcount++;
        tls = &got.tls_types[index];
      }
      uint8_t merged = kind;
      // No relaxation is made: a symbol reached both ways needs both kinds of slots.
      if (*tls != ARM_GOT_UNKNOWN && *tls != ARM_GOT_NORMAL && kind != ARM_GOT_NORMAL) {
        merged |= *tls;
      }
      *tls = merged;
    } else if (type == R_ARM_TLS_LDM32) {
      table->tls_ldm_got.refcount++;
    }
    if (is_got_type(type) || type == R_ARM_TLS_LDM32 || type == R_ARM_GOTOFF32 ||
        type == R_ARM_GOTPC) {
      if (table->sgot == nullptr) {
        if (table->root.dynobj == nullptr) table->root.dynobj = &input;
        if (!create_got_section(*table->root.dynobj, info)) return false;
      }
      continue;
    }
    if (type == R_ARM_GNU_VTINHERIT) {
      if (!mox_elf_gc_note_vtable_inherit(&input, info, &s, h, r.offset)) return false;
      continue;
    }
    if (type == R_ARM_GNU_VTENTRY) {
      const mox_vma slot_offset = table->use_rel ? r.offset : r.addend;
      if (h != nullptr && !mox_elf_gc_note_vtable_entry(&input, info, &s, h, slot_offset)) {
        return false;
      }
      continue;
    }
    const bool branch_or_word = elf32_arm_is_branch_or_word(table, type);
    if (!branch_or_word && type != R_ARM_XPC25) continue;
    if (h != nullptr && branch_or_word) {
      if (!elf_link_is_shared(info)) h->non_got_ref = 1;
      if (type != R_ARM_ABS32 && type != R_ARM_REL32 && type != R_ARM_ABS12) h->needs_plt = 1;
      // A PLT entry, if the symbol gets one, serves every such reference.
      h->plt.refcount++;
      if (type == R_ARM_THM_CALL) eh->plt_thumb_refcount++;
    }
    if (!position_independent || !(s.flags & SEC_ALLOC)) continue;
    // Room for every relocation the final link copies out: absolute words (and XPC25)
    // whatever their symbol, pc-relative words against global symbols that may not bind to
    // the output (the sizing drops those that do). A REL32 against a symbol a call made
    // need a PLT entry is counted as well, since it still gets its relocation.
    const bool copied = type == R_ARM_ABS32 || type == R_ARM_XPC25 || type == R_ARM_ABS12 ||
                        (type == R_ARM_REL32 && h != nullptr &&
                         !(table->root.settings.symbolic && h->def_regular));
    if (!copied) continue;
    mox_section* sreloc = dynamic_reloc_section(input, table, s);
    if (sreloc == nullptr) return false;
    elf32_arm_dynamic_reloc_count** head;
    if (h != nullptr) {
      elf32_arm_link_entry_extra* extra = elf32_arm_make_extra(table, h);
      if (extra == nullptr) return false;
      head = &extra->dynamic_relocs;
    } else {
      // Counted with the section that holds the local symbol.
      mox_section* holder =
          _mox_elf_section_of_local_symbol(&table->local_section_cache, input, index, &s);
      if (holder == nullptr) return false;
      elf_section_record* holder_record = elf_section_data(holder);
      if (holder_record == nullptr) holder_record = elf_section_data(&s);
      head = reinterpret_cast<elf32_arm_dynamic_reloc_count**>(&holder_record->local_dynamic_relocs);
    }
    elf32_arm_dynamic_reloc_count* p = count_entry(input, head, &s);
    if (p == nullptr) return false;
    p->count++;
    if (type == R_ARM_REL32) p->pc_count++;
  }
  return true;
}

bool elf32_arm_gc_release_relocs(mox_descriptor& input, mox_link_info* info, mox_section& s,
                                 const elf_internal_reloc* relocs) {
  elf32_arm_link_table* table = elf32_arm_checked_link_table(info);
  // The scan passes over a discarded duplicate: nothing of it was counted, so there is nothing
  // to give back; the counts of the copy that stays must not pay for it.
  if (table == nullptr || relocs == nullptr || elf_link_section_discarded(&s)) return true;
  elf_section_data(&s)->local_dynamic_relocs = nullptr;
  const elf_link_symbol_range range = elf_link_symbols_of(input);
  const uint32_t local_count = range.header != nullptr ? range.first_global : 0;
  const uint32_t total = s.reloc_count * elf_backend_of(input)->class_info->relocs_per_external;
  elf32_arm_local_got_view local_got = elf32_arm_local_got_of(input, false);
  for (uint32_t i = 0; i < total; i++) {
    const elf_internal_reloc& r = relocs[i];
    const uint32_t index = r.info >> 8;
    const uint32_t type = elf32_arm_resolve_target_reloc(table, r.info & 0xff);
    elf_link_entry* h = index < local_count ? nullptr : global_entry(input, range, index);
    if (is_got_type(type)) {
      if (h != nullptr) {
        if (h->got.refcount > 0) h->got.refcount--;
      } else if (index < local_got.count && local_got.words[index].refcount > 0) {
        local_got.words[index].refcount--;
      }
    } else if (type == R_ARM_TLS_LDM32) {
      if (table->tls_ldm_got.refcount > 0) table->tls_ldm_got.refcount--;
    } else if (elf32_arm_is_branch_or_word(table, type) && h != nullptr) {
      auto* eh = elf32_arm_entry(h);
      if (h->plt.refcount > 0) h->plt.refcount--;
      if (type == R_ARM_THM_CALL && eh->plt_thumb_refcount > 0) eh->plt_thumb_refcount--;
      elf32_arm_link_entry_extra* extra = elf32_arm_extra_if_made(h);
      if ((type == R_ARM_ABS32 || type == R_ARM_REL32) && extra != nullptr) {
        for (elf32_arm_dynamic_reloc_count** pp = &extra->dynamic_relocs; *pp != nullptr;
             pp = &(*pp)->next) {
          elf32_arm_dynamic_reloc_count* p = *pp;
          if (p->section != &s) continue;
          if (type == R_ARM_REL32 && p->pc_count > 0) p->pc_count--;
          if (p->count > 0) p->count--;
          if (p->count == 0) *pp = p->next;
          break;
        }
      }
    }
  }
  return true;
}

bool elf32_arm_merge_indirect_entry(mox_link_info* info, elf_link_entry* target,
                                    elf_link_entry* indirect) {
  elf32_arm_link_table* table = elf32_arm_checked_link_table(info);
  if (table != nullptr) {
    elf32_arm_link_entry_extra* from = elf32_arm_extra_if_made(indirect);
    if (from != nullptr && from->dynamic_relocs != nullptr) {
      elf32_arm_link_entry_extra* to = elf32_arm_make_extra(table, target);
      if (to == nullptr) return false;
      // Counts of a section both have are summed; the others join the target's list.
      elf32_arm_dynamic_reloc_count* rest = nullptr;
      for (elf32_arm_dynamic_reloc_count* p = from->dynamic_relocs; p != nullptr;) {
        elf32_arm_dynamic_reloc_count* next = p->next;
        elf32_arm_dynamic_reloc_count* same = nullptr;
        for (elf32_arm_dynamic_reloc_count* q = to->dynamic_relocs; q != nullptr; q = q->next) {
          if (q->section == p->section) {
            same = q;
            break;
          }
        }
        if (same != nullptr) {
          same->count += p->count;
          same->pc_count += p->pc_count;
        } else {
          p->next = rest;
          rest = p;
        }
        p = next;
      }
      if (rest != nullptr) {
        elf32_arm_dynamic_reloc_count* last = rest;
        while (last->next != nullptr) last = last->next;
        last->next = to->dynamic_relocs;
        to->dynamic_relocs = rest;
      }
      from->dynamic_relocs = nullptr;
    }
    elf32_arm_entry(target)->plt_thumb_refcount += elf32_arm_entry(indirect)->plt_thumb_refcount;
    elf32_arm_entry(indirect)->plt_thumb_refcount = 0;
    if (indirect->root.type == MOX_LINK_HASH_INDIRECT && target->got.refcount <= 0) {
      // The target takes the indirect symbol's TLS kind, none included; a target without a
      // record already reads as none.
      const uint8_t tls = elf32_arm_extra(indirect).tls_type;
      elf32_arm_link_entry_extra* to =
          tls != ARM_GOT_UNKNOWN ? elf32_arm_make_extra(table, target)
                                 : elf32_arm_extra_if_made(target);
      if (tls != ARM_GOT_UNKNOWN && to == nullptr) return false;
      if (to != nullptr) to->tls_type = tls;
      if (from != nullptr) from->tls_type = ARM_GOT_UNKNOWN;
    }
  }
  return _mox_elf_merge_indirect_entry(info, target, indirect);
}
