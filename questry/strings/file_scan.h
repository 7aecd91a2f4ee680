// Scanning one named file: its loaded sections through the object-file library, or the
// whole file as raw bytes.
#pragma once

extern int data_sections_only;
extern const char* strings_target;

// False when the file could not be looked at, opened or closed.
bool strings_file(const char* path);
