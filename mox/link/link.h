// Records of a link run: the link hash table of global names and its entries, the settings
// and callbacks through which a run reports to its caller, the link orders that fill output
// sections, and the generic rules that add an object's symbols to the table.
//
// This folder holds the generic link machinery: the link tables, symbol addition and the
// archive link, the generic final link (final_link.h), and the editing of stabs and mergeable
// sections (stabs.h, merge.h). It uses the core, the relocation codes and engine of reloc/
// and archive/.
#pragma once

#include <cstdint>

#include "mox/hash_table.h"
#include "mox/reloc/reloc_codes.h"
#include "mox/types.h"

// ---- link hash entries ----
enum mox_link_hash_type : uint32_t {
  MOX_LINK_HASH_NEW = 0,
  MOX_LINK_HASH_UNDEFINED = 1,
  MOX_LINK_HASH_UNDEFINED_WEAK = 2,
  MOX_LINK_HASH_DEFINED = 3,
  MOX_LINK_HASH_DEFINED_WEAK = 4,
  MOX_LINK_HASH_COMMON = 5,
  MOX_LINK_HASH_INDIRECT = 6,
  MOX_LINK_HASH_WARNING = 7,
};

// What a common symbol needs besides its size; from the table's pool.
struct mox_link_common_record {
  uint32_t alignment_power;
  mox_section* section;
};

struct mox_link_hash_entry {
  mox_hash_entry root;  // key: the symbol name
  mox_link_hash_type type;
  // Next entry on the table's undefined list. Set (or pointing at the entry itself) also
  // marks a referenced symbol.
  mox_link_hash_entry* next_undefined;
  union {
    struct {
      mox_descriptor* referring_file;  // the file that first referred to it
      mox_descriptor* weak_file;       // the file that made it weak
    } undefined;
    struct {
      mox_section* section;
      mox_vma value;
    } defined;
    struct {
      mox_link_common_record* record;
      mox_size size;
    } common;
    struct {
      mox_link_hash_entry* target;  // the entry it stands for
    } indirect;
    struct {
      mox_link_hash_entry* real;  // the entry warned about
      const char* text;
    } warning;
  } u;
};

enum mox_link_hash_table_kind : int {
  MOX_LINK_GENERIC_HASH_TABLE = 0,
  MOX_LINK_ELF_HASH_TABLE = 1,
};

struct mox_link_hash_table {
  mox_hash_table table;
  const mox_target_vector* creator;  // vector of the descriptor that made the table
  mox_link_hash_entry* undefined_head;
  mox_link_hash_entry* undefined_tail;
  mox_link_hash_table_kind kind;
};

struct mox_generic_link_hash_entry {
  mox_link_hash_entry root;
  bool written;     // the symbol went to the output
  mox_symbol* sym;  // the input symbol that best describes it
};

struct mox_generic_link_hash_table {
  mox_link_hash_table root;
};

// ---- settings and callbacks of a link run ----
enum mox_strip_kind : int {
  MOX_STRIP_NONE = 0,
  MOX_STRIP_DEBUGGER = 1,
  MOX_STRIP_SOME = 2,
  MOX_STRIP_ALL = 3,
};

enum mox_discard_kind : int {
  MOX_DISCARD_SEC_MERGE = 0,  // locals in mergeable sections
  MOX_DISCARD_NONE = 1,
  MOX_DISCARD_COMPILER_LABELS = 2,
  MOX_DISCARD_ALL = 3,
};

struct mox_link_callbacks {
  bool (*add_archive_element)(mox_link_info* info, mox_descriptor* member, const char* name);
  bool (*multiple_definition)(mox_link_info* info, const char* name, mox_descriptor* old_file,
                              mox_section* old_section, mox_vma old_value,
                              mox_descriptor* new_file, mox_section* new_section,
                              mox_vma new_value);
  bool (*multiple_common)(mox_link_info* info, const char* name, mox_descriptor* old_file,
                          mox_link_hash_type old_type, mox_size old_size,
                          mox_descriptor* new_file, mox_link_hash_type new_type,
                          mox_size new_size);
  bool (*add_to_set)(mox_link_info* info, mox_link_hash_entry* entry, mox_reloc_code code,
                     mox_descriptor* file, mox_section* section, mox_vma value);
  bool (*constructor)(mox_link_info* info, bool is_constructor, const char* name,
                      mox_descriptor* file, mox_section* section, mox_vma value);
  bool (*warning)(mox_link_info* info, const char* text, const char* symbol_name,
                  mox_descriptor* file, mox_section* section, mox_vma address);
  bool (*undefined_symbol)(mox_link_info* info, const char* name, mox_descriptor* file,
                           mox_section* section, mox_vma address, bool fatal);
  bool (*reloc_overflow)(mox_link_info* info, mox_link_hash_entry* entry, const char* name,
                         const char* howto_name, mox_vma addend, mox_descriptor* file,
                         mox_section* section, mox_vma address);
  bool (*reloc_dangerous)(mox_link_info* info, const char* message, mox_descriptor* file,
                          mox_section* section, mox_vma address);
  bool (*unattached_reloc)(mox_link_info* info, const char* name, mox_descriptor* file,
                           mox_section* section, mox_vma address);
  bool (*notice)(mox_link_info* info, const char* name, mox_descriptor* file,
                 mox_section* section, mox_vma value);
  void (*message)(const char* format, ...);
};

struct mox_link_info {
  bool relocatable;
  bool allow_multiple_definition;
  bool notice_all;
  mox_strip_kind strip;
  mox_discard_kind discard;
  char wrap_char;
  const mox_link_callbacks* callbacks;
  mox_descriptor* output;
  mox_link_hash_table* hash;
  mox_hash_table* keep_hash;    // names to keep, or null
  mox_hash_table* notice_hash;  // names to notice, or null
  mox_hash_table* wrap_hash;    // names to wrap, or null
  mox_descriptor* input_descriptors;  // chained through next_link_input
  mox_section* create_object_symbols_section;
  bool retry_import_names;  // archive lookups also try "__imp_<name>"
};

// ---- link orders ----
enum mox_link_order_type : int {
  MOX_LINK_ORDER_UNDEFINED = 0,
  MOX_LINK_ORDER_INDIRECT = 1,
  MOX_LINK_ORDER_DATA = 2,
  MOX_LINK_ORDER_SECTION_RELOC = 3,
  MOX_LINK_ORDER_SYMBOL_RELOC = 4,
};

struct mox_link_order_reloc {
  mox_reloc_code code;
  union {
    mox_section* section;  // MOX_LINK_ORDER_SECTION_RELOC
    const char* name;      // MOX_LINK_ORDER_SYMBOL_RELOC
  } target;
  mox_vma addend;
};

struct mox_link_order {
  mox_link_order* next;
  mox_link_order_type type;
  mox_vma offset;  // in the output section
  mox_size size;
  union {
    struct {
      mox_section* section;
    } indirect;
    struct {
      uint32_t size;
      uint8_t* contents;
    } data;
    struct {
      mox_link_order_reloc* p;
    } reloc;
  } u;
};

// A symbol that stands for an older common one it replaced keeps this flag.
inline constexpr mox_flags SYM_OLD_COMMON = 0x200;

// ---- link hash table ----
using mox_link_new_entry_fn = mox_hash_new_entry_fn;

bool _mox_link_hash_table_init(mox_link_hash_table* table, mox_descriptor* d,
                               mox_link_new_entry_fn new_entry, uint32_t entry_size);
mox_hash_entry* _mox_link_hash_new_entry(mox_hash_entry* entry, mox_hash_table* table,
                                         const char* name);
mox_hash_entry* _mox_generic_link_hash_new_entry(mox_hash_entry* entry, mox_hash_table* table,
                                                 const char* name);
// new_link_table and free_link_table slot fillers.
mox_link_hash_table* _mox_generic_link_hash_table_create(mox_descriptor& d);
void _mox_generic_link_hash_table_free(mox_link_hash_table* table);

mox_link_hash_entry* mox_link_hash_lookup(mox_link_hash_table* table, const char* name,
                                          bool create, bool copy, bool follow);
mox_link_hash_entry* mox_wrapped_link_hash_lookup(mox_descriptor* d, mox_link_info* info,
                                                  const char* name, bool create, bool copy,
                                                  bool follow);
void mox_link_hash_traverse(mox_link_hash_table* table,
                            bool (*function)(mox_link_hash_entry* entry, void* data),
                            void* data);
void _mox_link_add_to_undefined_list(mox_link_hash_table* table, mox_link_hash_entry* entry);
void mox_link_tidy_undefined_list(mox_link_hash_table* table);

// ---- symbol addition ----
bool _mox_generic_link_add_one_symbol(mox_link_info* info, mox_descriptor* file,
                                      const char* name, mox_flags flags, mox_section* section,
                                      mox_vma value, const char* string, bool copy,
                                      bool collect, mox_link_hash_entry** entry_inout);
// add_link_symbols slot fillers (the second also collects constructors).
bool _mox_generic_link_add_symbols(mox_descriptor& d, mox_link_info* info);
bool _mox_generic_link_add_symbols_collect(mox_descriptor& d, mox_link_info* info);
// Pulls in the archive members that define names still undefined; `check` decides for each
// candidate member and adds it when needed.
using mox_link_member_check_fn = bool (*)(mox_descriptor* member, mox_link_info* info,
                                          bool* out_needed);
bool _mox_generic_link_scan_archive(mox_descriptor* archive, mox_link_info* info,
                                    mox_link_member_check_fn check);
bool _mox_generic_link_member_needed(mox_descriptor* member, mox_link_info* info,
                                     bool* out_needed);
bool _mox_generic_link_member_needed_collect(mox_descriptor* member, mox_link_info* info,
                                             bool* out_needed);
// link_symbols_only slot filler.
void _mox_generic_link_just_syms(mox_section& s, mox_link_info* info);
// Reads an object's symbols once through its vector and keeps them as its output symbol array
// and count; later calls find them there.
bool _mox_generic_link_read_symbols(mox_descriptor* d);
// Whether a symbol has a say in the link's global names: global, weak, indirect, warning or
// constructor, or lying in the undefined, common or indirect section.
bool _mox_generic_link_global_like(const mox_symbol* p);

// ---- slot fillers of the generic final link (final_link.h holds the rest of it) ----
// write_linked_output slot filler.
bool _mox_generic_final_link(mox_descriptor& output, mox_link_info* info);
// check_duplicate_section slot filler of the non-ELF vectors.
void _mox_generic_section_already_linked(mox_descriptor& d, mox_section& s);
// split_for_link slot filler: no format here splits sections for a link.
bool _mox_generic_link_split_section(mox_descriptor& d, mox_section& s);
