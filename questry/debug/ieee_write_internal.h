// The IEEE-695 writer's state and the steps its source files share: the byte lists and
// their encoders, the stack of written types, type definitions, address ranges, and the
// writer operations each file provides.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "mox/types.h"
#include "questry/debug/debug.h"
#include "questry/debug/ieee_codes.h"

// A list of written bytes.
using ieee_buffer = std::string;

// A struct, union or class tag of the writer's tag table.
struct ieee_tag_entry {
  std::string name;   // the tag, or "__anon<id>"
  const char* tag;    // the tag as written in the record, or null
  unsigned id;
  debug_kind kind;
  uint32_t indx;
  uint32_t size;
  bool defined;
  bool localp;
};

struct ieee_enum_entry {
  const char* tag;  // null for an enumeration without a tag
  uint32_t indx;
  bool defined;
  const char** names;
  int32_t* values;
};

struct ieee_typedef_entry {
  uint32_t indx;    // the typedef's own index (a builtin when it maps onto one)
  uint32_t target;  // the index it names
  uint32_t size;
  bool unsignedp;
  bool localp;
};

// The typedefs of one name: the one recorded last, which references use, and the global ones
// by the index they name, which a later definition of the same name and index reuses.
struct ieee_typedef_group {
  ieee_typedef_entry latest;
  std::unordered_map<uint32_t, ieee_typedef_entry> globals;
};

// The tags of one name by identifier, and how many of them are global.
struct ieee_tag_group {
  std::unordered_map<unsigned, ieee_tag_entry*> by_id;
  uint32_t globals = 0;
};

// What a type on the stack is.
struct ieee_type_info {
  uint32_t indx = 0;
  uint32_t size = 0;
  bool unsignedp = false;
  bool localp = false;
  bool referencep = false;
  const char* name = nullptr;  // tag or typedef name: base classes and vptr holders are named by it
};

// A struct or class being defined.
struct ieee_struct_def {
  ieee_tag_entry* tag;
  bool ignorep;       // already defined as a global type: its members write nothing
  ieee_buffer bytes;  // NN, TY and the members
  bool is_class = false;
  uint32_t class_indx = 0;   // name index of the class record
  ieee_buffer record;        // the class record
  uint32_t record_count = 0;
  ieee_buffer references;    // reference records of its reference members
  bool vptr = false;
  bool ownvptr = false;
  const char* vptr_holder = nullptr;
  const char* method = nullptr;  // the method whose variants are being written
  uint32_t max_voffset = 0;
};

struct ieee_stack_entry {
  ieee_type_info type;
  ieee_buffer pending;  // a function type's definition, written when the type is used
  int64_t cache_key = -1;  // the function-cache key the definition fills once written
  std::unique_ptr<ieee_struct_def> def;
};

struct ieee_pending_parameter {
  const char* name;
  debug_parm_kind kind;
  mox_vma value;
  ieee_type_info type;
};

class ieee_section_map;

struct ieee_writer {
  mox_descriptor* abfd = nullptr;
  const ieee_section_map* sections = nullptr;  // which section holds an address

  ieee_buffer global_types;  // BB2: types that are not local to a unit
  ieee_buffer output;        // finished units
  ieee_buffer local_types;   // BB1 of the current unit
  ieee_buffer vars;          // BB3 of the current unit: variables, functions, blocks
  ieee_buffer cxx;           // C++ records of the current unit
  ieee_buffer linenos;       // line numbers of the current unit

  // Address ranges, low to high end; kept ordered and without overlaps.
  std::map<uint64_t, uint64_t> ranges;
  std::map<uint64_t, uint64_t> global_ranges;

  bool unit_open = false;
  std::string filename;
  std::string modname;

  std::vector<ieee_stack_entry> stack;

  std::unordered_map<std::string, ieee_typedef_group> typedefs;
  std::unordered_map<std::string, ieee_tag_group> tags;
  std::vector<std::unique_ptr<ieee_tag_entry>> tag_order;
  std::vector<std::unique_ptr<ieee_enum_entry>> enums;
  std::unordered_map<std::string, std::vector<ieee_enum_entry*>> enums_by_tag;

  uint32_t type_indx = ieee_first_type_index;
  uint32_t name_indx = ieee_first_variable_index;

  // Types made once per target type index (for targets that are not local).
  std::unordered_map<uint32_t, uint32_t> pointer_cache;
  std::unordered_map<uint32_t, uint32_t> const_cache;
  std::unordered_map<uint32_t, uint32_t> volatile_cache;
  std::map<std::tuple<uint32_t, int32_t, int32_t>, uint32_t> array_cache;
  std::unordered_map<uint32_t, uint32_t> function_cache;  // by return type, arguments not given
  uint32_t complex_indx[2] = {0, 0};                      // 'c' and 'd'

  int block_depth = 0;
  std::vector<mox_vma> pending_ranges;
  mox_vma highest_block_end = 0;

  // The open function.
  const char* fnname = nullptr;
  ieee_buffer fntype;
  ieee_buffer fnargs;
  uint32_t fnargcount = 0;
  std::vector<ieee_pending_parameter> parameters;

  // The line number not yet written, and the file the line-number records are in.
  bool line_pending = false;
  std::string pending_file;
  uint32_t pending_line = 0;
  mox_vma pending_address = 0;
  std::string lineno_filename;
  uint32_t lineno_name_indx = 0;
  uint32_t unit_lineno_name_indx = 0;
};

inline ieee_writer& ieee_state(void* p) { return *static_cast<ieee_writer*>(p); }

// ---- encoders (ieee_write_output.cc) ----
void ieee_put_byte(ieee_buffer& b, uint8_t value);
void ieee_put_number(ieee_buffer& b, uint32_t value);
bool ieee_put_id(ieee_buffer& b, const char* name);
// NN: a name for a variable index.
bool ieee_put_nn(ieee_buffer& b, uint32_t indx, const char* name);
void ieee_put_asn(ieee_buffer& b, uint32_t indx, uint32_t value);
bool ieee_put_atn65(ieee_buffer& b, uint32_t indx, const char* name);
// BB with size 0 and a name, of the given kind.
bool ieee_put_bb(ieee_buffer& b, int kind, const char* name);
// ATN with a variable index, a type index and an attribute type.
void ieee_put_atn(ieee_buffer& b, uint32_t indx, uint32_t type_indx, uint32_t atn);

// ---- lists and types (ieee_write_output.cc) ----
// The list a definition goes to: the unit's local types or the global types, started with
// their BB1 or BB2 block when empty.
ieee_buffer* ieee_type_list(ieee_writer& w, bool localp);
// Writes NN and TY for a definition of `indx` (a new index when 0) into `list`, or into
// the local or global types; the caller writes the type code and its fields there.
ieee_buffer* ieee_write_type_definition(ieee_writer& w, const char* name, uint32_t* indx,
                                        bool localp, ieee_buffer* list = nullptr);
void ieee_push_type(ieee_writer& w, const ieee_type_info& type);
// Pops a type whose definition is needed: pending definition bytes are written first.
bool ieee_pop_type(ieee_writer& w, ieee_type_info* type);
// Pops a type that is not used: pending definition bytes are dropped.
bool ieee_pop_unused_type(ieee_writer& w);
ieee_stack_entry* ieee_top(ieee_writer& w);

// The tag entry of a struct, union or class tag (or of "__anon<id>" without a tag) and id,
// made with a new type index when there is none; a new one is local when another entry of
// the name is global.
ieee_tag_entry* ieee_tag_entry_of(ieee_writer& w, const char* tag, unsigned id, debug_kind kind);
// Makes a tag local: a struct built from a local type.
void ieee_make_tag_local(ieee_writer& w, ieee_tag_entry* entry);

// Adds [low, high) to an ordered range list, joining the ranges it overlaps or touches.
void ieee_add_range(std::map<uint64_t, uint64_t>& ranges, uint64_t low, uint64_t high);
// The number of a register as the format counts registers of the output's architecture.
uint32_t ieee_output_register(ieee_writer& w, uint32_t reg);
// Visibility as written in class records: public 0, private 1, protected 2.
uint32_t ieee_visibility_code(debug_visibility visibility);

// ---- writer operations ----
bool ieee_start_compilation_unit(void* p, const char* filename);
bool ieee_start_source(void* p, const char* filename);
bool ieee_empty_type(void* p);
bool ieee_void_type(void* p);
bool ieee_int_type(void* p, unsigned size, bool is_unsigned);
bool ieee_float_type(void* p, unsigned size);
bool ieee_complex_type(void* p, unsigned size);
bool ieee_bool_type(void* p, unsigned size);
bool ieee_enum_type(void* p, const char* tag, const char** names, int32_t* values);
bool ieee_pointer_type(void* p);
bool ieee_function_type(void* p, int argcount, bool varargs);
bool ieee_reference_type(void* p);
bool ieee_range_type(void* p, int32_t lower, int32_t upper);
bool ieee_array_type(void* p, int32_t lower, int32_t upper, bool stringp);
bool ieee_set_type(void* p, bool bitstringp);
bool ieee_offset_type(void* p);
bool ieee_method_type(void* p, bool domain, int argcount, bool varargs);
bool ieee_const_type(void* p);
bool ieee_volatile_type(void* p);
bool ieee_start_struct_type(void* p, const char* tag, unsigned id, bool structp,
                            unsigned size);
bool ieee_struct_field(void* p, const char* name, mox_vma bitpos, mox_vma bitsize,
                       debug_visibility visibility);
bool ieee_end_struct_type(void* p);
bool ieee_start_class_type(void* p, const char* tag, unsigned id, bool structp, unsigned size,
                           bool vptr, bool ownvptr);
bool ieee_class_static_member(void* p, const char* name, const char* physname,
                              debug_visibility visibility);
bool ieee_class_baseclass(void* p, mox_vma bitpos, bool is_virtual,
                          debug_visibility visibility);
bool ieee_class_start_method(void* p, const char* name);
bool ieee_class_method_variant(void* p, const char* physname, debug_visibility visibility,
                               bool constp, bool volatilep, mox_vma voffset, bool context);
bool ieee_class_static_method_variant(void* p, const char* physname,
                                      debug_visibility visibility, bool constp,
                                      bool volatilep);
bool ieee_class_end_method(void* p);
bool ieee_end_class_type(void* p);
bool ieee_typedef_type(void* p, const char* name);
bool ieee_tag_type(void* p, const char* name, unsigned id, debug_kind kind, unsigned size);
bool ieee_define_typedef(void* p, const char* name);
bool ieee_define_tag(void* p, const char* name);
bool ieee_int_constant(void* p, const char* name, mox_vma value);
bool ieee_float_constant(void* p, const char* name, double value);
bool ieee_typed_constant(void* p, const char* name, mox_vma value);
bool ieee_variable(void* p, const char* name, debug_var_kind kind, mox_vma value);
bool ieee_start_function(void* p, const char* name, bool global);
bool ieee_function_parameter(void* p, const char* name, debug_parm_kind kind, mox_vma value);
bool ieee_start_block(void* p, mox_vma address);
bool ieee_end_block(void* p, mox_vma address);
bool ieee_end_function(void* p);
bool ieee_lineno(void* p, const char* filename, uint32_t line, mox_vma address);

// Writes the pending line number, if any (ieee_write_code.cc).
bool ieee_flush_pending_line(ieee_writer& w);
// Writes a variable of a known type into the vars list (ieee_write_code.cc).
bool ieee_write_variable(ieee_writer& w, const char* name, debug_var_kind kind, mox_vma value,
                         const ieee_type_info& type);
// Reference record "R": NN, ATN 62 and the records naming what is a reference.
bool ieee_put_reference_record(ieee_writer& w, ieee_buffer& b, uint32_t code,
                               const char* class_name, const char* name);
