// Stabs merging for a link: the strings of every ".stab" section go into one ".stabstr" of
// unique strings, only the first per-file header entry survives, and a header file's block
// (BINCL ... EINCL) that an earlier input already brought is replaced by one EXCL entry. The
// records here say what was removed, so that the entries can be written compacted and offsets
// into the input sections mapped to the output.
#pragma once

#include <cstdint>

#include "mox/hash_table.h"
#include "mox/types.h"

struct mox_string_table;

// A stab entry: string index (4 bytes), type (1), other (1), description (2), value (4), in
// the file's byte order.
inline constexpr uint32_t MOX_STAB_ENTRY_SIZE = 12;
inline constexpr uint32_t MOX_STAB_STRING_AT = 0;
inline constexpr uint32_t MOX_STAB_TYPE_AT = 4;
inline constexpr uint32_t MOX_STAB_DESCRIPTION_AT = 6;
inline constexpr uint32_t MOX_STAB_VALUE_AT = 8;

// The stab types the merging looks at.
enum mox_stab_type : uint8_t {
  MOX_STAB_HEADER = 0x00,  // a file's header entry; its value is the size of its strings
  MOX_STAB_FUN = 0x24,
  MOX_STAB_STSYM = 0x26,
  MOX_STAB_LCSYM = 0x28,
  MOX_STAB_BINCL = 0x82,
  MOX_STAB_EINCL = 0xa2,
  MOX_STAB_EXCL = 0xc2,
};

// String index of an entry the merging removed.
inline constexpr uint32_t MOX_STAB_REMOVED = 0xffffffff;

// One version of a header file's contents, told by the characters of its entries.
struct mox_stab_include_total {
  mox_stab_include_total* next;
  mox_vma sum_chars;  // sum of the characters as signed bytes
  uint32_t num_chars;
  const char* chars;
};

// Entry of the includes table, keyed by the BINCL string.
struct mox_stab_include_entry {
  mox_hash_entry root;
  mox_stab_include_total* totals;
};

// What the caller keeps for a whole link run; zero it before the first section.
struct mox_stab_info {
  mox_string_table* strings;  // the merged strings; null before the first ".stab" and after
                              // they were written
  mox_hash_table includes;    // of mox_stab_include_entry; made together with `strings`
  mox_section* stabstr;       // the ".stabstr" section the merged strings go to
};

// A BINCL entry whose type and value are rewritten on output.
struct mox_stab_excl_record {
  mox_stab_excl_record* next;
  mox_size offset;  // of the entry in the input section
  mox_vma value;
  uint8_t type;     // MOX_STAB_BINCL, or MOX_STAB_EXCL for a header file seen before
};

// What the merging learnt about one input ".stab" section (from the input's pool).
struct mox_stab_section_info {
  mox_stab_excl_record* excls;
  mox_size* cumulative_skips;  // null, or per entry: bytes of removed entries before it
  uint32_t count;              // entries in the section's original contents
  uint32_t* string_indexes;    // per entry: index in the merged strings, or MOX_STAB_REMOVED
  bool keeps_header;           // entry 0 is the run's one header, rewritten for the output
};

// Merges one input's ".stab" section with its string section into the run's strings. On
// success *section_info receives the section's mox_stab_section_info, unless the section was
// left alone (empty, not whole entries, relocated strings, discarded). `string_offset`, when
// given, carries the start of the next file's strings from one call to the next. The output
// keeps one header entry, at its front: the first section's, when that section starts with
// one. A failed section is not merged, but the strings it added stay in the run's table (the
// ".stabstr" size counts them).
bool _mox_link_section_stabs(mox_descriptor* d, mox_stab_info* info, mox_section* stab_section,
                             mox_section* string_section, void** section_info,
                             mox_size* string_offset);

// After unused sections were collected: removes the entries of functions, and the static
// variables outside functions, whose value relocation refers to a deleted symbol as `deleted`
// says (given the offset of the entry's value field). True when anything was removed.
using mox_stab_deleted_fn = bool (*)(mox_size offset, void* cookie);
bool _mox_discard_section_stabs(mox_descriptor* d, mox_section* stab_section,
                                mox_stab_section_info* section_info,
                                mox_stab_deleted_fn deleted, void* cookie);

// Writes an input ".stab" section into the output: `contents` holds the section's original
// contents with relocations applied and is edited in place.
bool _mox_write_section_stabs(mox_descriptor* output, mox_stab_info* info,
                              mox_section* stab_section, mox_stab_section_info* section_info,
                              uint8_t* contents);

// Writes the merged strings at the output place of ".stabstr", then releases them.
bool _mox_write_stab_strings(mox_descriptor* output, mox_stab_info* info);

// Releases the merged strings and the includes table (what writing the strings does), for a
// link that ends before; does nothing once they are gone.
void _mox_free_stab_info(mox_stab_info* info);

// Where an offset in an input ".stab" section went in the merged output section: all bits set
// for an entry that was removed.
mox_vma _mox_stab_offset_after_merge(mox_section* stab_section,
                                     const mox_stab_section_info* section_info, mox_vma offset);
