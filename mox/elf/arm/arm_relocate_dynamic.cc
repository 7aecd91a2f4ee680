// The dynamic cases of the ARM final-link relocation: words of shared objects and
// relocatable executables that become dynamic relocations, the GOT-relative types, the GOT
// slots of GOT and TLS relocations (filled here or left to the dynamic linker with a
// relocation), and the TLS offsets of local-dynamic and local-exec code.

#include "mox/descriptor.h"
#include "mox/elf/arm/arm_dynamic_internal.h"
#include "mox/elf/arm/arm_symbols.h"
#include "mox/elf/link/elf_link_internal.h"
#include "mox/error.h"
#include "mox/reloc/reloc.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

mox_reloc_status apply(elf32_arm_reloc_context& c, mox_vma value) {
  return _mox_final_link_relocate(c.howto, c.input, c.section, c.contents, c.reloc->offset, value,
                                  static_cast<mox_vma>(c.reloc->addend));
}

mox_vma got_address(const elf32_arm_link_table* table) {
  return table->sgot->output_section->vma + table->sgot->output_offset;
}

// The dynamic symbol a Symbian relative relocation names: the section symbol of the output
// section that holds the target, or of another loaded section of the same kind.
uint32_t symbian_section_symbol(mox_descriptor& output, mox_section* target) {
  if (target != nullptr && target->private_data != nullptr &&
      elf_section_data(target)->dynamic_index > 0) {
    return static_cast<uint32_t>(elf_section_data(target)->dynamic_index);
  }
  const mox_flags readonly = target != nullptr ? (target->flags & SEC_READONLY) : 0;
  uint32_t any = 0;
  for (mox_section* o = output.first_section; o != nullptr; o = o->next) {
    int32_t index = elf_section_data(o)->dynamic_index;
    if (index <= 0) continue;
    if ((o->flags & SEC_READONLY) == readonly) return static_cast<uint32_t>(index);
    if (any == 0) any = static_cast<uint32_t>(index);
  }
  MOX_ASSERT(any != 0);
  return any;
}

// A word of a shared object or relocatable executable the dynamic linker completes:
// answers whether it took the relocation.
bool dynamic_word(elf32_arm_reloc_context& c, mox_reloc_status* status) {
  elf32_arm_link_table* table = c.table;
  mox_link_info* info = c.info;
  elf_link_entry* h = c.entry;
  if (c.symbol_index == 0) return false;
  // Branches to a PLT entry are the static rules' business.
  if (c.type != R_ARM_ABS32 && c.type != R_ARM_REL32 && h != nullptr && table->splt != nullptr &&
      h->plt.offset != ELF_NO_OFFSET) {
    return false;
  }
  if (!elf_link_is_position_independent(info) || !(c.section->flags & SEC_ALLOC) ||
      (c.type == R_ARM_REL32 && _mox_elf_link_symbol_binds_locally(h, info, true)) ||
      hidden_undefined_weak(h)) {
    return false;
  }
  c.unresolved = false;
  elf_section_record* rec = elf_section_data(c.section);
  mox_section* sreloc = rec->dynamic_reloc_section;
  MOX_ASSERT(sreloc != nullptr);
  mox_vma value = c.value;
  bool skip = false, relocate = false;
  mox_vma offset = _mox_elf_output_offset_of(*c.output, info, *c.section, c.reloc->offset);
  if (offset == static_cast<mox_vma>(-1)) {
    skip = true;
  } else if (offset == static_cast<mox_vma>(-2)) {
    skip = true;
    relocate = true;
  }
  elf_internal_reloc out{};
  if (!skip) {
    out.offset = offset + c.section->output_section->vma + c.section->output_offset;
    out.addend = static_cast<int32_t>(c.addend);
    if (h != nullptr && h->dynamic_index != -1 &&
        (!elf_link_is_shared(info) || !table->root.settings.symbolic || !h->def_regular)) {
      out.info = static_cast<uint32_t>(h->dynamic_index << 8) | c.type;
    } else {
      // Local to the output: the dynamic linker adds the load address to (S + A) | T. The
      // addend is added back where the word is written (in place, or to the RELA addend).
      if (c.symbol_type == STT_ARM_TFUNC) value = elf32_arm_target_address(c) - c.addend;
      uint32_t symbol = 0;
      if (table->symbian) {
        mox_section* target = c.symbol_section != nullptr && c.symbol_section->output_section != nullptr
                                  ? c.symbol_section->output_section
                                  : c.section->output_section;
        symbol = symbian_section_symbol(*c.output, target);
      }
      out.info = (symbol << 8) | R_ARM_RELATIVE;
      if (table->use_rel) {
        relocate = true;
      } else {
        out.addend += static_cast<int32_t>(value);
      }
    }
  }
  if (sreloc == nullptr || !elf32_arm_append_dynamic_reloc(*c.output, table, sreloc, out)) {
    *status = MOX_RELOC_STATUS_OTHER;
    return true;
  }
  *status = relocate ? _mox_final_link_relocate(c.howto, c.input, c.section, c.contents,
                                                 c.reloc->offset, value, 0)
                     : MOX_RELOC_STATUS_OK;
  return true;
}

// Whether the scan gave a local symbol a GOT slot. A relocation the final link moved off a
// symbol of a discarded section names the null symbol instead, which has none unless the
// file's own relocations asked for one: such a relocation is unresolvable, not a fault.
bool has_local_slot(const elf32_arm_local_got_view& local, uint32_t index) {
  return index < local.count && local.words[index].offset != ELF_NO_OFFSET;
}

// The GOT slot of a GOT32 or GOT_PREL relocation.
mox_reloc_status got_slot(elf32_arm_reloc_context& c) {
  elf32_arm_link_table* table = c.table;
  mox_link_info* info = c.info;
  mox_section* got = table->sgot;
  if (got == nullptr || got->output_section == nullptr) {
    MOX_ASSERT(false);
    return MOX_RELOC_STATUS_UNSUPPORTED;
  }
  const mox_swap_set& swaps = c.output->target->data;
  mox_vma value = c.value;
  mox_vma offset;
  if (c.entry != nullptr) {
    elf_link_entry* h = c.entry;
    offset = h->got.offset;
    if (offset == ELF_NO_OFFSET || got->contents == nullptr) {
      MOX_ASSERT(false);
      return MOX_RELOC_STATUS_UNSUPPORTED;
    }
    const bool dynamic = table->root.dynamic_sections_created;
    const bool shared = elf_link_is_shared(info);
    if (!completed_dynamically(dynamic, shared, h) ||
        (shared && _mox_elf_link_symbol_binds_locally(h, info, false)) ||
        hidden_undefined_weak(h)) {
      // The link knows the value: the slot is filled once, its low bit marking that.
      if (offset & 1) {
        offset &= ~static_cast<mox_vma>(1);
      } else if (static_cast<uint64_t>(offset) + 4 <= got->size) {
        if (c.symbol_type == STT_ARM_TFUNC) value |= 1;
        swaps.put_32(value, got->contents + offset);
        h->got.offset |= 1;
      }
    }
  } else {
    elf32_arm_local_got_view local = elf32_arm_local_got_of(*c.input, false);
    if (!has_local_slot(local, c.symbol_index)) {
      c.unresolved = true;
      return MOX_RELOC_STATUS_OK;
    }
    elf_got_plt_value& word = local.words[c.symbol_index];
    offset = word.offset;
    if (got->contents == nullptr) {
      MOX_ASSERT(false);
      return MOX_RELOC_STATUS_UNSUPPORTED;
    }
    if (offset & 1) {
      offset &= ~static_cast<mox_vma>(1);
    } else if (static_cast<uint64_t>(offset) + 4 <= got->size) {
      if (c.symbol_type == STT_ARM_TFUNC) value |= 1;
      if (table->use_rel) swaps.put_32(value, got->contents + offset);
      if (elf_link_is_shared(info)) {
        // With RELA the relocation carries the value the slot holds in REL links.
        elf_internal_reloc out{static_cast<uint32_t>(got_address(table) + offset), R_ARM_RELATIVE,
                               static_cast<int32_t>(value)};
        if (table->srelgot == nullptr) {
          _mox_internal_error(__FILE__, __LINE__, "elf32_arm_final_link_relocate");
        }
        if (!elf32_arm_append_dynamic_reloc(*c.output, table, table->srelgot, out)) {
          return MOX_RELOC_STATUS_OTHER;
        }
      }
      word.offset |= 1;
    }
  }
  value = got->output_offset + offset;
  if (c.type == R_ARM_GOT_PREL) value += got->output_section->vma;
  return apply(c, value);
}

// The GOT slots of a general-dynamic or initial-exec TLS relocation.
mox_reloc_status tls_got_slots(elf32_arm_reloc_context& c) {
  elf32_arm_link_table* table = c.table;
  mox_link_info* info = c.info;
  mox_section* got = table->sgot;
  if (got == nullptr || got->output_section == nullptr || got->contents == nullptr) {
    MOX_ASSERT(false);
    return MOX_RELOC_STATUS_UNSUPPORTED;
  }
  const mox_swap_set& swaps = c.output->target->data;
  const bool shared = elf_link_is_shared(info);
  elf_link_entry* h = c.entry;
  int64_t index = 0;
  mox_vma* offset_word;
  uint8_t kind;
  if (h != nullptr) {
    if (completed_dynamically(table->root.dynamic_sections_created, shared, h) &&
        (!shared || !_mox_elf_link_symbol_binds_locally(h, info, false))) {
      c.unresolved = false;
      index = h->dynamic_index;
    }
    offset_word = &h->got.offset;
    kind = elf32_arm_extra(h).tls_type;
  } else {
    elf32_arm_local_got_view local = elf32_arm_local_got_of(*c.input, false);
    if (!has_local_slot(local, c.symbol_index)) {
      c.unresolved = true;
      return MOX_RELOC_STATUS_OK;
    }
    offset_word = &local.words[c.symbol_index].offset;
    kind = local.tls_types[c.symbol_index];
  }
  mox_vma offset = *offset_word;
  if (kind == ARM_GOT_UNKNOWN || offset == ELF_NO_OFFSET) {
    MOX_ASSERT(false);
    return MOX_RELOC_STATUS_UNSUPPORTED;
  }
  const mox_vma value = c.value;
  const mox_vma base = elf32_arm_tls_segment_base(info);
  if (offset & 1) {
    offset &= ~static_cast<mox_vma>(1);
  } else {
    const uint64_t needed = ((kind & ARM_GOT_TLS_GD) ? 8 : 0) + ((kind & ARM_GOT_TLS_IE) ? 4 : 0);
    if (static_cast<uint64_t>(offset) + needed > got->size) {
      MOX_ASSERT(false);
      return MOX_RELOC_STATUS_UNSUPPORTED;
    }
    const bool need_relocs = (shared || index != 0) && !hidden_undefined_weak(h);
    if (need_relocs && table->srelgot == nullptr) {
      _mox_internal_error(__FILE__, __LINE__, "elf32_arm_final_link_relocate");
    }
    const uint32_t symbol = static_cast<uint32_t>(index);
    mox_vma at = offset;
    auto emit = [&](uint32_t type, mox_vma slot, int32_t addend) {
      elf_internal_reloc out{static_cast<uint32_t>(got_address(table) + slot), (symbol << 8) | type,
                             addend};
      if (table->use_rel) swaps.put_32(static_cast<mox_vma>(addend), got->contents + slot);
      return elf32_arm_append_dynamic_reloc(*c.output, table, table->srelgot, out);
    };
    if (kind & ARM_GOT_TLS_GD) {
      if (need_relocs) {
        if (!emit(R_ARM_TLS_DTPMOD32, at, 0)) return MOX_RELOC_STATUS_OTHER;
        if (index == 0) {
          swaps.put_32(value - base, got->contents + at + 4);
        } else if (!emit(R_ARM_TLS_DTPOFF32, at + 4, 0)) {
          return MOX_RELOC_STATUS_OTHER;
        }
      } else {
        // No dynamic linker decides: the program is module 1.
        swaps.put_32(1, got->contents + at);
        swaps.put_32(value - base, got->contents + at + 4);
      }
      at += 8;
    }
    if (kind & ARM_GOT_TLS_IE) {
      if (need_relocs) {
        int32_t addend = index == 0 ? static_cast<int32_t>(value - base) : 0;
        if (!emit(R_ARM_TLS_TPOFF32, at, addend)) return MOX_RELOC_STATUS_OTHER;
      } else {
        swaps.put_32(elf32_arm_tls_thread_offset(info, value), got->contents + at);
      }
    }
    *offset_word |= 1;
  }
  // An initial-exec reference uses the word after a general-dynamic pair.
  if ((kind & ARM_GOT_TLS_GD) && c.type != R_ARM_TLS_GD32) offset += 8;
  const mox_vma place = c.section->output_section->vma + c.section->output_offset + c.reloc->offset;
  return apply(c, got_address(table) + offset - place);
}

mox_reloc_status tls_module_slot(elf32_arm_reloc_context& c) {
  elf32_arm_link_table* table = c.table;
  mox_section* got = table->sgot;
  mox_vma offset = table->tls_ldm_got.offset;
  if (got == nullptr || got->output_section == nullptr || got->contents == nullptr ||
      offset == ELF_NO_OFFSET) {
    MOX_ASSERT(false);
    return MOX_RELOC_STATUS_UNSUPPORTED;
  }
  if (offset & 1) {
    offset &= ~static_cast<mox_vma>(1);
  } else if (static_cast<uint64_t>(offset) + 8 <= got->size) {
    const mox_swap_set& swaps = c.output->target->data;
    if (elf_link_is_shared(c.info)) {
      // Only the dynamic linker knows the module number.
      if (table->srelgot == nullptr) {
        _mox_internal_error(__FILE__, __LINE__, "elf32_arm_final_link_relocate");
      }
      elf_internal_reloc out{static_cast<uint32_t>(got_address(table) + offset),
                             R_ARM_TLS_DTPMOD32, 0};
      if (table->use_rel) swaps.put_32(0, got->contents + offset);
      if (!elf32_arm_append_dynamic_reloc(*c.output, table, table->srelgot, out)) {
        return MOX_RELOC_STATUS_OTHER;
      }
    } else {
      swaps.put_32(1, got->contents + offset);
    }
    table->tls_ldm_got.offset |= 1;
  }
  const mox_vma place = c.section->output_section->vma + c.section->output_offset + c.reloc->offset;
  return apply(c, got_address(table) + offset - place);
}

}  // namespace

bool elf32_arm_relocate_dynamic(elf32_arm_reloc_context& c, mox_reloc_status* status) {
  switch (c.type) {
    case R_ARM_ABS12:
      if (!c.table->vxworks) return false;
      [[fallthrough]];
    case R_ARM_ABS32:
    case R_ARM_REL32:
    case R_ARM_XPC25: return dynamic_word(c, status);  // branches are the static rules'

    case R_ARM_GOTOFF32:
    case R_ARM_GOTPC: {
      mox_section* got = c.table->sgot;
      if (got == nullptr || got->output_section == nullptr) {
        MOX_ASSERT(false);
        *status = MOX_RELOC_STATUS_UNSUPPORTED;
        return true;
      }
      c.unresolved = false;
      mox_vma value;
      if (c.type == R_ARM_GOTOFF32) {
        // ((S + A) | T) - GOT: the generic application adds the addend back.
        value = elf32_arm_target_address(c) - c.addend - got->output_section->vma;
      } else {
        value = got->output_section->vma;
      }
      *status = apply(c, value);
      return true;
    }
    case R_ARM_GOT32:
    case R_ARM_GOT_PREL:
      c.unresolved = false;
      *status = got_slot(c);
      return true;
    case R_ARM_TLS_GD32:
    case R_ARM_TLS_IE32:
      *status = tls_got_slots(c);
      return true;
    case R_ARM_TLS_LDM32:
      *status = tls_module_slot(c);
      return true;
    case R_ARM_TLS_LDO32:
      *status = apply(c, c.value - elf32_arm_tls_segment_base(c.info));
      return true;
    case R_ARM_TLS_LE32:
      if (elf_link_is_shared(c.info)) {
        mox_error_handler("%B(%A+0x%lx): R_ARM_TLS_LE32 relocation not permitted in shared object",
                          c.input, c.section, static_cast<unsigned long>(c.reloc->offset));
        // Nothing is applied, and the link fails.
        *status = MOX_RELOC_STATUS_OTHER;
        return true;
      }
      *status = apply(c, elf32_arm_tls_thread_offset(c.info, c.value));
      return true;
    default: return false;
  }
}
