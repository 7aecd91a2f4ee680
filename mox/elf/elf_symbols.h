// ELF symbol tables read into library symbols and written back, the symbol slots of every
// ELF vector, and the symbol-version tables.
#pragma once

#include <cstdint>
#include <cstdio>

#include "mox/elf/elf_backend.h"
#include "mox/elf/elf_file_data.h"
#include "mox/string_table.h"

// The class reader: fills `pointers` (terminated by null) and returns the count, or -1.
int32_t mox_elf32_read_symbol_table(mox_descriptor& d, mox_symbol** pointers, bool dynamic);

// Reads `count` symbols from entry `first` of the table into `out`; null on failure.
elf_internal_symbol* _mox_elf_read_symbols(mox_descriptor& d,
                                           const elf_internal_section_header* table,
                                           uint32_t count, uint32_t first,
                                           elf_internal_symbol* out);
const char* _mox_elf_symbol_name(mox_descriptor& d, const elf_internal_section_header* table,
                                 const elf_internal_symbol* symbol, mox_section* section);
// The name a symbol gets when the file does not hold its string: "(null)". Copies keep it as
// that text; an answer that names a symbol (the line lookups) tells it by its address and
// gives no name instead.
extern const char elf_unreadable_symbol_name[];
// A symbol's name as an answer: null when the file does not hold it.
inline const char* elf_known_name(const char* name) {
  return name == elf_unreadable_symbol_name ? nullptr : name;
}
// The ELF record of a symbol owned by an ELF descriptor, else null.
elf_symbol_record* elf_symbol_of(mox_symbol* symbol);
bool elf_symbol_is_global(mox_descriptor& d, mox_symbol* symbol);

// Written-table index of a relocation's symbol, or -1 ("required but not present").
int64_t _mox_elf_output_symbol_index(mox_descriptor& d, mox_symbol* symbol);
// Plans .symtab (and .symtab_shndx) of an output: the symbols' order and indexes, their
// names in the returned string table, the table headers; null on failure.
mox_string_table* elf_write_symbol_table(mox_descriptor& d);
// Writes the planned .symtab entries at the header's file position (and fills .symtab_shndx);
// false on a failed write.
bool elf_write_symbol_entries(mox_descriptor& d, mox_string_table* strings);
mox_string_table* _mox_elf_new_symbol_strings();

bool _mox_elf_read_version_tables(mox_descriptor& d, bool add_default);
uint32_t mox_elf_symbol_name_hash(const char* name);
// The same hash of the name before any "@VERSION".
uint32_t mox_elf_unversioned_name_hash(const char* name);

// ---- slots ----
int64_t _mox_elf_symbol_table_bound(mox_descriptor& d);
int32_t _mox_elf_read_symbol_table_slot(mox_descriptor& d, mox_symbol** pointers);
int64_t _mox_elf_dynamic_symbol_table_bound(mox_descriptor& d);
int32_t _mox_elf_read_dynamic_symbols(mox_descriptor& d, mox_symbol** pointers);
mox_symbol* _mox_elf_new_symbol(mox_descriptor& d);
void _mox_elf_symbol_info(mox_descriptor& d, mox_symbol* symbol, mox_symbol_info* info);
void _mox_elf_print_symbol(mox_descriptor& d, FILE* stream, mox_symbol* symbol,
                           mox_print_symbol_kind kind);
bool _mox_elf_is_local_label(mox_descriptor& d, const char* name);
mox_line_number* _mox_elf_line_numbers(mox_descriptor& d, mox_symbol* symbol);
int32_t _mox_elf_synthetic_symbols(mox_descriptor& d, int32_t symbol_count, mox_symbol** symbols,
                                   int32_t dynamic_count, mox_symbol** dynamic_symbols,
                                   mox_symbol** out_array);
