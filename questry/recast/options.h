// The process-wide option state of recast: what the command line asked for, read by the copy
// engine and by the section and symbol edits. Everything is zero or empty at start unless a
// default is given; lists live until the process ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mox/types.h"

struct mox_section;

enum : int {
  TOOL_MODE_BY_NAME = -1,
  TOOL_MODE_COPY = 0,
  TOOL_MODE_STRIP = 1,
};

enum : int {
  STRIP_LEVEL_UNSET = 0,
  STRIP_LEVEL_NONE = 1,
  STRIP_LEVEL_DEBUG = 2,
  STRIP_LEVEL_UNNEEDED = 3,
  STRIP_LEVEL_DEBUG_ONLY = 4,
  STRIP_LEVEL_ALL = 5,
};

enum : int {
  LOCALS_KEEP = 0,
  LOCALS_DISCARD_GENERATED = 1,
  LOCALS_DISCARD_ALL = 2,
};

enum address_change : int {
  ADDRESS_CHANGE_NONE = 0,
  ADDRESS_CHANGE_ADD = 1,
  ADDRESS_CHANGE_SET = 2,
};

struct symbol_name_entry {
  const char* name;
  symbol_name_entry* next;
};

// A list of symbol names, newest first, with indexes so that a lookup costs no scan: every
// name for exact lookups, and for wildcard lookups the plain names (no pattern character, no
// leading '!') apart from the patterns that need matching one by one.
struct symbol_name_list {
  symbol_name_entry* head = nullptr;
  std::unordered_set<std::string_view> all_names;
  std::unordered_set<std::string_view> plain_names;
  std::vector<const char*> patterns;
  bool empty() const { return head == nullptr; }
};

struct symbol_redefinition {
  char* old_name;
  char* new_name;
  symbol_redefinition* next;
};

struct section_option {
  section_option* next;
  const char* name;
  bool used;
  bool remove;
  bool copy;
  address_change vma_change;
  mox_vma vma_value;
  bool vma_down;  // an added value that was asked as a distance downwards
  address_change lma_change;
  mox_vma lma_value;
  bool lma_down;
  bool flags_given;
  mox_flags flags;
};

struct section_rename {
  const char* old_name;
  const char* new_name;
  int flags;  // -1: keep the section's own flags
  section_rename* next;
};

struct added_section {
  added_section* next;
  const char* name;
  const char* file_name;
  mox_size size;
  uint8_t* contents;
  mox_section* output_section;
};

extern int tool_mode;
extern int exit_status;
extern int strip_level;
extern int local_discard_level;

extern symbol_name_list strip_symbol_list;
extern symbol_name_list keep_symbol_list;
extern symbol_name_list strip_unneeded_list;
extern symbol_name_list localize_list;
extern symbol_name_list globalize_list;
extern symbol_name_list keep_global_list;
extern symbol_name_list weaken_list;
extern bool use_wildcards;

extern symbol_redefinition* redefine_list;

extern section_option* section_option_list;
extern bool sections_removed;
extern bool sections_copied;
extern section_rename* section_rename_list;
extern added_section* added_section_list;

extern bool convert_debugging;
extern bool change_leading_char;
extern bool remove_leading_char;
extern bool weaken_all;
extern bool keep_file_symbols;
extern bool preserve_dates;
extern bool verbose;
extern bool show_info;
extern bool change_warnings;
extern bool gap_fill_given;
extern uint8_t gap_fill_byte;
extern bool pad_to_given;
extern mox_vma pad_to_address;
extern bool start_address_given;
extern mox_vma start_address_value;
extern mox_vma start_address_delta;
extern mox_vma section_address_delta;
extern bool section_address_delta_down;
extern mox_flags file_flags_to_set;
extern mox_flags file_flags_to_clear;
extern const char* symbol_prefix;
extern const char* section_prefix;
extern const char* alloc_section_prefix;
extern const char* debuglink_file;
extern uint32_t alt_machine_code;
extern int interleave;
extern int interleave_byte;
