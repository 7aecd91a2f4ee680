// Which source file a symbol table names for one of its symbols, shared by every ELF
// enclosing-function search. Each input puts an STT_FILE symbol before its own locals, so a
// symbol belongs to the last file symbol before it. A linked file gathers the globals of all
// its inputs after the last file's locals: once a file symbol has followed other symbols, a
// non-local symbol names no file.
#pragma once

#include <cstdint>

#include "mox/elf/elf_constants.h"
#include "mox/elf/elf_symbols.h"

struct elf_source_file_tracker {
  const char* last_file = nullptr;
  bool symbol_seen = false;
  bool file_after_symbol = false;

  // Takes the next symbol of the table, in table order. A file symbol whose name the file
  // does not hold names no file.
  void see(uint8_t type, const char* name) {
    if (type == STT_FILE) {
      last_file = elf_known_name(name);
      if (symbol_seen) file_after_symbol = true;
    } else {
      symbol_seen = true;
    }
  }

  // The file of the (non-file) symbol taken last, given its binding; null for none.
  const char* file_of(uint8_t bind) const {
    if (bind != STB_LOCAL && file_after_symbol) return nullptr;
    return last_file;
  }
};
