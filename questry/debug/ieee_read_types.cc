// The IEEE-695 reader's types: the builtin types of the indexes below 256, type indexes
// with their forward references, and the TY records with every type code.
#include <vector>

#include "questry/debug/ieee_read_internal.h"

namespace {

struct builtin_row {
  const char* name;
  // `none` marks the quoted string, which is an array and so has no single make call in the table.
  // Its row still holds its place, because rows are found by position, and still supplies its
  // name.
  enum { none, void_kind, int_kind, float_kind } kind;
  unsigned size;
  bool is_unsigned;
};

// Builtins 0 to 24 but 14 (the quoted string), by index.
const builtin_row builtin_rows[] = {
    {nullptr, builtin_row::void_kind, 0, false},
    {"void", builtin_row::void_kind, 0, false},
    {"signed char", builtin_row::int_kind, 1, false},
    {"unsigned char", builtin_row::int_kind, 1, true},
    {"signed short int", builtin_row::int_kind, 2, false},
    {"unsigned short int", builtin_row::int_kind, 2, true},
    {"signed long", builtin_row::int_kind, 4, false},
    {"unsigned long", builtin_row::int_kind, 4, true},
    {"signed long long", builtin_row::int_kind, 8, false},
    {"unsigned long long", builtin_row::int_kind, 8, true},
    {"float", builtin_row::float_kind, 4, false},
    {"double", builtin_row::float_kind, 8, false},
    {"long double", builtin_row::float_kind, 12, false},
    {"long long double", builtin_row::float_kind, 16, false},
    {"QUOTED STRING", builtin_row::none, 0, false},
    {"instruction address", builtin_row::int_kind, 4, true},
    {"int", builtin_row::int_kind, 4, false},
    {"unsigned", builtin_row::int_kind, 4, true},
    {"unsigned int", builtin_row::int_kind, 4, true},
    {"char", builtin_row::int_kind, 1, false},
    {"long", builtin_row::int_kind, 4, false},
    {"short", builtin_row::int_kind, 2, false},
    {"unsigned short", builtin_row::int_kind, 2, true},
    {"short int", builtin_row::int_kind, 2, false},
    {"signed short", builtin_row::int_kind, 2, false},
};

// The array that builtin 16 indexes.
debug_type array_over_int(ieee_reader& r, const uint8_t* at, debug_type element,
                          int32_t lower, int32_t upper) {
  // Gives null when the index type can't be made, and the callers pass that null on as their
  // failure.
  debug_type index = ieee_builtin_type(r, at, ieee_builtin_int);
  if (index == nullptr) return nullptr;
  return debug_make_array_type(r.dhandle, element, index, lower, upper, false);
}

// Reads names until the optional name is absent. Without values, each name is numbered by its
// place, so three names get 0, 1 and 2. With values, a number follows each name and replaces that
// count. The enum is made even from an empty list. The return value covers only the reading, so
// the caller still has to test `*type` for null.
bool read_enum_names(ieee_reader& r, bool with_values, debug_type* type) {
  std::vector<const char*> names;
  std::vector<int32_t> values;
  for (;;) {
    const char* name;
    size_t namlen;
    bool present;
    if (!ieee_read_optional_id(r, &name, &namlen, &present)) return false;
    if (!present) break;
    uint32_t value = static_cast<uint32_t>(names.size());
    if (with_values && !ieee_read_number(r, &value)) return false;
    // An entry with an empty name is no enumerator, but its number had to be read first to keep
    // the input in step. ("A", 5), ("", 4), ("B", 7) gives A = 5 and B = 7.
    if (with_values && namlen == 0) continue;
    names.push_back(name);
    values.push_back(static_cast<int32_t>(value));
  }
  *type = debug_make_enum_type(r.dhandle, names, values);
  return true;
}

// 'G': members with bit position and bit size. 'S' and 'U': members with a byte offset, or
// a bit offset for a member whose type a 'g' record made.
bool read_struct_members(ieee_reader& r, bool bit_members, std::vector<debug_field*>* fields) {
  for (;;) {
    const char* name;
    size_t namlen;
    bool present;
    if (!ieee_read_optional_id(r, &name, &namlen, &present)) return false;
    // The absent name is the only good end of the list. Every failed read gives false, and the
    // members gathered so far are then not used.
    if (!present) return true;
    debug_type ftype;
    uint32_t findex, offset;
    // `findex` keeps the raw index, because the debug type itself doesn't tell whether a 'g'
    // record made it.
    if (!ieee_read_type_index(r, &ftype, &findex) || !ieee_read_number(r, &offset)) return false;
    mox_vma bitpos, bitsize = 0;
    if (bit_members) {
      bitpos = offset;
      if (!ieee_read_number(r, &bitsize)) return false;
    } else {
      uint32_t field_bits = 0;
      // Builtin indexes have no table entry, so they must not be looked up. The width is taken
      // now, so the 'g' record has to be read before the struct that uses it.
      if (findex >= ieee_first_type_index) field_bits = ieee_type_table_entry(r, findex).bitsize;
      if (field_bits != 0) {
        // With a width from a 'g' record the offset already counts bits: width 3 and offset 50
        // give bit position 50 and size 3.
        bitpos = offset;
        bitsize = field_bits;
      } else {
        // A plain member at byte offset 6 lands at bit 48. Its bit size stays 0, which sets it
        // apart from a bit field.
        bitpos = offset * 8;
      }
    }
    fields->push_back(
        debug_make_field(r.dhandle, name, ftype, bitpos, bitsize, DEBUG_VISIBILITY_PUBLIC));
  }
}

// 'x': three numbers, the return type, the argument count (all ones: not given), the
// arguments, a number and an optional number. Arguments are gathered as they are read, so
// the count in the input sizes nothing.
bool read_function_x(ieee_reader& r, ieee_type_entry& entry, debug_type* return_type,
                     debug_type** args, bool* varargs) {
  uint32_t ignored;
  // The three leading numbers are read only to move past them.
  for (int i = 0; i < 3; ++i)
    if (!ieee_read_number(r, &ignored)) return false;
  uint32_t count;
  if (!ieee_read_type_index(r, return_type) || !ieee_read_number(r, &count)) return false;
  *args = nullptr;
  *varargs = false;
  // Without a count no argument is read, and `*args` stays null to say that the arguments are
  // unknown. A count of 0 takes this branch and gives an empty list instead.
  if (count != 0xffffffffu) {
    std::vector<debug_type> types;
    for (uint32_t i = 0; i < count; ++i) {
      debug_type t;
      if (!ieee_read_type_index(r, &t)) return false;
      types.push_back(t);
    }
    // A last argument that points at void stands for further arguments.
    if (!types.empty()) {
      // The argument may be an indirect or named type, so it is resolved before its kind is
      // tested. The null test covers a type that can't be resolved yet.
      debug_type last = debug_get_real_type(r.dhandle, types.back());
      if (last != nullptr && last->kind == DEBUG_KIND_POINTER &&
          debug_get_type_kind(r.dhandle, last->u.kpointer) == DEBUG_KIND_VOID) {
        // The marker is dropped before the slots are made, so it counts neither in the argument
        // list nor in `arg_count`.
        types.pop_back();
        *varargs = true;
      }
    }
    // Pointer arguments get slots, so that a C++ record can make them references.
    debug_type** slots = static_cast<debug_type**>(
        debug_alloc(r.dhandle, (types.size() + 1) * sizeof(debug_type*)));
    // Slot i belongs to argument i. Wrapping replaces the argument by a type that refers through
    // the slot, so this must come before the array is copied, or the function type would keep the
    // bare pointers.
    for (size_t i = 0; i < types.size(); ++i)
      if (ieee_is_pointer(r, types[i])) types[i] = ieee_wrap_in_slot(r, types[i], &slots[i]);
    // The slots are kept with the type index, where a later record that knows only the function's
    // type can find them.
    entry.arg_slots = slots;
    entry.arg_count = static_cast<uint32_t>(types.size());
    *args = debug_copy_array(r.dhandle, types);
  }
  bool present;
  // The two trailing values carry nothing that is kept, but they must be consumed so that the next
  // record starts at the right byte.
  return ieee_read_number(r, &ignored) && ieee_read_optional_number(r, &ignored, &present);
}

// The function type of an 'X' or 'x' record, whose variable takes `kind`. A pointer that a
// named function returns gets the variable's reference slot, for a C++ reference record.
debug_type function_of_variable(ieee_reader& r, uint32_t varindx, bool named,
                                debug_type return_type, debug_type* args, bool varargs,
                                int kind) {
  // An unnamed variable gets no slot, since a later record would have no name to reach it by.
  if (named && ieee_is_pointer(r, return_type)) {
    debug_type* slot;
    // The function type must be built from the wrapped type. If it were built from the bare
    // pointer, a change made through the slot would not reach it.
    return_type = ieee_wrap_in_slot(r, return_type, &slot);
    r.vars.set_slot(varindx, slot);
  }
  r.vars.set_kind(varindx, kind);
  return debug_make_function_type(r.dhandle, return_type, args, varargs);
}

}  // namespace

// Turns an index into a type. Low indexes are builtins; the others go through the type table. An
// index not defined yet succeeds too: it yields an indirect type that reads through the entry's
// `pslot`, which ieee_read_ty fills when the definition arrives. `at` is where the index stood in
// the input and serves only for messages.
bool ieee_type_of_index(ieee_reader& r, const uint8_t* at, uint32_t index, debug_type* type) {
  if (index < ieee_first_type_index) {
    *type = ieee_builtin_type(r, at, index);
    return *type != nullptr;
  }
  // The subtraction can't wrap, since smaller indexes have returned above. The limit keeps a huge
  // index in the input from growing the table without bound.
  if (index - ieee_first_type_index >= ieee_type_index_limit) {
    ieee_report(r, at, "illegal type index");
    return false;
  }
  ieee_type_entry& entry = ieee_type_table_entry(r, index);
  if (entry.type != nullptr) {
    *type = entry.type;
    return true;
  }
  // The slot is allocated once per entry, so all forward references to one index share it and a
  // single store resolves them together.
  if (entry.pslot == nullptr)
    entry.pslot = static_cast<debug_type*>(debug_alloc(r.dhandle, sizeof(debug_type)));
  *type = debug_make_indirect_type(r.dhandle, entry.pslot, nullptr);
  return true;
}

// Makes a builtin on first use and caches it, so later requests for a cached index give the same
// type. It calls itself for the parts of the quoted string and for pointer targets. It returns
// null on failure, after a message where the index itself is unknown or unsupported.
debug_type ieee_builtin_type(ieee_reader& r, const uint8_t* at, uint32_t index) {
  // The cache is smaller than the range of indexes that may be asked for, so its bound is tested
  // here and again before the store.
  if (index < ieee_builtin_cache_size && r.builtins[index] != nullptr) return r.builtins[index];
  debug_info_handle* h = r.dhandle;
  debug_type type = nullptr;
  const char* name = nullptr;
  // This test must precede the table lookup, whose row for this index makes no type.
  if (index == ieee_builtin_quoted_string) {
    debug_type element = ieee_builtin_type(r, at, ieee_builtin_char);
    debug_type range = element ? ieee_builtin_type(r, at, ieee_builtin_int) : nullptr;
    if (range == nullptr) return nullptr;
    // The bounds 0 to -1 give the array no fixed length, and the last argument marks it as a
    // string.
    type = debug_make_array_type(h, element, range, 0, -1, true);
    name = builtin_rows[index].name;
  } else if (index <= ieee_builtin_signed_short) {
    const builtin_row& row = builtin_rows[index];
    name = row.name;
    switch (row.kind) {
      case builtin_row::void_kind: type = debug_make_void_type(h); break;
      case builtin_row::int_kind: type = debug_make_int_type(h, row.size, row.is_unsigned); break;
      case builtin_row::float_kind: type = debug_make_float_type(h, row.size); break;
      case builtin_row::none: break;
    }
  } else if (index == ieee_builtin_bcd_float) {
    ieee_report(r, at, "BCD float type not supported");
    return nullptr;
  } else if (index >= ieee_builtin_pointer_base && index < 2 * ieee_builtin_pointer_base) {
    // The index is the pointer base plus the target's own index. Since it lies below twice the
    // base, the target lies below the base, and the recursion goes only one pointer deep.
    debug_type target = ieee_builtin_type(r, at, index - ieee_builtin_pointer_base);
    if (target == nullptr) return nullptr;
    type = debug_make_pointer_type(h, target);
  } else {
    ieee_report(r, at, "unknown builtin type");
    return nullptr;
  }
  // Index 0 and the pointers have no name and stay bare. Naming replaces the type, so it is done
  // before caching; otherwise later requests would get the unnamed type.
  if (name != nullptr) {
    type = debug_name_type(h, name, type);
    if (type == nullptr) return nullptr;
  }
  if (index < ieee_builtin_cache_size) r.builtins[index] = type;
  return type;
}

// Reads an index and resolves it. The position is saved before reading, so that a message points
// at the index and not behind it. `index` may be null when the caller doesn't need the raw number.
bool ieee_read_type_index(ieee_reader& r, debug_type* type, uint32_t* index) {
  const uint8_t* at = r.p;
  uint32_t i;
  if (!ieee_read_number(r, &i)) return false;
  if (index != nullptr) *index = i;
  return ieee_type_of_index(r, at, i, type);
}

// Reads one TY record: type index, a CE byte, variable index, code and the operands of that code.
// The variable must have been introduced by an earlier record, as it supplies the name. The
// finished type is stored both with the variable and in the type table. False means that reading
// can't go on.
bool ieee_read_ty(ieee_reader& r) {
  debug_info_handle* h = r.dhandle;
  // The caller leaves `r.p` on the record byte, which is skipped here.
  ++r.p;
  const uint8_t* at = r.p;
  uint32_t typeindx;
  if (!ieee_read_number(r, &typeindx)) return false;
  // A builtin index can't be redefined, so only indexes that belong to the type table are
  // accepted.
  if (typeindx < ieee_first_type_index ||
      typeindx - ieee_first_type_index >= ieee_type_index_limit) {
    ieee_report(r, at, "illegal type index");
    return false;
  }
  // The CE byte is read directly and not through a reader call, so the end of the input has to be
  // tested here.
  if (r.p >= r.end) {
    ieee_report_eof(r);
    return false;
  }
  if (*r.p != ieee_record_ce) {
    ieee_report(r, r.p, "unknown TY code");
    return false;
  }
  ++r.p;
  at = r.p;
  uint32_t varindx;
  if (!ieee_read_variable_index(r, &varindx)) return false;
  ieee_var* var = r.vars.find(varindx);
  if (var == nullptr) {
    ieee_report(r, at, "undefined variable in TY");
    return false;
  }
  const char* name = var->name;
  // An empty name is valid and means that the type gets no name or tag below.
  bool named = var->namlen > 0;
  ieee_type_entry& entry = ieee_type_table_entry(r, typeindx);

  const uint8_t* code_at = r.p;
  uint32_t code;
  if (!ieee_read_number(r, &code)) return false;
  debug_type type = nullptr;
  std::vector<debug_field*> fields;
  uint32_t a, b, c, d;
  debug_type t1;
  switch (code) {
    case '!':
      if (!ieee_read_number(r, &a)) return false;
      // The number is a size in bytes, and the type is signed.
      type = debug_make_int_type(h, a, false);
      break;
    case 'A':
    case 'a':
      if (!ieee_read_type_index(r, &t1) || !ieee_read_number(r, &a) || !ieee_read_number(r, &b))
        return false;
      type = array_over_int(r, code_at, t1, static_cast<int32_t>(a), static_cast<int32_t>(b));
      break;
    case 'E':
      // The number before the names is read and dropped. The enumerators are numbered by position,
      // unlike those of 'N', which bring their own values.
      if (!ieee_read_number(r, &a) || !read_enum_names(r, false, &type)) return false;
      break;
    case 'G':
      if (!ieee_read_number(r, &a) || !read_struct_members(r, true, &fields)) return false;
      type = debug_make_struct_type(h, true, a, debug_copy_array(h, fields));
      break;
    case 'N':
      if (!read_enum_names(r, true, &type)) return false;
      break;
    case 'O':
    case 'P':
      if (!ieee_read_type_index(r, &t1)) return false;
      type = debug_make_pointer_type(h, t1);
      break;
    case 'R':
      if (!ieee_read_number(r, &a) || !ieee_read_number(r, &b) || !ieee_read_number(r, &c) ||
          !ieee_read_number(r, &d))
        return false;
      // The operands are low bound, high bound, signedness and size. A third number of 0 makes the
      // underlying integer unsigned.
      type = debug_make_range_type(h, debug_make_int_type(h, d, c == 0), static_cast<int32_t>(a),
                                   static_cast<int32_t>(b));
      break;
    case 'S':
    case 'U':
      if (!ieee_read_number(r, &a) || !read_struct_members(r, false, &fields)) return false;
      // One reader serves both codes; only 'S' makes a struct, while 'U' makes a union.
      type = debug_make_struct_type(h, code == 'S', a, debug_copy_array(h, fields));
      break;
    case 'T':
      // Only an alias: the type is the one referred to, possibly still a forward reference, and it
      // gets its new name below.
      if (!ieee_read_type_index(r, &type)) return false;
      break;
    case 'V':
      type = debug_make_void_type(h);
      break;
    case 'X': {
      if (!ieee_read_number(r, &a) || !ieee_read_type_index(r, &t1) || !ieee_read_number(r, &b))
        return false;
      // The argument names are read past and dropped, so the function type is made with a null
      // argument list, meaning unknown arguments.
      for (;;) {
        const char* ignored;
        size_t ignored_length;
        bool present;
        if (!ieee_read_optional_id(r, &ignored, &ignored_length, &present)) return false;
        if (!present) break;
      }
      type = function_of_variable(r, varindx, named, t1, nullptr, false, ieee_var_external);
      break;
    }
    case 'Z':
      if (!ieee_read_type_index(r, &t1) || !ieee_read_number(r, &a)) return false;
      // Only the upper bound is given, and the lower bound is 0: an operand of 9 describes ten
      // elements.
      type = array_over_int(r, code_at, t1, 0, static_cast<int32_t>(a));
      break;
    case 'c':
    case 'd': {
      const char* ignored;
      size_t ignored_length;
      if (!ieee_read_id(r, &ignored, &ignored_length)) return false;
      // Code 'c' makes a complex type of size 4, 'd' one of size 8. The name that follows the code
      // is consumed but not used.
      type = debug_make_complex_type(h, code == 'c' ? 4 : 8);
      break;
    }
    case 'f':
      ieee_report(r, code_at, "Pascal file name not supported");
      return false;
    case 'g': {
      if (!ieee_read_number(r, &a) || !ieee_read_number(r, &b)) return false;
      const uint8_t* index_at = r.p;
      bool present;
      // The base type is optional. Its index is read as a plain number, because
      // ieee_read_type_index has no way to report that none is there.
      if (!ieee_read_optional_number(r, &c, &present)) return false;
      if (present) {
        if (!ieee_type_of_index(r, index_at, c, &type)) return false;
      } else {
        // Without a base type the field is an integer of 4 bytes, unsigned when the first number
        // is 0.
        type = debug_make_int_type(h, 4, a == 0);
      }
      // The width stays with the index and not in the type. read_struct_members finds it there and
      // then takes the member's offset as bits.
      entry.bitsize = b;
      break;
    }
    case 'n': {
      const uint8_t* qualifier_at = r.p;
      if (!ieee_read_number(r, &a) || !ieee_read_type_index(r, &t1)) return false;
      if (a == 1) {
        type = debug_make_const_type(h, t1);
      } else if (a == 2) {
        type = debug_make_volatile_type(h, t1);
      } else {
        ieee_report(r, qualifier_at, "unsupported qualifier");
        return false;
      }
      break;
    }
    case 's':
      if (!ieee_read_number(r, &a) || !ieee_read_type_index(r, &t1)) return false;
      type = debug_make_set_type(h, t1, false);
      break;
    case 'x': {
      debug_type* args;
      bool varargs;
      if (!read_function_x(r, entry, &t1, &args, &varargs)) return false;
      type = function_of_variable(r, varindx, named, t1, args, varargs, ieee_var_function);
      break;
    }
    default:
      ieee_report(r, code_at, "unknown TY code");
      return false;
  }
  // A make call that failed ends here, before anything is stored under the index.
  if (type == nullptr) return false;

  // Only aliases, enums, structs and unions take the variable's name. For the other codes, such as
  // a pointer or a function, the name is left with the variable.
  if (named) {
    switch (code) {
      case 'T':
        type = debug_name_type(h, name, type);
        break;
      case 'E':
      case 'N':
        type = debug_tag_type(h, name, type);
        break;
      case 'G':
      case 'S':
      case 'U': {
        // The tag refers through a slot, so that a class made later from the C++ records
        // can take the struct's place.
        debug_type* slot;
        // The slot must exist before the tag is registered and the type is tagged, since both are
        // built on it.
        debug_type indirect = ieee_wrap_in_slot(r, type, &slot);
        ieee_tag* tag = ieee_add_tag(r, name, var->namlen, slot);
        type = debug_tag_type(h, name, indirect);
        tag->type = type;
        break;
      }
      default:
        break;
    }
    if (type == nullptr) return false;
  }
  var->type = type;
  // Later uses of the index now get the type directly. It is set only after the operands are read,
  // so a struct that mentions its own index goes through `pslot` while it is being built.
  entry.type = type;
  // Resolves the indirect types handed out earlier for this index. They hold the address of the
  // slot, so the one store is enough for all of them.
  if (entry.pslot != nullptr) *entry.pslot = type;
  return true;
}
