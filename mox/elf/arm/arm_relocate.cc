// The ARM final-link relocation of an input section: the symbol value of each relocation,
// its addend, and the field each relocation type computes and writes (branches and calls
// with their interworking stubs, Thumb branch pairs, absolute and relative words); relocatable
// REL links only move the addends of section symbols. The GOT, TLS and dynamic-relocation
// cases go to elf32_arm_relocate_dynamic.

#include <cstdio>
#include <cstring>
#include <string>

#include "mox/descriptor.h"
#include "mox/elf/arm/arm_attributes.h"
#include "mox/elf/arm/arm_link.h"
#include "mox/elf/arm/arm_reloc_types.h"
#include "mox/elf/arm/arm_relocs.h"
#include "mox/elf/arm/arm_symbols.h"
#include "mox/elf/elf_symbols.h"
#include "mox/elf/link/elf_link_internal.h"
#include "mox/error.h"
#include "mox/link/merge.h"
#include "mox/reloc/reloc.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

// Walks the relocations of a section and patches its bytes. elf32_arm_apply_section_relocs fills a
// fresh context for each relocation with its type, descriptor, symbol value and addend, then
// offers it to elf32_arm_relocate_dynamic; what that declines goes to apply_static, which picks
// the handler. A handler returns a status, and report_status turns it into a callback and a
// go-on-or-fail answer. Handlers also change the context: one that sends a branch to a PLT entry
// clears the unresolved mark, which is tested after it returns.
// elf32_arm_final_link_with_attributes wraps the whole link and writes the glue and attribute
// sections after it.
bool is_tls_type(uint32_t type) {
  return (type >= R_ARM_TLS_DTPMOD32 && type <= R_ARM_TLS_TPOFF32) ||
         (type >= R_ARM_TLS_GD32 && type <= R_ARM_TLS_LE32);
}

// Bytes a relocation type reads and writes at its place.
uint32_t field_size(uint32_t type, const mox_reloc_howto* howto) {
  // The Thumb types are decided by number first, without asking the descriptor: the long branches
  // are two halfwords, so 4 bytes, and the short forms are a single halfword.
  switch (type) {
    case R_ARM_THM_CALL:
    case R_ARM_THM_XPC22:
    case R_ARM_THM_JUMP24:
    case R_ARM_THM_JUMP19: return 4;
    case R_ARM_THM_ABS5:
    case R_ARM_THM_JUMP6:
    case R_ARM_THM_JUMP11:
    case R_ARM_THM_JUMP8: return 2;
    default: break;
  }
  switch (howto->size_code) {
    case 0: return 1;
    case 1:
    case -1: return 2;
    // A size of 0 means there is no field. rel_addend then returns 0 without reading the place,
    // and a relocatable link skips the relocation.
    case 3: return 0;
    default: return 4;
  }
}

// The addend a REL relocation holds at its place: the source-mask bits, sign-extended.
mox_vma rel_addend(const mox_swap_set& swaps, const uint8_t* place, const mox_reloc_howto* howto,
                   uint32_t size) {
  // For a Thumb branch pair the word read here is not a usable offset, since the offset bits are
  // scattered over two halfwords. Those handlers decode the instruction again when the link uses
  // REL.
  uint32_t word;
  switch (size) {
    case 1: word = *place; break;
    case 2: word = static_cast<uint32_t>(swaps.get_16(place)); break;
    case 4: word = static_cast<uint32_t>(swaps.get_32(place)); break;
    default: return 0;
  }
  return static_cast<mox_vma>(elf32_arm_sign_extend(word, howto->source_mask));
}

// The P of the relocation formulas: the final address of the byte at this offset of an input
// section. The section must already have an output section.
mox_vma place_address(const mox_section& s, mox_vma offset) {
  return s.output_section->vma + s.output_offset + offset;
}

// Signed range check of a branch offset after the right shift.
bool fits_signed(int64_t value, uint32_t bits) {
  // With 21 bits the limit is 1048576, so values from -1048576 to 1048575 fit.
  int64_t limit = int64_t{1} << (bits - 1);
  return value >= -limit && value < limit;
}

// Whether a Thumb branch's byte displacement leaves the signed field of its type: the
// displacement shifted right as the type's field is, against the field's bounds shifted alike.
bool branch_overflows(mox_vma relocation, const mox_reloc_howto& howto) {
  // Both sides lose the low bits that the field does not hold. With a bit_size of 25 and a shift
  // of 1, max is 8388607 and the lowest value is ~max, -8388608: a displacement of 16777214 fits
  // and 16777216 does not. The displacement is made signed before the shift so that backward
  // branches stay negative.
  const uint32_t shift = howto.right_shift;
  const int32_t check = static_cast<int32_t>(relocation) >> shift;
  const int32_t max = static_cast<int32_t>(((1u << (howto.bit_size - 1)) - 1) >> shift);
  return check > max || check < ~max;
}

// Whether a Thumb branch that cannot change instruction set (only BL and BLX can) names a
// defined ARM function: it would enter ARM code in Thumb state, and no glue serves it.
bool thumb_branch_to_arm_function(const elf32_arm_reloc_context& c) {
  switch (c.type) {
    case R_ARM_THM_JUMP24:
    case R_ARM_THM_JUMP19:
    case R_ARM_THM_JUMP11:
    case R_ARM_THM_JUMP8:
    case R_ARM_THM_JUMP6: break;
    default: return false;
  }
  // Thumb functions carry STT_ARM_TFUNC, so plain STT_FUNC means ARM code here. An unresolved
  // symbol is left to the later unresolved check, and a global one counts only when it is defined.
  if (c.symbol_type != STT_FUNC || c.unresolved) return false;
  if (c.local_symbol != nullptr) return true;
  return c.entry != nullptr && (c.entry->root.type == MOX_LINK_HASH_DEFINED ||
                                c.entry->root.type == MOX_LINK_HASH_DEFINED_WEAK);
}

// ---- the rules of each type ----

mox_reloc_status relocate_arm_branch_group(elf32_arm_reloc_context& c, uint8_t* place) {
  const mox_swap_set& swaps = c.input->target->data;
  const mox_reloc_howto* howto = c.howto;
  elf32_arm_link_table* table = c.table;
  const bool thumb_target = c.symbol_type == STT_ARM_TFUNC;
  mox_vma value = c.value;
  const int32_t signed_addend = static_cast<int32_t>(c.addend);
  // R_ARM_PREL31 counts as a branch here, so it too is sent to the PLT entry when its symbol has
  // one.
  const bool branch = c.type != R_ARM_ABS32 && c.type != R_ARM_REL32;
  const bool undefined_weak =
      c.entry != nullptr && c.entry->root.type == MOX_LINK_HASH_UNDEFINED_WEAK;

  // A branch to a symbol with a PLT entry goes to that entry.
  if (branch && c.entry != nullptr && table->splt != nullptr &&
      c.entry->plt.offset != ELF_NO_OFFSET) {
    value = table->splt->output_section->vma + table->splt->output_offset + c.entry->plt.offset;
    // The PLT entry gives the branch a real destination even when the symbol itself has no output
    // section. Without this the caller would report the relocation as unresolvable and fail the
    // link.
    c.unresolved = false;
    // The addend passed on is the one in the relocation record, not c.addend, which in a REL link
    // was read from the field.
    return _mox_final_link_relocate(howto, c.input, c.section, c.contents, c.reloc->offset,
                                    value, static_cast<mox_vma>(c.reloc->addend));
  }

  switch (c.type) {
    case R_ARM_ABS32: value = elf32_arm_target_address(c); break;
    case R_ARM_REL32:
      value = elf32_arm_target_address(c) - place_address(*c.section, c.reloc->offset);
      break;
    case R_ARM_PREL31: {
      value = elf32_arm_target_address(c) - place_address(*c.section, c.reloc->offset);
      // The value fits 31 signed bits only when bits 30 and 31 agree. 0x40000000 has just bit 30
      // set and overflows, while 0xc0000000, a distance of -0x40000000, has both and fits. An
      // undefined weak symbol has the value 0, which may be out of reach of the place, so it is
      // not checked.
      if (!undefined_weak && ((value ^ (value >> 1)) & (1u << 30))) {
        return MOX_RELOC_STATUS_OVERFLOW;
      }
      uint32_t word = static_cast<uint32_t>(swaps.get_32(place));
      // Bit 31 of the word is not part of the offset and keeps what the section held.
      value = (value & 0x7fffffff) | (word & 0x80000000);
      break;
    }
    default: {  // PC24, XPC25, PLT32, CALL, JUMP24
      if (c.type == R_ARM_XPC25) {
        if (!thumb_target) {
          mox_error_handler("%B: Warning: Arm BLX instruction targets Arm function '%s'.", c.input,
                            c.entry != nullptr ? c.entry->root.root.key : "(local)");
        }
      } else if ((c.type != R_ARM_CALL || !table->use_blx) && thumb_target) {
        // ARM code reaching Thumb code without BLX goes through a stub.
        return elf32_arm_write_arm_to_thumb_stub(c.info, c.symbol_name, c.entry == nullptr,
                                                 *c.input, *c.section, place, c.symbol_section,
                                                 c.reloc->offset,
                                                 static_cast<mox_vma>(signed_addend), value);
      }
      value -= place_address(*c.section, c.reloc->offset);
      const bool rel = table->use_rel;
      // A REL addend is the raw field, a count of words, while a RELA addend is already in bytes.
      // With a size_code of 2, a field of 0xfffffe reads as -2 and becomes -8, the distance ARM's
      // PC runs ahead. For S = 0x9000 and P = 0x8000 that gives 0xff8, stored as 0x3fe after a
      // right shift of 2.
      value += rel ? static_cast<mox_vma>(signed_addend) << howto->size_code
                   : static_cast<mox_vma>(signed_addend);
      const int32_t shifted = static_cast<int32_t>(value) >> howto->right_shift;
      // An undefined weak symbol resolves to 0, which can be any distance away, so its branch is
      // cut to the field without an overflow.
      if (!undefined_weak) {
        // The field is signed: the destination mask's width.
        int32_t max = static_cast<int32_t>(howto->dest_mask >> 1);
        int32_t min = -static_cast<int32_t>((howto->dest_mask + 1) >> 1);
        if (shifted > max || shifted < min) return MOX_RELOC_STATUS_OVERFLOW;
      }
      // Must be taken before the next assignment replaces the byte offset with the instruction
      // word. The right shift has dropped this bit, and only BLX can express it.
      const bool h_bit = (value & 2) != 0;
      uint32_t word = static_cast<uint32_t>(swaps.get_32(place));
      value = (static_cast<uint32_t>(shifted) & howto->dest_mask) | (word & ~howto->dest_mask);
      // A Thumb target gets this far only with R_ARM_XPC25 or with an R_ARM_CALL that may use BLX;
      // the rest returned through the stub above.
      if (thumb_target) {
        // BLX takes bit 1 of the offset in its H bit.
        if (h_bit) {
          value |= 1u << 24;
        } else {
          value &= ~(1u << 24);
        }
      }
      if (c.type == R_ARM_CALL) {
        if (thumb_target) {
          // A BL with top byte 0xeb had bit 24 replaced by the H bit, giving 0xea or 0xeb, and now
          // becomes 0xfa or 0xfb, which is BLX.
          value |= 1u << 28;  // BLX
        } else {
          // The reverse case: a BLX in the input whose target turns out to be ARM code goes back
          // to BL, so a top byte of 0xfa becomes 0xea and then 0xeb.
          value &= ~(1u << 28);
          value |= 1u << 24;  // BL
        }
      }
      break;
    }
  }
  swaps.put_32(value, place);
  return MOX_RELOC_STATUS_OK;
}

// Handles the Thumb BL and BLX pair. It first settles which of the two instructions the target
// needs, since that choice decides how the offset is rounded, and only then computes and writes
// the offset.
mox_reloc_status relocate_thumb_call(elf32_arm_reloc_context& c, uint8_t* place) {
  const mox_swap_set& swaps = c.input->target->data;
  elf32_arm_link_table* table = c.table;
  uint32_t upper = static_cast<uint32_t>(swaps.get_16(place));
  uint32_t lower = static_cast<uint32_t>(swaps.get_16(place + 2));
  int32_t addend = static_cast<int32_t>(c.addend);
  if (table->use_rel) {
    // The pair's 22-bit field: high 11 bits (signed) shifted by 12, low 11 by 1.
    int32_t high = static_cast<int32_t>(((upper & 0x7ff) ^ 0x400)) - 0x400;
    addend = static_cast<int32_t>((static_cast<uint32_t>(high) << 12) | ((lower & 0x7ff) << 1));
  }
  mox_vma value = c.value;
  const bool thumb_target = c.symbol_type == STT_ARM_TFUNC;
  const bool has_plt = c.entry != nullptr && table->splt != nullptr &&
                       c.entry->plt.offset != ELF_NO_OFFSET;
  if (c.type == R_ARM_THM_XPC22) {
    if (thumb_target) {
      mox_error_handler("%B: Warning: Thumb BLX instruction targets thumb function '%s'.",
                        c.input, c.entry != nullptr ? c.entry->root.root.key : "(local)");
    }
  } else if (!thumb_target && c.symbol_type != STT_SECTION && !has_plt) {
    if (table->use_blx) {
      // Bit 12 of the second halfword separates the two: set for BL, clear for BLX.
      lower = (lower & ~0x1000u) | 0x0800;  // BL becomes BLX
    } else {
      return elf32_arm_write_thumb_to_arm_stub(c.info, c.symbol_name, c.entry == nullptr,
                                               *c.input, *c.section, place, c.symbol_section,
                                               c.reloc->offset, static_cast<mox_vma>(addend),
                                               value);
    }
  } else if (thumb_target && table->use_blx) {
    lower |= 0x1800;  // a BL, surely
  }
  if (has_plt) {
    // The call now aims at the PLT entry instead of the symbol. Entries are ARM code, so the call
    // needs either BLX or the Thumb code placed 4 bytes before the entry.
    value = table->splt->output_section->vma + table->splt->output_offset + c.entry->plt.offset;
    if (table->use_blx) {
      lower = (lower & ~0x1000u) | 0x0800;
    } else {
      value -= 4;  // the Thumb stub before the ARM entry
    }
    c.unresolved = false;
  }
  mox_vma relocation = value + static_cast<mox_vma>(addend) -
                       place_address(*c.section, c.reloc->offset);
  // BLX lands on a word and counts its offset from Align(PC, 4): at a place 2 mod 4 the offset
  // it holds is the distance from the PC plus 2. The rounding comes first because the range
  // check must judge the offset written, not the distance: one word past the reach would wrap.
  if ((lower & 0x1800) == 0x0800) relocation = (relocation + 2) & ~3u;
  const bool overflow = branch_overflows(relocation, *c.howto);
  // The pair is written even when the offset overflows; the status alone tells the caller. The
  // masks keep the upper five bits of both halfwords, which hold the opcode and the BL or BLX
  // choice made above.
  upper = (upper & ~0x7ffu) | ((relocation >> 12) & 0x7ff);
  lower = (lower & ~0x7ffu) | ((relocation >> 1) & 0x7ff);
  swaps.put_16(upper, place);
  swaps.put_16(lower, place + 2);
  return overflow ? MOX_RELOC_STATUS_OVERFLOW : MOX_RELOC_STATUS_OK;
}

// Relocates the Thumb-2 unconditional branch, whose offset has 25 signed bits. It never changes
// instruction set: the caller refuses defined ARM functions through thumb_branch_to_arm_function
// before a handler runs.
mox_reloc_status relocate_thumb_jump24(elf32_arm_reloc_context& c, uint8_t* place) {
  const mox_swap_set& swaps = c.input->target->data;
  uint32_t upper = static_cast<uint32_t>(swaps.get_16(place));
  uint32_t lower = static_cast<uint32_t>(swaps.get_16(place + 2));
  int32_t addend = static_cast<int32_t>(c.addend);
  if (c.table->use_rel) {
    uint32_t s = (upper >> 10) & 1;
    uint32_t i1 = !(((lower >> 13) & 1) ^ s);
    uint32_t i2 = !(((lower >> 11) & 1) ^ s);
    uint32_t offset = (s << 24) | (i1 << 23) | (i2 << 22) | ((upper & 0x3ff) << 12) |
                      ((lower & 0x7ff) << 1);
    addend = elf32_arm_sign_extend(offset, 0x1ffffff);
  }
  mox_vma relocation =
      c.value + static_cast<mox_vma>(addend) - place_address(*c.section, c.reloc->offset);
  const bool overflow = branch_overflows(relocation, *c.howto);
  uint32_t s = (relocation >> 24) & 1;
  uint32_t j1 = !(((relocation >> 23) & 1) ^ s);
  uint32_t j2 = !(((relocation >> 22) & 1) ^ s);
  upper = (upper & 0xf800) | (s << 10) | ((relocation >> 12) & 0x3ff);
  // 0xd000 keeps bits 15, 14 and 12 of the second halfword, which belong to the opcode. Bits 13
  // and 11 between them are the J bits and are replaced.
  lower = (lower & 0xd000) | (j1 << 13) | (j2 << 11) | ((relocation >> 1) & 0x7ff);
  swaps.put_16(upper, place);
  swaps.put_16(lower, place + 2);
  return overflow ? MOX_RELOC_STATUS_OVERFLOW : MOX_RELOC_STATUS_OK;
}

// The Thumb-2 conditional branch: S, J2, J1, imm6 and imm11 hold a 21-bit byte offset; the
// condition field (bits 6-9 of the first halfword) stays as it is.
mox_reloc_status relocate_thumb_jump19(elf32_arm_reloc_context& c, uint8_t* place) {
  const mox_swap_set& swaps = c.input->target->data;
  uint32_t upper = static_cast<uint32_t>(swaps.get_16(place));
  uint32_t lower = static_cast<uint32_t>(swaps.get_16(place + 2));
  int32_t addend = static_cast<int32_t>(c.addend);
  if (c.table->use_rel) {
    // Unlike in the unconditional branch, J1 and J2 are plain offset bits, not mixed with the
    // sign, and J2 is the higher one: it gives bit 19 and J1 bit 18. The pair 0xf43f 0xaffe
    // decodes to 0x1ffffc, which is -4.
    uint32_t offset = (((upper >> 10) & 1) << 20) | (((lower >> 11) & 1) << 19) |
                      (((lower >> 13) & 1) << 18) | ((upper & 0x3f) << 12) |
                      ((lower & 0x7ff) << 1);
    addend = elf32_arm_sign_extend(offset, 0x1fffff);
  }
  mox_vma relocation =
      c.value + static_cast<mox_vma>(addend) - place_address(*c.section, c.reloc->offset);
  const bool overflow = !fits_signed(static_cast<int32_t>(relocation), 21);
  // 0xfbc0 clears only S at bit 10 and the six immediate bits, which is what leaves the condition
  // untouched.
  upper = (upper & 0xfbc0) | (((relocation >> 20) & 1) << 10) | ((relocation >> 12) & 0x3f);
  lower = (lower & 0xd000) | (((relocation >> 18) & 1) << 13) | (((relocation >> 19) & 1) << 11) |
          ((relocation >> 1) & 0x7ff);
  swaps.put_16(upper, place);
  swaps.put_16(lower, place + 2);
  return overflow ? MOX_RELOC_STATUS_OVERFLOW : MOX_RELOC_STATUS_OK;
}

// Serves the one-halfword Thumb branches. Here the range check runs on the shifted value, in the
// field's own units, and not on the byte distance.
mox_reloc_status relocate_thumb_short_branch(elf32_arm_reloc_context& c, uint8_t* place) {
  const mox_swap_set& swaps = c.input->target->data;
  const mox_reloc_howto* howto = c.howto;
  uint32_t halfword = static_cast<uint32_t>(swaps.get_16(place));
  int32_t addend = static_cast<int32_t>(c.addend);
  if (c.table->use_rel) {
    if (c.type == R_ARM_THM_JUMP6) {
      // CBZ/CBNZ: i at bit 9 and imm5 at bits 3-7, a forward halfword count.
      addend = static_cast<int32_t>((((halfword >> 9) & 1) << 5 | ((halfword >> 3) & 0x1f)) << 1);
    } else {
      // Multiplying scales a negative value without a left shift of a signed number. A field of
      // 0xfe under an 8-bit mask is -2, and with a right shift of 1 the addend is -4.
      addend = elf32_arm_sign_extend(halfword, howto->source_mask) * (1 << howto->right_shift);
    }
  }
  int32_t relocation = static_cast<int32_t>(c.value + static_cast<mox_vma>(addend) -
                                            place_address(*c.section, c.reloc->offset));
  relocation >>= howto->right_shift;
  // A bit_size of 11 allows -1024 to 1023 halfwords.
  int32_t max = (1 << (howto->bit_size - 1)) - 1;
  int32_t min = ~max;
  if (c.type == R_ARM_THM_JUMP6) {
    // CBZ and CBNZ only branch forward, so their field is unsigned: with a bit_size of 6, counts
    // from 0 to 63 fit and a negative distance is an overflow.
    max = (1 << howto->bit_size) - 1;
    min = 0;
  }
  uint32_t field;
  if (c.type == R_ARM_THM_JUMP6) {
    // Bit 5 of the count moves to bit 9 and the low five bits to bits 3 to 7. A count of 33 gives
    // 0x200 | 0x8 = 0x208.
    field = ((static_cast<uint32_t>(relocation) & 0x20) << 4) |
            ((static_cast<uint32_t>(relocation) & 0x1f) << 3);
  } else {
    field = static_cast<uint32_t>(relocation) & howto->dest_mask;
  }
  swaps.put_16(field | (halfword & ~howto->dest_mask), place);
  return (relocation > max || relocation < min) ? MOX_RELOC_STATUS_OVERFLOW : MOX_RELOC_STATUS_OK;
}

// R_ARM_ALU_PCREL_*: an ADD or SUB whose rotated 8-bit immediate holds byte 0, 1 or 2 of
// (S + A - P); the rotation places that byte back at its position.
mox_reloc_status relocate_alu_pcrel(elf32_arm_reloc_context& c, uint8_t* place) {
  const mox_swap_set& swaps = c.input->target->data;
  uint32_t insn = static_cast<uint32_t>(swaps.get_32(place));
  int32_t addend = static_cast<int32_t>(c.addend);
  if (c.table->use_rel) {
    uint32_t rotate = ((insn >> 8) & 0xf) * 2;
    uint32_t imm = insn & 0xff;
    // The immediate is rotated right by twice its 4-bit rotate field. A rotation of 0 is kept
    // apart because shifting a 32-bit value by 32 is undefined.
    addend = static_cast<int32_t>(rotate == 0 ? imm : (imm >> rotate) | (imm << (32 - rotate)));
  }
  mox_vma relocation =
      c.value + static_cast<mox_vma>(addend) - place_address(*c.section, c.reloc->offset);
  uint32_t position = c.howto->bit_position;
  // Rotating right by 32 - position equals shifting left by position, and the field counts in
  // steps of two. At position 8 it is 12: a distance of 0x12345 yields byte 0x23 and the field
  // 0xc23, which the processor expands to 0x2300. The remainder turns 32 into 0 for position 0.
  uint32_t rotate_field = ((32 - position) % 32) / 2;
  insn = (insn & ~0xfffu) | (rotate_field << 8) | ((relocation >> position) & 0xff);
  swaps.put_32(insn, place);
  return MOX_RELOC_STATUS_OK;
}

// Picks the handler for a relocation that elf32_arm_relocate_dynamic did not take. The caller has
// already checked that the whole field lies inside the section.
mox_reloc_status apply_static(elf32_arm_reloc_context& c, uint8_t* place) {
  const mox_swap_set& swaps = c.input->target->data;
  switch (c.type) {
    case R_ARM_NONE: return MOX_RELOC_STATUS_OK;
    case R_ARM_ABS16: {
      int32_t v = static_cast<int32_t>(c.value + c.addend);
      // On overflow this case and the byte case below return before writing, so the place keeps
      // its old contents.
      if (v > 0x7fff || v < -0x8000) return MOX_RELOC_STATUS_OVERFLOW;
      swaps.put_16(static_cast<uint32_t>(v), place);
      return MOX_RELOC_STATUS_OK;
    }
    case R_ARM_ABS8: {
      int32_t v = static_cast<int32_t>(c.value + c.addend);
      if (v > 0x7f || v < -0x80) return MOX_RELOC_STATUS_OVERFLOW;
      *place = static_cast<uint8_t>(v);
      return MOX_RELOC_STATUS_OK;
    }
    case R_ARM_THM_ABS5: {
      // LDR/STR (word): the byte offset S + A, a multiple of 4 up to 124, in imm5 (bits 6-10).
      uint32_t halfword = static_cast<uint32_t>(swaps.get_16(place));
      // The stored immediate counts words, so a field of 3 is an addend of 12. c.addend would hold
      // the masked bits still in their place in the halfword, so a REL link decodes them again.
      mox_vma addend = c.table->use_rel ? ((halfword >> 6) & 0x1f) << 2 : c.addend;
      mox_vma v = c.value + addend;
      // The sum is unsigned, so one below zero wraps to a large number and is caught here too. A
      // sum of 20 is stored as 5 << 6 = 0x140.
      if (v > 124) return MOX_RELOC_STATUS_OVERFLOW;
      swaps.put_16((halfword & 0xf83f) | (((v >> 2) & 0x1f) << 6), place);
      return MOX_RELOC_STATUS_OK;
    }
    case R_ARM_ABS12:
      if (!c.table->vxworks) return elf32_arm_put_imm12(*c.input, place, c.value + c.addend);
      [[fallthrough]];
    case R_ARM_PC24:
    case R_ARM_ABS32:
    case R_ARM_REL32:
    case R_ARM_XPC25:
    case R_ARM_PLT32:
    case R_ARM_CALL:
    case R_ARM_JUMP24:
    case R_ARM_PREL31: return relocate_arm_branch_group(c, place);
    case R_ARM_THM_CALL:
    case R_ARM_THM_XPC22: return relocate_thumb_call(c, place);
    case R_ARM_THM_JUMP24: return relocate_thumb_jump24(c, place);
    case R_ARM_THM_JUMP19: return relocate_thumb_jump19(c, place);
    case R_ARM_THM_JUMP6:
    case R_ARM_THM_JUMP11:
    case R_ARM_THM_JUMP8: return relocate_thumb_short_branch(c, place);
    case R_ARM_ALU_PCREL_7_0:
    case R_ARM_ALU_PCREL_15_8:
    case R_ARM_ALU_PCREL_23_15: return relocate_alu_pcrel(c, place);
    case R_ARM_V4BX: {
      if (!c.table->fix_v4bx) return MOX_RELOC_STATUS_OK;
      uint32_t insn = static_cast<uint32_t>(swaps.get_32(place));
      // The mark can sit on any word of a file: only a BX is rewritten.
      if ((insn & 0x0ffffff0) != 0x012fff10) return MOX_RELOC_STATUS_DANGEROUS;
      // Condition and register carry over: BX LR, 0xe12fff1e, becomes 0xe1a0f00e.
      swaps.put_32((insn & 0xf000000f) | 0x01a0f000, place);  // MOV PC, Rm
      return MOX_RELOC_STATUS_OK;
    }
    default: return MOX_RELOC_STATUS_UNSUPPORTED;
  }
}

// Name of a local symbol for messages: its own, or its section's.
const char* local_symbol_name(mox_descriptor& input, const elf_link_symbol_range& range,
                              const elf_internal_symbol& symbol, mox_section* section) {
  // The result is never null, so messages can print it directly; with neither a symbol name nor a
  // section it is an empty string.
  const char* name = _mox_elf_symbol_name(input, range.header, &symbol, section);
  if (name == nullptr || *name == '\0') return section != nullptr ? section->name : "";
  return name;
}

// True means go on with the next relocation, false means give up on the section. For overflows and
// undefined symbols the linker's callback decides.
bool report_status(elf32_arm_reloc_context& c, mox_reloc_status status) {
  mox_link_info* info = c.info;
  const char* name = c.symbol_name != nullptr ? c.symbol_name : "";
  const char* message = nullptr;
  switch (status) {
    case MOX_RELOC_STATUS_OK: return true;
    case MOX_RELOC_STATUS_OVERFLOW:
      // An undefined symbol was already handled when its value was looked up. An overflow computed
      // from its value of 0 would only repeat that problem under another name.
      if (c.entry != nullptr && c.entry->root.type == MOX_LINK_HASH_UNDEFINED) return true;
      return info->callbacks->reloc_overflow(info, c.entry != nullptr ? &c.entry->root : nullptr,
                                             name, c.howto->name, 0, c.input, c.section,
                                             c.reloc->offset);
    case MOX_RELOC_STATUS_UNDEFINED:
      return info->callbacks->undefined_symbol(info, name, c.input, c.section, c.reloc->offset,
                                               true);
    case MOX_RELOC_STATUS_OUT_OF_RANGE: message = "internal error: out of range error"; break;
    case MOX_RELOC_STATUS_UNSUPPORTED: message = "internal error: unsupported relocation error"; break;
    case MOX_RELOC_STATUS_DANGEROUS: message = "internal error: dangerous error"; break;
    default: message = "internal error: unknown error"; break;
  }
  info->callbacks->warning(info, message, name, c.input, c.section, c.reloc->offset);
  // A relocation that could not be applied leaves wrong code or data behind: the link fails
  // whatever the warning callback says.
  mox_set_error(MOX_ERROR_BAD_VALUE);
  return false;
}

}  // namespace

// Stores an unsigned 12-bit value in the low bits of an instruction and keeps the rest. A negative
// sum arrives as a large unsigned number and is reported as an overflow, with nothing written.
mox_reloc_status elf32_arm_put_imm12(mox_descriptor& d, uint8_t* place, mox_vma value) {
  if (value > 0xfff) return MOX_RELOC_STATUS_OVERFLOW;
  const mox_swap_set& swaps = d.target->data;
  uint32_t insn = static_cast<uint32_t>(swaps.get_32(place));
  swaps.put_32((insn & ~0xfffu) | value, place);
  return MOX_RELOC_STATUS_OK;
}

// Start address of the output's TLS segment, or 0 when the link has none.
mox_vma elf32_arm_tls_segment_base(mox_link_info* info) {
  elf_link_table* table = elf_link_table_of(info);
  if (table == nullptr || table->tls_section == nullptr) return 0;
  return table->tls_section->vma;
}

// Offset of a thread-local address from the thread pointer, or 0 when the link has no TLS segment.
mox_vma elf32_arm_tls_thread_offset(mox_link_info* info, mox_vma address) {
  elf_link_table* table = elf_link_table_of(info);
  if (table == nullptr || table->tls_section == nullptr) return 0;
  // A thread control block of 8 bytes comes first, rounded up to the segment's alignment.
  mox_vma align = (1u << table->tls_section->alignment_power) - 1;
  // An alignment power of 4 gives align = 15 and base = 16, so an address 0x24 into the segment
  // has the offset 0x34. With a power of 2 the base stays 8.
  mox_vma base = (8 + align) & ~align;
  return address - table->tls_section->vma + base;
}

// Relocates the contents of one input section in place and returns false when the link must fail.
// local_symbols and local_sections are both indexed by symbol number, and an entry of
// local_sections may be null.
bool elf32_arm_apply_section_relocs(mox_descriptor& output, mox_link_info* info,
                                    mox_descriptor& input, mox_section& s, uint8_t* contents,
                                    elf_internal_reloc* relocs,
                                    elf_internal_symbol* local_symbols,
                                    mox_section** local_sections) {
  elf32_arm_link_table* table = elf32_arm_link_table_of(info);
  if (table == nullptr) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return false;
  }
  const mox_swap_set& swaps = input.target->data;
  const elf_link_symbol_range range = elf_link_symbols_of(input);
  // Without a symbol table header no index counts as local, so every symbol takes the global path.
  const uint32_t local_count = range.header != nullptr ? range.first_global : 0;
  const uint32_t total = s.reloc_count * elf_backend_of(input)->class_info->relocs_per_external;
  // Offsets are checked against the larger of the two sizes, so contents must hold at least that
  // many bytes.
  const mox_size limit = s.raw_size > s.size ? s.raw_size : s.size;

  if (info->relocatable) {
    // RELA addends are not kept in the section contents, so there is nothing to patch here.
    if (!table->use_rel) return true;
    // Only section symbols move: their addends grow by where their section went.
    for (uint32_t i = 0; i < total; i++) {
      elf_internal_reloc& r = relocs[i];
      uint32_t index = r.info >> 8;
      // Index 0 names no symbol, and indexes from local_count up are globals, whose addends do not
      // depend on where an input section lands.
      if (index == 0 || index >= local_count) continue;
      const elf_internal_symbol& symbol = local_symbols[index];
      if (elf_st_type(symbol.info) != STT_SECTION) continue;
      mox_section* target = local_sections[index];
      uint32_t type = elf32_arm_resolve_target_reloc(table, r.info & 0xff);
      const mox_reloc_howto* howto = elf32_arm_find_howto(type);
      if (target == nullptr || howto == nullptr) continue;
      uint32_t size = field_size(type, howto);
      if (size == 0 || static_cast<uint64_t>(r.offset) + size > limit) continue;
      // A section placed at 0x200 in its output section, with a symbol value of 0, turns an addend
      // of 0x10 into 0x210.
      const mox_vma increment = target->output_offset + symbol.value;
      uint8_t* place = contents + r.offset;
      if (size == 4) {
        elf32_arm_add_rel_addend(input, place, howto, increment);
      } else {
        // Halfword and byte fields hold their addend in their own width.
        uint32_t field = size == 2 ? static_cast<uint32_t>(swaps.get_16(place)) : *place;
        uint32_t addend =
            static_cast<uint32_t>(elf32_arm_sign_extend(field, howto->source_mask)) + increment;
        field = (field & ~howto->dest_mask) | (addend & howto->dest_mask);
        if (size == 2) {
          swaps.put_16(field, place);
        } else {
          *place = static_cast<uint8_t>(field);
        }
      }
    }
    return true;
  }

  for (uint32_t i = 0; i < total; i++) {
    elf_internal_reloc& r = relocs[i];
    // Zeroed for each relocation, and later code relies on that: a symbol that gets no value below
    // counts as 0, with no entry and not unresolved.
    elf32_arm_reloc_context c{};
    c.output = &output;
    c.info = info;
    c.table = table;
    c.input = &input;
    c.section = &s;
    c.contents = contents;
    c.reloc = &r;
    c.type = elf32_arm_resolve_target_reloc(table, r.info & 0xff);
    // These two only record C++ vtable use for section garbage collection and patch nothing.
    if (c.type == R_ARM_GNU_VTENTRY || c.type == R_ARM_GNU_VTINHERIT) continue;
    c.howto = elf32_arm_find_howto(c.type);
    c.symbol_index = r.info >> 8;
    if (c.howto == nullptr) {
      c.howto = elf32_arm_unknown_howto(c.type);
      c.symbol_name = "";
      if (!report_status(c, MOX_RELOC_STATUS_UNSUPPORTED)) return false;
      continue;
    }
    const uint32_t size = field_size(c.type, c.howto);
    uint8_t* place = contents + r.offset;

    // The symbol and its value S.
    if (c.symbol_index < local_count) {
      const elf_internal_symbol& symbol = local_symbols[c.symbol_index];
      c.local_symbol = &symbol;
      c.symbol_type = elf_st_type(symbol.info);
      mox_section* sec = local_sections[c.symbol_index];
      c.symbol_section = sec;
      c.symbol_name = local_symbol_name(input, range, symbol, sec);
      // An absolute symbol's value is already final. A section without an output section leaves
      // the value at 0.
      if (sec != nullptr && mox_is_absolute_section(sec)) {
        c.value = symbol.value;
      } else if (sec != nullptr && sec->output_section != nullptr) {
        c.value = sec->output_section->vma + sec->output_offset + symbol.value;
      }
      // Merging can move each entry of such a section separately, so one section address plus the
      // old addend no longer finds the data. The addend in the contents is rewritten here and read
      // back below as the ordinary REL addend.
      if (sec != nullptr && (sec->flags & SEC_MERGE) && c.symbol_type == STT_SECTION &&
          sec->info_kind == MOX_SECTION_INFO_MERGE && table->use_rel) {
        if (c.howto->right_shift != 0) {
          mox_error_handler("%B(%A+0x%lx): %s relocation against SEC_MERGE section", &input, &s,
                            static_cast<unsigned long>(r.offset), c.howto->name);
          mox_set_error(MOX_ERROR_BAD_VALUE);
          return false;
        }
        // This block reads and writes a full word ahead of the general range check further down,
        // so it needs a check of its own.
        if (static_cast<uint64_t>(r.offset) + 4 > limit) {
          if (!report_status(c, MOX_RELOC_STATUS_OUT_OF_RANGE)) return false;
          continue;
        }
        // The addend names a place in the original contents: find where it went.
        uint32_t word = static_cast<uint32_t>(swaps.get_32(place));
        mox_vma addend =
            static_cast<mox_vma>(elf32_arm_sign_extend(word, c.howto->source_mask));
        mox_section* where = sec;
        // The call takes the address of where because the data may end up in another section than
        // sec. The next line must therefore use where, not sec, for the output address.
        mox_vma merged = _mox_merged_section_offset(
            &output, &where, static_cast<mox_merge_section_info*>(elf_section_data(sec)->editing_info),
            symbol.value + addend);
        // Subtracting c.value makes S + A come out at the merged place. With S = 0x8000 and the
        // data at 0x14 in a section placed at 0x8100, the addend becomes 0x114.
        addend = merged + where->output_section->vma + where->output_offset - c.value;
        word = (word & ~c.howto->dest_mask) | (addend & c.howto->dest_mask);
        swaps.put_32(word, place);
      }
    } else {
      elf_link_entry* h = elf_link_reloc_global_entry(input, s, range, r.info);
      if (h == nullptr) return false;
      c.entry = h;
      c.symbol_type = h->type;
      c.symbol_name = h->root.root.key;
      switch (h->root.type) {
        case MOX_LINK_HASH_DEFINED:
        case MOX_LINK_HASH_DEFINED_WEAK: {
          mox_section* sec = h->root.u.defined.section;
          c.symbol_section = sec;
          if (sec->output_section != nullptr) {
            c.value = h->root.u.defined.value + sec->output_offset +
                      (mox_is_absolute_section(sec->output_section) ? 0 : sec->output_section->vma);
          } else {
            // Not an error yet: a PLT entry may still give the relocation a destination. The mark
            // is tested after the handler has run.
            c.unresolved = true;
          }
          break;
        }
        // An undefined weak symbol is no error and keeps the value 0.
        case MOX_LINK_HASH_UNDEFINED_WEAK: break;
        case MOX_LINK_HASH_UNDEFINED: {
          // A symbol with hidden or other non-default visibility cannot be supplied by another
          // module at run time, so it is reported whatever the settings say, and as fatal.
          const bool ignore = !elf_link_reports_unresolved_in_objects(info) &&
                              elf_visibility(h->other) == STV_DEFAULT;
          if (!ignore) {
            bool fatal = elf_link_settings_in(info).unresolved_as_errors ||
                         elf_visibility(h->other) != STV_DEFAULT;
            if (!info->callbacks->undefined_symbol(info, h->root.root.key, &input, &s, r.offset,
                                                   fatal)) {
              return false;
            }
          }
          break;
        }
        default: break;
      }
    }

    // A mismatch between relocation and symbol kind is only reported, and the relocation still
    // goes ahead. Undefined globals are left out because no definition has confirmed their type.
    if (c.symbol_index != 0 && c.type != R_ARM_NONE &&
        (c.local_symbol != nullptr || (c.entry != nullptr &&
                                       (c.entry->root.type == MOX_LINK_HASH_DEFINED ||
                                        c.entry->root.type == MOX_LINK_HASH_DEFINED_WEAK)))) {
      const bool tls_symbol = c.symbol_type == STT_TLS;
      if (is_tls_type(c.type) && !tls_symbol) {
        mox_error_handler("%B(%A+0x%lx): %s used with non-TLS symbol %s", &input, &s,
                          static_cast<unsigned long>(r.offset), c.howto->name, c.symbol_name);
      } else if (!is_tls_type(c.type) && tls_symbol) {
        mox_error_handler("%B(%A+0x%lx): %s used with TLS symbol %s", &input, &s,
                          static_cast<unsigned long>(r.offset), c.howto->name, c.symbol_name);
      }
    }
    if (output.start_address != 0) elf_data(output)->header.flags |= 0x2;

    // Refused before anything is written, since a handler would produce a branch that enters ARM
    // code in the wrong state.
    if (thumb_branch_to_arm_function(c)) {
      mox_error_handler(
          "%B(%A+0x%lx): %s relocation cannot branch to ARM function `%s' without a change of "
          "state",
          &input, &s, static_cast<unsigned long>(r.offset), c.howto->name, c.symbol_name);
      mox_set_error(MOX_ERROR_BAD_VALUE);
      return false;
    }

    // Every place lies wholly inside the section before it is read or written.
    if (static_cast<uint64_t>(r.offset) + size > limit) {
      if (!report_status(c, MOX_RELOC_STATUS_OUT_OF_RANGE)) return false;
      continue;
    }
    // Read only after the range check, and after the merge step above may have rewritten the
    // field.
    c.addend = table->use_rel ? rel_addend(swaps, place, c.howto, size)
                              : static_cast<mox_vma>(r.addend);

    mox_reloc_status status;
    // The dynamic code gets the first try. When it returns false it has not dealt with the
    // relocation, and the static rules supply the status instead.
    if (!elf32_arm_relocate_dynamic(c, &status)) status = apply_static(c, place);

    // A debug section may refer to a symbol that a shared library defines. Such a reference has no
    // link-time address and is let through instead of failing the link.
    if (c.unresolved && !((s.flags & SEC_DEBUG) && c.entry != nullptr && c.entry->def_dynamic)) {
      mox_error_handler("%B(%A+0x%lx): unresolvable %s relocation against symbol `%s'", &input,
                        &s, static_cast<unsigned long>(r.offset), c.howto->name, c.symbol_name);
      mox_set_error(MOX_ERROR_BAD_VALUE);
      return false;
    }
    if (!report_status(c, status)) return false;
  }
  return true;
}

// Runs the final link with the attributes section held back. Its size must be fixed before the
// link and its bytes are written after it.
bool elf32_arm_final_link_with_attributes(mox_descriptor& output, mox_link_info* info) {
  mox_section* attributes = mox_get_section_by_name(&output, ".ARM.attributes");
  // A section of that name without contents is no attributes section (its input had none
  // under that name): it stays as its input gave it.
  if (attributes != nullptr && !(attributes->flags & SEC_CONTENTS)) attributes = nullptr;
  uint32_t size = 0;
  if (attributes != nullptr && elf32_arm_data(output) != nullptr) {
    size = elf32_arm_attributes_section_size(output);
    for (mox_link_order* p = attributes->first_link_order; p != nullptr; p = p->next) {
      if (p->type == MOX_LINK_ORDER_INDIRECT && p->u.indirect.section != nullptr) {
        // The merged attributes replace those of the inputs. Dropping the contents flag and then
        // the link orders keeps the general link from copying the input sections into the output.
        p->u.indirect.section->flags &= ~SEC_CONTENTS;
      }
    }
    attributes->first_link_order = nullptr;
    attributes->last_link_order = nullptr;
    attributes->size = size;
  }
  if (!elf_link_final_output(output, info)) return false;
  // Stubs are made while the calls to them are relocated, after the glue sections may have
  // gone out: they are written once more, complete.
  elf32_arm_link_table* table = elf32_arm_link_table_of(info);
  if (table != nullptr && table->glue_owner != nullptr) {
    for (const char* name : {".glue_7", ".glue_7t"}) {
      mox_section* s = mox_get_section_by_name(table->glue_owner, name);
      if (s == nullptr || s->contents == nullptr || s->size == 0 || s->output_section == nullptr ||
          mox_is_absolute_section(s->output_section)) {
        continue;
      }
      // The contents go to the same place in the output as before, so this overwrites an earlier
      // partial copy.
      if (!mox_set_section_contents(&output, s->output_section, s->contents, s->output_offset,
                                    s->size)) {
        return false;
      }
    }
  }
  // A size of 0 covers both a missing ARM data record, where the section was left alone above, and
  // an empty attribute set.
  if (attributes != nullptr && size != 0) {
    std::string buffer(size, '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(buffer.data());
    elf32_arm_write_attributes_section(output, bytes, size);
    if (!mox_set_section_contents(&output, attributes, bytes, 0, size)) return false;
  }
  return true;
}
