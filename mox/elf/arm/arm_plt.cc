// The procedure linkage table of an ARM dynamic link and the final state of its dynamic
// symbols and sections: each PLT entry with its ".got.plt" slot and JUMP_SLOT relocation,
// the GOT slots the dynamic linker fills, copy relocations, the PLT header, the reserved
// words of ".got.plt", and the ".dynamic" entries only the ARM link can complete.

#include <cstring>

#include "mox/descriptor.h"
#include "mox/elf/arm/arm_dynamic_internal.h"
#include "mox/elf/arm/arm_symbols.h"
#include "mox/elf/elf_sections.h"
#include "mox/elf/link/elf_dynamic_tags.h"
#include "mox/elf/link/elf_link_internal.h"
#include "mox/error.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

// The plain header: push lr; load the GOT offset; make it an address; jump through the
// resolver word (GOT + 8). Its fifth word is the GOT's offset from header + 16.
constexpr uint32_t plt_header[4] = {0xe52de004, 0xe59fe004, 0xe08fe00e, 0xe5bef008};
// The plain entry: ip = pc + d (in three parts, the last with the load), then jump through
// the entry's ".got.plt" slot.
constexpr uint32_t plt_entry[3] = {0xe28fc600, 0xe28cca00, 0xe5bcf000};
// Thumb code reaches an ARM entry through "bx pc; nop".
constexpr uint32_t plt_thumb_stub[2] = {0x4778, 0x46c0};
constexpr uint32_t vxworks_exec_plt_header[4] = {0xe52dc008, 0xe59fc000, 0xe59cf008, 0};
constexpr uint32_t vxworks_exec_plt_entry[6] = {0xe59fc000, 0xe59cf000, 0,
                                                0xe59fc000, 0xea000000, 0};
constexpr uint32_t vxworks_shared_plt_entry[6] = {0xe59fc000, 0xe79cf009, 0,
                                                  0xe59fc000, 0xe599f008, 0};
constexpr uint32_t symbian_plt_entry[2] = {0xe51ff004, 0};

bool binds_locally(elf_link_entry* h, mox_link_info* info) {
  return _mox_elf_link_symbol_binds_locally(h, info, false);
}

void put_word(mox_descriptor& output, uint32_t value, uint8_t* place) {
  output.target->data.put_32(value, place);
}

bool write_plt_entry(mox_descriptor& output, mox_link_info* info, elf32_arm_link_table* table,
                     elf_link_entry* h, elf_internal_symbol* symbol) {
  auto* eh = elf32_arm_entry(h);
  MOX_ASSERT(h->dynamic_index != -1);
  mox_section* plt = table->splt;
  mox_section* relplt = table->srelplt;
  if (plt == nullptr || relplt == nullptr || plt->contents == nullptr ||
      relplt->contents == nullptr) {
    MOX_ASSERT(false);
    return true;
  }
  const uint64_t offset = h->plt.offset;
  const uint32_t reloc_size = elf32_arm_reloc_size(table);
  if (offset + table->plt_entry_size > plt->size) {
    MOX_ASSERT(false);
    return true;
  }
  uint8_t* place = plt->contents + offset;
  const mox_vma plt_address = elf32_arm_section_address(plt) + h->plt.offset;
  elf_internal_reloc rel{};
  uint64_t index;
  if (table->symbian) {
    elf32_arm_put_arm_insn(table, output, symbian_plt_entry[0], place);
    put_word(output, symbian_plt_entry[1], place + 4);
    rel.offset = plt_address + 4;
    rel.info = static_cast<uint32_t>(h->dynamic_index << 8) | R_ARM_GLOB_DAT;
    index = (offset - table->plt_header_size) / table->plt_entry_size;
  } else {
    mox_section* gotplt = table->sgotplt;
    const mox_vma got_offset = eh->plt_got_offset;
    if (gotplt == nullptr || gotplt->contents == nullptr ||
        static_cast<uint64_t>(got_offset) + 4 > gotplt->size || got_offset < 12) {
      MOX_ASSERT(false);
      return true;
    }
    // The reserved words come first; after them the slots follow the PLT entries.
    index = (got_offset - 12) / 4;
    const mox_vma got_address = elf32_arm_section_address(gotplt) + got_offset;
    if (table->vxworks && elf_link_is_shared(info)) {
      for (uint32_t i = 0; i < 6; i++) {
        uint32_t value = vxworks_shared_plt_entry[i];
        if (i == 2) value |= got_offset;
        if (i == 5) value |= static_cast<uint32_t>(index * reloc_size);
        if (i == 2 || i == 5) {
          put_word(output, value, place + 4 * i);
        } else {
          elf32_arm_put_arm_insn(table, output, value, place + 4 * i);
        }
      }
    } else if (table->vxworks) {
      for (uint32_t i = 0; i < 6; i++) {
        uint32_t value = vxworks_exec_plt_entry[i];
        if (i == 2) value |= got_address;
        if (i == 4) value |= 0xffffff & (0u - ((h->plt.offset + i * 4 + 8) >> 2));
        if (i == 5) value |= static_cast<uint32_t>(index * reloc_size);
        if (i == 2 || i == 5) {
          put_word(output, value, place + 4 * i);
        } else {
          elf32_arm_put_arm_insn(table, output, value, place + 4 * i);
        }
      }
      // The kernel loader relocates the entry's GOT word and the slot's PLT address; the
      // symbol fields are set once those symbols have their indexes.
      mox_section* unloaded = table->srelplt2;
      const uint64_t at = (index * 2 + 1) * reloc_size;
      if (unloaded != nullptr && unloaded->contents != nullptr && at + 2 * reloc_size <= unloaded->size) {
        const elf_class_info* cls = elf_backend_of(output)->class_info;
        auto swap_out = table->use_rel ? cls->swap_rel_out : cls->swap_rela_out;
        elf_internal_reloc r{static_cast<uint32_t>(plt_address + 8), R_ARM_ABS32,
                             static_cast<int32_t>(got_offset)};
        swap_out(output, &r, unloaded->contents + at);
        r = elf_internal_reloc{static_cast<uint32_t>(got_address), R_ARM_ABS32, 0};
        swap_out(output, &r, unloaded->contents + at + reloc_size);
      }
    } else {
      // The entry adds the distance to its slot in three pieces of 8, 8 and 12 bits: a slot
      // before the entry, or 256 MiB or more after it, cannot be reached (sections of a
      // hostile size between them), and the link fails rather than write a wrong jump.
      const mox_vma displacement = got_address - (plt_address + 8);
      if ((displacement & 0xf0000000) != 0) {
        mox_error_handler("%B: the PLT entry of `%s' cannot reach its GOT slot (0x%x bytes on)",
                          &output, h->root.root.key, static_cast<unsigned>(displacement));
        mox_set_error(MOX_ERROR_BAD_VALUE);
        return false;
      }
      if (!table->use_blx && eh->plt_thumb_refcount > 0 && offset >= ARM_PLT_THUMB_STUB_SIZE) {
        elf32_arm_put_thumb_insn(table, output, plt_thumb_stub[0], place - 4);
        elf32_arm_put_thumb_insn(table, output, plt_thumb_stub[1], place - 2);
      }
      elf32_arm_put_arm_insn(table, output, plt_entry[0] | ((displacement & 0x0ff00000) >> 20),
                             place);
      elf32_arm_put_arm_insn(table, output, plt_entry[1] | ((displacement & 0x000ff000) >> 12),
                             place + 4);
      elf32_arm_put_arm_insn(table, output, plt_entry[2] | (displacement & 0x00000fff),
                             place + 8);
    }
    // Until the symbol is bound the slot leads to the PLT header, and so to the resolver.
    put_word(output, static_cast<uint32_t>(elf32_arm_section_address(plt)),
             gotplt->contents + got_offset);
    rel.offset = got_address;
    rel.info = static_cast<uint32_t>(h->dynamic_index << 8) | R_ARM_JUMP_SLOT;
  }
  const uint64_t at = index * reloc_size;
  if (at + reloc_size > relplt->size) {
    MOX_ASSERT(false);
    return true;
  }
  const elf_class_info* cls = elf_backend_of(output)->class_info;
  if (table->use_rel) {
    cls->swap_rel_out(output, &rel, relplt->contents + at);
  } else {
    cls->swap_rela_out(output, &rel, relplt->contents + at);
  }
  if (!h->def_regular) {
    // Undefined in the output: the entry stands for it only where the program takes its
    // address, and a weak reference must still be able to see it missing.
    symbol->section_index = SHN_UNDEF;
    if (!h->ref_regular_nonweak) symbol->value = 0;
  }
  return true;
}

bool write_got_slot(mox_descriptor& output, mox_link_info* info, elf32_arm_link_table* table,
                    elf_link_entry* h) {
  mox_section* got = table->sgot;
  mox_section* relgot = table->srelgot;
  if (got == nullptr || relgot == nullptr || got->contents == nullptr) {
    MOX_ASSERT(false);
    return true;
  }
  const mox_vma offset = h->got.offset & ~static_cast<mox_vma>(1);
  if (static_cast<uint64_t>(offset) + 4 > got->size) {
    MOX_ASSERT(false);
    return true;
  }
  elf_internal_reloc rel{};
  rel.offset = elf32_arm_section_address(got) + offset;
  if (elf_link_is_shared(info) && binds_locally(h, info)) {
    // The final relocation filled the slot; the dynamic linker adds the load address.
    MOX_ASSERT(h->got.offset & 1);
    rel.info = R_ARM_RELATIVE;
    if (!table->use_rel) {
      rel.addend = static_cast<int32_t>(output.target->data.get_32(got->contents + offset));
      put_word(output, 0, got->contents + offset);
    }
  } else {
    MOX_ASSERT((h->got.offset & 1) == 0);
    put_word(output, 0, got->contents + offset);
    rel.info = static_cast<uint32_t>(h->dynamic_index << 8) | R_ARM_GLOB_DAT;
  }
  return elf32_arm_append_dynamic_reloc(output, table, relgot, rel);
}

bool write_copy_reloc(mox_descriptor& output, elf32_arm_link_table* table, elf_link_entry* h) {
  const bool defined =
      h->root.type == MOX_LINK_HASH_DEFINED || h->root.type == MOX_LINK_HASH_DEFINED_WEAK;
  MOX_ASSERT(h->dynamic_index != -1 && defined);
  if (!defined || table->srelbss == nullptr) return true;
  mox_section* s = h->root.u.defined.section;
  elf_internal_reloc rel{};
  rel.offset = h->root.u.defined.value + elf32_arm_section_address(s);
  rel.info = static_cast<uint32_t>(h->dynamic_index << 8) | R_ARM_COPY;
  return elf32_arm_append_dynamic_reloc(output, table, table->srelbss, rel);
}

mox_section* output_section_named(mox_descriptor& output, const char* name) {
  mox_section* s = mox_get_section_by_name(&output, name);
  MOX_ASSERT(s != nullptr);
  return s;
}

// Lowest file position and total size of the output's relocation sections of one type.
void relocation_sections(mox_descriptor& output, uint32_t type, mox_vma* position,
                         mox_vma* size) {
  *position = 0;
  *size = 0;
  bool first = true;
  for (mox_section* s = output.first_section; s != nullptr; s = s->next) {
    const elf_internal_section_header& h = elf_section_data(s)->this_header;
    if (h.type != type) continue;
    *size += h.size;
    if (first || static_cast<mox_vma>(h.offset) < *position) *position = static_cast<mox_vma>(h.offset);
    first = false;
  }
}

bool thumb_function(mox_link_info* info, const char* name) {
  if (name == nullptr) return false;
  auto* h = reinterpret_cast<elf_link_entry*>(
      mox_link_hash_lookup(info->hash, name, false, false, true));
  return h != nullptr && h->type == STT_ARM_TFUNC;
}

bool complete_dynamic_entries(mox_descriptor& output, mox_link_info* info,
                              elf32_arm_link_table* table) {
  mox_descriptor& dynobj = *table->root.dynobj;
  mox_section* dynamic = mox_get_section_by_name(&dynobj, ".dynamic");
  if (dynamic == nullptr || dynamic->contents == nullptr) return true;
  const elf_class_info* cls = elf_backend_of(dynobj)->class_info;
  const char* relplt_name = table->use_rel ? ".rel.plt" : ".rela.plt";
  for (uint64_t at = 0; at + cls->dynamic_entry_size <= dynamic->size;
       at += cls->dynamic_entry_size) {
    uint8_t* place = dynamic->contents + at;
    elf_internal_dynamic_entry d;
    cls->swap_dynamic_in(dynobj, place, &d);
    const char* name = nullptr;
    switch (d.tag) {
      case DT_HASH: name = ".hash"; break;
      case DT_STRTAB: name = ".dynstr"; break;
      case DT_SYMTAB: name = ".dynsym"; break;
      case DT_VERSYM: name = ".gnu.version"; break;
      case DT_VERDEF: name = ".gnu.version_d"; break;
      case DT_VERNEED: name = ".gnu.version_r"; break;
      case DT_PLTGOT: name = ".got"; break;
      case DT_JMPREL: name = relplt_name; break;
      case DT_PLTRELSZ: {
        mox_section* s = output_section_named(output, relplt_name);
        d.value = s != nullptr ? s->size : 0;
        break;
      }
      case DT_RELSZ:
      case DT_RELASZ:
      case DT_REL:
      case DT_RELA: {
        if (table->symbian) {
          // All relocation sections count, none of them loaded.
          mox_vma position, size;
          relocation_sections(output, d.tag == DT_REL || d.tag == DT_RELSZ ? SHT_REL : SHT_RELA,
                              &position, &size);
          d.value = (d.tag == DT_RELSZ || d.tag == DT_RELASZ) ? size : position;
        } else if (d.tag == DT_RELSZ || d.tag == DT_RELASZ) {
          // The PLT relocations follow the others and are counted by DT_PLTRELSZ only.
          mox_section* s = mox_get_section_by_name(&output, relplt_name);
          if (s != nullptr) d.value -= s->size;
        } else {
          continue;
        }
        break;
      }
      case DT_INIT:
      case DT_FINI: {
        const char* function = d.tag == DT_INIT ? table->root.settings.init_function
                                                : table->root.settings.fini_function;
        if (d.value != 0 && thumb_function(info, function)) d.value |= 1;
        break;
      }
      default: continue;
    }
    if (name != nullptr) {
      // The GOT and the PLT relocations by address; the other tables only for Symbian,
      // and there by file position.
      const bool always = d.tag == DT_PLTGOT || d.tag == DT_JMPREL;
      if (!always && !table->symbian) continue;
      mox_section* s = output_section_named(output, name);
      if (s == nullptr) continue;
      d.value = table->symbian ? static_cast<mox_vma>(s->file_position) : s->vma;
    }
    cls->swap_dynamic_out(dynobj, &d, place);
  }
  return true;
}

// VxWorks executables: the relocation of the header's GOT word, and the symbols of the two
// relocations of every entry, now that the GOT and PLT symbols have their indexes.
void write_vxworks_unloaded_symbols(mox_descriptor& output, elf32_arm_link_table* table,
                                    mox_vma plt_address) {
  mox_section* unloaded = table->srelplt2;
  mox_section* plt = table->splt;
  if (unloaded == nullptr || unloaded->contents == nullptr || plt == nullptr) return;
  const uint32_t size = elf32_arm_reloc_size(table);
  const elf_class_info* cls = elf_backend_of(output)->class_info;
  auto swap_in = table->use_rel ? cls->swap_rel_in : cls->swap_rela_in;
  auto swap_out = table->use_rel ? cls->swap_rel_out : cls->swap_rela_out;
  auto index_of = [](const elf_link_entry* h) -> uint32_t {
    return h != nullptr && h->symbol_index > 0 ? static_cast<uint32_t>(h->symbol_index) : 0;
  };
  const uint32_t got_index = index_of(table->root.got_symbol);
  const uint32_t plt_index = index_of(table->root.plt_symbol);
  if (unloaded->size < size) return;
  elf_internal_reloc r{static_cast<uint32_t>(plt_address + 12), (got_index << 8) | R_ARM_ABS32, 0};
  swap_out(output, &r, unloaded->contents);
  const uint64_t entries = (plt->size - table->plt_header_size) / table->plt_entry_size;
  uint8_t* p = unloaded->contents + size;
  for (uint64_t i = 0; i < entries; i++) {
    for (uint32_t symbol : {got_index, plt_index}) {
      if (p + size > unloaded->contents + unloaded->size) return;
      swap_in(output, p, &r);
      r.info = (symbol << 8) | R_ARM_ABS32;
      swap_out(output, &r, p);
      p += size;
    }
  }
}

}  // namespace

bool elf32_arm_emit_dynamic_symbol(mox_descriptor& output, mox_link_info* info,
                                   elf_link_entry* h, elf_internal_symbol* symbol) {
  elf32_arm_link_table* table = elf32_arm_checked_link_table(info);
  if (table == nullptr) return true;
  if (h->plt.offset != ELF_NO_OFFSET && !write_plt_entry(output, info, table, h, symbol)) {
    return false;
  }
  if (h->got.offset != ELF_NO_OFFSET &&
      !(elf32_arm_extra(h).tls_type & (ARM_GOT_TLS_GD | ARM_GOT_TLS_IE)) &&
      !write_got_slot(output, info, table, h)) {
    return false;
  }
  if (h->needs_copy && !write_copy_reloc(output, table, h)) return false;
  if (strcmp(h->root.root.key, "_DYNAMIC") == 0 ||
      (!table->vxworks && h == table->root.got_symbol)) {
    symbol->section_index = SHN_ABS;
  }
  return true;
}

bool elf32_arm_complete_dynamic_sections(mox_descriptor& output, mox_link_info* info) {
  elf32_arm_link_table* table = elf32_arm_checked_link_table(info);
  if (table == nullptr || table->root.dynobj == nullptr) return true;
  mox_section* gotplt = table->sgotplt;
  MOX_ASSERT(table->symbian || gotplt != nullptr);
  if (table->root.dynamic_sections_created) {
    if (!complete_dynamic_entries(output, info, table)) return false;
    mox_section* plt = table->splt;
    if (plt != nullptr && plt->size != 0 && table->plt_header_size != 0 &&
        plt->contents != nullptr && plt->size >= table->plt_header_size) {
      const mox_vma got_address = elf32_arm_section_address(gotplt);
      const mox_vma plt_address = elf32_arm_section_address(plt);
      if (table->vxworks) {
        for (uint32_t i = 0; i < 3; i++) {
          elf32_arm_put_arm_insn(table, output, vxworks_exec_plt_header[i], plt->contents + 4 * i);
        }
        put_word(output, static_cast<uint32_t>(got_address), plt->contents + 12);
        write_vxworks_unloaded_symbols(output, table, plt_address);
      } else {
        for (uint32_t i = 0; i < 4; i++) {
          elf32_arm_put_arm_insn(table, output, plt_header[i], plt->contents + 4 * i);
        }
        put_word(output, static_cast<uint32_t>(got_address - (plt_address + 16)),
                 plt->contents + 16);
      }
    }
    if (plt != nullptr && plt->output_section != nullptr &&
        plt->output_section->private_data != nullptr) {
      elf_section_data(plt->output_section)->this_header.entry_size = 4;
    }
  }
  if (gotplt != nullptr && gotplt->size != 0 && gotplt->contents != nullptr && gotplt->size >= 12) {
    mox_section* dynamic = mox_get_section_by_name(table->root.dynobj, ".dynamic");
    const mox_vma dynamic_address =
        dynamic != nullptr && dynamic->output_section != nullptr ? elf32_arm_section_address(dynamic)
                                                                 : 0;
    put_word(output, static_cast<uint32_t>(dynamic_address), gotplt->contents);
    put_word(output, 0, gotplt->contents + 4);
    put_word(output, 0, gotplt->contents + 8);
    if (gotplt->output_section != nullptr && gotplt->output_section->private_data != nullptr) {
      elf_section_data(gotplt->output_section)->this_header.entry_size = 4;
    }
  }
  return true;
}
