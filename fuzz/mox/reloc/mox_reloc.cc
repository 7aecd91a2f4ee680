// Applying relocations whose places, addends and field descriptions come from the input, the
// way a format's relocation reader hands them over from a hostile file. Byte 0 chooses the
// byte order and whether the result is relocatable; byte 1 the section size, whose bytes
// follow; then each 12-byte record is one relocation: address (4), addend (4), size code,
// shifts and widths (2), overflow kind with flag bits and the symbol (1), bit position (1).
// Every relocation goes through the final and relocatable paths of the engine, the in-place
// update and the relocated section read; the contents buffer has exactly the section's size
// so the address sanitizer sees any store outside it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "mox/mox.h"

namespace {

std::vector<mox_reloc> relocs;

int64_t reloc_bound(mox_descriptor&, mox_section&) {
  return static_cast<int64_t>((relocs.size() + 1) * sizeof(mox_reloc*));
}
int32_t read_relocs(mox_descriptor&, mox_section&, mox_reloc** array, mox_symbol**) {
  for (size_t i = 0; i < relocs.size(); ++i) array[i] = &relocs[i];
  array[relocs.size()] = nullptr;
  return static_cast<int32_t>(relocs.size());
}
int64_t symbol_bound(mox_descriptor&) { return sizeof(mox_symbol*); }
int32_t read_symbols(mox_descriptor&, mox_symbol** array) {
  array[0] = nullptr;
  return 0;
}

mox_target_vector make_vector(bool big) {
  mox_target_vector v = binary_vec;
  v.flavour = MOX_FLAVOUR_ELF;
  v.data = big ? mox_swap_big : mox_swap_little;
  v.symbol_table_bound = symbol_bound;
  v.read_symbol_table = read_symbols;
  v.reloc_table_bound = reloc_bound;
  v.read_relocs = read_relocs;
  v.get_relocated_section_contents = mox_generic_get_relocated_section_contents;
  return v;
}

const mox_target_vector big_vector = make_vector(true);
const mox_target_vector little_vector = make_vector(false);

// Field sizes the engine accepts from a howto table (eight-byte fields are refused by
// construction, not by input).
constexpr int32_t size_codes[] = {0, 1, 2, 3, -1, -2, 5, 0};

mox_vma low_ones(uint32_t bits) {
  return bits >= 32 ? 0xffffffffu : static_cast<mox_vma>((uint64_t{1} << bits) - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  bool big = (data[0] & 1) != 0;
  bool relocatable = (data[0] & 2) != 0;
  size_t section_size = data[1];
  data += 2;
  size -= 2;
  if (section_size > size) section_size = size;
  const uint8_t* section_bytes = data;
  data += section_size;
  size -= section_size;

  mox_descriptor* d = _mox_new_descriptor();
  if (d == nullptr) return 0;
  d->target = big ? &big_vector : &little_vector;
  d->direction = MOX_DIRECTION_READ;
  d->format = MOX_FORMAT_OBJECT;
  d->file_name = "fuzz";
  mox_section* s =
      mox_make_section_with_flags(d, ".debug_info", SEC_CONTENTS | SEC_IN_MEMORY | SEC_DEBUG);
  mox_section* other = mox_make_section_with_flags(d, ".text", SEC_ALLOC | SEC_CODE);
  if (s == nullptr || other == nullptr) {
    mox_close_without_writing(d);
    return 0;
  }
  s->contents = static_cast<uint8_t*>(mox_alloc(d, section_size + 1));
  if (section_size != 0) memcpy(s->contents, section_bytes, section_size);
  s->size = static_cast<mox_size>(section_size);
  other->vma = 0x8000;
  other->output_section = other;

  mox_symbol symbols[5] = {
      {d, "s", 0x10, SYM_GLOBAL, other, {nullptr}},
      {d, "a", 0x12345678, SYM_GLOBAL, mox_absolute_section(), {nullptr}},
      {d, "u", 0, 0, mox_undefined_section(), {nullptr}},
      {d, "c", 0x40, SYM_GLOBAL, mox_common_section(), {nullptr}},
      {d, "w", 0, SYM_WEAK, mox_undefined_section(), {nullptr}},
  };
  mox_symbol* pointers[5] = {&symbols[0], &symbols[1], &symbols[2], &symbols[3], &symbols[4]};

  std::deque<mox_reloc_howto> howtos;
  relocs.clear();
  for (size_t at = 0; at + 12 <= size && relocs.size() < 64; at += 12) {
    const uint8_t* r = data + at;
    uint8_t shape = r[8], widths = r[9], flags = r[10], position = r[11];
    mox_reloc_howto h{};
    h.size_code = size_codes[shape & 7];
    h.right_shift = (shape >> 3) % 34;
    h.bit_size = widths % 34;
    h.bit_position = position % 34;
    h.overflow_kind = static_cast<mox_overflow_kind>(flags & 3);
    h.pc_relative = (flags & 4) != 0;
    h.partial_inplace = (flags & 8) != 0;
    h.pcrel_offset = (flags & 16) != 0;
    h.name = "FUZZ";
    mox_vma field = h.bit_position >= 32 ? 0 : low_ones(h.bit_size) << h.bit_position;
    h.dest_mask = field;
    h.source_mask = h.partial_inplace ? field : 0;
    howtos.push_back(h);
    relocs.push_back({&pointers[(flags >> 5) % 5], mox_get_32_big(r), mox_get_32_big(r + 4),
                      &howtos.back()});
  }

  // One relocation at a time, on a buffer of exactly the section's size.
  std::vector<mox_reloc> originals = relocs;
  uint8_t* buffer = static_cast<uint8_t*>(malloc(section_size + 1)) + 1;
  for (const mox_reloc& original : originals) {
    memcpy(buffer, s->contents, section_size);
    mox_reloc reloc = original;
    char* message = nullptr;
    mox_perform_relocation(d, &reloc, buffer, s, relocatable ? d : nullptr, &message);
    reloc = original;
    mox_install_relocation(d, &reloc, buffer, 0, s, &message);
    // An unknown field size is a fault of a howto table, not of the input.
    if (reloc.howto->size_code != 5) {
      _mox_final_link_relocate(reloc.howto, d, s, buffer, original.address, original.addend, 0);
      uint64_t bytes = reloc.howto->size_code == 0 ? 1 : reloc.howto->size_code == 3 ? 0
                       : (reloc.howto->size_code == 1 || reloc.howto->size_code == -1) ? 2 : 4;
      if (bytes <= section_size && original.address <= section_size - bytes)
        _mox_relocate_contents(reloc.howto, d, original.addend, buffer + original.address);
    }
    for (uint32_t bits : {8u, 16u, 32u}) {
      mox_check_overflow(reloc.howto->overflow_kind, reloc.howto->bit_size,
                         reloc.howto->right_shift, bits, original.addend);
    }
  }
  free(buffer - 1);

  // The whole list through the relocated read.
  relocs = originals;
  s->flags |= SEC_RELOC;
  free(mox_read_section_relocated(d, s, nullptr, nullptr));

  relocs.clear();
  mox_close_without_writing(d);
  return 0;
}
