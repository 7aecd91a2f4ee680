// Lookup in the compiler table. Searches run from the last row back, so rows added by specs
// files win over the built-in rows with the same suffix.
#include <cstring>

#include "driver/compiler_table.h"
#include "driver/driver_state.h"
#include "driver/messages.h"

// Holds the compiler rows and finds the one for an input. copy_compiler_table clears the list and
// loads the built-in rows, so rows from add_compiler_row must come after it. find_compiler returns
// a pointer into the vector, which adding a row may invalidate.
std::vector<compiler_row> compilers;

void copy_compiler_table() {
  compilers.clear();
  for (int i = 0; i < n_default_compilers; ++i) {
    const compiler_entry& e = default_compilers[i];
    compiler_row row;
    row.suffix = e.suffix;
    row.spec = e.spec;
    if (e.cpp_spec) {
      row.cpp_spec = e.cpp_spec;
      row.has_cpp_spec = true;
    }
    compilers.push_back(std::move(row));
  }
}

void add_compiler_row(const std::string& suffix, const std::string& spec) {
  compiler_row row;
  row.suffix = suffix;
  row.spec = spec;
  compilers.push_back(std::move(row));
}

static const compiler_row* find_language_row(const char* language) {
  for (size_t i = compilers.size(); i-- > 0;) {
    const compiler_row& row = compilers[i];
    // The row for language "c" has the suffix "@c".
    if (row.suffix[0] == '@' && row.suffix.compare(1, std::string::npos, language) == 0) {
      return &row;
    }
  }
  error("language %s not recognized", language);
  return nullptr;
}

const compiler_row* find_compiler(const char* name, size_t length, const char* language) {
  // Linker inputs carry "*" and get null without an error message.
  if (language && std::strcmp(language, "*") == 0) return nullptr;
  if (language) return find_language_row(language);
  for (size_t i = compilers.size(); i-- > 0;) {
    const compiler_row& row = compilers[i];
    const std::string& s = row.suffix;
    bool match;
    if (s == "-") {
      match = (length == 1 && name[0] == '-');
    } else if (s.empty() || s[0] == '@') {
      match = false;   // language rows are not file-name endings
    } else {
      // The name must be longer than the suffix, so a file named just ".c" does not match. Bytes
      // are compared, so ".C" and ".c" differ.
      match = s.size() < length && std::memcmp(name + length - s.size(), s.data(), s.size()) == 0;
    }
    if (!match) continue;
    // "main.c" matches ".c", whose spec "@c" leads to the "@c" row.
    if (row.spec[0] == '@') return find_language_row(row.spec.c_str() + 1);
    return &row;
  }
  return nullptr;
}
