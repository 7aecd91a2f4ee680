// Writing names in demangled form: single names, and the filter that replaces every word of
// a stream that looks like a symbol name.
#pragma once

#include <cstdio>

// Leading underscore handling of demangle_and_print; 0 keeps it.
extern int strip_underscore;

// Writes one name, demangled when possible, to standard output (no newline).
void demangle_and_print(const char* name);

// Copies the input read from descriptor `fd` to standard output, replacing each word by
// demangle_and_print; flushes whenever the next read may wait for input, and at the end.
// Ends the process when the selected style has no alphabet. Returns 0, or the errno of a
// failed read, which ends the input there.
int filter_names(int fd);
