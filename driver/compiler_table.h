// The compiler table: which spec compiles an input, chosen by suffix or by language.
#pragma once

#include <string>
#include <vector>

struct compiler_entry {
  const char* suffix;        // ".c", "@language" or "-"
  const char* spec;          // "@language" redirects, "#Name" means not installed
  const char* cpp_spec;      // preprocessor-spec override, or null
};

struct compiler_row {
  std::string suffix;
  std::string spec;
  std::string cpp_spec;
  bool has_cpp_spec = false;
};

extern std::vector<compiler_row> compilers;

void copy_compiler_table();
void add_compiler_row(const std::string& suffix, const std::string& spec);
// The row that compiles NAME: the row of LANGUAGE when one is given (-x), else by the name's
// ending; null when there is none (the input goes to the linker).
const compiler_row* find_compiler(const char* name, size_t length, const char* language);
