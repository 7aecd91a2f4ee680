// PLACEHOLDER: the IEEE-695 debugging writer is not built yet. This stand-in lets the copy
// engine link; it refuses every output. The real writer replaces this file.
#include <cstdio>

#include "mox/descriptor.h"
#include "questry/debug/debug_writers.h"

bool write_ieee_debugging_section(mox_descriptor* abfd, debug_info_handle*) {
  std::fprintf(stderr, "%s: writing IEEE-695 debugging information is not supported yet\n",
               abfd->file_name);
  return false;
}
