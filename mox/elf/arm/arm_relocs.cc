// Finding ARM relocation descriptions by type and by generic code, and the stand-ins that
// keep relocations of types this library does not describe intact through a copy.

#include "mox/elf/arm/arm_relocs.h"

#include <array>

namespace {

// Applying a relocation the library cannot describe is refused, never guessed at.
mox_reloc_status unknown_reloc_function(mox_descriptor*, mox_reloc*, mox_symbol*, void*,
                                        mox_section*, mox_descriptor*, char**) {
  return MOX_RELOC_STATUS_OTHER;
}

constexpr std::array<mox_reloc_howto, 256> make_unknown_howtos() {
  std::array<mox_reloc_howto, 256> rows{};
  for (uint32_t type = 0; type < rows.size(); type++) {
    rows[type] = mox_reloc_howto{
        .type = type,
        .right_shift = 0,
        .size_code = 3,
        .bit_size = 0,
        .pc_relative = false,
        .bit_position = 0,
        .overflow_kind = MOX_OVERFLOW_NONE,
        .special_fn = unknown_reloc_function,
        .name = nullptr,
        .partial_inplace = false,
        .source_mask = 0,
        .dest_mask = 0,
        .pcrel_offset = false,
    };
  }
  return rows;
}

constinit const std::array<mox_reloc_howto, 256> unknown_howtos = make_unknown_howtos();

}  // namespace

const mox_reloc_howto* elf32_arm_find_howto(uint32_t type) {
  if (type <= 56) return &elf32_arm_howtos_0_56[type];
  if (type >= 84 && type <= 111) return &elf32_arm_howtos_84_111[type - 84];
  if (type >= 252 && type <= 255) return &elf32_arm_howtos_252_255[type - 252];
  return nullptr;
}

const mox_reloc_howto* elf32_arm_unknown_howto(uint32_t type) {
  return type < unknown_howtos.size() ? &unknown_howtos[type] : nullptr;
}

void elf32_arm_set_reloc_howto(mox_descriptor&, mox_reloc* reloc,
                               const elf_internal_reloc* internal) {
  uint32_t type = internal->info & 0xff;
  const mox_reloc_howto* howto = elf32_arm_find_howto(type);
  // The writer takes the type back from the description, and the relocation engine and the
  // DWARF reader read its fields: a type without one gets the stand-in rather than none.
  reloc->howto = howto != nullptr ? howto : elf32_arm_unknown_howto(type);
}

const mox_reloc_howto* elf32_arm_howto_for_code(mox_descriptor&, mox_reloc_code code) {
  for (const elf32_arm_code_row& row : elf32_arm_code_to_type) {
    if (row.code == static_cast<uint32_t>(code)) return elf32_arm_find_howto(row.type);
  }
  return nullptr;
}
