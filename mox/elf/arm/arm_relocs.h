// ARM relocation descriptions: the three tables by relocation type, the lookup by type, the
// setter the ELF relocation reader calls, and the map from generic relocation codes.
#pragma once

#include <cstdint>

#include "mox/elf/elf_file_data.h"
#include "mox/reloc/reloc.h"

extern const mox_reloc_howto elf32_arm_howtos_0_56[57];
extern const mox_reloc_howto elf32_arm_howtos_84_111[28];
extern const mox_reloc_howto elf32_arm_howtos_252_255[4];

struct elf32_arm_code_row {
  uint32_t code;
  uint8_t type;
};
extern const elf32_arm_code_row elf32_arm_code_to_type[41];

// The description of a relocation type, or null for a type the tables do not hold.
const mox_reloc_howto* elf32_arm_find_howto(uint32_t type);
// A stand-in for a type without a description: it keeps the type number so that a copy
// writes the relocation back unchanged, has no field, and applying it reports
// MOX_RELOC_STATUS_OTHER. Never null for types 0-255.
const mox_reloc_howto* elf32_arm_unknown_howto(uint32_t type);
void elf32_arm_set_reloc_howto(mox_descriptor& d, mox_reloc* reloc,
                               const elf_internal_reloc* internal);
const mox_reloc_howto* elf32_arm_howto_for_code(mox_descriptor& d, mox_reloc_code code);
