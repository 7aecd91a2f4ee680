// The ARM e_flags word: setting it, copying it from an input to an output, checking and
// merging it when files are combined, and printing it.
#pragma once

#include <cstdio>

#include "mox/elf/arm/arm_backend.h"

bool elf32_arm_set_file_flags(mox_descriptor& d, mox_flags flags);
bool elf32_arm_copy_file_flags(mox_descriptor& input, mox_descriptor& output);
bool elf32_arm_merge_file_flags(mox_descriptor& input, mox_descriptor& output);
bool elf32_arm_print_file_flags(mox_descriptor& d, FILE* stream);
