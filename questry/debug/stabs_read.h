// The stabs reader: turns (type, desc, value, string) quadruples into calls on the generic
// debugging record. stabs_read.cc handles the stab types, symbol strings, type numbers,
// builtin types and tag forward references; stabs_types.cc the type grammar and C++ class
// bodies; stabs_demangle.cc the argument types of C++ member functions recovered from their
// mangled names.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mox/types.h"
#include "questry/debug/debug.h"

struct mox_symbol;

// The type slots of one file number.
struct stab_type_table {
  debug_type_slots slots;
};

struct stab_include {
  stab_include* next;        // in the include list, newest first
  stab_include* next_stack;  // the enclosing include
  const char* name;
  mox_vma hash;
  int file_number;
  stab_type_table* file_types;  // saved at the include's N_EINCL
};

struct stab_pending_variable {
  stab_pending_variable* next;
  const char* name;
  debug_type type;
  debug_var_kind kind;
  mox_vma val;
};

// A tag named before its definition; it lives in the record's pool, as its indirect type
// refers through its slot.
struct stab_pending_tag {
  const char* name;
  debug_kind kind;  // DEBUG_KIND_ILLEGAL: any
  debug_type slot;
  debug_type type;
};

// The digits of numbers in stab strings (the C locale's, whatever the process's locale).
inline bool stab_is_digit(char c) { return c >= '0' && c <= '9'; }

// Type indexes above this are refused ("Type index number %d out of range").
inline constexpr int32_t stab_type_index_limit = 1 << 24;

struct stab_reader_state {
  mox_descriptor* abfd = nullptr;
  bool sections = false;
  mox_symbol** syms = nullptr;
  long symcount = 0;
  bool so_pending = false;
  std::string so_string;
  mox_vma so_value = 0;
  mox_vma file_start_offset = 0;
  mox_vma function_start_offset = 0;
  int gcc_compiled = 0;
  bool n_opt_found = false;
  const char* main_filename = nullptr;
  stab_include* bincl_stack = nullptr;
  stab_include* bincl_list = nullptr;
  bool within_function = false;
  mox_vma function_end = debug_all_ones;
  int block_depth = 0;
  stab_pending_variable* pending = nullptr;
  std::vector<stab_type_table*> file_types;
  debug_type xcoff_types[34] = {};
  // Pending tags newest first, and those of each name oldest first: one of each kind that
  // cross references named, or one that any kind may resolve.
  std::list<stab_pending_tag*> tags;
  std::unordered_map<std::string_view, std::vector<std::list<stab_pending_tag*>::iterator>>
      tags_by_name;
  bool self_crossref = false;

  // Owned tables and lookups that keep the reader linear.
  std::deque<stab_type_table> tables;
  std::unordered_map<std::string, stab_include*> includes_by_key;  // value and name: newest
  std::unordered_map<std::string_view, mox_symbol*> globals;       // built at the first 'G'
  bool globals_built = false;
  int type_depth = 0;  // nesting of stab_parse_type
};

// Type number: (file, index); (-1, -1) for none.
struct stab_type_number {
  int file;
  int index;
};

stab_reader_state* stab_start_reading(debug_info_handle* handle, mox_descriptor* abfd,
                                      bool sections, mox_symbol** syms, long symcount);
bool stab_parse_entry(debug_info_handle* handle, stab_reader_state* info, int type, int desc,
                      mox_vma value, const char* string);
bool stab_finish_reading(debug_info_handle* handle, stab_reader_state* info);
void stab_free_reading(stab_reader_state* info);

// ---- helpers shared by the reader's files ----
void stab_report_bad(const char* text);
void stab_warning(const char* text, const char* message);
mox_vma stab_parse_number(const char** pp, bool* poverflow);
bool stab_parse_type_number(const char** pp, stab_type_number* number);
debug_type* stab_find_type_slot(debug_info_handle* handle, stab_reader_state* info,
                                stab_type_number number);
bool stab_define_type_number(debug_info_handle* handle, stab_reader_state* info,
                             stab_type_number number, debug_type type);
debug_type stab_builtin_type(debug_info_handle* handle, stab_reader_state* info,
                             stab_type_number number);
// The name the reader gives a builtin type number (-1 to -34) at its first use; none for
// other numbers.
const char* stab_builtin_type_name(long typenum);
debug_type stab_find_tagged_type(debug_info_handle* handle, stab_reader_state* info,
                                 const char* name, size_t length, debug_kind kind);
// The tag a cross reference of the kind (STRUCT, UNION or ENUM) names: one of that kind only,
// made pending until a tag of the name and kind is defined.
debug_type stab_find_cross_reference(debug_info_handle* handle, stab_reader_state* info,
                                     const char* name, size_t length, debug_kind kind);
// A tag's definition resolves the pending tag of its name that it stands for.
void stab_resolve_pending_tag(debug_info_handle* handle, stab_reader_state* info,
                              const char* name, debug_type tagged);
bool stab_record_variable(debug_info_handle* handle, stab_reader_state* info, const char* name,
                          debug_type type, debug_var_kind kind, mox_vma val);
bool stab_flush_pending_variables(debug_info_handle* handle, stab_reader_state* info);

// ---- type grammar (stabs_types.cc) ----
// The ':' that ends the tag name of a cross reference starting at `name`, or null.
const char* stab_cross_reference_end(const char* name);
debug_type stab_parse_type(debug_info_handle* handle, stab_reader_state* info,
                           const char* type_name, const char** pp, debug_type** slotp);
bool stab_parse_struct_fields(debug_info_handle* handle, stab_reader_state* info,
                              const char** pp, debug_field*** fields, bool* statics);
debug_type stab_parse_class_members(debug_info_handle* handle, stab_reader_state* info,
                                    const char* type_name, const char** pp, bool structp,
                                    stab_type_number defined);

// ---- C++ member argument types (stabs_demangle.cc) ----
// The method type of a stub variant, and its physical name through `physname`.
debug_type stab_parse_stub_argtypes(debug_info_handle* handle, stab_reader_state* info,
                                    debug_type class_type, const char* field_name,
                                    const char* tag_name, debug_type return_type,
                                    const char* argtypes, bool constp, bool volatilep,
                                    const char** physname);
