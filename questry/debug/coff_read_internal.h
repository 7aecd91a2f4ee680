// The COFF debugging reader's state and the steps its two source files share: the symbol
// walk (coff_read.cc) and the type words with their structs and enumerations
// (coff_read_types.cc).
#pragma once

#include <cstdint>
#include <unordered_map>

#include "mox/coff_symbols.h"
#include "questry/debug/debug.h"

struct mox_descriptor;

struct coff_reader {
  mox_descriptor* abfd;
  debug_info_handle* dhandle;
  mox_symbol** syms;
  long symcount;
  long symno = 0;       // the next symbol
  long coff_symno = 0;  // its raw index, auxiliary entries counted
  mox_coff_type_layout layout = mox_coff_standard_type_layout;
  uint32_t raw_count = 0;  // entries of the raw table, for checking tag indexes; 0 unknown
  debug_type base_types[T_LNGDBL + 1] = {};
  // Types that tag symbols define, by raw index.
  debug_type_slots slots;
  bool within_function = false;
  int depth = 0;  // nesting of type parsing, bounded
};

// Whether a type word's first derived level is `derived` (DT_PTR, DT_FCN, DT_ARY).
inline bool is_derived(const coff_reader& r, uint32_t ntype, uint32_t derived) {
  return (ntype & r.layout.derived_mask) == (derived << r.layout.base_shift);
}

// The type word without its first derived level.
inline uint32_t decref(const coff_reader& r, uint32_t ntype) {
  return ((ntype >> r.layout.derived_shift) & ~static_cast<uint32_t>(r.layout.base_mask)) |
         (ntype & r.layout.base_mask);
}

// The next symbol with its entry and first auxiliary entry.
struct coff_next {
  mox_symbol* sym;
  long coff_symno;  // its raw index
  mox_coff_internal_syment syment;
  mox_coff_internal_auxent aux;
  bool has_aux;
  mox_coff_internal_auxent* paux() { return has_aux ? &aux : nullptr; }
};
// Reads the next symbol's entries and moves past it; failures are reported.
bool coff_read_next(coff_reader& r, coff_next* next);
// The symbol's address: its value plus its section's address.
mox_vma coff_symbol_address(const mox_symbol* sym);

// The slot of the type that the tag symbol at raw index `index` defines.
debug_type* coff_get_slot(coff_reader& r, uint32_t index);
// The type of a type word, with the auxiliary entry (or none) and whether that entry
// describes this level of the type. Null on failure, after a message.
debug_type parse_coff_type(coff_reader& r, long coff_symno, uint32_t ntype,
                           mox_coff_internal_auxent* paux, bool useaux);
