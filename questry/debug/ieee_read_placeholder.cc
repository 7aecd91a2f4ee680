// PLACEHOLDER: the IEEE-695 debugging reader is not built yet. This stand-in lets the
// dispatch link; it refuses every input. The real reader replaces this file.
#include <cstdio>

#include "mox/descriptor.h"
#include "questry/debug/debug_read.h"

bool ieee_parse_debugging(debug_info_handle*, mox_descriptor* abfd, const uint8_t*, mox_size) {
  std::fprintf(stderr, "%s: reading IEEE-695 debugging information is not supported yet\n",
               abfd->file_name);
  return false;
}
