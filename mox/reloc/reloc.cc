// The relocation engine: applying one relocation to section contents (for a final result or
// for a relocatable output), the overflow tests, and the generic howto and relocation-table
// entry points.
//
// All arithmetic is on 32-bit addresses and wraps modulo 2^32, as the formats expect. Every
// place is checked against the section's read limit before anything is stored, so an
// address taken from a file can never write outside the contents.

#include "mox/reloc/reloc.h"

#include <cstring>

#include "mox/architecture.h"
#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/section.h"
#include "mox/symbol.h"
#include "mox/target.h"

constinit const mox_reloc_howto mox_vrt32_howto = {
    .type = 0,
    .right_shift = 0,
    .size_code = 2,
    .bit_size = 32,
    .pc_relative = false,
    .bit_position = 0,
    .overflow_kind = MOX_OVERFLOW_NONE,
    .special_fn = nullptr,
    .name = "VRT32",
    .partial_inplace = false,
    .source_mask = 0xffffffff,
    .dest_mask = 0xffffffff,
    .pcrel_offset = true,
};

namespace {

// 2^bits - 1 within 32 bits; widths of 32 and more give all ones.
mox_vma low_ones(uint32_t bits) {
  return bits >= 32 ? 0xffffffffu : static_cast<mox_vma>((uint64_t{1} << bits) - 1);
}

// Shifts by the field's own counts; a count of 32 or more leaves nothing, as the bits do.
mox_vma shift_right(mox_vma value, uint32_t count) { return count >= 32 ? 0 : value >> count; }
mox_vma shift_left(mox_vma value, uint32_t count) { return count >= 32 ? 0 : value << count; }

// Bytes of the field for the range check; size code -1 is accepted here, unlike in
// mox_get_reloc_size, and an unknown code occupies nothing (the store reports it).
uint32_t field_bytes(int32_t size_code) {
  switch (size_code) {
    case 0: return 1;
    case 1:
    case -1: return 2;
    case 2:
    case -2: return 4;
    case 4: return 8;
    case 8: return 16;
    default: return 0;
  }
}

// The section's read limit in octets.
uint64_t section_limit_octets(mox_descriptor* d, const mox_section* s) {
  mox_size limit = s->raw_size != 0 ? s->raw_size : s->size;
  return uint64_t{limit} * mox_octets_per_byte(d);
}

// True when `bytes` starting at `octets` lie within the section's read limit; computed in 64
// bits so that no address can wrap around the check.
bool place_in_section(mox_descriptor* d, const mox_section* s, uint64_t octets, uint32_t bytes) {
  uint64_t limit = section_limit_octets(d, s);
  return octets <= limit && bytes <= limit - octets;
}

// The symbol a relocation refers to; a relocation without one counts as against the
// absolute section, value 0.
mox_symbol* reloc_symbol(const mox_reloc* reloc) {
  if (reloc->symbol_ref != nullptr && *reloc->symbol_ref != nullptr) return *reloc->symbol_ref;
  return *mox_absolute_section()->symbol_ref;
}

// Value of the symbol plus where its section lands in the output; the output section's vma
// only when `with_output_vma`.
mox_vma symbol_base(const mox_symbol* symbol, bool with_output_vma) {
  const mox_section* section = symbol->section;
  mox_vma relocation = 0;
  if (section == nullptr) return symbol->value;
  if ((section->flags & SEC_COMMON) == 0) relocation = symbol->value;
  relocation += section->output_offset;
  if (with_output_vma && section->output_section != nullptr)
    relocation += section->output_section->vma;
  return relocation;
}

mox_vma place_address(const mox_section* input_section) {
  mox_vma base = input_section->output_offset;
  if (input_section->output_section != nullptr) base += input_section->output_section->vma;
  return base;
}

// x = (x AND NOT dest) OR ((x AND source) +/- relocation) AND dest.
mox_vma merge_field(const mox_reloc_howto* howto, mox_vma x, mox_vma relocation, bool subtract) {
  mox_vma source = x & howto->source_mask;
  mox_vma combined = subtract ? source - relocation : source + relocation;
  return (x & ~howto->dest_mask) | (combined & howto->dest_mask);
}

// Stores one relocated field of 1, 2 or 4 bytes; 3 stores nothing; 4 is an internal error;
// other codes answer OTHER.
mox_reloc_status store_field(mox_descriptor* d, const mox_reloc_howto* howto, uint8_t* place,
                             mox_vma relocation) {
  const mox_swap_set& data = d->target->data;
  switch (howto->size_code) {
    case 0:
      *place = static_cast<uint8_t>(merge_field(howto, *place, relocation, false));
      return MOX_RELOC_STATUS_OK;
    case 1:
      data.put_16(merge_field(howto, data.get_16(place), relocation, false), place);
      return MOX_RELOC_STATUS_OK;
    case 2:
      data.put_32(merge_field(howto, data.get_32(place), relocation, false), place);
      return MOX_RELOC_STATUS_OK;
    case -1:
      data.put_16(merge_field(howto, data.get_16(place), relocation, true), place);
      return MOX_RELOC_STATUS_OK;
    case -2:
      data.put_32(merge_field(howto, data.get_32(place), relocation, true), place);
      return MOX_RELOC_STATUS_OK;
    case 3:
      return MOX_RELOC_STATUS_OK;
    case 4:
      MOX_ABORT();
    default:
      return MOX_RELOC_STATUS_OTHER;
  }
}

bool is_coff_intel(const mox_target_vector* target) {
  return strcmp(target->name, "coff-Intel-little") == 0 ||
         strcmp(target->name, "coff-Intel-big") == 0;
}

// How a partial-in-place relocation for a relocatable output keeps its addend: COFF formats
// hold it in the contents alone, the others in the entry as well.
void keep_partial_addend(mox_descriptor* d, mox_reloc* reloc, mox_vma* relocation) {
  if (d->target->flavour == MOX_FLAVOUR_COFF && !is_coff_intel(d->target)) {
    *relocation -= reloc->addend;
    reloc->addend = 0;
  } else {
    reloc->addend = *relocation;
  }
}

}  // namespace

uint32_t mox_get_reloc_size(const mox_reloc_howto* howto) {
  switch (howto->size_code) {
    case 0: return 1;
    case 1: return 2;
    case 2:
    case -2: return 4;
    case 3: return 0;
    case 4: return 8;
    case 8: return 16;
    default: MOX_ABORT();
  }
}

mox_reloc_status mox_check_overflow(mox_overflow_kind kind, uint32_t bit_size,
                                    uint32_t right_shift, uint32_t address_bits, mox_vma value) {
  mox_vma field_mask = low_ones(bit_size);
  mox_vma address_mask = low_ones(address_bits) | field_mask;
  mox_vma a = shift_right(value & address_mask, right_shift);
  mox_vma sign_mask;
  switch (kind) {
    case MOX_OVERFLOW_NONE:
      return MOX_RELOC_STATUS_OK;
    case MOX_OVERFLOW_UNSIGNED:
      return (a & ~field_mask) != 0 ? MOX_RELOC_STATUS_OVERFLOW : MOX_RELOC_STATUS_OK;
    case MOX_OVERFLOW_SIGNED:
      sign_mask = ~(field_mask >> 1);
      break;
    case MOX_OVERFLOW_BITFIELD:
      sign_mask = ~field_mask;
      break;
    default:
      MOX_ABORT();
  }
  mox_vma high = a & sign_mask;
  if (high != 0 && high != (shift_right(address_mask, right_shift) & sign_mask))
    return MOX_RELOC_STATUS_OVERFLOW;
  return MOX_RELOC_STATUS_OK;
}

mox_reloc_status mox_perform_relocation(mox_descriptor* d, mox_reloc* reloc, void* contents,
                                        mox_section* input_section, mox_descriptor* output,
                                        char** message) {
  const mox_reloc_howto* howto = reloc->howto;
  uint64_t octets = uint64_t{reloc->address} * mox_octets_per_byte(d);
  mox_symbol* symbol = reloc_symbol(reloc);

  if (symbol->section != nullptr && mox_is_absolute_section(symbol->section) &&
      output != nullptr) {
    reloc->address += input_section->output_offset;
    return MOX_RELOC_STATUS_OK;
  }

  mox_reloc_status status = MOX_RELOC_STATUS_OK;
  if (symbol->section != nullptr && mox_is_undefined_section(symbol->section) &&
      (symbol->flags & SYM_WEAK) == 0 && output == nullptr)
    status = MOX_RELOC_STATUS_UNDEFINED;

  if (howto != nullptr && howto->special_fn != nullptr) {
    mox_reloc_status special =
        howto->special_fn(d, reloc, symbol, contents, input_section, output, message);
    if (special != MOX_RELOC_STATUS_CONTINUE) return special;
  }
  // A relocation without a description changes nothing; only its symbol could be checked.
  if (howto == nullptr) return status;

  if (!place_in_section(d, input_section, octets, field_bytes(howto->size_code)))
    return MOX_RELOC_STATUS_OUT_OF_RANGE;

  bool with_output_vma = output == nullptr || howto->partial_inplace;
  mox_vma relocation = symbol_base(symbol, with_output_vma) + reloc->addend;

  if (howto->pc_relative) {
    relocation -= place_address(input_section);
    if (howto->pcrel_offset) relocation -= reloc->address;
  }

  if (output != nullptr) {
    if (!howto->partial_inplace) {
      reloc->addend = relocation;
      reloc->address += input_section->output_offset;
      return status;
    }
    reloc->address += input_section->output_offset;
    keep_partial_addend(d, reloc, &relocation);
  } else {
    reloc->addend = 0;
  }

  if (howto->overflow_kind != MOX_OVERFLOW_NONE && status == MOX_RELOC_STATUS_OK)
    status = mox_check_overflow(howto->overflow_kind, howto->bit_size, howto->right_shift,
                                static_cast<uint32_t>(mox_bits_per_address(d)), relocation);

  relocation = shift_left(shift_right(relocation, howto->right_shift), howto->bit_position);

  uint8_t* place = static_cast<uint8_t*>(contents) + octets;
  mox_reloc_status stored = store_field(d, howto, place, relocation);
  if (stored != MOX_RELOC_STATUS_OK) return stored;
  return status;
}

mox_reloc_status mox_install_relocation(mox_descriptor* d, mox_reloc* reloc, void* data_start,
                                        mox_vma data_start_offset, mox_section* input_section,
                                        char** message) {
  const mox_reloc_howto* howto = reloc->howto;
  uint64_t octets = uint64_t{reloc->address} * mox_octets_per_byte(d);
  mox_symbol* symbol = reloc_symbol(reloc);

  // The output is always d itself: a relocatable result.
  if (symbol->section != nullptr && mox_is_absolute_section(symbol->section)) {
    reloc->address += input_section->output_offset;
    return MOX_RELOC_STATUS_OK;
  }

  if (howto != nullptr && howto->special_fn != nullptr) {
    uint8_t* contents = static_cast<uint8_t*>(data_start) - data_start_offset;
    mox_reloc_status special =
        howto->special_fn(d, reloc, symbol, contents, input_section, d, message);
    if (special != MOX_RELOC_STATUS_CONTINUE) return special;
  }
  if (howto == nullptr) return MOX_RELOC_STATUS_OK;

  uint32_t bytes = field_bytes(howto->size_code);
  if (!place_in_section(d, input_section, octets, bytes) || octets < data_start_offset)
    return MOX_RELOC_STATUS_OUT_OF_RANGE;

  mox_vma relocation = symbol_base(symbol, howto->partial_inplace) + reloc->addend;

  if (!howto->partial_inplace) {
    reloc->addend = relocation;
    reloc->address += input_section->output_offset;
    return MOX_RELOC_STATUS_OK;
  }

  if (howto->pc_relative) {
    relocation -= place_address(input_section);
    if (howto->pcrel_offset) relocation -= reloc->address;
  }

  reloc->address += input_section->output_offset;
  keep_partial_addend(d, reloc, &relocation);

  mox_reloc_status status = MOX_RELOC_STATUS_OK;
  if (howto->overflow_kind != MOX_OVERFLOW_NONE)
    status = mox_check_overflow(howto->overflow_kind, howto->bit_size, howto->right_shift,
                                static_cast<uint32_t>(mox_bits_per_address(d)), relocation);

  relocation = shift_left(shift_right(relocation, howto->right_shift), howto->bit_position);

  uint8_t* place = static_cast<uint8_t*>(data_start) + (octets - data_start_offset);
  const mox_swap_set& data = d->target->data;
  switch (howto->size_code) {
    case 4: {
      // Eight-byte fields keep their upper half; the value itself is 32 bits wide.
      uint64_t x = data.get_64(place);
      uint64_t source = x & howto->source_mask;
      uint64_t dest = howto->dest_mask;
      data.put_64((x & ~dest) | ((source + relocation) & dest), place);
      break;
    }
    case -1:
      return MOX_RELOC_STATUS_OTHER;
    default: {
      mox_reloc_status stored = store_field(d, howto, place, relocation);
      if (stored != MOX_RELOC_STATUS_OK) return stored;
    }
  }
  return status;
}

mox_reloc_status _mox_relocate_contents(const mox_reloc_howto* howto, mox_descriptor* d,
                                        mox_vma value, uint8_t* place) {
  const mox_swap_set& data = d->target->data;
  if (howto->size_code < 0) value = 0 - value;

  mox_vma x;
  switch (howto->size_code) {
    case 0: x = *place; break;
    case 1:
    case -1: x = data.get_16(place); break;
    case 2:
    case -2: x = data.get_32(place); break;
    case 3: return MOX_RELOC_STATUS_OK;
    default: MOX_ABORT();
  }

  mox_reloc_status status = MOX_RELOC_STATUS_OK;
  if (howto->overflow_kind != MOX_OVERFLOW_NONE) {
    mox_vma field_mask = low_ones(howto->bit_size);
    mox_vma address_mask = low_ones(static_cast<uint32_t>(mox_bits_per_address(d))) | field_mask;
    mox_vma a = shift_right(value & address_mask, howto->right_shift);
    mox_vma b = shift_right(x & howto->source_mask & address_mask, howto->bit_position);
    switch (howto->overflow_kind) {
      case MOX_OVERFLOW_SIGNED:
      case MOX_OVERFLOW_BITFIELD: {
        mox_vma sign_mask = howto->overflow_kind == MOX_OVERFLOW_SIGNED ? ~(field_mask >> 1)
                                                                        : ~field_mask;
        mox_vma high = a & sign_mask;
        if (high != 0 && high != (shift_right(address_mask, howto->right_shift) & sign_mask))
          status = MOX_RELOC_STATUS_OVERFLOW;
        // Sign-extend the addend held in the contents from the top bit of its mask.
        mox_vma source = shift_right(howto->source_mask, howto->bit_position);
        mox_vma top = source & ~(source >> 1);
        b = (b ^ top) - top;
        mox_vma sum = a + b;
        if ((~(a ^ b) & (a ^ sum) & sign_mask & address_mask) != 0)
          status = MOX_RELOC_STATUS_OVERFLOW;
        break;
      }
      case MOX_OVERFLOW_UNSIGNED:
        if (((a | b | ((a + b) & address_mask)) & ~field_mask) != 0)
          status = MOX_RELOC_STATUS_OVERFLOW;
        break;
      default:
        MOX_ABORT();
    }
  }

  mox_vma shifted = shift_left(shift_right(value, howto->right_shift), howto->bit_position);
  x = (x & ~howto->dest_mask) | ((shifted + (x & howto->source_mask)) & howto->dest_mask);

  switch (howto->size_code) {
    case 0: *place = static_cast<uint8_t>(x); break;
    case 1:
    case -1: data.put_16(x, place); break;
    default: data.put_32(x, place); break;
  }
  return status;
}

mox_reloc_status _mox_final_link_relocate(const mox_reloc_howto* howto, mox_descriptor* input,
                                          mox_section* input_section, uint8_t* contents,
                                          mox_vma address, mox_vma value, mox_vma addend) {
  uint64_t octets = uint64_t{address} * mox_octets_per_byte(input);
  if (!place_in_section(input, input_section, octets, field_bytes(howto->size_code)))
    return MOX_RELOC_STATUS_OUT_OF_RANGE;

  mox_vma relocation = value + addend;
  if (howto->pc_relative) {
    relocation -= place_address(input_section);
    if (howto->pcrel_offset) relocation -= address;
  }
  return _mox_relocate_contents(howto, input, relocation, contents + octets);
}

// ---- codes and howtos ----

const mox_reloc_howto* mox_howto_for_code(mox_descriptor* d, mox_reloc_code code) {
  return d->target->howto_for_code(*d, code);
}

const mox_reloc_howto* _mox_default_howto_for_code(mox_descriptor& d, mox_reloc_code code) {
  if (code == MOX_RELOC_CTOR) {
    switch (mox_bits_per_address(&d)) {
      case 64:
        _mox_assertion_failed(__FILE__, __LINE__);
        return &mox_vrt32_howto;
      case 32:
        return &mox_vrt32_howto;
      default:
        _mox_assertion_failed(__FILE__, __LINE__);
        break;
    }
  }
  _mox_assertion_failed(__FILE__, __LINE__);
  return nullptr;
}

// ---- relocation tables ----

int64_t mox_get_reloc_table_bound(mox_descriptor* d, mox_section* s) {
  if (d->format != MOX_FORMAT_OBJECT) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return -1;
  }
  return d->target->reloc_table_bound(*d, *s);
}

int32_t mox_read_relocs(mox_descriptor* d, mox_section* s, mox_reloc** array,
                        mox_symbol** symbols) {
  if (d->format != MOX_FORMAT_OBJECT) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return -1;
  }
  return d->target->read_relocs(*d, *s, array, symbols);
}

void mox_set_output_relocs(mox_descriptor*, mox_section* s, mox_reloc** array, uint32_t count) {
  s->output_relocs = array;
  s->reloc_count = count;
}

// ---- link-side fillers ----

bool _mox_generic_relax_section(mox_descriptor&, mox_section&, mox_link_info*,
                                bool* out_again) {
  *out_again = false;
  return true;
}

bool _mox_generic_gc_sections(mox_descriptor&, mox_link_info*) { return true; }

bool _mox_generic_merge_sections(mox_descriptor&, mox_link_info*) { return true; }
