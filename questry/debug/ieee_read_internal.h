// The IEEE-695 reader's state and the steps its source files share: the bounded byte
// cursor with its number, name and expression readers, the variable and type tables, the
// tag list, and the record handlers each file provides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mox/types.h"
#include "questry/debug/debug.h"
#include "questry/debug/ieee_codes.h"

struct mox_section;

// Block kinds the reader keeps apart beyond those of the format: a kind-6 block with an
// empty name is a plain block, not a function.
inline constexpr int ieee_block_unnamed = 0x106;
inline constexpr size_t ieee_block_stack_limit = 16;

// Indexes read from the input beyond these are refused, so that no table is driven to an
// unbounded size by one number. Both leave room for far more names and types than any
// real unit holds.
inline constexpr uint32_t ieee_variable_index_limit = 1u << 28;
inline constexpr uint32_t ieee_type_index_limit = 1u << 28;

struct ieee_block {
  int kind;
  const char* filename;  // kind 5: the source file it announces
  int64_t fnindx;        // kinds 4 and 6: the function's type index, or -1
  bool cxx;              // the block that holds a unit's C++ records
};

// Kinds of a variable entry.
enum ieee_var_kind : int {
  ieee_var_unknown = 0,
  ieee_var_external = 1,
  ieee_var_global = 2,
  ieee_var_static = 3,
  ieee_var_local = 4,
  ieee_var_function = 5,
};

struct ieee_var {
  const char* name = nullptr;  // null until an NN names the index
  size_t namlen = 0;
  debug_type type = nullptr;
  debug_type* pslot = nullptr;  // reference slot: a pointer that a C++ record may turn into a reference
  int kind = ieee_var_unknown;
};

// The variable table: entries by index, created as indexes are read, with an index by
// (name, kind, has a reference slot) so that the C++ records find the newest matching
// variable without a scan.
class ieee_variable_table {
 public:
  // The entry of `index`, or null when no NN named it.
  ieee_var* find(uint32_t index);
  void set_name(uint32_t index, const char* name, size_t namlen);
  void set_kind(uint32_t index, int kind);
  void set_slot(uint32_t index, debug_type* slot);
  // The named entry of the highest index whose kind bit (1 << kind) is in `kinds` and,
  // with `need_slot`, that has a reference slot; null when there is none.
  ieee_var* find_named(std::string_view name, unsigned kinds, bool need_slot);
  void clear();

 private:
  static std::string key(std::string_view name, int kind, bool slot);
  void unindex(uint32_t index, const ieee_var& var);
  void reindex(uint32_t index, const ieee_var& var);

  std::unordered_map<uint32_t, ieee_var> vars_;
  std::unordered_map<std::string, std::set<uint32_t>> by_name_;
};

inline constexpr unsigned ieee_any_var_kind = 0x3f;

struct ieee_type_entry {
  debug_type type = nullptr;
  debug_type* pslot = nullptr;      // filled when a use comes before the definition
  debug_type** arg_slots = nullptr;  // reference-fixup slots of a function's arguments
  uint32_t arg_count = 0;
  uint32_t bitsize = 0;  // set by a 'g' bit-field type
};

// A struct or union defined with a name: its slot may later receive the C++ class.
struct ieee_tag {
  const char* name = nullptr;
  size_t namlen = 0;
  debug_type type = nullptr;       // the TAGGED type
  debug_type* slot = nullptr;      // holds the struct, later the class made from the C++ records
  debug_type** fslots = nullptr;   // field-reference slots, parallel to the class's fields
  uint32_t fslot_count = 0;
  // Position of the first class field of each name, set with the slots.
  std::unordered_map<std::string_view, uint32_t> field_positions;
};

// Position of the first field of each name in a null-terminated field array.
std::unordered_map<std::string_view, uint32_t> ieee_field_positions(debug_info_handle* h,
                                                                    debug_field** fields);

struct ieee_reader {
  debug_info_handle* dhandle;
  mox_descriptor* abfd;
  const uint8_t* start;
  const uint8_t* end;
  const uint8_t* p;

  std::vector<ieee_block> blocks;
  bool saw_filename = false;

  ieee_variable_table vars;
  ieee_variable_table global_vars;
  bool have_global_vars = false;

  // The unit's types; an index not yet used in the unit is looked up among the global
  // types (those of the BB2 block) and copied in on first use.
  std::unordered_map<uint32_t, ieee_type_entry> types;
  std::unordered_map<uint32_t, ieee_type_entry> global_types;
  bool have_global_types = false;

  debug_type builtins[ieee_builtin_cache_size] = {};

  std::deque<ieee_tag> tag_list;
  std::unordered_map<std::string_view, ieee_tag*> tags;  // newest tag of each name

  bool sections_indexed = false;
  std::unordered_map<int32_t, mox_section*> sections_by_index;
};

// ---- messages ----
// "<file>: 0x<offset>: <message> (0x<byte>)" for a position inside the data, else
// "<file>: <message>".
void ieee_report(ieee_reader& r, const uint8_t* at, const char* message);
void ieee_report_eof(ieee_reader& r);

// ---- input (ieee_read_input.cc) ----
bool ieee_read_number(ieee_reader& r, uint32_t* value);
bool ieee_read_optional_number(ieee_reader& r, uint32_t* value, bool* present);
bool ieee_read_id(ieee_reader& r, const char** name, size_t* namlen);
bool ieee_read_optional_id(ieee_reader& r, const char** name, size_t* namlen, bool* present);
bool ieee_read_expression(ieee_reader& r, uint32_t* value);
// Whether an ASN (first byte 0xe2) or an ATN65 (0xf1) starts at the cursor.
bool ieee_at_record(ieee_reader& r, uint8_t first, bool* present);
bool ieee_require_asn(ieee_reader& r, uint32_t* value);
bool ieee_require_atn65(ieee_reader& r, const char** name, size_t* namlen);
// Reads up to `count` optional numbers, stopping at the first absent one.
bool ieee_skip_optional_numbers(ieee_reader& r, int count);

// ---- tables (ieee_read_tables.cc) ----
// Reads a variable index of the table: at least 32 and below the limit, else "illegal
// variable index".
bool ieee_read_variable_index(ieee_reader& r, uint32_t* index);
ieee_type_entry& ieee_type_table_entry(ieee_reader& r, uint32_t index);
ieee_tag* ieee_find_tag(ieee_reader& r, std::string_view name);
ieee_tag* ieee_add_tag(ieee_reader& r, const char* name, size_t namlen, debug_type* slot);
// The variable of that name whose kind bit is in `kinds` (and with a reference slot when
// asked), in the unit's table first, then in the global one.
ieee_var* ieee_find_variable(ieee_reader& r, std::string_view name, unsigned kinds,
                             bool need_slot);
// A pool slot holding `type` and the indirect type that refers through it.
debug_type ieee_wrap_in_slot(ieee_reader& r, debug_type type, debug_type** slot);

// ---- types (ieee_read_types.cc) ----
debug_type ieee_builtin_type(ieee_reader& r, const uint8_t* at, uint32_t index);
// The type of an index already read at `at`.
bool ieee_type_of_index(ieee_reader& r, const uint8_t* at, uint32_t index, debug_type* type);
// Reads a type index and answers its type: a builtin, a defined type or an indirect type
// through the entry's forward-reference slot. `index` receives the index read.
bool ieee_read_type_index(ieee_reader& r, debug_type* type, uint32_t* index = nullptr);
bool ieee_read_ty(ieee_reader& r);

// ---- blocks and attributes ----
bool ieee_read_bb(ieee_reader& r);
bool ieee_read_be(ieee_reader& r);
bool ieee_read_atn(ieee_reader& r);

// ---- C++ records (ieee_read_cxx.cc) ----
// The description that an ATN 62 with the number 80 announces; `count` ASN and ATN65
// records follow.
bool ieee_read_cxx_misc(ieee_reader& r, uint32_t count);

inline bool ieee_is_pointer(ieee_reader& r, debug_type type) {
  return debug_get_type_kind(r.dhandle, type) == DEBUG_KIND_POINTER;
}

// A name as a view of its bytes (names may hold any byte).
inline std::string_view ieee_name_view(const char* name, size_t namlen) {
  return std::string_view(name, namlen);
}
