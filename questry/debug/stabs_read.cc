// The stabs reader, entries and symbols: unit boundaries, the handling of each stab type, the
// symbol strings with their descriptor letters, type numbers and their slots, the builtin
// types of negative numbers, tags named before their definition, and pending variables.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mox/descriptor.h"
#include "mox/section.h"
#include "mox/symbol.h"
#include "mox/target.h"
#include "questry/debug/stab_codes.h"
#include "questry/debug/stabs_read.h"

namespace {


// A decimal integer as a 32-bit long took it: leading blanks and a sign, saturating.
int32_t decimal_integer(const char* p) {
  // strtoll reads at least 64 bits, so the range can be tested before narrowing: "3000000000"
  // becomes 2147483647 and "-3000000000" becomes -2147483648. Text without digits gives 0. Reading
  // stops at the first character that is not a digit, so what follows the number does no harm.
  long long v = std::strtoll(p, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The returned pointer is kept in file_types and in include records, so the container behind
// tables must not move its elements when it grows.
stab_type_table* new_table(stab_reader_state* info) {
  info->tables.emplace_back();
  return &info->tables.back();
}

// Leaves exactly one table, for file number 0, which plain type numbers such as "17" use. Only the
// list of pointers is cleared; the tables stay in info->tables, because an N_EXCL in a later unit
// may share one made for an earlier unit.
void reset_file_types(stab_reader_state* info) {
  info->file_types.clear();
  info->file_types.push_back(new_table(info));
}

// The value comes first in decimal, so the first ':' ends it and two different pairs cannot give
// the same key, whatever the name holds. Value 77 with "a.h" gives "77:a.h".
std::string include_key(mox_vma value, const char* name) {
  return std::to_string(value) + ':' + name;
}

const char* copy_name(debug_info_handle* handle, const char* text, size_t length) {
  return debug_copy_string(handle, text, length);
}

// Ends the open function at `end`, recording the pending variables first.
bool end_function(debug_info_handle* handle, stab_reader_state* info, mox_vma end) {
  // Pending variables must be flushed while the function is still open, or they would be recorded
  // outside it. The state below changes only on success; debug_all_ones means that no end is
  // recorded.
  if (!stab_flush_pending_variables(handle, info) || !debug_end_function(handle, end))
    return false;
  info->within_function = false;
  info->function_end = debug_all_ones;
  return true;
}

// The lower of `value` and the recorded function end.
mox_vma function_end_at(const stab_reader_state* info, mox_vma value) {
  // With an end of 0x180 recorded, a value of 0x200 gives 0x180; with nothing recorded the value
  // itself comes back.
  if (info->function_end != debug_all_ones && info->function_end < value)
    return info->function_end;
  return value;
}

}  // namespace

const char* stab_builtin_type_name(long typenum) {
  static const char* const names[] = {
      "int",           "char",           "short",          "long",
      "unsigned char", "signed char",    "unsigned short", "unsigned int",
      "unsigned long", "unsigned long",  "void",           "float",
      "double",        "long double",    "integer",        "boolean",
      "short real",    "real",           "stringptr",      "character",
      "logical*1",     "logical*2",      "logical*4",      "logical",
      "complex",       "double complex", "integer*1",      "integer*2",
      "integer*4",     "wchar",          "long long",      "unsigned long long",
      "logical*8",     "integer*8"};
  // Type -1 is names[0] and type -34 is names[33], the last entry. Numbers outside that range get
  // a null pointer, not a message.
  if (typenum >= 0 || typenum < -34) return nullptr;
  return names[-typenum - 1];
}

namespace {

// Makes a builtin type on its first use and keeps it in xcoff_types, so that later references to
// the same number share one named type. The index is the same as in the name table: type -16 sits
// in element 15.
debug_type builtin(debug_info_handle* handle, stab_reader_state* info, int typenum) {
  // -19 ("stringptr") has a name but no type that could stand for it.
  if (typenum >= 0 || typenum < -34 || typenum == -19) {
    std::fprintf(stderr, "Unrecognized XCOFF type %d\n", typenum);
    return nullptr;
  }
  if (info->xcoff_types[-typenum - 1] != nullptr) return info->xcoff_types[-typenum - 1];
  debug_type t = nullptr;
  switch (-typenum) {
    case 1: t = debug_make_int_type(handle, 4, false); break;
    case 2: t = debug_make_int_type(handle, 1, false); break;
    case 3: t = debug_make_int_type(handle, 2, false); break;
    case 4: t = debug_make_int_type(handle, 4, false); break;
    case 5: t = debug_make_int_type(handle, 1, true); break;
    case 6: t = debug_make_int_type(handle, 1, false); break;
    case 7: t = debug_make_int_type(handle, 2, true); break;
    case 8: t = debug_make_int_type(handle, 4, true); break;
    case 9: t = debug_make_int_type(handle, 4, true); break;
    case 10: t = debug_make_int_type(handle, 4, true); break;
    case 11: t = debug_make_void_type(handle); break;
    case 12: t = debug_make_float_type(handle, 4); break;
    case 13: t = debug_make_float_type(handle, 8); break;
    case 14: t = debug_make_float_type(handle, 8); break;
    case 15: t = debug_make_int_type(handle, 4, false); break;
    case 16: t = debug_make_bool_type(handle, 4); break;
    case 17: t = debug_make_float_type(handle, 4); break;
    case 18: t = debug_make_float_type(handle, 8); break;
    case 20: t = debug_make_int_type(handle, 1, true); break;
    case 21: t = debug_make_bool_type(handle, 1); break;
    case 22: t = debug_make_bool_type(handle, 2); break;
    case 23: t = debug_make_bool_type(handle, 4); break;
    case 24: t = debug_make_bool_type(handle, 4); break;
    case 25: t = debug_make_complex_type(handle, 8); break;
    case 26: t = debug_make_complex_type(handle, 16); break;
    case 27: t = debug_make_int_type(handle, 1, false); break;
    case 28: t = debug_make_int_type(handle, 2, false); break;
    case 29: t = debug_make_int_type(handle, 4, false); break;
    case 30: t = debug_make_int_type(handle, 2, false); break;
    case 31: t = debug_make_int_type(handle, 8, false); break;
    case 32: t = debug_make_int_type(handle, 8, true); break;
    case 33: t = debug_make_bool_type(handle, 8); break;
    // The range check above leaves only 34 to reach this label.
    default: t = debug_make_int_type(handle, 8, false); break;
  }
  t = debug_name_type(handle, stab_builtin_type_name(typenum), t);
  info->xcoff_types[-typenum - 1] = t;
  return t;
}

// The symbol-table value of a global variable: the first symbol of that name (less the
// target's leading character) gives its value plus its section's address.
bool global_symbol_value(stab_reader_state* info, const char* name, mox_vma* value) {
  // The index is built at the first lookup, so a reader that meets no global variable never walks
  // the symbol table. Later lookups use it as it stands; symbols added to the table after that are
  // not seen.
  if (!info->globals_built) {
    info->globals_built = true;
    char leading = info->abfd ? info->abfd->target->symbol_leading_char : '\0';
    for (long i = 0; i < info->symcount; ++i) {
      mox_symbol* s = info->syms[i];
      if (s == nullptr || s->name == nullptr) continue;
      const char* n = s->name;
      if (leading != '\0' && *n == leading) ++n;
      // try_emplace leaves an existing entry alone, which is what makes the first symbol of a name
      // win. Assigning here would make it the last.
      info->globals.try_emplace(n, s);
    }
  }
  auto found = info->globals.find(name);
  // The caller's value is not touched when the name is missing, so it can pass in a fallback and
  // ignore the result.
  if (found == info->globals.end()) return false;
  mox_symbol* s = found->second;
  *value = s->value + (s->section ? s->section->vma : 0);
  return true;
}

// Descriptor letters whose stab is a type and one variable or parameter of it.
struct simple_descriptor {
  char letter;
  // Tells record_simple which of the two enums to cast kind back to, so the flag and the kind in a
  // row of the table must agree.
  bool parameter;
  int kind;  // a debug_parm_kind or a debug_var_kind
};

constexpr simple_descriptor simple_descriptors[] = {
    {'R', true, DEBUG_PARM_REG},          {'v', true, DEBUG_PARM_REFERENCE},
    {'a', true, DEBUG_PARM_REF_REG},      {'S', false, DEBUG_STATIC},
    {'V', false, DEBUG_LOCAL_STATIC},     {'r', false, DEBUG_REGISTER},
    {'X', false, DEBUG_LOCAL},            {'l', false, DEBUG_LOCAL},
    {'s', false, DEBUG_LOCAL},
};

const simple_descriptor* find_simple_descriptor(char letter) {
  for (const simple_descriptor& d : simple_descriptors)
    if (d.letter == letter) return &d;
  return nullptr;
}

// Descriptors whose stab records a variable, parameter or constant, which lives by its name.
bool records_a_name(char descriptor, int stabtype) {
  // These descriptors are refused without a name before their type is parsed. Types and tags are
  // not listed, since an anonymous one is still worth reading for its type number.
  switch (descriptor) {
    case 'G':
    case 'c':
    case 'p':
      return true;
    case 'P':
      return stabtype != N_FUN;
    default:
      return find_simple_descriptor(descriptor) != nullptr;
  }
}

bool record_simple(debug_info_handle* handle, stab_reader_state* info, char letter,
                   const char* name, const char** p, mox_vma value) {
  // The letter must be in the table, as the result is used unchecked. Callers either look the
  // letter up first or pass the fixed 'R'.
  const simple_descriptor* d = find_simple_descriptor(letter);
  debug_type dtype = stab_parse_type(handle, info, nullptr, p, nullptr);
  if (dtype == nullptr) return false;
  if (d->parameter)
    return debug_record_parameter(handle, name, dtype, static_cast<debug_parm_kind>(d->kind),
                                  value);
  return stab_record_variable(handle, info, name, dtype, static_cast<debug_var_kind>(d->kind),
                              value);
}

// A symbol string: "name:" descriptor letter, type.
bool parse_stab_string(debug_info_handle* handle, stab_reader_state* info, int stabtype,
                       mox_vma value, const char* string) {
  // Text with no colon at all is accepted and ignored, whereas text whose colons all belong to
  // "::" is reported as bad by the loop below.
  const char* p = std::strchr(string, ':');
  if (p == nullptr) return true;

  // The name ends at the first ':' that is not part of "::".
  p = string;
  // In "A::f:F1" the first ':' is followed by another, so the scan resumes at "f"; the next ':' is
  // followed by 'F' and ends the name, which is "A::f".
  for (;;) {
    p = std::strchr(p, ':');
    if (p == nullptr) {
      stab_report_bad(string);
      return false;
    }
    if (p[1] != ':') break;
    p += 2;
  }

  // A function, its name qualified or not, is the scope of the lines and blocks that follow.
  if (p[1] == 'f' || p[1] == 'F') {
    // The previous function is closed first, at the lower of this start and any recorded end. Only
    // then is the state set for the new one, since end_function clears within_function and
    // function_end.
    if (info->within_function && !end_function(handle, info, function_end_at(info, value)))
      return false;
    info->function_end = debug_all_ones;
    // With sections, later line and block values count from the function's start, so the start is
    // kept here to be added to them.
    if (info->sections) info->function_start_offset = value;
    info->within_function = true;
  }

  const char* name = nullptr;
  bool named = false;
  // Two of the encoded names are replaced by readable ones. The others, known or not, keep their
  // text as the name, and an unknown one only causes a warning.
  if (*string == '$') {
    switch (string[1]) {
      case 't': name = "this"; named = true; break;
      case 'e': name = "eh_throw"; named = true; break;
      case 'v':
      case '_':
      case 'X':
        break;
      default:
        stab_warning(string, "unknown C++ encoded name");
        break;
    }
  }
  if (!named) {
    // An empty name and a single blank both stand for no name, as in " :T1"; the null pointer then
    // marks an anonymous type.
    if (p == string || (string[0] == ' ' && p == string + 1)) name = nullptr;
    else name = copy_name(handle, string, static_cast<size_t>(p - string));
  }

  ++p;
  char descriptor;
  // A type that follows the colon directly means a local variable. In "i:1" the descriptor becomes
  // 'l' and the cursor stays on the '1', because that character already belongs to the type.
  if (stab_is_digit(*p) || *p == '(' || *p == '-') {
    descriptor = 'l';
  } else {
    descriptor = *p;
    // The cursor must not step over the terminator. A string that ends at its colon has the
    // descriptor '\0', which is in no list and ends up as a bad stab.
    if (*p != '\0') ++p;
  }
  if (name == nullptr && records_a_name(descriptor, stabtype)) {
    stab_report_bad(string);
    return false;
  }

  debug_type dtype;
  switch (descriptor) {
    case 'c': {
      if (*p != '=') {
        stab_report_bad(string);
        return false;
      }
      ++p;
      // The letter after '=' picks the form: "n:c=i42" is the integer 42, "n:c=r1.5" is a floating
      // constant, and "n:c=e7,3" is the value 3 of type 7.
      switch (*p++) {
        case 'r':
          return debug_record_float_const(handle, name, std::strtod(p, nullptr));
        case 'i':
          return debug_record_int_const(handle, name,
                                        static_cast<mox_vma>(decimal_integer(p)));
        case 'e': {
          dtype = stab_parse_type(handle, info, nullptr, &p, nullptr);
          if (dtype == nullptr) return false;
          if (*p != ',') {
            stab_report_bad(string);
            return false;
          }
          return debug_record_typed_const(handle, name, dtype,
                                          static_cast<mox_vma>(decimal_integer(p + 1)));
        }
        default:
          stab_report_bad(string);
          return false;
      }
    }
    case 'C':
      dtype = stab_parse_type(handle, info, nullptr, &p, nullptr);
      return dtype != nullptr && debug_record_label(handle, name, dtype, value);
    case 'f':
    case 'F':
      dtype = stab_parse_type(handle, info, nullptr, &p, nullptr);
      if (dtype == nullptr || !debug_record_function(handle, name, dtype, descriptor == 'F', value))
        return false;
      // Types of the arguments may follow; they are read and dropped.
      while (*p == ';') {
        ++p;
        if (stab_parse_type(handle, info, nullptr, &p, nullptr) == nullptr) return false;
      }
      return true;
    case 'G': {
      dtype = stab_parse_type(handle, info, nullptr, &p, nullptr);
      if (dtype == nullptr) return false;
      // The value in the stab is replaced by the symbol's address when the symbol table has the
      // name; otherwise the stab's own value is recorded.
      if (name != nullptr) global_symbol_value(info, name, &value);
      return stab_record_variable(handle, info, name, dtype, DEBUG_GLOBAL, value);
    }
    case 'P':
      if (stabtype == N_FUN) {
        // A prototype: its types are read and dropped.
        while (*p == ';') {
          ++p;
          if (stab_parse_type(handle, info, nullptr, &p, nullptr) == nullptr) return false;
        }
        return true;
      }
      // Under any other stab type: a register parameter.
      return record_simple(handle, info, 'R', name, &p, value);
    case 't': {
      // If the parser hands back a slot, the named type is stored there in place of the plain one,
      // so later references by type number reach the type with its name.
      debug_type* slot = nullptr;
      dtype = stab_parse_type(handle, info, name, &p, &slot);
      if (dtype == nullptr) return false;
      if (name == nullptr) return true;
      dtype = debug_name_type(handle, name, dtype);
      if (dtype == nullptr) return false;
      if (slot != nullptr) *slot = dtype;
      return true;
    }
    case 'T': {
      bool synonym = false;
      // "Tt" defines a tag and a type name at once. The tag is made first and the name is put over
      // it, so the slot ends up holding the named type, while pending references to the tag get
      // the tagged one.
      if (*p == 't') {
        synonym = true;
        ++p;
      }
      debug_type* slot = nullptr;
      dtype = stab_parse_type(handle, info, name, &p, &slot);
      if (dtype == nullptr) return false;
      if (name == nullptr) return true;
      // When this is set, the pending tag must be left alone: the new type stands for that tag,
      // and storing it in the tag's slot would make the reference lead back to itself.
      bool self_crossref = info->self_crossref;
      dtype = debug_tag_type(handle, name, dtype);
      if (dtype == nullptr) return false;
      if (slot != nullptr) *slot = dtype;
      // A reference to this tag made before its definition now resolves.
      if (!self_crossref) stab_resolve_pending_tag(handle, info, name, dtype);
      if (synonym) {
        dtype = debug_name_type(handle, name, dtype);
        if (dtype == nullptr) return false;
        if (slot != nullptr) *slot = dtype;
      }
      return true;
    }
    case 'p':
      if (*p != 'F') {
        dtype = stab_parse_type(handle, info, nullptr, &p, nullptr);
      } else {
        // A function passed as a parameter: the type is its return type.
        ++p;
        // For "pF" the parsed type is wrapped twice, as a pointer to a function returning it,
        // because a function is passed by its address.
        dtype = stab_parse_type(handle, info, nullptr, &p, nullptr);
        if (dtype != nullptr)
          dtype = debug_make_pointer_type(handle,
                                          debug_make_function_type(handle, dtype, nullptr, false));
      }
      return dtype != nullptr &&
             debug_record_parameter(handle, name, dtype, DEBUG_PARM_STACK, value);
    default:
      if (find_simple_descriptor(descriptor) != nullptr)
        return record_simple(handle, info, descriptor, name, &p, value);
      stab_report_bad(string);
      return false;
  }
}

}  // namespace

// ---- messages and numbers ----

void stab_report_bad(const char* text) { std::fprintf(stderr, "Bad stab: %s\n", text); }

// Only prints; the caller goes on with its fallback, unlike after stab_report_bad, which callers
// here follow by returning false.
void stab_warning(const char* text, const char* message) {
  std::fprintf(stderr, "Warning: %s: %s\n", message, text);
}

// A number as strtoul read it on a host with 32-bit longs: blanks, a sign, the C prefixes
// for the base; a negative number wraps. The cursor moves past the digits (not at all when
// there are none).
mox_vma stab_parse_number(const char** pp, bool* poverflow) {
  // A caller that passes the flag handles overflow itself and no warning is printed. The result is
  // 0 on overflow and also when there are no digits; the latter leaves the flag false and the
  // cursor where it was.
  if (poverflow != nullptr) *poverflow = false;
  const char* orig = *pp;
  const char* p = orig;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  unsigned base = 10;
  auto digit_value = [](char c) -> unsigned {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A' + 10);
    return 99;
  };
  // The prefix counts only if a hexadecimal digit follows it. "0x1f" gives 31, while "0x," is read
  // as the octal number 0 and leaves the cursor on the 'x'.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    // The leading '0' is not skipped: it counts as a digit, so a lone "0" is a number and not an
    // empty one.
    base = 8;
  }
  const char* digits = p;
  uint64_t value = 0;
  bool overflow = false;
  while (digit_value(*p) < base) {
    value = value * base + digit_value(*p);
    // Holding the value at 32 bits keeps the next multiplication within 64 bits however many
    // digits follow. The loop still runs to the last digit so that the cursor ends after the whole
    // number.
    if (value > 0xffffffffu) {
      overflow = true;
      value = 0xffffffffu;
    }
    ++p;
  }
  // Blanks and a sign that have already been passed are given back too, so a caller can tell a
  // missing number from a zero by comparing the cursor.
  if (p == digits) {
    *pp = orig;
    return 0;
  }
  *pp = p;
  if (!overflow) {
    uint32_t v = static_cast<uint32_t>(value);
    // The subtraction is done in 32 bits: "-16" gives 0xfffffff0, which stab_parse_type_number
    // turns back into -16 when it narrows the result to int32_t.
    return negative ? 0u - v : v;
  }
  if (poverflow != nullptr) *poverflow = true;
  else stab_warning(orig, "numeric overflow");
  return 0;
}

// Reads either form of a type number: "17" is index 17 of file 0, and "(2,5)" is index 5 of file
// 2. On failure the cursor is left where the reading stopped, not put back. A plain number with no
// digits still succeeds, with index 0.
bool stab_parse_type_number(const char** pp, stab_type_number* number) {
  const char* orig = *pp;
  if (**pp != '(') {
    number->file = 0;
    number->index = static_cast<int32_t>(stab_parse_number(pp, nullptr));
    return true;
  }
  ++*pp;
  number->file = static_cast<int32_t>(stab_parse_number(pp, nullptr));
  if (**pp != ',') {
    stab_report_bad(orig);
    return false;
  }
  ++*pp;
  number->index = static_cast<int32_t>(stab_parse_number(pp, nullptr));
  if (**pp != ')') {
    stab_report_bad(orig);
    return false;
  }
  ++*pp;
  return true;
}

// ---- type numbers ----

debug_type* stab_find_type_slot(debug_info_handle* handle, stab_reader_state* info,
                                stab_type_number number) {
  // The sign is tested before the cast, as a negative number would become a huge size_t. Valid
  // file numbers are 0 for the unit itself and one more for each N_BINCL or N_EXCL seen in it.
  if (number.file < 0 || static_cast<size_t>(number.file) >= info->file_types.size()) {
    std::fprintf(stderr, "Type file number %d out of range\n", number.file);
    return nullptr;
  }
  // Slots are looked up by block, so a large index costs no more than a small one; the
  // limit keeps indexes in the range real compilers use.
  if (number.index < 0 || number.index > stab_type_index_limit) {
    std::fprintf(stderr, "Type index number %d out of range\n", number.index);
    return nullptr;
  }
  stab_type_table* table = info->file_types[static_cast<size_t>(number.file)];
  return table->slots.slot(handle, static_cast<uint32_t>(number.index));
}

bool stab_define_type_number(debug_info_handle* handle, stab_reader_state* info,
                             stab_type_number number, debug_type type) {
  // A later definition of the same number overwrites the earlier one. Indirect types made from the
  // slot's address follow the new value, since they refer to the slot and not to its content.
  debug_type* slot = stab_find_type_slot(handle, info, number);
  if (slot == nullptr) return false;
  *slot = type;
  return true;
}

debug_type stab_builtin_type(debug_info_handle* handle, stab_reader_state* info,
                             stab_type_number number) {
  // Negative numbers are builtin types only in file 0, written "-1" or "(0,-1)"; with another file
  // they fail the range check of stab_find_type_slot.
  if (number.file == 0 && number.index < 0) return builtin(handle, info, number.index);
  debug_type* slot = stab_find_type_slot(handle, info, number);
  if (slot == nullptr) return nullptr;
  // The number has no definition yet, so the reference is made through the slot's address and
  // resolves once the slot is filled. The indirect type is not stored in the slot, which must stay
  // null to show that the definition is outstanding.
  if (*slot == nullptr) return debug_make_indirect_type(handle, slot, nullptr);
  return *slot;
}

namespace {

stab_pending_tag* new_pending_tag(debug_info_handle* handle, stab_reader_state* info,
                                  const char* p, size_t length, debug_kind kind) {
  stab_pending_tag* tag =
      static_cast<stab_pending_tag*>(debug_alloc(handle, sizeof(stab_pending_tag)));
  tag->name = copy_name(handle, p, length);
  tag->kind = kind;
  tag->type = debug_make_indirect_type(handle, &tag->slot, tag->name);
  tag->type->u.kindirect->tag_kind = kind;
  info->tags.push_front(tag);
  // The index keeps list iterators, which std::list leaves valid while other tags come and go. One
  // name may have several entries, one for each kind it was referred to as.
  info->tags_by_name[tag->name].push_back(info->tags.begin());
  return tag;
}

// The kind is held twice, in the tag and in its indirect type, so it must be changed through here
// to keep both equal.
void set_pending_kind(stab_pending_tag* tag, debug_kind kind) {
  tag->kind = kind;
  tag->type->u.kindirect->tag_kind = kind;
}

}  // namespace

// Looks a tag up by name alone: a defined tag of whatever kind wins, then the first pending one,
// and otherwise a new pending tag is made. A pending tag of unknown kind takes on the kind asked
// for.
debug_type stab_find_tagged_type(debug_info_handle* handle, stab_reader_state* info,
                                 const char* p, size_t length, debug_kind kind) {
  std::string name(p, length);
  debug_type dtype = debug_find_tagged_type(handle, name.c_str());
  if (dtype != nullptr) return dtype;
  auto found = info->tags_by_name.find(name);
  if (found != info->tags_by_name.end()) {
    // front() needs a vector that is not empty; stab_resolve_pending_tag keeps to that by erasing
    // the name's entry together with its last tag.
    stab_pending_tag* tag = *found->second.front();
    if (tag->kind == DEBUG_KIND_ILLEGAL) set_pending_kind(tag, kind);
    return tag->type;
  }
  return new_pending_tag(handle, info, p, length, kind)->type;
}

// Unlike stab_find_tagged_type, this keeps kinds apart: with "struct S" pending, a reference to
// "enum S" gets a pending tag of its own under the same name.
debug_type stab_find_cross_reference(debug_info_handle* handle, stab_reader_state* info,
                                     const char* p, size_t length, debug_kind kind) {
  std::string name(p, length);
  // A pending tag of the name and kind first: a tag of the name that stands for it (one
  // defined as a reference to itself) is a tag over it, and a reference to that tag would
  // be a reference to a tag over the type, not to the type.
  debug_tag_kind wanted = debug_tag_kind_of(kind);
  auto found = info->tags_by_name.find(name);
  if (found != info->tags_by_name.end()) {
    for (auto it : found->second) {
      stab_pending_tag* tag = *it;
      // A tag of unknown kind is given the wanted kind first, so the comparison below accepts it
      // and it is no longer open to a definition of another kind.
      if (tag->kind == DEBUG_KIND_ILLEGAL) set_pending_kind(tag, kind);
      if (debug_tag_kind_of(tag->kind) == wanted) return tag->type;
    }
  }
  debug_type dtype = debug_find_tagged_type_of_kind(handle, name.c_str(), kind);
  if (dtype != nullptr) return dtype;
  return new_pending_tag(handle, info, p, length, kind)->type;
}

void stab_resolve_pending_tag(debug_info_handle* handle, stab_reader_state* info,
                              const char* name, debug_type tagged) {
  auto found = info->tags_by_name.find(name);
  if (found == info->tags_by_name.end()) return;
  // The pending tag of the kind the definition stands for, or one of any kind. A definition
  // of another kind, or whose kind is not known yet (a number defined later), resolves only
  // the latter: a cross reference keeps its kind.
  std::vector<std::list<stab_pending_tag*>::iterator>& pending = found->second;
  // With "struct S" and "enum S" both pending, defining the enum fills only the enum's slot, and
  // the struct's tag stays for a later definition or for stab_finish_reading.
  debug_tag_kind kind = debug_get_tag_kind(handle, tagged);
  auto match = pending.begin();
  while (match != pending.end() && (*(*match))->kind != DEBUG_KIND_ILLEGAL &&
         debug_tag_kind_of((*(*match))->kind) != kind)
    ++match;
  if (match == pending.end()) return;
  (*(*match))->slot = tagged;
  // The list node goes before the vector entry that holds its iterator. After the last erase
  // below, the reference `pending` no longer refers to anything, so nothing may use it there.
  info->tags.erase(*match);
  pending.erase(match);
  if (pending.empty()) info->tags_by_name.erase(found);
}

// ---- variables ----

bool stab_record_variable(debug_info_handle* handle, stab_reader_state* info, const char* name,
                          debug_type type, debug_var_kind kind, mox_vma val) {
  if (kind == DEBUG_GLOBAL || kind == DEBUG_STATIC || !info->within_function ||
      (info->gcc_compiled == 0 && info->n_opt_found))
    return debug_record_variable(handle, name, type, kind, val);
  // Block-local variables come before the N_LBRAC of their block; they wait for it.
  stab_pending_variable* v =
      static_cast<stab_pending_variable*>(debug_alloc(handle, sizeof(stab_pending_variable)));
  v->name = name;
  v->type = type;
  v->kind = kind;
  v->val = val;
  // Variables are linked in at the head, so the flush records the newest first: a, b, c come out
  // as c, b, a.
  v->next = info->pending;
  info->pending = v;
  return true;
}

bool stab_flush_pending_variables(debug_info_handle* handle, stab_reader_state* info) {
  stab_pending_variable* v = info->pending;
  // The list is detached before the walk, so a failure midway does not leave variables that a
  // later flush would record twice. The nodes come from debug_alloc and are not released here.
  info->pending = nullptr;
  for (; v != nullptr; v = v->next)
    if (!debug_record_variable(handle, v->name, v->type, v->kind, v->val)) return false;
  return true;
}

// ---- the reader ----

stab_reader_state* stab_start_reading(debug_info_handle*, mox_descriptor* abfd, bool sections,
                                      mox_symbol** syms, long symcount) {
  // The symbol array and the descriptor are kept by pointer and first read when a global variable
  // is looked up, so the caller must keep both alive while entries are parsed. The state is
  // released with stab_free_reading.
  stab_reader_state* info = new stab_reader_state();
  info->abfd = abfd;
  info->sections = sections;
  info->syms = syms;
  info->symcount = symcount;
  reset_file_types(info);
  return info;
}

void stab_free_reading(stab_reader_state* info) { delete info; }

// Takes one stab at a time and must be given them in their original order, since the open unit,
// function, include and block all carry over from call to call. A false result means the entry was
// refused or could not be recorded.
bool stab_parse_entry(debug_info_handle* handle, stab_reader_state* info, int type, int desc,
                      mox_vma value, const char* string) {
  if (string == nullptr) string = "";
  // The first stab after the N_SO stabs of a unit opens the unit.
  if (info->so_pending && (type != N_SO || *string == '\0' || value != info->so_value)) {
    // The accumulated name is copied because so_string is cleared below, while main_filename is
    // needed until the next unit, for returning from includes.
    const char* filename =
        debug_copy_string(handle, info->so_string.data(), info->so_string.size());
    if (!debug_set_filename(handle, filename)) return false;
    info->main_filename = filename;
    // The marks of the previous unit are cleared before the current stab is handled. That stab may
    // itself be the N_OPT that sets them for the new unit.
    info->gcc_compiled = 0;
    info->n_opt_found = false;
    if (!info->sections) info->file_start_offset = info->so_value;
    reset_file_types(info);
    info->so_pending = false;
    info->so_string.clear();
  }

  switch (type) {
    case N_FN_SEQ:
    case N_WARNING:
    case N_FN:
    case N_MAIN:
    case N_OBJ:
    case N_ENDM:
      return true;

    case N_FUN:
      if (*string == '\0') {
        if (info->within_function) {
          mox_vma end = value;
          // With sections the closing N_FUN gives a length: a start of 0x200 and a value of 0x30
          // end the function at 0x230. Without sections the value is already the end address.
          if (info->sections) end += info->function_start_offset;
          if (!end_function(handle, info, end)) return false;
        }
        return true;
      }
      // A static constant in the text section also comes as N_FUN; it bounds the open
      // function, which is ended later.
      if (info->within_function &&
          (info->function_end == debug_all_ones || value < info->function_end))
        info->function_end = value;
      // For a function at 0x100, a constant at 0x180 records that as its end. The next function,
      // at 0x200, does not raise it, so the first one is closed at 0x180.
      return parse_stab_string(handle, info, type, value, string);

    case N_OPT:
      if (std::strcmp(string, "gcc2_compiled.") == 0) info->gcc_compiled = 2;
      else if (std::strcmp(string, "gcc_compiled.") == 0) info->gcc_compiled = 1;
      else info->n_opt_found = true;
      return true;

    case N_SLINE:
      // The start is added only inside a function, because function_start_offset keeps the value
      // of the last function after that one has ended.
      return debug_record_line(handle, static_cast<uint32_t>(desc),
                               value + (info->within_function ? info->function_start_offset : 0));

    case N_SO:
      if (info->within_function) {
        // An empty name carries the exact end of the text, so it is used as it is. A named N_SO
        // gives only the start of the next unit, and a lower recorded end takes precedence over
        // it.
        mox_vma end = *string == '\0' ? value : function_end_at(info, value);
        if (!end_function(handle, info, end)) return false;
      }
      if (*string == '\0') return true;
      // The names of one unit accumulate until another stab comes: a directory, then a
      // file; an absolute name starts again.
      if (!info->so_pending || string[0] == '/') info->so_string = string;
      else info->so_string += string;
      info->so_pending = true;
      // The unit is opened by a later stab, so its address is kept here. A named N_SO with another
      // value also opens it, which keeps two units from running their names together.
      info->so_value = value;
      return true;

    case N_BINCL: {
      stab_include* include =
          static_cast<stab_include*>(debug_alloc(handle, sizeof(stab_include)));
      include->name = string;
      include->hash = value;
      // The number is the index the new table is about to get, so it must be read before the push:
      // with only file 0 present, the include becomes file 1.
      include->file_number = static_cast<int>(info->file_types.size());
      include->next_stack = info->bincl_stack;
      include->next = info->bincl_list;
      info->bincl_stack = include;
      info->bincl_list = include;
      // A repeated include with the same name and value replaces the earlier record, so an N_EXCL
      // finds the latest one.
      info->includes_by_key[include_key(value, string)] = include;
      info->file_types.push_back(new_table(info));
      return debug_start_source(handle, string);
    }

    case N_SOL:
      return debug_start_source(handle, string);

    case N_EINCL: {
      stab_include* include = info->bincl_stack;
      const char* name = info->main_filename;
      if (include != nullptr) {
        // Ending an include returns to the one around it, or to the main file if none is left. An
        // N_EINCL with no open include also goes back to the main file.
        info->bincl_stack = include->next_stack;
        // A unit that began since the N_BINCL has fewer file numbers.
        if (static_cast<size_t>(include->file_number) < info->file_types.size())
          include->file_types = info->file_types[static_cast<size_t>(include->file_number)];
        if (info->bincl_stack != nullptr) name = info->bincl_stack->name;
      }
      return debug_start_source(handle, name);
    }

    case N_EXCL: {
      auto found = info->includes_by_key.find(include_key(value, string));
      stab_type_table* table = nullptr;
      if (found == info->includes_by_key.end()) stab_warning(string, "Undefined N_EXCL");
      else table = found->second->file_types;
      // A table is pushed even if the include is unknown, because the following type numbers count
      // this file; leaving it out would shift every later file number by one. A known include
      // shares its table, so types defined there are found again.
      info->file_types.push_back(table != nullptr ? table : new_table(info));
      return true;
    }

    case N_LBRAC:
      // An extra outermost block some compilers emit.
      if (info->n_opt_found && desc == 1) return true;
      if (!info->within_function) {
        std::fprintf(stderr, "N_LBRAC not within function\n");
        return false;
      }
      // Block values are relative. With sections, a function at 0x100 and a value of 0x10 give
      // 0x110 when file_start_offset is 0; without sections it is the file's start that is
      // recorded and added. The block is opened before the flush so that the waiting variables
      // land inside it.
      if (!debug_start_block(handle, value + info->file_start_offset +
                                         info->function_start_offset) ||
          !stab_flush_pending_variables(handle, info))
        return false;
      ++info->block_depth;
      return true;

    case N_RBRAC:
      // This must be the same test as for N_LBRAC, so that both ends of the extra block are
      // skipped and block_depth stays balanced.
      if (info->n_opt_found && desc == 1) return true;
      // Variables still waiting belong to this block, so they are recorded before it is closed.
      if (!stab_flush_pending_variables(handle, info) ||
          !debug_end_block(handle, value + info->file_start_offset +
                                       info->function_start_offset))
        return false;
      --info->block_depth;
      if (info->block_depth < 0) {
        std::fprintf(stderr, "Too many N_RBRACs\n");
        return false;
      }
      return true;

    case N_BCOMM:
      return debug_start_common_block(handle, string);

    case N_ECOMM:
      return debug_end_common_block(handle, string);

    default:
      // Stab types without a case of their own are told apart by the descriptor letter in their
      // string, not by their type.
      return parse_stab_string(handle, info, type, value, string);
  }
}

bool stab_finish_reading(debug_info_handle* handle, stab_reader_state* info) {
  // The input may stop with a function still open; it is closed here with whatever end was
  // recorded, which is debug_all_ones if there was none.
  if (info->within_function && !end_function(handle, info, info->function_end)) return false;
  // Tags never defined become undefined types of their kind.
  for (stab_pending_tag* tag : info->tags) {
    // A tag whose kind never became known is taken as a struct. Filling the slot is enough to
    // settle the references made to the tag, as they go through it.
    debug_kind kind = tag->kind == DEBUG_KIND_ILLEGAL ? DEBUG_KIND_STRUCT : tag->kind;
    tag->slot = debug_make_undefined_type(handle, tag->name, kind);
    if (tag->slot == nullptr) return false;
  }
  info->tags.clear();
  // The index holds iterators into the list just cleared, so it has to be emptied with it.
  info->tags_by_name.clear();
  return true;
}
