// Listings of the targets and architectures this build knows: the "Matching formats" line,
// the supported-targets lines of the usage texts and the "--info" table.
#pragma once

#include <cstdio>

#include "mox/types.h"

void print_matching_formats(const char** names);
void print_supported_targets(const char* name, FILE* stream);
void print_supported_architectures(const char* name, FILE* stream);
const char* endianness_name(int order);

// The "--info" listing on standard output; 1 when some target could not be opened or set
// up for it, else 0.
int display_target_info();
