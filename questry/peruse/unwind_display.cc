// Unwind-table displays, chosen by the object's machine.
#include "questry/peruse/displays.h"
#include "questry/peruse/elf_read.h"
#include "questry/peruse/options.h"
#include "questry/peruse/unwind_tables.h"

// Prints nothing when unwind output was not requested, otherwise passes the file to the decoder
// for its machine; other machines get a message and still count as success.
bool display_unwind_info(FILE* file) {
  if (!want_unwind) return true;
  switch (elf_header.machine) {
    case EM_IA_64: return display_ia64_unwind(file);
    case EM_PARISC: return display_parisc_unwind(file);
  }
  printf("\nThere are no unwind sections in this file.\n");
  return true;
}
