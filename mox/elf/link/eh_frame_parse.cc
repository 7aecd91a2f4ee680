// Reading one CIE or FDE of an input ".eh_frame" into the positions of its parts, and the
// walk over call-frame instructions that finds padding at an entry's end. The editor parses
// each record once to decide what to do with it; the writer parses the same bytes again to
// find the fields it rewrites. Anything these readers cannot take leaves the section as it is.

#include <cstdint>
#include <cstring>

#include "mox/elf/link/eh_frame.h"

namespace {

constexpr uint32_t kMaxAugmentationLength = 19;

// DW_CFA opcodes with their operand forms (the low six bits of the three primary opcodes
// hold an operand of their own).
enum operands : uint8_t {
  NONE,         // remember and restore state, nop
  BYTES_1,      // advance_loc1
  BYTES_2,      // advance_loc2
  BYTES_4,      // advance_loc4
  ADDRESS,      // set_loc: an address of the FDE's width
  ULEB,         // one register or offset
  ULEB_ULEB,    // register and offset
  ULEB_SLEB,    // register and factored signed offset
  SLEB,         // factored signed offset
  BLOCK,        // an expression: ULEB128 length and its bytes
  ULEB_BLOCK,   // register and expression
  UNKNOWN,      // not a call-frame opcode: the walk stops
};

operands operands_of(uint8_t opcode) {
  switch (opcode) {
    case 0x00: return NONE;        // nop
    case 0x01: return ADDRESS;     // set_loc
    case 0x02: return BYTES_1;     // advance_loc1
    case 0x03: return BYTES_2;     // advance_loc2
    case 0x04: return BYTES_4;     // advance_loc4
    case 0x05: return ULEB_ULEB;   // offset_extended
    case 0x06: return ULEB;        // restore_extended
    case 0x07: return ULEB;        // undefined
    case 0x08: return ULEB;        // same_value
    case 0x09: return ULEB_ULEB;   // register
    case 0x0a: return NONE;        // remember_state
    case 0x0b: return NONE;        // restore_state
    case 0x0c: return ULEB_ULEB;   // def_cfa
    case 0x0d: return ULEB;        // def_cfa_register
    case 0x0e: return ULEB;        // def_cfa_offset
    case 0x0f: return BLOCK;       // def_cfa_expression
    case 0x10: return ULEB_BLOCK;  // expression
    case 0x11: return ULEB_SLEB;   // offset_extended_sf
    case 0x12: return ULEB_SLEB;   // def_cfa_sf
    case 0x13: return SLEB;        // def_cfa_offset_sf
    case 0x14: return ULEB_ULEB;   // val_offset
    case 0x15: return ULEB_SLEB;   // val_offset_sf
    case 0x16: return ULEB_BLOCK;  // val_expression
    case 0x2e: return ULEB;        // GNU_args_size
    case 0x2f: return ULEB_ULEB;   // GNU_negative_offset_extended
    default: return UNKNOWN;
  }
}

bool pass_bytes(const uint8_t** p, const uint8_t* end, uint64_t count) {
  if (count > static_cast<uint64_t>(end - *p)) return false;
  *p += count;
  return true;
}

bool pass_block(const uint8_t** p, const uint8_t* end) {
  uint32_t length;
  return eh_decode_uleb128(p, end, &length) && pass_bytes(p, end, length);
}

// Passes the operands of one opcode; false when they run past `end`.
bool pass_operands(operands form, const uint8_t** p, const uint8_t* end, uint32_t address_width) {
  switch (form) {
    case NONE: return true;
    case BYTES_1: return pass_bytes(p, end, 1);
    case BYTES_2: return pass_bytes(p, end, 2);
    case BYTES_4: return pass_bytes(p, end, 4);
    case ADDRESS: return pass_bytes(p, end, address_width);
    case ULEB:
    case SLEB: return eh_pass_leb128(p, end);
    case ULEB_ULEB:
    case ULEB_SLEB: return eh_pass_leb128(p, end) && eh_pass_leb128(p, end);
    case BLOCK: return pass_block(p, end);
    case ULEB_BLOCK: return eh_pass_leb128(p, end) && pass_block(p, end);
    case UNKNOWN: return false;
  }
  return false;
}

// Reads the encoding byte of an augmentation letter within the augmentation data.
bool take_encoding(const uint8_t** p, const uint8_t* data_end, const uint8_t* record,
                   uint32_t* offset, uint8_t* encoding) {
  if (*p >= data_end) return false;
  *offset = static_cast<uint32_t>(*p - record);
  *encoding = *(*p)++;
  return true;
}

}  // namespace

bool eh_parse_cie(const uint8_t* record, uint32_t size, uint32_t record_offset,
                  uint32_t pointer_size, eh_cie_layout* out) {
  *out = eh_cie_layout{};
  out->fde_encoding = out->lsda_encoding = out->personality_encoding = DW_EH_PE_omit;
  if (size < 9) return false;
  const uint8_t* end = record + size;
  const uint8_t* p = record + 8;
  out->version = *p++;
  if (out->version != 1 && out->version != 3) return false;

  const uint8_t* augmentation = p;
  uint32_t length = 0;
  while (p + length < end && p[length] != '\0' && length <= kMaxAugmentationLength) length++;
  if (length > kMaxAugmentationLength || p + length >= end) return false;
  out->augmentation_offset = static_cast<uint32_t>(p - record);
  out->augmentation_length = length;
  p += length + 1;
  out->after_augmentation = static_cast<uint32_t>(p - record);
  out->is_eh = length == 2 && augmentation[0] == 'e' && augmentation[1] == 'h';
  out->has_z = length > 0 && augmentation[0] == 'z';
  // Without 'z' nothing tells how long the augmentation data is: only the empty string and
  // the old "eh" (whose data is one pointer) can be read.
  if (length > 0 && !out->has_z && !out->is_eh) return false;
  if (out->is_eh && !pass_bytes(&p, end, pointer_size)) return false;

  if (!eh_decode_uleb128(&p, end, &out->code_align)) return false;
  if (!eh_decode_sleb128(&p, end, &out->data_align)) return false;
  if (out->version == 1) {
    if (p >= end) return false;
    out->return_address_register = *p++;
  } else if (!eh_decode_uleb128(&p, end, &out->return_address_register)) {
    return false;
  }

  if (!out->has_z) {
    out->augmentation_data_offset = out->augmentation_data_end = out->instructions_offset =
        static_cast<uint32_t>(p - record);
    return true;
  }
  out->augmentation_size_offset = static_cast<uint32_t>(p - record);
  if (!eh_decode_uleb128(&p, end, &out->augmentation_size)) return false;
  out->augmentation_size_length = static_cast<uint32_t>(p - record) - out->augmentation_size_offset;
  if (out->augmentation_size > static_cast<uint64_t>(end - p)) return false;
  const uint8_t* data_end = p + out->augmentation_size;
  out->augmentation_data_offset = static_cast<uint32_t>(p - record);
  out->augmentation_data_end = static_cast<uint32_t>(data_end - record);

  for (uint32_t i = 1; i < length; i++) {
    switch (augmentation[i]) {
      case 'L':
        if (!take_encoding(&p, data_end, record, &out->lsda_encoding_offset, &out->lsda_encoding)) {
          return false;
        }
        if (out->lsda_encoding != DW_EH_PE_omit &&
            eh_encoded_value_size(out->lsda_encoding, pointer_size) == 0) {
          return false;
        }
        break;
      case 'R':
        if (!take_encoding(&p, data_end, record, &out->fde_encoding_offset, &out->fde_encoding) ||
            eh_encoded_value_size(out->fde_encoding, pointer_size) == 0) {
          return false;
        }
        break;
      case 'S': break;
      case 'P': {
        if (!take_encoding(&p, data_end, record, &out->personality_encoding_offset,
                           &out->personality_encoding)) {
          return false;
        }
        const uint32_t width = eh_encoded_value_size(out->personality_encoding, pointer_size);
        if (width == 0) return false;
        if (eh_application(out->personality_encoding) == DW_EH_PE_aligned) {
          // Aligned within the section, which the editor keeps aligned to the pointer size.
          const uint64_t at = static_cast<uint64_t>(record_offset) + (p - record);
          const uint64_t aligned = (at + width - 1) / width * width;
          if (!pass_bytes(&p, data_end, aligned - at)) return false;
        }
        out->personality_offset = static_cast<uint32_t>(p - record);
        out->personality_width = width;
        if (!pass_bytes(&p, data_end, width)) return false;
        break;
      }
      default: return false;
    }
  }
  out->instructions_offset = out->augmentation_data_end;
  return true;
}

bool eh_parse_fde(const uint8_t* record, uint32_t size, const eh_cie_layout& cie,
                  uint32_t pointer_size, eh_fde_layout* out) {
  *out = eh_fde_layout{};
  const uint32_t width = eh_encoded_value_size(eh_effective_fde_encoding(cie), pointer_size);
  if (width == 0 || size < 8 + 2 * width) return false;
  out->width = width;
  out->header_end = 8 + 2 * width;
  const uint8_t* end = record + size;
  const uint8_t* p = record + out->header_end;
  if (cie.has_z) {
    uint32_t length;
    if (!eh_decode_uleb128(&p, end, &length) || length > static_cast<uint64_t>(end - p)) {
      return false;
    }
    if (cie.lsda_encoding != DW_EH_PE_omit) {
      const uint32_t lsda_width = eh_encoded_value_size(cie.lsda_encoding, pointer_size);
      if (lsda_width == 0 || lsda_width > length) return false;
      out->lsda_offset = static_cast<uint32_t>(p - record);
      out->lsda_width = lsda_width;
    }
    p += length;
  }
  out->instructions_offset = static_cast<uint32_t>(p - record);
  return true;
}

const uint8_t* eh_instructions_end(const uint8_t* start, const uint8_t* end,
                                   uint32_t address_width, bool* set_loc) {
  const uint8_t* p = start;
  const uint8_t* last = start;  // end of the last instruction that is not a nop
  while (p < end) {
    const uint8_t opcode = *p++;
    operands form;
    switch (opcode & 0xc0) {
      case 0x40: form = NONE; break;  // advance_loc: the delta is in the opcode
      case 0x80: form = ULEB; break;  // offset: register in the opcode, then the offset
      case 0xc0: form = NONE; break;  // restore: register in the opcode
      default: form = operands_of(opcode); break;
    }
    if (opcode == 0x01) *set_loc = true;
    if (!pass_operands(form, &p, end, address_width)) return end;
    if (opcode != 0x00) last = p;
  }
  return last;
}
