// Making the configured target the object-file library's default.
#include "questry/common/default_target.h"

#include "mox/error.h"
#include "mox/target.h"
#include "oxa_config.h"
#include "questry/common/messages.h"

void select_default_target() {
  if (!mox_set_default_target(OXA_DEFAULT_TARGET))
    fatal_message("can't set MOX default target to `%s': %s", OXA_DEFAULT_TARGET,
                  mox_error_message(mox_get_error()));
}
