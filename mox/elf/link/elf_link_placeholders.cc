// Failing stand-ins for the link-only ELF operations (see the header).

#include "mox/elf/link/elf_link_placeholders.h"

#include "mox/error.h"

bool _mox_elf_link_not_built(mox_descriptor&, mox_link_info*) {
  mox_set_error(MOX_ERROR_INVALID_OPERATION);
  return false;
}

mox_link_hash_table* _mox_elf_link_table_not_built(mox_descriptor&) {
  mox_set_error(MOX_ERROR_INVALID_OPERATION);
  return nullptr;
}

void _mox_elf_link_symbols_only_not_built(mox_section&, mox_link_info*) {
  mox_set_error(MOX_ERROR_INVALID_OPERATION);
}

bool _mox_elf_link_section_not_built(mox_descriptor&, mox_section&) {
  mox_set_error(MOX_ERROR_INVALID_OPERATION);
  return false;
}

void _mox_elf_check_duplicate_not_built(mox_descriptor&, mox_section&) {
  mox_set_error(MOX_ERROR_INVALID_OPERATION);
}
