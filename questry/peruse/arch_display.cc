// Architecture-specific displays, chosen by the object's machine.
#include "questry/peruse/arch_display.h"

#include "questry/peruse/displays.h"
#include "questry/peruse/elf_read.h"
#include "questry/peruse/options.h"

// Picks a display by the header's machine; when none is wanted or the machine has none, it prints
// nothing and reports success.
bool display_arch_specific(FILE* file) {
  if (!want_arch_specific) return true;
  switch (elf_header.machine) {
    case EM_ARM: return display_arm_attributes(file);
    case EM_MIPS: case EM_MIPS_RS3_LE: return display_mips_specific(file);
  }
  return true;
}
