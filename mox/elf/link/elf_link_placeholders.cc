// Failing stand-ins for the ELF link operations not built yet (see the header).

#include "mox/elf/link/elf_link_placeholders.h"

#include "mox/elf/arm/arm_link.h"
#include "mox/error.h"

namespace {

// Sets the error and returns false in one step, so that an operation with a bool result can pass
// the failure straight to its caller.
bool not_built() {
  mox_set_error(MOX_ERROR_INVALID_OPERATION);
  return false;
}

}  // namespace

void _mox_elf_section_already_linked(mox_descriptor&, mox_section&) { not_built(); }
bool _mox_elf_merge_mergeable_sections(mox_descriptor&, mox_link_info*) { return not_built(); }
// With no result to return, the failure shows only in the error state; a caller that does not look
// there carries on as if the call had worked.
void _mox_elf_link_symbols_only(mox_section&, mox_link_info*) { not_built(); }
bool elf_link_final_output(mox_descriptor&, mox_link_info*) { return not_built(); }
bool elf32_arm_final_link_with_attributes(mox_descriptor&, mox_link_info*) {
  return not_built();
}
bool elf32_arm_apply_section_relocs(mox_descriptor&, mox_link_info*, mox_descriptor&,
                                    mox_section&, uint8_t*, elf_internal_reloc*,
                                    elf_internal_symbol*, mox_section**) {
  return not_built();
}
