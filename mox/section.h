// Sections of a descriptor: the section record, its flags and state bits, the four standard
// sections shared by every descriptor, creation under the several naming policies, lookup,
// iteration and the reading and writing of section contents.
#pragma once

#include <cstdint>

#include "mox/hash_table.h"
#include "mox/types.h"

// Section flags (mox_section::flags).
inline constexpr mox_flags SEC_NO_FLAGS = 0;
inline constexpr mox_flags SEC_ALLOC = 0x1;
inline constexpr mox_flags SEC_LOAD = 0x2;
inline constexpr mox_flags SEC_RELOC = 0x4;
inline constexpr mox_flags SEC_READONLY = 0x8;
inline constexpr mox_flags SEC_CODE = 0x10;
inline constexpr mox_flags SEC_DATA = 0x20;
inline constexpr mox_flags SEC_ROM = 0x40;
inline constexpr mox_flags SEC_READS_AS_ZERO = 0x80;
inline constexpr mox_flags SEC_CONTENTS = 0x100;
inline constexpr mox_flags SEC_NOLOAD = 0x200;
inline constexpr mox_flags SEC_THREAD_LOCAL = 0x400;
inline constexpr mox_flags SEC_COMMON = 0x1000;
inline constexpr mox_flags SEC_DEBUG = 0x2000;
inline constexpr mox_flags SEC_IN_MEMORY = 0x4000;
inline constexpr mox_flags SEC_EXCLUDE = 0x8000;
inline constexpr mox_flags SEC_LINK_ONCE = 0x20000;
inline constexpr mox_flags SEC_ONCE_KIND_MASK = 0x180000;
inline constexpr mox_flags SEC_ONCE_WARN_DUPLICATE = 0x80000;
inline constexpr mox_flags SEC_ONCE_WARN_SIZE = 0x100000;
inline constexpr mox_flags SEC_LINKER_CREATED = 0x200000;
inline constexpr mox_flags SEC_KEEP = 0x400000;
inline constexpr mox_flags SEC_SMALL_DATA = 0x800000;
inline constexpr mox_flags SEC_MERGE = 0x1000000;
inline constexpr mox_flags SEC_STRINGS = 0x2000000;
inline constexpr mox_flags SEC_GROUP = 0x4000000;
inline constexpr mox_flags SEC_SHARE = 0x20000000;

// Value of the info_kind state bits.
enum mox_section_info_kind : uint32_t {
  MOX_SECTION_INFO_NONE = 0,
  MOX_SECTION_INFO_STABS = 1,
  MOX_SECTION_INFO_MERGE = 2,
  MOX_SECTION_INFO_EH_FRAME = 3,
  MOX_SECTION_INFO_JUST_SYMS = 4,
};

struct mox_section {
  const char* name;  // the hash key; not copied by the generic creators
  int32_t id;
  int32_t index;
  mox_section* next;
  mox_section* prev;
  mox_flags flags;
  // State bits, one 32-bit word.
  uint32_t address_set : 1;       // 0x1
  uint32_t link_order_input : 1;  // 0x2
  uint32_t has_input : 1;         // 0x4
  uint32_t gc_keep : 1;           // 0x8
  uint32_t eh_frame_ref : 1;      // 0x10
  uint32_t in_segment : 1;        // 0x20
  uint32_t info_kind : 3;         // 0x1c0, a mox_section_info_kind
  uint32_t uses_rela : 1;         // 0x200
  // A copy moved the section by a distance that carried its address past either end of the
  // address space: vma and lma hold what is left modulo 2^32.
  uint32_t address_wrapped : 1;   // 0x400
  uint32_t unused_state : 21;
  mox_vma vma;
  mox_vma lma;
  mox_size size;
  mox_size raw_size;  // when non-zero it, not size, bounds reads
  mox_vma output_offset;
  mox_section* output_section;
  uint32_t alignment_power;
  mox_reloc* relocs;
  mox_reloc** output_relocs;
  uint32_t reloc_count;
  mox_file_offset file_position;
  mox_file_offset reloc_file_position;
  mox_file_offset line_file_position;
  void* user_data;
  uint8_t* contents;
  mox_line_number* line_numbers;
  uint32_t line_count;
  uint32_t entry_size;
  mox_section* kept_section;
  mox_file_offset moved_line_position;
  int32_t target_index;
  void* private_data;
  void* format_word;
  mox_descriptor* owner;
  mox_symbol* symbol;
  mox_symbol** symbol_ref;
  mox_link_order* first_link_order;
  mox_link_order* last_link_order;
};

// An entry of a descriptor's section table: the hash head, then the section.
struct mox_section_hash_entry {
  mox_hash_entry root;
  mox_section section;
};

// Entry constructor of section tables.
mox_hash_entry* _mox_section_hash_new_entry(mox_hash_entry* entry, mox_hash_table* table,
                                            const char* key);
// A descriptor's section table starts small (a link holds thousands of small files open) and
// grows with its file: few buckets, and pool chunks that hold about seven sections.
inline constexpr uint32_t MOX_SECTION_TABLE_BUCKETS = 31;
inline constexpr size_t MOX_SECTION_TABLE_CHUNK = 2048;

// ---- standard sections ----
enum : int {
  MOX_COMMON_SECTION_ID = 0,
  MOX_UNDEFINED_SECTION_ID = 1,
  MOX_ABSOLUTE_SECTION_ID = 2,
  MOX_INDIRECT_SECTION_ID = 3,
};
extern mox_section mox_standard_sections[4];
inline mox_section* mox_common_section() { return &mox_standard_sections[0]; }
inline mox_section* mox_undefined_section() { return &mox_standard_sections[1]; }
inline mox_section* mox_absolute_section() { return &mox_standard_sections[2]; }
inline mox_section* mox_indirect_section() { return &mox_standard_sections[3]; }
inline bool mox_is_common_section(const mox_section* s) { return s == &mox_standard_sections[0]; }
inline bool mox_is_undefined_section(const mox_section* s) {
  return s == &mox_standard_sections[1];
}
inline bool mox_is_absolute_section(const mox_section* s) {
  return s == &mox_standard_sections[2];
}
inline bool mox_is_indirect_section(const mox_section* s) {
  return s == &mox_standard_sections[3];
}

// ---- creation ----
mox_section* mox_get_or_make_section(mox_descriptor* d, const char* name);
mox_section* mox_make_section_with_flags(mox_descriptor* d, const char* name, mox_flags flags);
mox_section* mox_make_section(mox_descriptor* d, const char* name);
mox_section* mox_make_section_anyway_with_flags(mox_descriptor* d, const char* name,
                                                mox_flags flags);
mox_section* mox_make_section_anyway(mox_descriptor* d, const char* name);
// Readies the section table for `count` more sections (a reader that knows how many headers
// it will turn into sections, a copy that makes one for each input section); only a hint.
void mox_reserve_sections(mox_descriptor* d, uint32_t count);
// The hash of a section's name (mox_hash_string), as its section table keeps it.
uint32_t mox_section_name_hash(const mox_section* s);
// For a walk over a descriptor's sections that looks each one's name up in `table` (a copy
// making its output's sections, a writer adding their names): brings into the cache the
// buckets of the names of sections some way after `s`, and the first entries of nearer
// ones, so that the lookups of a big table do not wait on memory one after the other.
void mox_prefetch_section_lookups(const mox_hash_table* table, const mox_section* s);

// ---- lookup and iteration ----
using mox_section_predicate = bool (*)(mox_descriptor* d, mox_section* s, void* data);
using mox_section_function = void (*)(mox_descriptor* d, mox_section* s, void* data);

mox_section* mox_get_section_by_name(mox_descriptor* d, const char* name);
mox_section* mox_get_section_by_name_if(mox_descriptor* d, const char* name,
                                        mox_section_predicate predicate, void* data);
// Heap text (free with free()).
char* mox_get_unique_section_name(mox_descriptor* d, const char* templ, int* counter);
void mox_map_over_sections(mox_descriptor* d, mox_section_function function, void* data);
mox_section* mox_sections_find_if(mox_descriptor* d, mox_section_predicate predicate,
                                  void* data);
void mox_clear_section_list(mox_descriptor* d);

// ---- settings ----
bool mox_set_section_flags(mox_descriptor* d, mox_section* s, mox_flags flags);
bool mox_set_section_size(mox_descriptor* d, mox_section* s, mox_size size);

// ---- contents ----
bool mox_get_section_contents(mox_descriptor* d, mox_section* s, void* destination,
                              mox_file_offset offset, mox_size count);
bool mox_set_section_contents(mox_descriptor* d, mox_section* s, const void* data,
                              mox_file_offset offset, mox_size count);
// *out receives a heap buffer (free with free()) or null.
bool mox_malloc_and_get_section(mox_descriptor* d, mox_section* s, uint8_t** out);

// Slot fillers for formats whose sections are plain file ranges.
bool _mox_generic_get_section_contents(mox_descriptor& d, mox_section& s, void* destination,
                                       mox_file_offset offset, mox_size count);
bool _mox_generic_set_section_contents(mox_descriptor& d, mox_section& s, const void* data,
                                       mox_file_offset offset, mox_size count);
bool _mox_generic_get_section_contents_in_window(mox_descriptor& d, mox_section& s,
                                                 mox_window* window, mox_file_offset offset,
                                                 mox_size count);

// The section id counter is process-wide; tests reset it to get repeatable ids.
void _mox_reset_section_ids_for_testing();
