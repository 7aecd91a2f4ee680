// The "--version" banner every host tool prints.
#include "questry/common/version_banner.h"

#include <cstdio>

#include "oxa_config.h"
#include "support/alloc.h"

// Prints the tool's name and version with the notice lines, then leaves through exit_with_hook, so
// registered exit work still runs.
void print_version_banner(const char* tool_name) {
  std::printf("Oxa %s %s\n", tool_name, OXA_VERSION);
  std::printf("Copyright (C) 2026 The Oxa developers.\n");
  std::printf("This program is free software; it comes with ABSOLUTELY NO WARRANTY.\n");
  exit_with_hook(0);
}
