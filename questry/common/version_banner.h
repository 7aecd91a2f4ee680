// The "--version" banner every host tool prints.
#pragma once

// Prints "Oxa <tool> <version>" and the notice lines on standard output, then ends the
// process with status 0.
[[noreturn]] void print_version_banner(const char* tool_name);
