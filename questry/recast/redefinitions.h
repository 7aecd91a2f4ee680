// Symbol redefinitions: old name to new name pairs from --redefine-sym and redefinition files.
#pragma once

#include "questry/recast/options.h"

// Appends a pair; an old name or a new name given twice stops the tool. `source` names the
// option or file in the messages.
void add_symbol_redefinition(const char* source, const char* old_name, const char* new_name);
// Every pair of a file of "old new" lines ('#' comments).
void add_redefinitions_from_file(const char* file_name);
// The new name for `name`, or null.
const char* find_symbol_redefinition(const char* name);
