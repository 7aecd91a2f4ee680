// COFF symbol access: the COFF view of a symbol (its native symbol-table entries) and of a
// section (its comdat record), for code that reads COFF debugging symbols. A COFF-family
// back end would keep its symbols as mox_coff_symbol records and its format data as a
// mox_coff_file_data; no target vector of this build has a COFF flavour, so for every file
// the accessors find no COFF data and answer "Invalid operation", or none.
#pragma once

#include <cstdint>

#include "mox/symbol.h"
#include "mox/types.h"

// Storage classes.
inline constexpr uint8_t C_EFCN = 0xff;
inline constexpr uint8_t C_NULL = 0;
inline constexpr uint8_t C_AUTO = 1;
inline constexpr uint8_t C_EXT = 2;
inline constexpr uint8_t C_STAT = 3;
inline constexpr uint8_t C_REG = 4;
inline constexpr uint8_t C_EXTDEF = 5;
inline constexpr uint8_t C_LABEL = 6;
inline constexpr uint8_t C_ULABEL = 7;
inline constexpr uint8_t C_MOS = 8;
inline constexpr uint8_t C_ARG = 9;
inline constexpr uint8_t C_STRTAG = 10;
inline constexpr uint8_t C_MOU = 11;
inline constexpr uint8_t C_UNTAG = 12;
inline constexpr uint8_t C_TPDEF = 13;
inline constexpr uint8_t C_USTATIC = 14;
inline constexpr uint8_t C_ENTAG = 15;
inline constexpr uint8_t C_MOE = 16;
inline constexpr uint8_t C_REGPARM = 17;
inline constexpr uint8_t C_FIELD = 18;
inline constexpr uint8_t C_BLOCK = 100;
inline constexpr uint8_t C_FCN = 101;
inline constexpr uint8_t C_EOS = 102;
inline constexpr uint8_t C_FILE = 103;
inline constexpr uint8_t C_LINE = 104;
inline constexpr uint8_t C_ALIAS = 105;
inline constexpr uint8_t C_HIDDEN = 106;
inline constexpr uint8_t C_WEAKEXT = 127;

// Base types.
inline constexpr uint16_t T_NULL = 0;
inline constexpr uint16_t T_VOID = 1;
inline constexpr uint16_t T_CHAR = 2;
inline constexpr uint16_t T_SHORT = 3;
inline constexpr uint16_t T_INT = 4;
inline constexpr uint16_t T_LONG = 5;
inline constexpr uint16_t T_FLOAT = 6;
inline constexpr uint16_t T_DOUBLE = 7;
inline constexpr uint16_t T_STRUCT = 8;
inline constexpr uint16_t T_UNION = 9;
inline constexpr uint16_t T_ENUM = 10;
inline constexpr uint16_t T_MOE = 11;
inline constexpr uint16_t T_UCHAR = 12;
inline constexpr uint16_t T_USHORT = 13;
inline constexpr uint16_t T_UINT = 14;
inline constexpr uint16_t T_ULONG = 15;
inline constexpr uint16_t T_LNGDBL = 16;

// Derived types (one level of the type word).
inline constexpr uint16_t DT_NON = 0;
inline constexpr uint16_t DT_PTR = 1;
inline constexpr uint16_t DT_FCN = 2;
inline constexpr uint16_t DT_ARY = 3;

// Array dimensions an auxiliary entry holds.
inline constexpr int MOX_COFF_DIMENSIONS = 4;

// How a type word is laid out: the base type under `base_mask`, then derived levels of
// `derived_shift` bits each; `derived_mask` selects the first level.
struct mox_coff_type_layout {
  uint16_t base_mask;
  uint16_t derived_mask;
  int base_shift;
  int derived_shift;
};
inline constexpr mox_coff_type_layout mox_coff_standard_type_layout = {0xf, 0x30, 4, 2};

// A symbol entry as the library holds it.
struct mox_coff_internal_syment {
  char name[8];  // the name itself, or a zero word and a string-table offset
  uint32_t value;
  int16_t section_number;  // -2 debugging, -1 absolute, 0 undefined, n the section n
  uint16_t type;
  uint8_t storage_class;
  uint8_t aux_count;
};

// An auxiliary entry as the library holds it. Word 1 is the tag index (or a section's
// length), word 4 the end index; the other fields depend on the storage class.
union mox_coff_internal_auxent {
  struct {
    int32_t tag_index;
    union {
      struct {
        uint16_t line;
        uint16_t size;
      } line_size;
      uint32_t function_size;
    } misc;
    union {
      struct {
        uint32_t line_pointer;
        int32_t end_index;
      } function;
      uint16_t dimensions[MOX_COFF_DIMENSIONS];
    } function_array;
    uint16_t tv_index;
  } sym;
  struct {
    uint32_t length;
    uint16_t reloc_count;
    uint16_t line_count;
    uint32_t checksum;
    uint16_t associated;
    uint8_t comdat;
  } section;
  char file_name[18];
};

// Fix flags of a combined entry: which fields point at another entry of the table.
inline constexpr uint8_t MOX_COFF_FIX_VALUE = 0x1;
inline constexpr uint8_t MOX_COFF_FIX_TAG = 0x2;
inline constexpr uint8_t MOX_COFF_FIX_END = 0x4;
inline constexpr uint8_t MOX_COFF_FIX_LENGTH = 0x8;

// One symbol entry or auxiliary entry of the in-memory symbol table; a symbol's run is its
// symbol entry followed by its auxiliary entries.
struct mox_coff_combined_entry {
  uint32_t offset;  // the entry's index after renumbering
  uint8_t fix;
  union {
    mox_coff_internal_syment syment;
    mox_coff_internal_auxent auxent;
  } u;
  // The entries the fixed fields point at: the value, the tag index or the section length
  // (first word), and the end index.
  mox_coff_combined_entry* first_target;
  mox_coff_combined_entry* end_target;
};

// A line-number entry: the first of a function names its symbol and has line 0; the others
// give a line and its address.
struct mox_line_number {
  uint32_t line;
  union {
    mox_symbol* symbol;
    mox_vma offset;
  } u;
};

struct mox_coff_symbol {
  mox_symbol symbol;
  mox_coff_combined_entry* native;  // the symbol's run, or null
  mox_line_number* lines;
  bool lines_relocated;
};

// The format data (the descriptor's private data) of a COFF-family file.
struct mox_coff_file_data {
  mox_coff_combined_entry* raw_symbols;  // the in-memory symbol table
  uint32_t raw_symbol_count;             // its entries, auxiliary entries included
  mox_coff_type_layout type_layout;
};

// A section's comdat record: the name and symbol index of the group it belongs to.
struct mox_coff_comdat {
  const char* name;
  int32_t symbol;
};

// The format data of a COFF-family section.
struct mox_coff_section_data {
  mox_coff_comdat* comdat;
};

// The symbol viewed as a COFF symbol, or null unless its owner has a target vector of flavour
// COFF or XCOFF and format data.
mox_coff_symbol* _mox_as_coff_symbol(mox_descriptor* d, mox_symbol* symbol);
// Copies the symbol entry; a value that points at an entry is given as that entry's place in
// the symbol table. Fails with "Invalid operation" without a COFF symbol and native entry.
bool mox_coff_get_syment(mox_descriptor* d, mox_symbol* symbol,
                         mox_coff_internal_syment* entry);
// Copies auxiliary entry `index`; the tag index, end index and section length, when they
// point at entries, are given as those entries' places. Fails with "Invalid operation"
// without a COFF symbol and native entry, or for an index beyond its auxiliary count.
bool mox_coff_get_auxent(mox_descriptor* d, mox_symbol* symbol, int index,
                         mox_coff_internal_auxent* entry);
// The section's comdat record when the file's vector has flavour COFF and the section has
// format data; null otherwise (always so in this build).
mox_coff_comdat* mox_coff_section_comdat(mox_descriptor* d, mox_section* section);
// The COFF format data of the file, or null.
const mox_coff_file_data* mox_coff_data(const mox_descriptor* d);
