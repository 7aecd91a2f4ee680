// Pieces the IA-64 and PA-RISC unwind displays share: relocated addresses, the symbol table
// and its nearest-function lookup, and the segment that holds an unwind section.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "questry/peruse/elf_read.h"

// An address and its section: the `unwind_section_key` of the symbol a relocation took it
// from, 0 for none.
struct relocated_address {
  uint64_t section;
  uint64_t offset;
};

// A symbol's section number, or its reserved index moved above every section number so the
// two never meet.
inline uint64_t unwind_section_key(const elf_symbol& symbol) {
  return symbol_index_reserved(symbol) ? (uint64_t{1} << 32) | symbol.shndx : symbol.shndx;
}

// The object's symbol table with its string table, and function symbols sorted for lookup.
struct unwind_symbols {
  std::vector<elf_symbol> symbols;
  file_block strings;
  uint64_t strings_length = 0;
  // Function symbols with a name, by (value, position in the table); per section and all.
  std::vector<uint32_t> all_functions;
  std::unordered_map<uint64_t, std::vector<uint32_t>> functions_by_section;
};

// Reads every symbol-table section whose link is a section; the last one read is kept.
void load_unwind_symbols(FILE* file, unwind_symbols* out);

// The nearest function at or below the address, less than 0x100000 below it. Name null when
// there is none (the offset is then the address itself).
void nearest_function_symbol(const unwind_symbols& table, relocated_address address,
                             const char** name, uint64_t* offset);

// Virtual address of the first loadable segment that holds [address, address + size], or 0.
uint64_t unwind_segment_base(FILE* file, const elf_section_header& section);

// Applies the segment-relative relocations against the unwind section at `position` (their
// type names must start with `expected_type`) to a table of `entry_count` entries of
// `entry_size` bytes. `field_of` (entry index, byte offset within the entry) gives the
// address a relocation adds to, or null for a place the display does not keep.
void apply_unwind_relocations(
    FILE* file, size_t position, const unwind_symbols& symbols, unsigned machine,
    const char* expected_type, uint64_t entry_size, size_t entry_count,
    const std::function<relocated_address*(size_t index, uint64_t offset)>& field_of);

// "\n<name+offset>: [start-end]" as both displays open an entry.
void print_unwind_range(const unwind_symbols& table, relocated_address start,
                        relocated_address end);

bool display_ia64_unwind(FILE* file);
bool display_parisc_unwind(FILE* file);

// Decodes one IA-64 unwind descriptor at p (reading nothing at or past end); returns the
// position after it. The region kind (0 prologue, 1 body) and length are carried between
// descriptors.
const unsigned char* ia64_unwind_decode_one(const unsigned char* p, const unsigned char* end,
                                            int* region, uint64_t* region_length);
