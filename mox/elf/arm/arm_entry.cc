// The entry address of a linked ARM program. A loader starts a program by branching to its
// entry address with BX, so a Thumb entry function must be marked by bit 0 of that address
// as its other addresses are, or the program starts in ARM state inside Thumb code.

#include "mox/elf/arm/arm_link.h"
#include "mox/elf/link/elf_link.h"
#include "mox/error.h"
#include "mox/section.h"

bool mox_elf32_arm_entry_address(mox_link_info* info, const char* name, mox_vma* address) {
  if (elf_link_table_of(info) == nullptr || name == nullptr) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return false;
  }
  auto* h = reinterpret_cast<elf_link_entry*>(
      mox_link_hash_lookup(info->hash, name, false, false, true));
  if (h == nullptr ||
      (h->root.type != MOX_LINK_HASH_DEFINED && h->root.type != MOX_LINK_HASH_DEFINED_WEAK)) {
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  // An absolute symbol stands where its value says; any other must lie in a placed section.
  const mox_section* s = h->root.u.defined.section;
  const mox_section* o = s != nullptr ? s->output_section : nullptr;
  if (o == nullptr || (mox_is_absolute_section(o) && !mox_is_absolute_section(s))) {
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  const mox_vma at = o->vma + s->output_offset + h->root.u.defined.value;
  *address = h->type == STT_ARM_TFUNC ? at | 1 : at;
  return true;
}
