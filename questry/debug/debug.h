// The generic debugging record of the converter: compilation units, source files, names,
// functions, blocks, line numbers and types, built by the stabs, IEEE-695 and COFF readers
// through the debug_* operations and handed to a writer by debug_write through the table of
// writer operations. Every record of one handle lives in the handle's pool and goes with
// debug_free_handle; names and texts the readers hand in must live as long as the handle
// (debug_copy_string and debug_keep_buffer give them that life).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mox/types.h"

struct chunk_pool;

// All ones: the open end of a block, an empty line slot.
inline constexpr mox_vma debug_all_ones = 0xffffffffu;

// Nesting that input may drive through the recursive steps of the record (type writing,
// block writing) and of the readers; deeper input fails with a message instead of exhausting
// the stack. The comparison of types keeps a stack of its own.
inline constexpr int debug_depth_limit = 1000;

enum debug_kind : int {
  DEBUG_KIND_ILLEGAL = 0,
  DEBUG_KIND_INDIRECT = 1,
  DEBUG_KIND_VOID = 2,
  DEBUG_KIND_INT = 3,
  DEBUG_KIND_FLOAT = 4,
  DEBUG_KIND_COMPLEX = 5,
  DEBUG_KIND_BOOL = 6,
  DEBUG_KIND_STRUCT = 7,
  DEBUG_KIND_UNION = 8,
  DEBUG_KIND_CLASS = 9,
  DEBUG_KIND_UNION_CLASS = 10,
  DEBUG_KIND_ENUM = 11,
  DEBUG_KIND_POINTER = 12,
  DEBUG_KIND_FUNCTION = 13,
  DEBUG_KIND_REFERENCE = 14,
  DEBUG_KIND_RANGE = 15,
  DEBUG_KIND_ARRAY = 16,
  DEBUG_KIND_SET = 17,
  DEBUG_KIND_OFFSET = 18,
  DEBUG_KIND_METHOD = 19,
  DEBUG_KIND_CONST = 20,
  DEBUG_KIND_VOLATILE = 21,
  DEBUG_KIND_NAMED = 22,
  DEBUG_KIND_TAGGED = 23,
};

// What a tag stands for, as a cross reference names it: a struct or class, a union or union
// class, an enumeration, a type of another kind, or nothing known yet (a slot a reader has
// not filled, other than a cross reference's own).
enum class debug_tag_kind { structure, union_type, enumeration, other, unknown };
inline constexpr size_t debug_tag_kind_count = 5;

enum debug_object_kind : int {
  DEBUG_OBJECT_TYPE = 0,
  DEBUG_OBJECT_TAG = 1,
  DEBUG_OBJECT_VARIABLE = 2,
  DEBUG_OBJECT_FUNCTION = 3,
  DEBUG_OBJECT_INT_CONSTANT = 4,
  DEBUG_OBJECT_FLOAT_CONSTANT = 5,
  DEBUG_OBJECT_TYPED_CONSTANT = 6,
};

enum debug_linkage : int {
  DEBUG_LINKAGE_AUTOMATIC = 0,
  DEBUG_LINKAGE_STATIC = 1,
  DEBUG_LINKAGE_GLOBAL = 2,
  DEBUG_LINKAGE_NONE = 3,
};

enum debug_var_kind : int {
  DEBUG_VAR_ILLEGAL = 0,
  DEBUG_GLOBAL = 1,
  DEBUG_STATIC = 2,
  DEBUG_LOCAL_STATIC = 3,
  DEBUG_LOCAL = 4,
  DEBUG_REGISTER = 5,
};

enum debug_parm_kind : int {
  DEBUG_PARM_ILLEGAL = 0,
  DEBUG_PARM_STACK = 1,
  DEBUG_PARM_REG = 2,
  DEBUG_PARM_REFERENCE = 3,
  DEBUG_PARM_REF_REG = 4,
};

enum debug_visibility : int {
  DEBUG_VISIBILITY_PUBLIC = 0,
  DEBUG_VISIBILITY_PROTECTED = 1,
  DEBUG_VISIBILITY_PRIVATE = 2,
  DEBUG_VISIBILITY_IGNORE = 3,
};

struct debug_type_record;
using debug_type = debug_type_record*;
struct debug_name_entry;
struct debug_function;
struct debug_block;

struct debug_namespace {
  debug_name_entry* list;
  debug_name_entry** tail;  // link of the last entry, so appending is constant time
  uint32_t type_entries;    // entries of kind DEBUG_OBJECT_TYPE, so lookups can skip the rest
};

struct debug_file {
  debug_file* next;
  const char* filename;
  debug_namespace* globals;
  uint32_t index;  // position in its unit, from 0
};

inline constexpr int debug_lineno_count = 10;

struct debug_lineno {
  debug_lineno* next;
  debug_file* file;
  uint32_t linenos[debug_lineno_count];  // all ones: empty
  mox_vma addrs[debug_lineno_count];
};

struct debug_unit {
  debug_unit* next;
  debug_file* files;
  debug_lineno* linenos;
  uint32_t index;  // position in the handle, from 0
  uint32_t file_count;
  debug_file* last_file;
};

struct debug_parameter {
  debug_parameter* next;
  const char* name;
  debug_type type;
  debug_parm_kind kind;
  mox_vma val;
};

struct debug_block {
  debug_block* next;
  debug_block* parent;
  debug_block* children;
  mox_vma start;
  mox_vma end;
  debug_namespace* locals;
  debug_block* last_child;  // so appending a child is constant time
  int depth;                // 0 for a function's outermost block
};

struct debug_function {
  debug_type return_type;
  debug_parameter* parameters;
  debug_block* blocks;
  debug_parameter* last_parameter;  // so appending a parameter is constant time
};

struct debug_variable {
  debug_var_kind kind;
  debug_type type;
  mox_vma val;
};

struct debug_typed_constant {
  debug_type type;
  mox_vma val;
};

struct debug_name_entry {
  debug_name_entry* next;
  const char* name;
  uint32_t mark;
  // Whether a typedef's type, written in place, leads back to the typedef itself, found once
  // per pass (the pass's mark in circle_mark), and whether it leads to the typedef whose
  // definition is being written, found once per such definition (its serial).
  uint32_t circle_mark;
  bool reaches_itself;
  uint32_t definition_serial;
  bool reaches_definition;
  debug_object_kind kind;
  debug_linkage linkage;
  union {
    debug_type type;  // DEBUG_OBJECT_TYPE
    debug_type tag;   // DEBUG_OBJECT_TAG
    debug_variable* variable;
    debug_function* function;
    mox_vma int_constant;
    double float_constant;
    debug_typed_constant* typed_constant;
  } u;
};

struct debug_field {
  const char* name;
  debug_type type;
  debug_visibility visibility;
  bool static_member;
  union {
    struct {
      mox_vma bitpos;
      mox_vma bitsize;
    } f;
    struct {
      const char* physname;
    } s;
  } u;
};

struct debug_baseclass {
  debug_type type;
  mox_vma bitpos;
  bool is_virtual;
  debug_visibility visibility;
};

struct debug_method_variant {
  const char* physname;
  debug_type type;
  debug_visibility visibility;
  bool constp;
  bool volatilep;
  mox_vma voffset;  // all ones for a static variant
  debug_type context;
};

struct debug_method {
  const char* name;
  debug_method_variant** variants;  // null-terminated, or null
};

struct debug_class_record {
  debug_field** fields;  // null-terminated, or null
  uint32_t mark;
  uint32_t id;
  debug_baseclass** baseclasses;  // null-terminated, or null
  debug_method** methods;         // null-terminated, or null
  debug_type vptrbase;
};

struct debug_enum_record {
  const char** names;  // null-terminated
  int32_t* values;
};

struct debug_function_type_record {
  debug_type return_type;
  debug_type* arg_types;  // null-terminated, or null when the arguments are not given
  bool varargs;
};

struct debug_range_record {
  debug_type type;
  int32_t lower;
  int32_t upper;
};

struct debug_array_record {
  debug_type element_type;
  debug_type range_type;
  int32_t lower;
  int32_t upper;
  bool stringp;
};

struct debug_set_record {
  debug_type type;
  bool bitstringp;
};

struct debug_offset_record {
  debug_type base_type;
  debug_type target_type;
};

struct debug_method_type_record {
  debug_type return_type;
  debug_type domain_type;
  debug_type* arg_types;
  bool varargs;
};

struct debug_named_record {
  debug_name_entry* name;
  debug_type type;
};

struct debug_indirect_record {
  debug_type* slot;
  const char* tag;
  // For a tag named before its definition: the kind of type its references named (a struct,
  // union or enumeration), ILLEGAL when any.
  debug_kind tag_kind;
};

struct debug_type_record {
  debug_kind kind;
  unsigned size;
  debug_type pointer;  // the pointer-to type, made once
  union {
    debug_indirect_record* kindirect;
    bool kint;  // unsigned flag
    debug_class_record* kclass;
    debug_enum_record* kenum;
    debug_type kpointer;
    debug_function_type_record* kfunction;
    debug_type kreference;
    debug_range_record* krange;
    debug_array_record* karray;
    debug_set_record* kset;
    debug_offset_record* koffset;
    debug_method_type_record* kmethod;
    debug_type kconst;
    debug_type kvolatile;
    debug_named_record* knamed;
  } u;
};

struct debug_class_id_entry;

// The record and its lookup structures. Created by debug_create_handle, released with
// debug_free_handle.
struct debug_info_handle {
  chunk_pool* pool = nullptr;
  debug_unit* units = nullptr;
  debug_unit* last_unit = nullptr;
  debug_unit* current_unit = nullptr;
  debug_file* current_file = nullptr;
  debug_function* current_function = nullptr;
  debug_block* current_block = nullptr;
  debug_lineno* current_lineno = nullptr;
  uint32_t mark = 0;
  uint32_t class_id = 0;
  uint32_t base_id = 0;
  debug_lineno* current_write_lineno = nullptr;
  unsigned current_write_lineno_index = 0;
  debug_class_id_entry* id_list = nullptr;
  uint32_t unit_count = 0;

  // Tags of every unit: for each name, the first tag entry in unit, file and namespace order,
  // and, once a name has two tags, the first of each kind a tag stood for when it was made.
  struct name_place {
    debug_name_entry* entry;
    uint32_t unit;
    uint32_t file;
    uint32_t order;       // tags: the order they were made in
    debug_tag_kind kind;  // tags: what the tag stood for when it was made
  };
  struct tag_places {
    name_place first;
    std::unique_ptr<std::array<name_place, debug_tag_kind_count>> of_kind;
  };
  std::unordered_map<std::string_view, tag_places> tags;
  uint32_t tag_count = 0;
  // Typedefs of the current unit's files: for each name, the first entry in file and
  // namespace order. Only the current (last) unit is ever searched or extended.
  std::unordered_map<std::string_view, name_place> unit_typedefs;
  // Files of the current unit by name (names are unique within a unit).
  std::unordered_map<std::string_view, debug_file*> unit_files;
  // The class-id list of the current writing pass, by what any two equal classes share
  // (debug_write.cc); each bucket holds its entries oldest first, so the list's newest-first
  // search runs from the back.
  struct class_bucket {
    debug_kind kind;
    unsigned size;
    bool has_class;  // the rest but the tag only count for a type with a class record
    bool has_vptrbase;
    bool has_tag;
    size_t fields;
    size_t baseclasses;
    size_t methods;
    uint64_t names;  // a hash of the names of the fields and methods, in order
    std::string_view tag;
    bool operator==(const class_bucket&) const = default;
  };
  struct class_bucket_hash {
    size_t operator()(const class_bucket& b) const;
  };
  std::unordered_map<class_bucket, std::vector<debug_class_id_entry*>, class_bucket_hash>
      id_buckets;
  // Buffers the readers hand over because the record points into them.
  std::vector<void*> kept_buffers;
  // Depth of the recursive writing steps of the current pass.
  int write_depth = 0;
  // The class that the walk's current start_struct_type, start_class_type or tag_type call
  // is about (none for a type of no class), so that a writer can tell apart equal classes
  // that share an identifier.
  const debug_class_record* current_class = nullptr;
  // The tagged type that the walk's current tag_type call refers to, when it names no class:
  // so that a writer can tell how that tag's own definition is written.
  debug_type current_tag = nullptr;
  // What the comparisons of types have found (debug_compare.cc): each pair of types with
  // its result, stamped with the comparison that found it. Equal pairs hold for the pass;
  // different ones until a class takes another's identifier (`different_since`); open ones
  // (under comparison, or resting on a pair that is) only during their comparison. Only
  // comparisons that outgrow a quick run, of at most `quick_pairs` pairs and `quick_budget`
  // parts and links, keep their pairs here.
  struct compare_memo {
    static constexpr size_t quick_pairs = 16;
    static constexpr size_t quick_budget = 64;
    enum class state : uint8_t { open, equal, different };
    struct entry {
      uint64_t stamp;
      uint32_t order;  // open pairs: the order in which their comparison opened them
      state result;
    };
    struct pair_hash {
      size_t operator()(const std::pair<const void*, const void*>& p) const {
        uint64_t a = reinterpret_cast<uintptr_t>(p.first);
        uint64_t b = reinterpret_cast<uintptr_t>(p.second);
        uint64_t x = (a ^ (b * 0x9e3779b97f4a7c15ull)) * 0xbf58476d1ce4e5b9ull;
        return static_cast<size_t>(x ^ (x >> 31));
      }
    };
    struct type_pair {
      debug_type t1;
      debug_type t2;
    };
    // A pair under comparison: its order, the lowest order of an open pair it was found to
    // rest on, its parts in `parts`, and the size of `waiting` when it was opened.
    struct open_pair {
      type_pair pair;
      uint32_t order;
      uint32_t low;
      size_t parts_begin;
      size_t next_part;
      size_t parts_end;
      size_t waiting_mark;
    };
    std::unordered_map<std::pair<const void*, const void*>, entry, pair_hash> pairs;
    // Where the chain from each link met (an indirect type, or a typedef before a tag) ends;
    // none while the chain is being followed.
    std::unordered_map<debug_type, debug_type> chain_ends;
    uint64_t serial = 0;           // the last comparison's stamp
    uint64_t pass_start = 0;       // stamp of the pass's start
    uint64_t different_since = 0;  // first stamp after the last identifier taken over
    bool in_pass = false;
    // Work lists, kept to save their allocations.
    std::vector<open_pair> stack;
    std::vector<type_pair> parts;
    std::vector<type_pair> waiting;
    std::vector<debug_type*> indirect_path;
    std::vector<debug_type*> typedef_path;
  };
  compare_memo compare;
  // Types made, and the writing steps the current pass may still take: a type graph that
  // shares its parts is written out in full at each use, so the work is bounded by the
  // record's size.
  size_t type_count = 0;
  size_t write_budget = 0;
  // The typedef whose own definition the pass is writing, if any, and a serial number of
  // that definition, never reused.
  debug_name_entry* typedef_being_written = nullptr;
  uint32_t typedef_serial = 0;
};

// ---- handle and memory ----
debug_info_handle* debug_create_handle();
void debug_free_handle(debug_info_handle* handle);
// Zeroed memory from the handle's pool; ends the program when memory runs out.
void* debug_alloc(debug_info_handle* handle, size_t size);
// Type slots by index, in blocks of 16 taken from the handle's pool on first use: a large
// index costs no more than a small one, and a slot's address (which indirect types keep)
// stays valid for the record's life.
struct debug_type_slots {
  std::unordered_map<uint32_t, debug_type*> blocks;
  debug_type* slot(debug_info_handle* handle, uint32_t index);
};
// Copies into the handle's pool (a null text stays null).
const char* debug_copy_string(debug_info_handle* handle, const char* text);
const char* debug_copy_string(debug_info_handle* handle, const char* text, size_t length);
// Hands a malloc'ed buffer to the handle, which frees it with itself.
void debug_keep_buffer(debug_info_handle* handle, void* buffer);
// A null-terminated array of `count` pointers from the pool, copied from `items`.
template <typename T>
T** debug_copy_array(debug_info_handle* handle, const std::vector<T*>& items) {
  T** array = static_cast<T**>(debug_alloc(handle, (items.size() + 1) * sizeof(T*)));
  for (size_t i = 0; i < items.size(); ++i) array[i] = items[i];
  return array;
}

// Prints one message line on standard error.
void debug_report_error(const char* message);

// ---- building ----
bool debug_set_filename(debug_info_handle* handle, const char* name);
bool debug_start_source(debug_info_handle* handle, const char* name);
bool debug_record_function(debug_info_handle* handle, const char* name, debug_type return_type,
                           bool global, mox_vma address);
bool debug_record_parameter(debug_info_handle* handle, const char* name, debug_type type,
                            debug_parm_kind kind, mox_vma val);
bool debug_end_function(debug_info_handle* handle, mox_vma address);
bool debug_start_block(debug_info_handle* handle, mox_vma address);
bool debug_end_block(debug_info_handle* handle, mox_vma address);
bool debug_record_line(debug_info_handle* handle, uint32_t lineno, mox_vma address);
bool debug_start_common_block(debug_info_handle* handle, const char* name);
bool debug_end_common_block(debug_info_handle* handle, const char* name);
bool debug_record_int_const(debug_info_handle* handle, const char* name, mox_vma val);
bool debug_record_float_const(debug_info_handle* handle, const char* name, double val);
bool debug_record_typed_const(debug_info_handle* handle, const char* name, debug_type type,
                              mox_vma val);
bool debug_record_label(debug_info_handle* handle, const char* name, debug_type type,
                        mox_vma address);
bool debug_record_variable(debug_info_handle* handle, const char* name, debug_type type,
                           debug_var_kind kind, mox_vma val);
debug_type debug_name_type(debug_info_handle* handle, const char* name, debug_type type);
debug_type debug_tag_type(debug_info_handle* handle, const char* name, debug_type type);
debug_type debug_make_undefined_type(debug_info_handle* handle, const char* name,
                                     debug_kind kind);
bool debug_record_type_size(debug_info_handle* handle, debug_type type, unsigned size);

debug_name_entry* debug_add_to_current_namespace(debug_info_handle* handle, const char* name,
                                                 debug_object_kind kind,
                                                 debug_linkage linkage);
debug_name_entry* debug_append_name(debug_info_handle* handle, debug_namespace** ns,
                                    const char* name, debug_object_kind kind,
                                    debug_linkage linkage);

// ---- type constructors ----
debug_type debug_make_indirect_type(debug_info_handle* handle, debug_type* slot,
                                    const char* tag);
debug_type debug_make_void_type(debug_info_handle* handle);
debug_type debug_make_int_type(debug_info_handle* handle, unsigned size, bool is_unsigned);
debug_type debug_make_float_type(debug_info_handle* handle, unsigned size);
debug_type debug_make_bool_type(debug_info_handle* handle, unsigned size);
debug_type debug_make_complex_type(debug_info_handle* handle, unsigned size);
debug_type debug_make_struct_type(debug_info_handle* handle, bool structp, unsigned size,
                                  debug_field** fields);
debug_type debug_make_class_type(debug_info_handle* handle, bool structp, unsigned size,
                                 debug_field** fields, debug_baseclass** baseclasses,
                                 debug_method** methods, debug_type vptrbase, bool ownvptr);
debug_type debug_make_enum_type(debug_info_handle* handle, const char** names,
                                int32_t* values);
// The same from gathered names and values, copied into null-terminated pool arrays.
debug_type debug_make_enum_type(debug_info_handle* handle, const std::vector<const char*>& names,
                                const std::vector<int32_t>& values);
debug_type debug_make_pointer_type(debug_info_handle* handle, debug_type type);
debug_type debug_make_function_type(debug_info_handle* handle, debug_type return_type,
                                    debug_type* arg_types, bool varargs);
debug_type debug_make_reference_type(debug_info_handle* handle, debug_type type);
debug_type debug_make_range_type(debug_info_handle* handle, debug_type type, int32_t lower,
                                 int32_t upper);
debug_type debug_make_array_type(debug_info_handle* handle, debug_type element_type,
                                 debug_type range_type, int32_t lower, int32_t upper,
                                 bool stringp);
debug_type debug_make_set_type(debug_info_handle* handle, debug_type type, bool bitstringp);
debug_type debug_make_offset_type(debug_info_handle* handle, debug_type base_type,
                                  debug_type member_type);
debug_type debug_make_method_type(debug_info_handle* handle, debug_type return_type,
                                  debug_type domain_type, debug_type* arg_types, bool varargs);
debug_type debug_make_const_type(debug_info_handle* handle, debug_type type);
debug_type debug_make_volatile_type(debug_info_handle* handle, debug_type type);

// ---- member constructors ----
debug_field* debug_make_field(debug_info_handle* handle, const char* name, debug_type type,
                              mox_vma bitpos, mox_vma bitsize, debug_visibility visibility);
debug_field* debug_make_static_member(debug_info_handle* handle, const char* name,
                                      debug_type type, const char* physname,
                                      debug_visibility visibility);
debug_baseclass* debug_make_baseclass(debug_info_handle* handle, debug_type type,
                                      mox_vma bitpos, bool is_virtual,
                                      debug_visibility visibility);
debug_method* debug_make_method(debug_info_handle* handle, const char* name,
                                debug_method_variant** variants);
debug_method_variant* debug_make_method_variant(debug_info_handle* handle,
                                                const char* physname, debug_type type,
                                                debug_visibility visibility, bool constp,
                                                bool volatilep, mox_vma voffset,
                                                debug_type context);
debug_method_variant* debug_make_static_method_variant(debug_info_handle* handle,
                                                       const char* physname, debug_type type,
                                                       debug_visibility visibility,
                                                       bool constp, bool volatilep);

// ---- queries ----
debug_type debug_find_named_type(debug_info_handle* handle, const char* name);
debug_type debug_find_tagged_type(debug_info_handle* handle, const char* name);
debug_tag_kind debug_tag_kind_of(debug_kind kind);
debug_tag_kind debug_get_tag_kind(debug_info_handle* handle, debug_type type);
// The first tag of a name that stood for a type of the kind (STRUCT, UNION or ENUM) when it
// was made; none when there is no such tag.
debug_type debug_find_tagged_type_of_kind(debug_info_handle* handle, const char* name,
                                          debug_kind kind);
const char* debug_get_type_name(debug_info_handle* handle, debug_type type);
debug_type debug_get_real_type(debug_info_handle* handle, debug_type type);
debug_kind debug_get_type_kind(debug_info_handle* handle, debug_type type);
unsigned debug_get_type_size(debug_info_handle* handle, debug_type type);
debug_type debug_get_return_type(debug_info_handle* handle, debug_type type);
const debug_type* debug_get_parameter_types(debug_info_handle* handle, debug_type type,
                                            bool* varargs);
debug_type debug_get_target_type(debug_info_handle* handle, debug_type type);
debug_field** debug_get_fields(debug_info_handle* handle, debug_type type);
debug_type debug_get_field_type(debug_info_handle* handle, const debug_field* field);
const char* debug_get_field_name(debug_info_handle* handle, const debug_field* field);
mox_vma debug_get_field_bitpos(debug_info_handle* handle, const debug_field* field);
mox_vma debug_get_field_bitsize(debug_info_handle* handle, const debug_field* field);
debug_visibility debug_get_field_visibility(debug_info_handle* handle,
                                            const debug_field* field);
const char* debug_get_field_physname(debug_info_handle* handle, const debug_field* field);

// Blocks may nest this deep below a function's outermost block.
inline constexpr int debug_block_depth_limit = debug_depth_limit;

// ---- writing ----
// The 44 writer operations, in slot order. Each takes the writer's state first and answers
// success. Types travel on the writer's own stack: an operation that makes a type from
// others pops them (the last written on top) and pushes the result. A typedef or tag is
// handed over as its name entry's own text, at its definition and at every reference, so a
// writer can tell two names of one spelling apart by the text's address.
struct debug_writer_ops {
  bool (*start_compilation_unit)(void* state, const char* filename);
  bool (*start_source)(void* state, const char* filename);
  bool (*empty_type)(void* state);
  bool (*void_type)(void* state);
  bool (*int_type)(void* state, unsigned size, bool is_unsigned);
  bool (*float_type)(void* state, unsigned size);
  bool (*complex_type)(void* state, unsigned size);
  bool (*bool_type)(void* state, unsigned size);
  bool (*enum_type)(void* state, const char* tag, const char** names, int32_t* values);
  bool (*pointer_type)(void* state);
  bool (*function_type)(void* state, int argcount, bool varargs);
  bool (*reference_type)(void* state);
  bool (*range_type)(void* state, int32_t lower, int32_t upper);
  bool (*array_type)(void* state, int32_t lower, int32_t upper, bool stringp);
  bool (*set_type)(void* state, bool bitstringp);
  bool (*offset_type)(void* state);
  bool (*method_type)(void* state, bool domain, int argcount, bool varargs);
  bool (*const_type)(void* state);
  bool (*volatile_type)(void* state);
  bool (*start_struct_type)(void* state, const char* tag, unsigned id, bool structp,
                            unsigned size);
  bool (*struct_field)(void* state, const char* name, mox_vma bitpos, mox_vma bitsize,
                       debug_visibility visibility);
  bool (*end_struct_type)(void* state);
  bool (*start_class_type)(void* state, const char* tag, unsigned id, bool structp,
                           unsigned size, bool vptr, bool ownvptr);
  bool (*class_static_member)(void* state, const char* name, const char* physname,
                              debug_visibility visibility);
  bool (*class_baseclass)(void* state, mox_vma bitpos, bool is_virtual,
                          debug_visibility visibility);
  bool (*class_start_method)(void* state, const char* name);
  bool (*class_method_variant)(void* state, const char* physname, debug_visibility visibility,
                               bool constp, bool volatilep, mox_vma voffset, bool context);
  bool (*class_static_method_variant)(void* state, const char* physname,
                                      debug_visibility visibility, bool constp,
                                      bool volatilep);
  bool (*class_end_method)(void* state);
  bool (*end_class_type)(void* state);
  bool (*typedef_type)(void* state, const char* name);
  // SIZE is the size of the tagged type, which a writer takes where the tag's own definition
  // comes later.
  bool (*tag_type)(void* state, const char* name, unsigned id, debug_kind kind, unsigned size);
  bool (*define_typedef)(void* state, const char* name);
  bool (*define_tag)(void* state, const char* name);
  bool (*int_constant)(void* state, const char* name, mox_vma val);
  bool (*float_constant)(void* state, const char* name, double val);
  bool (*typed_constant)(void* state, const char* name, mox_vma val);
  bool (*variable)(void* state, const char* name, debug_var_kind kind, mox_vma val);
  bool (*start_function)(void* state, const char* name, bool global);
  bool (*function_parameter)(void* state, const char* name, debug_parm_kind kind,
                             mox_vma val);
  bool (*start_block)(void* state, mox_vma address);
  bool (*end_block)(void* state, mox_vma address);
  bool (*end_function)(void* state);
  bool (*lineno)(void* state, const char* filename, uint32_t lineno, mox_vma address);
};

bool debug_write(debug_info_handle* handle, const debug_writer_ops* ops, void* state);
// The walk's class identifiers and type comparison, open for the writers and tests.
bool debug_set_class_id(debug_info_handle* handle, const char* tag, debug_type type);
bool debug_types_equal(debug_info_handle* handle, debug_type t1, debug_type t2);
// A pass's comparisons start afresh; a class took another's identifier.
void debug_start_comparisons(debug_info_handle* handle);
void debug_note_shared_id(debug_info_handle* handle);
