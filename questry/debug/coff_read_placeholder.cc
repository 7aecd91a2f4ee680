// PLACEHOLDER: the COFF debugging reader is not built yet. This stand-in lets the dispatch
// link; it refuses every input. The real reader replaces this file.
#include <cstdio>

#include "mox/descriptor.h"
#include "questry/debug/debug_read.h"

bool coff_parse_debugging(mox_descriptor* abfd, mox_symbol**, long, debug_info_handle*) {
  std::fprintf(stderr, "%s: reading COFF debugging information is not supported yet\n",
               abfd->file_name);
  return false;
}
