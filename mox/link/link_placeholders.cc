// Link operations that only a full link run reaches and that are not built yet: the generic
// final link and the table of link-once sections already kept. Until they are, each fails
// cleanly with "Invalid operation" instead of doing part of the work; no tool of this system
// runs a link.

#include "mox/error.h"
#include "mox/link/link.h"

bool _mox_generic_final_link(mox_descriptor&, mox_link_info*) {
  mox_set_error(MOX_ERROR_INVALID_OPERATION);
  return false;
}

void _mox_generic_section_already_linked(mox_descriptor&, mox_section&) {
  mox_set_error(MOX_ERROR_INVALID_OPERATION);
}
