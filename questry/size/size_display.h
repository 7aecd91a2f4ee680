// Showing the section sizes of one file (object, archive or core) in the Berkeley or the
// System V layout, and the run's totals line.
#pragma once
#include <cstdint>
#include "mox/types.h"

extern int berkeley_format;  // 1 Berkeley (default), 0 System V
extern int size_radix;       // 0 decimal, 1 octal, 2 hexadecimal
extern int show_totals;
extern const char* size_target;
extern int exit_status;

void size_display_file(const char* path);
// False when the file could not be read: reported, and an archive's walk ends there.
bool size_display_descriptor(mox_descriptor* d);
void print_file_sizes(mox_descriptor* d);
void print_size_value(int width, uint32_t value);
int size_value_width(uint32_t value);
// The "(TOTALS)" line of the Berkeley layout.
void print_berkeley_totals();
