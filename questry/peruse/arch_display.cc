// Architecture-specific displays (ARM build attributes, MIPS lists and options).
// PLACEHOLDER: prints nothing yet.
#include "questry/peruse/displays.h"
#include "questry/peruse/options.h"

bool display_arch_specific(FILE*) {
  if (!want_arch_specific) return true;
  return true;
}
