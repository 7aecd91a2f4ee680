// Unwind-table displays. PLACEHOLDER: only the machine dispatch is in place; the IA-64 and
// PA-RISC table displays are still to be written and print nothing yet.
#include "questry/peruse/displays.h"
#include "questry/peruse/elf_read.h"
#include "questry/peruse/options.h"

static bool display_ia64_unwind(FILE*) { return true; }    // placeholder
static bool display_parisc_unwind(FILE*) { return true; }  // placeholder

bool display_unwind_info(FILE* file) {
  if (!want_unwind) return true;
  switch (elf_header.machine) {
    case EM_IA_64: return display_ia64_unwind(file);
    case EM_PARISC: return display_parisc_unwind(file);
  }
  printf("\nThere are no unwind sections in this file.\n");
  return true;
}
