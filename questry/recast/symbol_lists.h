// Lists of symbol names given on the command line or in names files, and their lookup.
#pragma once

#include "questry/recast/options.h"

void add_symbol_name(const char* name, symbol_name_list& list);
// Every name of a names file: one per line, '#' starts a comment, a second word on a line
// is ignored with a warning. An empty file adds nothing; one that cannot be read stops the run.
void add_symbol_names_from_file(const char* file_name, symbol_name_list& list);
// Exact comparison, or with -w shell patterns where a leading '!' negates.
bool symbol_name_listed(const char* name, const symbol_name_list& list);
