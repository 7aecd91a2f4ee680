// Interworking glue of ARM links: which input holds the glue sections, the scan that records
// a stub for every call that cannot switch instruction sets by itself, the stub contents
// written during the final link, and the in-place addend rule of relocatable REL links.

#include <cstring>
#include <string>

#include "mox/descriptor.h"
#include "mox/elf/arm/arm_dynamic_internal.h"
#include "mox/elf/arm/arm_link.h"
#include "mox/elf/arm/arm_relocs.h"
#include "mox/elf/arm/arm_symbols.h"
#include "mox/elf/link/elf_link_internal.h"
#include "mox/error.h"
#include "mox/section.h"
#include "mox/symbol.h"
#include "mox/target.h"

namespace {

constexpr char arm_glue_name[] = ".glue_7";
constexpr char thumb_glue_name[] = ".glue_7t";
// SEC_ALLOC, SEC_LOAD, SEC_READONLY, SEC_CODE, SEC_CONTENTS, SEC_IN_MEMORY.
constexpr mox_flags glue_flags = 0x411b;

bool shared_or_relocatable_executable(mox_link_info* info) {
  return elf_link_is_position_independent(info);
}

mox_section* glue_section(elf32_arm_link_table* table, const char* name) {
  if (table->glue_owner == nullptr) return nullptr;
  return mox_get_section_by_name(table->glue_owner, name);
}

// Enters a glue symbol in the owner's glue section; true when it was new.
bool add_glue_symbol(mox_link_info* info, elf32_arm_link_table* table, const std::string& name,
                     mox_section* s, mox_vma value, uint8_t type, bool local) {
  mox_link_hash_entry* h = nullptr;
  if (!_mox_generic_link_add_one_symbol(info, table->glue_owner, name.c_str(),
                                        local ? SYM_LOCAL : SYM_GLOBAL, s, value, nullptr, true,
                                        false, &h)) {
    return false;
  }
  auto* e = reinterpret_cast<elf_link_entry*>(h);
  e->type = type;
  e->made_by_link = 1;
  e->non_elf = 0;
  if (local) e->forced_local = 1;
  return true;
}

// Enters the stub symbol "__NAME" + suffix of a symbol's glue at the glue section's next free
// place (the odd value marks a stub that is not written yet). *needed becomes false when the
// symbol has its stub already.
bool enter_glue_stub(mox_link_info* info, elf32_arm_link_table* table, elf_link_entry* h,
                     const char* section_name, const char* suffix, mox_size used, uint8_t type,
                     bool* needed) {
  *needed = false;
  mox_section* s = glue_section(table, section_name);
  MOX_ASSERT(s != nullptr);
  if (s == nullptr) return true;
  std::string name = std::string("__") + h->root.root.key + suffix;
  if (mox_link_hash_lookup(info->hash, name.c_str(), false, false, false) != nullptr) return true;
  *needed = true;
  return add_glue_symbol(info, table, name, s, used + 1, type, false);
}

bool record_arm_to_thumb_glue(mox_link_info* info, elf32_arm_link_table* table,
                              elf_link_entry* h) {
  bool needed;
  if (!enter_glue_stub(info, table, h, arm_glue_name, "_from_arm", table->arm_glue_size, STT_FUNC,
                       &needed)) {
    return false;
  }
  if (needed) table->arm_glue_size += shared_or_relocatable_executable(info) ? 16 : 12;
  return true;
}

bool record_thumb_to_arm_glue(mox_link_info* info, elf32_arm_link_table* table,
                              elf_link_entry* h) {
  bool needed;
  if (!enter_glue_stub(info, table, h, thumb_glue_name, "_from_thumb", table->thumb_glue_size,
                       STT_ARM_TFUNC, &needed)) {
    return false;
  }
  if (!needed) return true;
  std::string change = std::string("__") + h->root.root.key + "_change_to_arm";
  mox_section* s = glue_section(table, thumb_glue_name);
  if (!add_glue_symbol(info, table, change, s, table->thumb_glue_size + 4, STT_FUNC, true)) {
    return false;
  }
  table->thumb_glue_size += 8;
  return true;
}

// Whether a file was made for the old ABI without interworking.
bool lacks_interworking(const mox_descriptor* d) {
  if (d == nullptr || !elf_link_is_elf_input(d)) return false;
  uint32_t flags = elf_data(*d)->header.flags;
  return (flags >> 24) < 4 && (flags & 0x4) == 0;
}

}  // namespace

bool mox_elf32_arm_choose_glue_owner(mox_descriptor* input, mox_link_info* info) {
  if (info->relocatable) return true;
  elf32_arm_link_table* table = elf32_arm_link_table_of(info);
  MOX_ASSERT(table != nullptr);
  if (table == nullptr) return true;
  MOX_ASSERT(!(input->flags & FILE_DYNAMIC));
  if (table->glue_owner == nullptr) table->glue_owner = input;
  return true;
}

bool mox_elf32_arm_create_glue_sections(mox_descriptor* input, mox_link_info* info) {
  if (info->relocatable) return true;
  for (const char* name : {arm_glue_name, thumb_glue_name}) {
    mox_section* s = mox_get_section_by_name(input, name);
    if (s != nullptr) continue;
    s = mox_make_section_with_flags(input, name, glue_flags);
    if (s == nullptr) return false;
    s->alignment_power = 2;
    s->gc_keep = 1;
  }
  return true;
}

bool mox_elf32_arm_process_before_allocation(mox_descriptor* input, mox_link_info* info,
                                             bool be8) {
  if (info->relocatable) return true;
  elf32_arm_link_table* table = elf32_arm_link_table_of(info);
  MOX_ASSERT(table != nullptr);
  if (table == nullptr) return true;
  elf32_arm_can_use_blx(table);
  if (be8 && input->target->byte_order == MOX_BYTE_ORDER_LITTLE) {
    mox_error_handler("%B: BE8 images only valid in big-endian mode.", input);
    return false;
  }
  table->be8 = be8;
  MOX_ASSERT(table->glue_owner != nullptr);
  if (table->glue_owner == nullptr || !elf_link_is_elf_input(input) ||
      (input->flags & FILE_DYNAMIC)) {
    return true;
  }
  elf_link_entry** hashes = elf_link_symbol_hashes(*input);
  elf_link_symbol_range range = elf_link_symbols_of(*input);
  if (hashes == nullptr || range.header == nullptr) return true;
  const uint32_t per = elf_backend_of(*input)->class_info->relocs_per_external;
  for (mox_section* s = input->first_section; s != nullptr; s = s->next) {
    if (!(s->flags & SEC_RELOC) || s->reloc_count == 0 || elf_link_section_discarded(s)) continue;
    elf_internal_reloc* relocs = _mox_elf_link_load_relocs(*input, *s, nullptr, nullptr, false);
    if (relocs == nullptr) return false;
    bool ok = true;
    const uint32_t total = s->reloc_count * per;
    for (uint32_t i = 0; i < total && ok; i++) {
      uint32_t type = elf32_arm_resolve_target_reloc(table, relocs[i].info & 0xff);
      if (type != R_ARM_PC24 && type != R_ARM_THM_CALL && type != R_ARM_PLT32 &&
          type != R_ARM_CALL && type != R_ARM_JUMP24) {
        continue;
      }
      uint32_t index = relocs[i].info >> 8;
      // Calls to local symbols never get glue.
      if (index < range.first_global || index - range.first_global >= range.count - range.first_global) {
        continue;
      }
      elf_link_entry* h = elf_link_follow(hashes[index - range.first_global]);
      if (h == nullptr) continue;
      // A call through a PLT entry needs no glue. PLT entries are given later, when the
      // dynamic sections are sized (the word still counts references here): a symbol keeps
      // one when it is referenced and does not bind to the output itself.
      if (table->splt != nullptr && h->plt.refcount > 0 &&
          !_mox_elf_link_symbol_binds_locally(h, info, true)) {
        continue;
      }
      if (type == R_ARM_THM_CALL) {
        if (h->type != STT_ARM_TFUNC && !table->use_blx) {
          ok = record_thumb_to_arm_glue(info, table, h);
        }
      } else if (h->type == STT_ARM_TFUNC && !(type == R_ARM_CALL && table->use_blx)) {
        ok = record_arm_to_thumb_glue(info, table, h);
      }
    }
    _mox_elf_link_release_relocs(*s, relocs);
    if (!ok) return false;
  }
  return true;
}

bool mox_elf32_arm_allocate_glue_contents(mox_link_info* info) {
  elf32_arm_link_table* table = elf32_arm_link_table_of(info);
  if (table == nullptr || table->glue_owner == nullptr) return true;
  struct {
    const char* name;
    mox_size size;
  } glue[] = {{arm_glue_name, table->arm_glue_size}, {thumb_glue_name, table->thumb_glue_size}};
  for (const auto& g : glue) {
    if (g.size == 0) continue;
    mox_section* s = mox_get_section_by_name(table->glue_owner, g.name);
    MOX_ASSERT(s != nullptr);
    if (s == nullptr) continue;
    s->contents = static_cast<uint8_t*>(mox_alloc_zeroed(table->glue_owner, g.size));
    if (s->contents == nullptr) return false;
    s->size = g.size;
  }
  return true;
}

void elf32_arm_add_rel_addend(mox_descriptor& d, uint8_t* place, const mox_reloc_howto* howto,
                              mox_vma increment) {
  const mox_swap_set& swaps = d.target->data;
  if (howto->type == R_ARM_THM_CALL) {
    uint32_t upper = static_cast<uint32_t>(swaps.get_16(place));
    uint32_t lower = static_cast<uint32_t>(swaps.get_16(place + 2));
    // The 22-bit halfword offset, high 11 bits first; the carry goes from low to high.
    uint32_t offset = ((upper & 0x7ff) << 11) | (lower & 0x7ff);
    offset += static_cast<uint32_t>(static_cast<int32_t>(increment) >> 1);
    upper = (upper & 0xf800) | ((offset >> 11) & 0x7ff);
    lower = (lower & 0xf800) | (offset & 0x7ff);
    swaps.put_16(upper, place);
    swaps.put_16(lower, place + 2);
    return;
  }
  uint32_t contents = static_cast<uint32_t>(swaps.get_32(place));
  uint32_t addend = static_cast<uint32_t>(elf32_arm_sign_extend(contents, howto->source_mask));
  switch (howto->type) {
    case R_ARM_PC24:
    case R_ARM_PLT32:
    case R_ARM_CALL:
    case R_ARM_JUMP24:
      addend <<= howto->size_code;
      addend += increment;
      addend = static_cast<uint32_t>(static_cast<int32_t>(addend) >> howto->right_shift);
      break;
    default: addend += increment; break;
  }
  contents = (contents & ~howto->dest_mask) | (addend & howto->dest_mask);
  swaps.put_32(contents, place);
}

// ---- stubs, written while relocating the calls that need them ----

namespace {

// Whether a byte displacement, shifted right by `shift` as its instruction holds it, fits
// that instruction's signed field of `bits` bits. Stubs and the calls redirected to them are
// branches like any other: one that cannot reach is an overflow, never a wrapped offset.
bool branch_fits(mox_vma displacement, uint32_t shift, uint32_t bits) {
  const int32_t field = static_cast<int32_t>(displacement) >> shift;
  const int32_t limit = int32_t{1} << (bits - 1);
  return field >= -limit && field < limit;
}

// The glue symbol of `name`'s stub and the section holding the stubs, with the message when
// either is missing (the glue was not sized for this call). Only a symbol the sizing entered
// in the glue section is a stub: a file may define the name itself (the sizing then left it
// alone), and its value says nothing of where in the glue a stub would be. The sizing passes
// over calls to local symbols, so a stub of the same name belongs to a global one and
// branches there.
elf_link_entry* find_stub(mox_link_info* info, mox_descriptor& input, const char* name,
                          bool local_target, const char* suffix, const char* section_name,
                          const char* kind, mox_section** stubs) {
  std::string glue = std::string("__") + name + suffix;
  auto* h = local_target ? nullptr
                         : reinterpret_cast<elf_link_entry*>(mox_link_hash_lookup(
                               info->hash, glue.c_str(), false, false, false));
  *stubs = glue_section(elf32_arm_link_table_of(info), section_name);
  if (h == nullptr || *stubs == nullptr || (*stubs)->contents == nullptr ||
      h->root.type != MOX_LINK_HASH_DEFINED || !h->made_by_link ||
      h->root.u.defined.section != *stubs) {
    mox_error_handler("%B: unable to find %s glue '%s' for `%s'", &input, kind, glue.c_str(),
                      name);
    return nullptr;
  }
  return h;
}

}  // namespace

mox_reloc_status elf32_arm_write_arm_to_thumb_stub(mox_link_info* info, const char* name,
                                                   bool local_target, mox_descriptor& input,
                                                   mox_section& s, uint8_t* place,
                                                   mox_section* target_section, mox_vma offset,
                                                   mox_vma addend, mox_vma target) {
  elf32_arm_link_table* table = elf32_arm_link_table_of(info);
  mox_section* stubs;
  elf_link_entry* h =
      find_stub(info, input, name, local_target, "_from_arm", arm_glue_name, "ARM", &stubs);
  if (h == nullptr) return MOX_RELOC_STATUS_DANGEROUS;
  const mox_swap_set& swaps = input.target->data;
  mox_vma stub_offset = h->root.u.defined.value;
  const mox_vma base = stubs->output_section->vma + stubs->output_offset;
  const bool position_independent = shared_or_relocatable_executable(info);
  const uint32_t stub_size = position_independent ? 16 : 12;
  if (stub_offset & 1) {
    stub_offset &= ~1u;
    h->root.u.defined.value = stub_offset;
    if (target_section != nullptr && lacks_interworking(target_section->owner)) {
      mox_error_handler(
          "%B(%s): warning: interworking not enabled.\n  first occurrence: %B: arm call to thumb",
          target_section->owner, &input, name);
    }
    if (static_cast<uint64_t>(stub_offset) + stub_size > stubs->size) {
      return MOX_RELOC_STATUS_OUT_OF_RANGE;
    }
    // Instructions go in the output's instruction order (little-endian in BE8 images, where
    // the glue carries no mapping symbols to have them swapped later); the address word is
    // data and keeps the data order.
    uint8_t* stub = stubs->contents + stub_offset;
    if (position_independent) {
      elf32_arm_put_arm_insn(table, input, 0xe59fc004, stub);  // ldr ip, [pc, #4]
      elf32_arm_put_arm_insn(table, input, 0xe08cc00f, stub + 4);  // add ip, ip, pc
      elf32_arm_put_arm_insn(table, input, 0xe12fff1c, stub + 8);  // bx ip
      swaps.put_32((target - (base + stub_offset) - 12) | 1, stub + 12);
    } else {
      elf32_arm_put_arm_insn(table, input, 0xe59fc000, stub);  // ldr ip, [pc, #0]
      elf32_arm_put_arm_insn(table, input, 0xe12fff1c, stub + 4);  // bx ip
      swaps.put_32(target | 1, stub + 8);
    }
  }
  MOX_ASSERT(stub_offset <= table->arm_glue_size);
  mox_vma place_address = s.output_section->vma + s.output_offset + offset;
  mox_vma branch = base + stub_offset - place_address - addend - 8;
  if (!branch_fits(branch, 2, 24)) return MOX_RELOC_STATUS_OVERFLOW;
  uint32_t insn = static_cast<uint32_t>(swaps.get_32(place));
  swaps.put_32((insn & 0xff000000) | ((branch >> 2) & 0x00ffffff), place);
  return MOX_RELOC_STATUS_OK;
}

mox_reloc_status elf32_arm_write_thumb_to_arm_stub(mox_link_info* info, const char* name,
                                                   bool local_target, mox_descriptor& input,
                                                   mox_section& s, uint8_t* place,
                                                   mox_section* target_section, mox_vma offset,
                                                   mox_vma addend, mox_vma target) {
  elf32_arm_link_table* table = elf32_arm_link_table_of(info);
  mox_section* stubs;
  elf_link_entry* h = find_stub(info, input, name, local_target, "_from_thumb", thumb_glue_name,
                                "THUMB", &stubs);
  if (h == nullptr) return MOX_RELOC_STATUS_DANGEROUS;
  const mox_swap_set& swaps = input.target->data;
  mox_vma stub_offset = h->root.u.defined.value;
  const mox_vma base = stubs->output_section->vma + stubs->output_offset;
  if (stub_offset & 1) {
    if (target_section != nullptr && lacks_interworking(target_section->owner)) {
      mox_error_handler(
          "%B(%s): warning: interworking not enabled.\n  first occurrence: %B: thumb call to arm",
          target_section->owner, &input, name);
      return MOX_RELOC_STATUS_DANGEROUS;
    }
    stub_offset &= ~1u;
    // The stub ends in an ARM B to the function. One that cannot reach stays unwritten (its
    // symbol odd), so every call through it reports the overflow.
    mox_vma branch = target - (base + stub_offset) - 12;
    if (!branch_fits(branch, 2, 24)) return MOX_RELOC_STATUS_OVERFLOW;
    h->root.u.defined.value = stub_offset;
    if (static_cast<uint64_t>(stub_offset) + 8 > stubs->size) return MOX_RELOC_STATUS_OUT_OF_RANGE;
    // All three are instructions: in BE8 images they go in little-endian order.
    uint8_t* stub = stubs->contents + stub_offset;
    elf32_arm_put_thumb_insn(table, input, 0x4778, stub);      // bx pc
    elf32_arm_put_thumb_insn(table, input, 0x46c0, stub + 2);  // nop
    elf32_arm_put_arm_insn(table, input, 0xea000000 | ((branch >> 2) & 0x00ffffff), stub + 4);
  }
  MOX_ASSERT(stub_offset <= table->thumb_glue_size);
  mox_vma place_address = s.output_section->vma + s.output_offset + offset;
  mox_vma branch = base + stub_offset - place_address - addend - 8;
  // The pair counts in halfwords: a call at an odd place (or with an odd addend) cannot be
  // pointed at the stub.
  if (branch & 1) return MOX_RELOC_STATUS_DANGEROUS;
  uint32_t halved = branch >> 1;
  uint32_t low = halved & 0x7ff;
  uint32_t high = (halved >> 11) & 0x7ff;
  uint32_t first = static_cast<uint32_t>(swaps.get_16(place));
  uint32_t second = static_cast<uint32_t>(swaps.get_16(place + 2));
  if ((first & 0xf800) == 0xf800 && (second & 0xf000) == 0xf000) {
    // The low half comes first.
    first = (first & 0xf800) | low;
    second = (second & 0xf800) | high;
  } else if ((first & 0xf000) == 0xf000 && (second & 0xf800) == 0xf800) {
    first = (first & 0xf800) | high;
    second = (second & 0xf800) | low;
  } else {
    // Not a BL pair: nothing sensible can be written.
    return MOX_RELOC_STATUS_DANGEROUS;
  }
  // The pair holds a 22-bit halfword offset.
  if (!branch_fits(branch, 1, 22)) return MOX_RELOC_STATUS_OVERFLOW;
  swaps.put_16(first, place);
  swaps.put_16(second, place + 2);
  return MOX_RELOC_STATUS_OK;
}
