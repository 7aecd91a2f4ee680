// Scanning one named file: its loaded sections through the object-file library, or the
// whole file as raw bytes.
#pragma once

#include <cstdio>

extern int data_sections_only;
extern const char* strings_target;

// False when the file could not be looked at, opened, read or closed.
bool strings_file(const char* path);
// Scans an open stream (standard input) whole; false, with the reason, when a read failed.
bool strings_stream(const char* name, FILE* stream);
