// The stabs writer's state and the steps its source files share: the stab entries and their
// strings, the stack of stab type strings with the numbers they define, and the writer
// operations each file provides. Types travel on the stack as the text a stab string holds
// for them; a text that defines a type number must reach the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mox/error.h"
#include "mox/types.h"
#include "questry/debug/debug.h"
#include "questry/debug/stabs_write_index.h"

struct stab_type_stack_entry {
  std::string string;
  long index;       // 0 when the type has no number
  bool definition;  // the string defines a type number, so it must reach the output
  unsigned size;
  // Parts of a struct or class being built.
  bool is_struct = false;
  bool undefined_tag = false;  // a tag never defined: its text is a cross reference
  std::string fields;
  std::vector<std::string> baseclasses;
  bool has_methods = false;
  std::string methods;
  bool has_vtable = false;
  std::string vtable;
};

// The number written for a struct, union or class identifier of the walk.
struct stab_struct_id_entry {
  long index;
  const char* tag;
  debug_kind kind;
  unsigned size;
  bool defined;  // a body has defined the number
  // Numbers that later bodies of the identifier defined, latest last (those a typedef's stab
  // has taken are dropped as they are met).
  std::vector<long> other_bodies;
};

// The number, size and source file a typedef name was last written with.
struct stab_typedef_entry {
  const char* name;
  long index;
  unsigned size;
  const char* source;  // the name of the source file it was last written in
};

// The number a typedef or tag reads back under, and the size of its type.
struct stab_name_number {
  long index;
  unsigned size;
};

// What the writer has noted of a type number it gave out. Tags are the record's own names.
struct stab_number_facts {
  // The tag whose definition ("TAG:TN=...") gave the number a type: the reader holds the
  // tagged type under the number from then on.
  const char* tagged = nullptr;
  const char* tag_before_definition = nullptr;  // the first tag naming it before that
  // The tag the number stands for: one a reference took it for, or a struct's tag.
  const char* referenced_tag = nullptr;
  // A struct's or an enumeration's number, which a tag may name.
  bool taggable = false;
  // Defined by a typedef's stab ("NAME:tN=..."): the reader holds the typedef under it, so
  // it no longer stands for the plain type the writer's caches made it for.
  bool typedef_owned = false;
  // A struct's number that a reference has named: a typedef defining it cannot take it
  // over, since the reference would read back as the typedef.
  bool referenced_struct = false;
  // Reserved for a typedef whose stab is still to come.
  bool later_typedef = false;
};

struct stab_writer_state {
  mox_descriptor* abfd;
  debug_info_handle* record = nullptr;
  std::vector<uint8_t> symbols;
  std::string strings;  // the leading NUL, then every string with its NUL in order of use
  stab_text_index string_offsets;  // by their offsets in `strings`
  // Typedef names as last written, found by their text.
  std::vector<stab_typedef_entry> typedefs;
  stab_text_index typedef_positions;
  // The numbers typedefs and tags read back under, by the name entry's own text. The walk
  // hands the writer that text at a name's definition and at every reference to the name, so
  // two typedefs or tags of one spelling (in two files or units) each keep their own number;
  // looked up by spelling, a reference would name whichever was written last.
  stab_pointer_map<stab_name_number> typedef_numbers;
  stab_pointer_map<stab_name_number> tag_numbers;
  // Numbers that references to a tag not yet written, or to a typedef inside its own
  // definition, took, which the tag's or typedef's stab defines.
  std::unordered_map<const char*, long> reserved_tag_numbers;
  std::unordered_map<const char*, long> reserved_typedef_numbers;
  // What is noted of each number given out, by the number.
  std::vector<stab_number_facts> numbers;
  // Those of tags never defined, with the cross reference each stands for, in the order of
  // the tags: they are defined at the end of the output. The reader records such tags in the
  // file it reads last: the file the walk met them in.
  std::vector<std::pair<long, std::string>> undefined_tag_numbers;
  // Where each such number stands in that list.
  std::unordered_map<long, size_t> undefined_tag_positions;
  // The cross references that numbers references took for structs and unions never defined
  // stand for, before the tag's own stab.
  std::unordered_map<long, std::string> undefined_tag_references;
  const char* undefined_tags_file = nullptr;
  std::vector<stab_type_stack_entry> type_stack;
  long type_index = 1;
  long void_type = 0;
  long signed_integer_types[8] = {};
  long unsigned_integer_types[8] = {};
  long float_types[16] = {};
  std::vector<long> pointer_types;
  std::vector<long> function_types;
  std::vector<long> reference_types;
  std::vector<stab_struct_id_entry> struct_types;
  // The numbers the bodies of classes after the first of their identifier defined.
  stab_pointer_map<long> later_bodies;
  size_t so_offset = SIZE_MAX;
  size_t fun_offset = SIZE_MAX;
  mox_vma last_text_address = 0;
  int nesting = 0;
  mox_vma fnaddr = 0;
  // Names held back to where the reader puts them in their block. The reader gathers the
  // variables before an N_LBRAC into the block it opens, and records them newest first, so a
  // block's variables go out in reverse right before its N_LBRAC and read back in the walk's
  // order. A constant lands in the block open when it is read: an inner block's go out right
  // after its N_LBRAC. The outermost block has no N_LBRAC: its variables go out after its
  // inner blocks, where only the function's end gathers them.
  struct held_name {
    int type;
    mox_vma value;
    std::string text;
  };
  std::vector<held_name> block_variables;
  std::vector<held_name> block_constants;
  std::vector<held_name> function_variables;
  bool lbrac_pending = false;
  mox_vma pending_lbrac = 0;
  // The reader holds a function open until a stab ends it; the writer ends one only where a
  // name of the file would otherwise land in it, or where the reader would end it elsewhere.
  bool function_open = false;
  mox_vma function_end = 0;
  // The function that was open when the next one's N_FUN went out: that N_FUN ends it.
  bool previous_function_open = false;
  // The file the reader files names and lines under (the last N_SOL), and the one whose
  // names are being written.
  const char* lineno_filename = nullptr;
  const char* source_filename = nullptr;
  // The reader lists a unit's source files in the order it first meets their names (the
  // opening N_SO, then the N_SOLs), and the walk writes their names in its own order: the
  // files as the walk starts them, those the entries named, and where the first unit's names
  // begin, before which every file can be named in the walk's order. File names are the
  // record's or the output's own, which outlive the writer.
  std::vector<const char*> walk_files;
  stab_text_index walk_file_positions;
  std::vector<const char*> named_files;
  stab_text_index named_file_positions;
  size_t first_names_offset = SIZE_MAX;
};

inline stab_writer_state& stab_state(void* p) { return *static_cast<stab_writer_state*>(p); }

// What is noted of a number: nothing for one never given out (0, a builtin's negative number).
inline const stab_number_facts& stab_facts(const stab_writer_state& info, long index) {
  static const stab_number_facts none;
  return index > 0 && static_cast<size_t>(index) < info.numbers.size()
             ? info.numbers[static_cast<size_t>(index)]
             : none;
}
// The facts of a number given out, to note something there.
inline stab_number_facts& stab_note(stab_writer_state& info, long index) {
  MOX_ASSERT(index > 0 && index < info.type_index);
  if (static_cast<size_t>(index) >= info.numbers.size())
    info.numbers.resize(static_cast<size_t>(info.type_index));
  return info.numbers[static_cast<size_t>(index)];
}

// ---- the stab entries and their strings (stabs_write_section.cc) ----

// Appends one 12-byte entry, placing its string (none: offset 0) in the string section once.
bool stab_emit_symbol(stab_writer_state& info, int type, int desc, mox_vma value,
                      const char* string);
// Places the entries that `emit` appends before the entry at `offset`, moving the rest on.
template <typename Emit>
bool stab_insert_entries(stab_writer_state& info, size_t offset, Emit emit) {
  std::vector<uint8_t> moved(info.symbols.begin() + static_cast<ptrdiff_t>(offset),
                             info.symbols.end());
  info.symbols.resize(offset);
  bool ok = emit();
  info.symbols.insert(info.symbols.end(), moved.begin(), moved.end());
  return ok;
}
// An N_SO or N_SOL entry for a file name; a name that would not read back fails the writing.
bool stab_emit_file_symbol(stab_writer_state& info, int type, mox_vma value, const char* name);

// ---- the type stack (stabs_write_type_stack.cc) ----

// Numbers as the writer prints them: 32-bit signed, as a 32-bit host's long, and unsigned.
std::string stab_decimal(int64_t v);
std::string stab_unsigned_decimal(uint64_t v);
bool stab_push_type_string(stab_writer_state& info, std::string string, long index,
                           bool definition, unsigned size);
// Pushes a reference to a numbered type: its number alone.
bool stab_push_type_number(stab_writer_state& info, long index, unsigned size);
// A cached number of a plain type, or 0 when there is none or a typedef has taken it over.
long stab_cached_number(const stab_writer_state& info, long index);
stab_type_stack_entry& stab_top_type(stab_writer_state& info);
std::string stab_pop_type(stab_writer_state& info);
// Applies a one-character modifier to the type on the top of the stack, numbering the result
// through `cache` when there is one.
bool stab_modify_type(stab_writer_state& info, char mod, unsigned size, std::vector<long>* cache);
// Defines the type on the top of the stack where it stands, under `index` or, when that is 0,
// a new number.
void stab_define_top_type(stab_writer_state& info, long index = 0);
// Gives the type on the top of the stack a number when it has none.
void stab_number_top_type(stab_writer_state& info);

// ---- names (stabs_write_names.cc) ----

// Fails the writing for a name that would not read back as itself.
bool stab_refuse_name(stab_writer_state& info, const char* what, const char* name);
// The number references took for `name` before its stab, which that stab is to define (then
// no longer reserved); 0 when there is none.
long stab_take_reserved_number(std::unordered_map<const char*, long>& reserved,
                               const char* name);
// The number reserved for `name`, made on first use.
long stab_reserve_number(stab_writer_state& info, std::unordered_map<const char*, long>& reserved,
                         const char* name);
// True when `name` holds no `delimiter`; otherwise refuses it.
bool stab_writable_name(stab_writer_state& info, const char* what, const char* name,
                        char delimiter);
// The cross reference to a tag of the kind letter 's', 'u' or 'e', when the reader would find
// the same tag in it.
bool stab_cross_reference(stab_writer_state& info, char kind, const char* tag, std::string* text);

// ---- structs and classes (stabs_write_classes.cc) ----

// The number of a struct identifier, made on first use; a definition (kind ILLEGAL) records
// `*size`, a reference gets the recorded size.
long stab_struct_index(stab_writer_state& info, const char* tag, unsigned id, debug_kind kind,
                       unsigned* size);

// ---- scopes (stabs_write_scopes.cc) ----

// Writes a variable or a constant where the reader puts it back into the block it came from.
bool stab_place_variable(stab_writer_state& info, int type, mox_vma value, std::string text,
                         bool file_namespace);
bool stab_place_constant(stab_writer_state& info, std::string text);
// Writes a name the reader files under its current source file (a function, typedef, tag, or
// a variable or constant of the file), naming the file being written again first when a line
// of another file named that one since.
bool stab_emit_file_name(stab_writer_state& info, int type, mox_vma value, const char* text);
// Defines the numbers references took for tags never defined.
bool stab_define_undefined_tag_numbers(stab_writer_state& info);
// Before the closing N_SO, which ends an open function at its value: an N_FUN without a name
// ends the function first where it ends elsewhere.
bool stab_end_last_function(stab_writer_state& info, mox_vma closing_value);
// Where a line named a file before the files the walk starts ahead of it, names every file in
// the walk's order before the first unit's names, so that the reader lists them so.
bool stab_keep_file_order(stab_writer_state& info);

// ---- the writer operations ----

// stabs_write_types.cc
bool stab_empty_type(void* p);
bool stab_void_type(void* p);
bool stab_int_type(void* p, unsigned size, bool is_unsigned);
bool stab_float_type(void* p, unsigned size);
bool stab_complex_type(void* p, unsigned size);
bool stab_bool_type(void* p, unsigned size);
bool stab_enum_type(void* p, const char* tag, const char** names, int32_t* values);
bool stab_pointer_type(void* p);
bool stab_function_type(void* p, int argcount, bool varargs);
bool stab_reference_type(void* p);
bool stab_range_type(void* p, int32_t low, int32_t high);
bool stab_array_type(void* p, int32_t low, int32_t high, bool stringp);
bool stab_set_type(void* p, bool bitstringp);
bool stab_offset_type(void* p);
bool stab_method_type(void* p, bool domainp, int argcount, bool varargs);
bool stab_const_type(void* p);
bool stab_volatile_type(void* p);
bool stab_typedef_type(void* p, const char* name);
bool stab_tag_type(void* p, const char* name, unsigned id, debug_kind kind, unsigned size);

// stabs_write_classes.cc
bool stab_start_struct_type(void* p, const char* tag, unsigned id, bool structp, unsigned size);
bool stab_struct_field(void* p, const char* name, mox_vma bitpos, mox_vma bitsize,
                       debug_visibility visibility);
bool stab_end_struct_type(void* p);
bool stab_start_class_type(void* p, const char* tag, unsigned id, bool structp, unsigned size,
                           bool vptr, bool ownvptr);
bool stab_class_static_member(void* p, const char* name, const char* physname,
                              debug_visibility visibility);
bool stab_class_baseclass(void* p, mox_vma bitpos, bool is_virtual, debug_visibility visibility);
bool stab_class_start_method(void* p, const char* name);
bool stab_class_method_variant(void* p, const char* physname, debug_visibility visibility,
                               bool constp, bool volatilep, mox_vma voffset, bool contextp);
bool stab_class_static_method_variant(void* p, const char* physname,
                                      debug_visibility visibility, bool constp, bool volatilep);
bool stab_class_end_method(void* p);
bool stab_end_class_type(void* p);

// stabs_write_names.cc
bool stab_define_typedef(void* p, const char* name);
bool stab_define_tag(void* p, const char* tag);
bool stab_int_constant(void* p, const char* name, mox_vma val);
bool stab_float_constant(void* p, const char* name, double val);
bool stab_typed_constant(void* p, const char* name, mox_vma val);
bool stab_variable(void* p, const char* name, debug_var_kind kind, mox_vma val);

// stabs_write_scopes.cc
bool stab_start_compilation_unit(void* p, const char* filename);
bool stab_start_source(void* p, const char* filename);
bool stab_start_function(void* p, const char* name, bool globalp);
bool stab_function_parameter(void* p, const char* name, debug_parm_kind kind, mox_vma val);
bool stab_start_block(void* p, mox_vma address);
bool stab_end_block(void* p, mox_vma address);
bool stab_end_function(void* p);
bool stab_lineno(void* p, const char* file, uint32_t line, mox_vma address);
