// Placing the dynamic symbols of an ARM link and sizing its dynamic sections: which symbols
// keep a PLT entry, which data symbols of shared objects are copied into the dynamic BSS;
// then the offsets of every PLT entry and GOT slot, the room of every dynamic relocation
// section, the ".interp" path, and the ".dynamic" entries of the ARM tables.

#include <cstring>

#include "mox/descriptor.h"
#include "mox/elf/arm/arm_dynamic_internal.h"
#include "mox/elf/arm/arm_symbols.h"
#include "mox/elf/link/elf_dynamic_tags.h"
#include "mox/elf/link/elf_link_dynamic_internal.h"
#include "mox/elf/link/elf_link_internal.h"
#include "mox/error.h"
#include "mox/number.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

// Turns the reference counts of the relocation scan into offsets and section sizes.
// elf32_arm_place_dynamic_symbol settles single symbols and has to be done before
// elf32_arm_layout_dynamic_sections, which reads the PLT counts and definitions it leaves. The
// layout serves local symbols first, then walks the link table; a PLT entry or GOT slot takes the
// section's current size as its offset and enlarges the section through grow. Only then are
// contents allocated and ".dynamic" entries added. Counts and offsets share storage, so the layout
// can run only once.
constexpr char interpreter[] = "/usr/lib/ld.so.1";

bool is_defined(const elf_link_entry* h) {
  return h->root.type == MOX_LINK_HASH_DEFINED || h->root.type == MOX_LINK_HASH_DEFINED_WEAK;
}

// True does not prove that the symbol has a dynamic entry: one forced local is left without and
// still counts as success. Callers that need the entry test dynamic_index or forced_local
// afterwards.
bool make_dynamic_unless_local(mox_link_info* info, elf_link_entry* h) {
  if (h->dynamic_index == -1 && !h->forced_local) return mox_elf_link_make_dynamic(info, h);
  return true;
}

// Leaves the size untouched on failure. The sum is formed in 64 bits so that it cannot wrap before
// the test: a size of 0xfffffffc takes 3 more bytes, while 4 more would make 0x100000000 and fail.
// A null section is an internal fault, even when zero bytes are asked for.
bool grow(mox_section* s, uint64_t bytes) {
  if (s == nullptr) {
    MOX_ASSERT(false);
    return false;
  }
  if (s->size + bytes > 0xffffffffu) {
    mox_set_error(MOX_ERROR_FILE_TOO_BIG);
    return false;
  }
  s->size += static_cast<mox_size>(bytes);
  return true;
}

// Reserves a PLT entry together with all it depends on: a ".got.plt" word, a relocation in srelplt
// and, for a VxWorks program, relocations in srelplt2. A symbol that needs no entry ends with
// ELF_NO_OFFSET and needs_plt cleared, which is success.
bool allocate_plt(mox_link_info* info, elf32_arm_link_table* table, elf_link_entry* h) {
  auto* eh = elf32_arm_entry(h);
  const bool shared = elf_link_is_shared(info);
  if (!table->root.dynamic_sections_created || h->plt.refcount <= 0) {
    h->plt.offset = ELF_NO_OFFSET;
    h->needs_plt = 0;
    return true;
  }
  if (!make_dynamic_unless_local(info, h)) return false;
  // An entry is reached through a relocation against the symbol's dynamic entry: a symbol
  // forced local has none, in a shared object too (one left undefined there, hidden, is
  // reported as undefined by the call that needs it).
  if (h->forced_local || h->dynamic_index == -1) {
    h->plt.offset = ELF_NO_OFFSET;
    h->needs_plt = 0;
    return true;
  }
  mox_section* plt = table->splt;
  if (plt == nullptr) {
    MOX_ASSERT(false);
    return false;
  }
  // The first symbol that gets an entry also pays for the header, so an unused PLT stays at size 0
  // and can be excluded later.
  if (plt->size == 0 && !grow(plt, table->plt_header_size)) return false;
  h->plt.offset = plt->size;
  // Without BLX, Thumb callers enter through a stub directly before the ARM entry, and plt.offset
  // names the entry, not the stub. With the section at 32 bytes, the stub takes bytes 32 to 35 and
  // plt.offset becomes 36.
  if (!table->use_blx && eh->plt_thumb_refcount > 0) {
    h->plt.offset += ARM_PLT_THUMB_STUB_SIZE;
    if (!grow(plt, ARM_PLT_THUMB_STUB_SIZE)) return false;
  }
  // A program defines a function of a shared object at its PLT entry, so that the function's
  // address is the same everywhere; the entry is ARM code.
  if (!shared && !h->def_regular && is_defined(h)) {
    h->root.u.defined.section = plt;
    h->root.u.defined.value = h->plt.offset;
    if (h->type == STT_ARM_TFUNC) h->type = STT_FUNC;
  }
  if (!grow(plt, table->plt_entry_size)) return false;
  if (!table->symbian) {
    eh->plt_got_offset = table->sgotplt->size;
    if (!grow(table->sgotplt, 4)) return false;
  }
  const uint32_t reloc_size = elf32_arm_reloc_size(table);
  if (!grow(table->srelplt, reloc_size)) return false;
  if (table->vxworks && !shared) {
    // The entry directly behind the header reserves one additional relocation, and every entry
    // reserves two.
    if (h->plt.offset == table->plt_header_size && !grow(table->srelplt2, reloc_size)) return false;
    if (!grow(table->srelplt2, 2ull * reloc_size)) return false;
  }
  return true;
}

// Reserves a global symbol's GOT slots and the dynamic relocations that fill them. The relocation
// count has to cover all that is written later, since elf32_arm_append_dynamic_reloc refuses to go
// past the section's size.
bool allocate_got(mox_link_info* info, elf32_arm_link_table* table, elf_link_entry* h) {
  if (h->got.refcount <= 0) {
    h->got.offset = ELF_NO_OFFSET;
    return true;
  }
  if (!make_dynamic_unless_local(info, h)) return false;
  if (table->symbian) {
    // The Symbian variant has no GOT slots of its own.
    h->got.offset = ELF_NO_OFFSET;
    return true;
  }
  const uint8_t tls = elf32_arm_extra(h).tls_type;
  if (tls == ARM_GOT_UNKNOWN) _mox_internal_error(__FILE__, __LINE__, "allocate_dynrelocs");
  mox_section* got = table->sgot;
  h->got.offset = got->size;
  uint64_t bytes = 0;
  if (tls == ARM_GOT_NORMAL) {
    bytes = 4;
  } else {
    if (tls & ARM_GOT_TLS_GD) bytes += 8;
    if (tls & ARM_GOT_TLS_IE) bytes += 4;
  }
  if (!grow(got, bytes)) return false;
  const bool dynamic = table->root.dynamic_sections_created;
  const bool shared = elf_link_is_shared(info);
  // Stays 0 when the link settles the symbol itself, and otherwise becomes its dynamic symbol
  // index.
  int64_t index = 0;
  if (completed_dynamically(dynamic, shared, h) &&
      (!shared || !_mox_elf_link_symbol_binds_locally(h, info, false))) {
    index = h->dynamic_index;
  }
  uint32_t relocs = 0;
  // General dynamic needs the module number at load time, and the offset too if the symbol is
  // looked up dynamically. A symbol with both TLS kinds and a nonzero index takes 12 bytes and 3
  // relocations; in a shared object with index 0 it takes 2 relocations.
  if (tls != ARM_GOT_NORMAL && (shared || index != 0) && !hidden_undefined_weak(h)) {
    if (tls & ARM_GOT_TLS_IE) relocs++;
    if (tls & ARM_GOT_TLS_GD) relocs++;
    if ((tls & ARM_GOT_TLS_GD) && index != 0) relocs++;
  } else if (!hidden_undefined_weak(h) && (shared || completed_dynamically(dynamic, false, h))) {
    relocs = 1;
  }
  return grow(table->srelgot, static_cast<uint64_t>(relocs) * elf32_arm_reloc_size(table));
}

// Prunes the counts recorded for this symbol, then reserves room for those left. The list itself
// is edited, so elf32_arm_note_readonly_dynrelocs, which runs after the walk, sees only
// relocations that kept their room.
bool allocate_dynamic_relocs(mox_link_info* info, elf32_arm_link_table* table, elf_link_entry* h) {
  // Only an entry with counts has a record (and an entry with a record but no counts has
  // nothing to allocate).
  elf32_arm_link_entry_extra* eh = elf32_arm_extra_if_made(h);
  if (eh == nullptr || eh->dynamic_relocs == nullptr) return true;
  if (elf_link_is_position_independent(info)) {
    // Pc-relative references of a symbol that binds locally are resolved by the link.
    if (_mox_elf_link_symbol_binds_locally(h, info, true)) {
      // pp points at the link leading to the current record, so a record can be taken out without
      // tracking its predecessor. A record with count 5 and pc_count 2 stays with 3; one with 4
      // and 4 drops to 0 and leaves the list.
      for (elf32_arm_dynamic_reloc_count** pp = &eh->dynamic_relocs; *pp != nullptr;) {
        elf32_arm_dynamic_reloc_count* p = *pp;
        p->count -= p->pc_count;
        p->pc_count = 0;
        if (p->count == 0) {
          *pp = p->next;
        } else {
          pp = &p->next;
        }
      }
    }
    if (eh->dynamic_relocs != nullptr && h->root.type == MOX_LINK_HASH_UNDEFINED_WEAK) {
      // A weak symbol not visible outside resolves to zero, so nothing is left for the dynamic
      // linker. With default visibility another object may still define it, and the relocation
      // needs a dynamic symbol to name.
      if (elf_visibility(h->other) != STV_DEFAULT) {
        eh->dynamic_relocs = nullptr;
      } else if (!make_dynamic_unless_local(info, h)) {
        return false;
      }
    } else if (table->root.settings.relocatable_executable && h->dynamic_index == -1 &&
               h->root.type == MOX_LINK_HASH_NEW) {
      if (!mox_elf_link_make_dynamic(info, h)) return false;
    }
  } else {
    // In a position-dependent output, relocations survive only for symbols the dynamic linker must
    // resolve. non_got_ref rules them out because under that flag elf32_arm_place_dynamic_symbol
    // may copy the variable into the program, where the link knows its address.
    bool keep = false;
    if (!h->non_got_ref &&
        ((h->def_dynamic && !h->def_regular) ||
         (table->root.dynamic_sections_created &&
          (h->root.type == MOX_LINK_HASH_UNDEFINED_WEAK ||
           h->root.type == MOX_LINK_HASH_UNDEFINED)))) {
      if (!make_dynamic_unless_local(info, h)) return false;
      keep = h->dynamic_index != -1;
    }
    if (!keep) eh->dynamic_relocs = nullptr;
  }
  const uint32_t size = elf32_arm_reloc_size(table);
  for (elf32_arm_dynamic_reloc_count* p = eh->dynamic_relocs; p != nullptr; p = p->next) {
    mox_section* sreloc = elf_section_data(p->section)->dynamic_reloc_section;
    if (!grow(sreloc, static_cast<uint64_t>(p->count) * size)) return false;
  }
  return true;
}

// One entry of the link table: its PLT entry, GOT slots and dynamic relocations.
bool allocate_dynrelocs(elf_link_entry* h, mox_link_info* info) {
  if (h->root.type == MOX_LINK_HASH_INDIRECT) return true;
  if (h->root.type == MOX_LINK_HASH_WARNING) {
    h = reinterpret_cast<elf_link_entry*>(h->root.u.warning.real);
    if (h == nullptr) return true;
  }
  elf32_arm_link_table* table = elf32_arm_checked_link_table(info);
  return allocate_plt(info, table, h) && allocate_got(info, table, h) &&
         allocate_dynamic_relocs(info, table, h);
}

// Whether some dynamic relocation of the symbol lands in a read-only section.
bool elf32_arm_note_readonly_dynrelocs(elf_link_entry* h, mox_link_info* info) {
  if (h->root.type == MOX_LINK_HASH_WARNING) {
    h = reinterpret_cast<elf_link_entry*>(h->root.u.warning.real);
    if (h == nullptr) return false;
  }
  (void)info;
  for (elf32_arm_dynamic_reloc_count* p = elf32_arm_extra(h).dynamic_relocs; p != nullptr;
       p = p->next) {
    mox_section* o = p->section->output_section;
    if (o != nullptr && (o->flags & SEC_READONLY)) return true;
  }
  return false;
}

// Room for the dynamic relocations of local symbols and for their GOT slots.
bool allocate_local_symbols(mox_link_info* info, elf32_arm_link_table* table) {
  const uint32_t reloc_size = elf32_arm_reloc_size(table);
  const bool shared = elf_link_is_shared(info);
  // Local symbols have no entry in the link table, so they are reached through the input files:
  // first the counts kept with each section, then the file's GOT words.
  for (mox_descriptor* d = info->input_descriptors; d != nullptr; d = d->next_link_input) {
    if (!elf_link_is_elf_input(d)) continue;
    for (mox_section* s = d->first_section; s != nullptr; s = s->next) {
      elf_section_record* rec = elf_section_data(s);
      if (rec == nullptr) continue;
      for (auto* p = static_cast<elf32_arm_dynamic_reloc_count*>(rec->local_dynamic_relocs);
           p != nullptr; p = p->next) {
        // A dropped section's relocations go with it.
        if (p->count == 0 || elf_link_section_dropped(p->section)) continue;
        if (!grow(elf_section_data(p->section)->dynamic_reloc_section,
                  static_cast<uint64_t>(p->count) * reloc_size)) {
          return false;
        }
        if (p->section->output_section->flags & SEC_READONLY) {
          table->root.dynamic_flags |= DF_TEXTREL;
        }
      }
    }
    // Passing false avoids making a table for a file that never needed one; its count is then 0
    // and the loop does nothing.
    elf32_arm_local_got_view got = elf32_arm_local_got_of(*d, false);
    for (uint32_t i = 0; i < got.count; i++) {
      if (got.words[i].refcount <= 0) {
        got.words[i].offset = ELF_NO_OFFSET;
        continue;
      }
      const uint8_t tls = got.tls_types[i];
      got.words[i].offset = table->sgot->size;
      uint64_t bytes = 0;
      if (tls & ARM_GOT_TLS_GD) bytes += 8;
      if (tls & ARM_GOT_TLS_IE) bytes += 4;
      if (tls == ARM_GOT_NORMAL) bytes += 4;
      if (!grow(table->sgot, bytes)) return false;
      if ((shared || tls == ARM_GOT_TLS_GD) && !grow(table->srelgot, reloc_size)) return false;
    }
  }
  return true;
}

}  // namespace

// Decides whether calls to the symbol need a PLT entry and whether a program needs its own copy of
// a shared object's variable. The copy is placed here, while PLT offsets wait for allocate_plt. A
// link without an ARM table is left alone and reported as success.
bool elf32_arm_place_dynamic_symbol(mox_link_info* info, elf_link_entry* h) {
  elf32_arm_link_table* table = elf32_arm_checked_link_table(info);
  if (table == nullptr) return true;
  auto* eh = elf32_arm_entry(h);
  if (h->type == STT_FUNC || h->type == STT_ARM_TFUNC || h->needs_plt) {
    if (h->plt.refcount <= 0 || _mox_elf_link_symbol_binds_locally(h, info, true) ||
        hidden_undefined_weak(h)) {
      // Calls reach it directly: no PLT entry.
      h->plt.offset = ELF_NO_OFFSET;
      eh->plt_thumb_refcount = 0;
      h->needs_plt = 0;
    }
    return true;
  }
  // A data symbol after all: the scan could not know the type yet.
  h->plt.offset = ELF_NO_OFFSET;
  eh->plt_thumb_refcount = 0;
  const elf_link_entry* weak_alias = elf_link_extra(h).weak_alias;
  // Both names must keep meaning the same storage. The symbol in weak_alias has to be placed
  // first: if it moved into the dynamic BSS afterwards, this one would still hold the old address.
  if (weak_alias != nullptr && is_defined(weak_alias) && is_defined(h)) {
    h->root.u.defined.section = weak_alias->root.u.defined.section;
    h->root.u.defined.value = weak_alias->root.u.defined.value;
    return true;
  }
  if (!h->non_got_ref) return true;
  // In these outputs the reference can stay a dynamic relocation, so no copy is made.
  if (elf_link_is_shared(info) || table->root.settings.relocatable_executable) return true;
  if (h->size == 0) {
    mox_error_handler("dynamic variable `%s' is zero size", h->root.root.key);
    return true;
  }
  if (!is_defined(h)) return true;
  // The program keeps its own copy of the variable, which the dynamic linker fills from the
  // shared object's initial value.
  mox_section* dynbss = table->sdynbss;
  if (dynbss == nullptr) {
    MOX_ASSERT(false);
    return true;
  }
  if (h->root.u.defined.section->flags & SEC_ALLOC) {
    if (!grow(table->srelbss, elf32_arm_reloc_size(table))) return false;
    h->needs_copy = 1;
  }
  // The alignment is derived from the size, up to 8 bytes. For a 12-byte variable power is 3 and
  // align is 7, so a dynbss size of 5 puts it at 8 and leaves the section at 20.
  uint32_t power = mox_floor_log2(h->size);
  if (power > 3) power = 3;
  if (power > dynbss->alignment_power) dynbss->alignment_power = power;
  const uint64_t align = (uint64_t{1} << power) - 1;
  const uint64_t at = (static_cast<uint64_t>(dynbss->size) + align) & ~align;
  if (at + h->size > 0xffffffffu) {
    mox_set_error(MOX_ERROR_FILE_TOO_BIG);
    return false;
  }
  h->root.u.defined.section = dynbss;
  h->root.u.defined.value = static_cast<mox_vma>(at);
  dynbss->size = static_cast<mox_size>(at + h->size);
  return true;
}

// The order of steps fixes the layout of ".got": local slots, then the local-dynamic pair, then
// global symbols. Excluding sections, allocating contents and choosing ".dynamic" entries all
// depend on final sizes and so come last.
bool elf32_arm_layout_dynamic_sections(mox_descriptor& output, mox_link_info* info) {
  (void)output;
  elf32_arm_link_table* table = elf32_arm_checked_link_table(info);
  if (table == nullptr) return true;
  mox_descriptor* dynobj = table->root.dynobj;
  MOX_ASSERT(dynobj != nullptr);
  if (dynobj == nullptr) return true;
  elf32_arm_can_use_blx(table);
  const bool dynamic = table->root.dynamic_sections_created;

  // 2.
  if (dynamic && elf_link_is_executable(info)) {
    mox_section* interp = mox_get_section_by_name(dynobj, ".interp");
    if (interp != nullptr) {
      auto* bytes = static_cast<uint8_t*>(mox_alloc(dynobj, sizeof interpreter));
      if (bytes == nullptr) return false;
      memcpy(bytes, interpreter, sizeof interpreter);
      interp->contents = bytes;
      // sizeof counts the terminating null, so the 16-character path takes 17 bytes.
      interp->size = sizeof interpreter;
    }
  }

  // 3-5.
  if (table->sgot != nullptr && !allocate_local_symbols(info, table)) return false;
  // One pair of words serves all local-dynamic accesses, however high the count. A shared object
  // needs a relocation to fill in its module number.
  if (table->tls_ldm_got.refcount > 0 && table->sgot != nullptr) {
    table->tls_ldm_got.offset = table->sgot->size;
    if (!grow(table->sgot, 8)) return false;
    if (elf_link_is_shared(info) && !grow(table->srelgot, elf32_arm_reloc_size(table))) {
      return false;
    }
  } else {
    table->tls_ldm_got.offset = ELF_NO_OFFSET;
  }
  if ((table->sgot != nullptr || table->splt != nullptr) &&
      !elf_link_walk(info, [&](elf_link_entry* h) { return allocate_dynrelocs(h, info); })) {
    return false;
  }

  // 6.
  bool plt = false;
  bool relocs = false;
  // The zeroed memory matters for relocation sections: an entry reserved but never written reads
  // as R_ARM_NONE.
  for (mox_section* s = dynobj->first_section; s != nullptr; s = s->next) {
    if (!(s->flags & SEC_LINKER_CREATED)) continue;
    const char* name = s->name;
    if (strcmp(name, ".plt") == 0) {
      plt = s->size != 0;
    } else if (strncmp(name, ".rel", 4) == 0) {
      if (s->size != 0) {
        // PLT relocations do not count here because DT_JMPREL announces them separately.
        if (s != table->srelplt && s != table->srelplt2) relocs = true;
        // From now on the count of relocations written.
        s->reloc_count = 0;
      }
    } else if (strncmp(name, ".got", 4) != 0 && strcmp(name, ".dynbss") != 0) {
      continue;
    }
    if (s->size == 0) {
      s->flags |= SEC_EXCLUDE;
      continue;
    }
    if (!(s->flags & SEC_CONTENTS)) continue;
    s->contents = static_cast<uint8_t*>(mox_alloc_zeroed(dynobj, s->size));
    if (s->contents == nullptr) return false;
  }

  // 7.
  if (!dynamic) return true;
  if (elf_link_is_executable(info) && !_mox_elf_link_append_dt_entry(info, DT_DEBUG, 0)) {
    return false;
  }
  // Addresses are not assigned yet, so three of these entries only hold their places with 0.
  // DT_PLTREL is complete already, as the relocation format is known.
  if (plt && (!_mox_elf_link_append_dt_entry(info, DT_PLTGOT, 0) ||
              !_mox_elf_link_append_dt_entry(info, DT_PLTRELSZ, 0) ||
              !_mox_elf_link_append_dt_entry(info, DT_PLTREL, table->use_rel ? DT_REL : DT_RELA) ||
              !_mox_elf_link_append_dt_entry(info, DT_JMPREL, 0))) {
    return false;
  }
  if (relocs) {
    if (!_mox_elf_link_append_dt_entry(info, table->use_rel ? DT_REL : DT_RELA, 0) ||
        !_mox_elf_link_append_dt_entry(info, table->use_rel ? DT_RELSZ : DT_RELASZ, 0) ||
        !_mox_elf_link_append_dt_entry(info, table->use_rel ? DT_RELENT : DT_RELAENT,
                                       elf32_arm_reloc_size(table))) {
      return false;
    }
    if (!(table->root.dynamic_flags & DF_TEXTREL)) {
      // False from this callback means found and ends the walk early, so the walk's own result is
      // ignored.
      elf_link_walk(info, [&](elf_link_entry* h) {
        if (!elf32_arm_note_readonly_dynrelocs(h, info)) return true;
        table->root.dynamic_flags |= DF_TEXTREL;
        return false;
      });
    }
    if ((table->root.dynamic_flags & DF_TEXTREL) &&
        !_mox_elf_link_append_dt_entry(info, DT_TEXTREL, 0)) {
      return false;
    }
  }
  return true;
}
