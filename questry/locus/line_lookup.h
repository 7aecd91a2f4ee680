// Answering one address: the sections that hold it are asked in list order for the file,
// function and line, and the answer (with its inlined callers) is printed.
#pragma once
#include "mox/types.h"

extern int show_base_names;
extern int demangle_names;
extern int show_functions;
extern int show_inlines;

// Reads the file's symbols and indexes its allocated sections; false when reading the
// symbols failed.
bool prepare_line_lookup(mox_descriptor* d);
// Looks up the address given as hexadecimal text and prints the answer (the caller flushes).
void translate_address(mox_descriptor* d, const char* text);
// Releases what prepare_line_lookup read.
void finish_line_lookup();
