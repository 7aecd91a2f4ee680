// Reader of specs files: definitions of named specs, compiler rows and the link command, and
// the %include, %include_noerr and %rename directives.
#pragma once

#include <string>

void load_specs_file(const char* filename, bool main_file);
// Parses specs text already in memory (after CR conversion); FILENAME names it in messages.
void read_specs_text(const std::string& text, const char* filename, bool main_file);
size_t skip_spec_whitespace(const std::string& text, size_t pos);
