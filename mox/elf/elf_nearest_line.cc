// The nearest-line lookup of the generic ELF vectors: DWARF 1, DWARF 2, stabs, and finally
// the symbol table, with the enclosing-function search that completes the debugging answers.

#include <cstring>

#include "mox/descriptor.h"
#include "mox/dwarf/dwarf1.h"
#include "mox/dwarf/dwarf2.h"
#include "mox/dwarf/stabs.h"
#include "mox/elf/elf_segments.h"
#include "mox/elf/elf_source_file.h"
#include "mox/elf/elf_symbols.h"
#include "mox/section.h"
#include "mox/symbol.h"

namespace {

// The DWARF readers keep their per-file state in the ELF file data.
bool dwarf1_lookup(mox_descriptor& d, mox_section& s, mox_symbol** symbols, mox_vma offset,
                   const char** out_file, const char** out_function, unsigned* out_line) {
  elf_file_data* ed = elf_data(d);
  // Without ELF file data there is nowhere to keep the reader's state; false lets
  // _mox_elf_nearest_line go on to the next source.
  if (ed == nullptr) return false;
  return _mox_dwarf1_nearest_line(&d, &s, symbols, offset, out_file, out_function, out_line,
                                  &ed->dwarf1_state);
}

bool dwarf2_lookup(mox_descriptor& d, mox_section& s, mox_symbol** symbols, mox_vma offset,
                   const char** out_file, const char** out_function, unsigned* out_line) {
  elf_file_data* ed = elf_data(d);
  if (ed == nullptr) return false;
  return _mox_dwarf2_nearest_line(&d, &s, symbols, offset, out_file, out_function, out_line, 0,
                                  &ed->dwarf2_state);
}

}  // namespace

// _mox_elf_nearest_line reaches the DWARF readers only through these two variables, and skips a
// reader whose variable is null.
elf_dwarf_nearest_line_fn elf_dwarf1_nearest_line_hook = dwarf1_lookup;
elf_dwarf_nearest_line_fn elf_dwarf2_nearest_line_hook = dwarf2_lookup;

namespace {

// Fills gaps in a DWARF answer without overwriting what the reader found. The symbol table is
// searched only if the function is missing, so a missing file alone stays missing. The result is
// true even when the search finds nothing, since the DWARF answer still stands.
bool complete_with_function(mox_section& s, mox_symbol** symbols, mox_vma offset,
                            const char** out_file, const char** out_function) {
  if (*out_function == nullptr && symbols != nullptr) {
    const char* file = nullptr;
    elf_find_enclosing_function(s, symbols, offset, &file, out_function);
    if (*out_file == nullptr) *out_file = file;
  }
  return true;
}

}  // namespace

// Picks the symbol of section s with the greatest value not above offset. With values 0x10, 0x40,
// 0x40 and 0x80 and offset 0x50, the second 0x40 wins, because an equal value replaces the earlier
// choice. The symbols array must be non-null and end in a null pointer. On failure neither output
// is written.
bool elf_find_enclosing_function(mox_section& s, mox_symbol** symbols, mox_vma offset,
                                 const char** out_file, const char** out_function) {
  elf_source_file_tracker files;
  mox_symbol* best = nullptr;
  mox_vma best_value = 0;
  const char* best_file = nullptr;
  for (mox_symbol** p = symbols; *p != nullptr; p++) {
    mox_symbol* sym = *p;
    elf_symbol_record* rec = elf_symbol_of(sym);
    if (rec == nullptr) continue;
    uint8_t type = elf_st_type(rec->internal.info);
    // Must come before the filters below: they reject file symbols, which the tracker needs to see
    // in table order to name a source file.
    files.see(type, sym->name);
    // Untyped symbols count as well as functions, so plain assembler labels can be the answer.
    if (type != STT_NOTYPE && type != STT_FUNC) continue;
    if (sym->section != &s) continue;
    if (sym->value < best_value || sym->value > offset) continue;
    best = sym;
    best_value = sym->value;
    // Asked now rather than after the loop, as later symbols may move the tracker on to another
    // file.
    best_file = files.file_of(elf_st_bind(rec->internal.info));
  }
  if (best == nullptr) return false;
  if (out_file != nullptr) *out_file = best_file;
  *out_function = elf_known_name(best->name);
  return true;
}

// Tries DWARF 1, DWARF 2, stabs and the symbol table in that order, stopping at the first usable
// answer. The outputs are cleared first, so complete_with_function can take null to mean "not
// found".
bool _mox_elf_nearest_line(mox_descriptor& d, mox_section& s, mox_symbol** symbols,
                           mox_vma offset, const char** out_file, const char** out_function,
                           unsigned* out_line) {
  *out_file = nullptr;
  *out_function = nullptr;
  *out_line = 0;
  if (elf_dwarf1_nearest_line_hook != nullptr &&
      elf_dwarf1_nearest_line_hook(d, s, symbols, offset, out_file, out_function, out_line)) {
    return complete_with_function(s, symbols, offset, out_file, out_function);
  }
  if (elf_dwarf2_nearest_line_hook != nullptr &&
      elf_dwarf2_nearest_line_hook(d, s, symbols, offset, out_file, out_function, out_line)) {
    return complete_with_function(s, symbols, offset, out_file, out_function);
  }
  bool found = false;
  // A false return here ends the whole lookup, without trying the symbol table; finding no stabs
  // match is reported through found instead.
  if (!_mox_stab_section_nearest_line(&d, symbols, &s, offset, &found, out_file, out_function,
                                      out_line, &elf_data(d)->stabs_line_state)) {
    return false;
  }
  // A stabs match that gives only a file name is not enough, and falls through to the symbol
  // table.
  if (found && (*out_function != nullptr || *out_line != 0)) return true;
  if (symbols == nullptr) return false;
  const char* file = nullptr;
  const char* function = nullptr;
  // Local variables keep the outputs unchanged if the search fails. On success the symbol's file
  // replaces any from stabs, and the line is 0 because symbols carry no line numbers.
  if (!elf_find_enclosing_function(s, symbols, offset, &file, &function)) return false;
  *out_file = file;
  *out_function = function;
  *out_line = 0;
  return true;
}

// Only DWARF 2 is consulted; there is no fallback to the other sources.
bool _mox_elf_line_of_symbol(mox_descriptor& d, mox_symbol** symbols, mox_symbol* symbol,
                             const char** out_file, unsigned* out_line) {
  elf_file_data* ed = elf_data(d);
  if (ed == nullptr) return false;
  return _mox_dwarf2_symbol_line(&d, symbols, symbol, out_file, out_line, 0, &ed->dwarf2_state);
}

// Takes no section or offset, so the position must come from dwarf2_state, which the DWARF 2
// lookup shares. Call it after a nearest-line lookup on the same descriptor.
bool _mox_elf_inliner_info(mox_descriptor& d, const char** out_file, const char** out_function,
                           unsigned* out_line) {
  elf_file_data* ed = elf_data(d);
  if (ed == nullptr) return false;
  return _mox_dwarf2_inlined_caller(&d, out_file, out_function, out_line, &ed->dwarf2_state);
}
