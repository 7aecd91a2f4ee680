// The stabs reader, type grammar: the type part of a stab string (type numbers and their
// definitions, attributes, pointers, functions, ranges, arrays, enumerations, cross
// references) and struct, union and C++ class bodies (base classes, fields, member functions,
// the virtual-table pointer).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "questry/debug/stabs_read.h"

namespace {


// A digit, '(' or '-' can open a type number, '-' being the sign of the builtin numbers. Callers
// test one character with it and leave the cursor where it is.
bool starts_type_number(char c) { return stab_is_digit(c) || c == '(' || c == '-'; }

// Moves past `c`, or reports the construct that starts at `orig` as a bad stab.
bool expect(const char** pp, char c, const char* orig) {
  // On a mismatch the cursor does not move, and the report gets the text from the start of the
  // construct, so the message shows more than the one character that failed.
  if (**pp != c) {
    stab_report_bad(orig);
    return false;
  }
  ++*pp;
  return true;
}

// Moves the cursor one character on, never past the end of the text.
void skip_one(const char** pp) {
  // Staying on the closing null matters: a later read of **pp then sees '\0' and fails its own
  // check, where a step further would read beyond the string.
  if (**pp != '\0') ++*pp;
}

// Parses a nested type. With no name, the cases that depend on one (the long long ranges, a tag
// that refers to itself) cannot apply; with no slot pointer, an inner definition is still recorded
// but its slot is not handed out.
debug_type parse_type(debug_info_handle* handle, stab_reader_state* info, const char** pp) {
  return stab_parse_type(handle, info, nullptr, pp, nullptr);
}

// 'b': a builtin integer type of one compiler family.
debug_type parse_sun_builtin_type(debug_info_handle* handle, const char** pp) {
  // The form is a sign letter, an optional 'c', then three numbers. For "uc1;0;8;" the 'u' gives
  // unsigned, the 'c' is passed over, 1 and 0 are read and dropped, and 8 bits become an integer
  // of 8 / 8 = 1 byte.
  const char* orig = *pp;
  bool is_unsigned;
  switch (**pp) {
    case 's': is_unsigned = false; break;
    case 'u': is_unsigned = true; break;
    default:
      stab_report_bad(orig);
      return nullptr;
  }
  ++*pp;
  if (**pp == 'c') ++*pp;
  // The width in bytes and the offset are redundant with the bit count.
  stab_parse_number(pp, nullptr);
  if (!expect(pp, ';', orig)) return nullptr;
  stab_parse_number(pp, nullptr);
  if (!expect(pp, ';', orig)) return nullptr;
  mox_vma bits = stab_parse_number(pp, nullptr);
  // The last ';' is taken only if it is there; a string that ends after the bit count is accepted
  // too.
  if (**pp == ';') ++*pp;
  // A width of zero bits stands for void, so no integer of zero bytes is made.
  if (bits == 0) return debug_make_void_type(handle);
  return debug_make_int_type(handle, bits / 8, is_unsigned);
}

// 'R': a builtin floating type of the same family.
debug_type parse_sun_floating_type(debug_info_handle* handle, const char** pp) {
  const char* orig = *pp;
  // The first number picks the kind and the second is the size in bytes: "3;8;" makes an 8-byte
  // complex type, "1;4;" a 4-byte float.
  mox_vma details = stab_parse_number(pp, nullptr);
  if (!expect(pp, ';', orig)) return nullptr;
  mox_vma bytes = stab_parse_number(pp, nullptr);
  if (!expect(pp, ';', orig)) return nullptr;
  if (details == 3 || details == 4 || details == 5)
    return debug_make_complex_type(handle, bytes);
  return debug_make_float_type(handle, bytes);
}

debug_type parse_enum_type(debug_info_handle* handle, const char** pp) {
  const char* orig = *pp;
  // A leading field of one compiler family is skipped.
  if (**pp == '-') {
    while (**pp != ':') {
      if (**pp == '\0') {
        stab_report_bad(orig);
        return nullptr;
      }
      ++*pp;
    }
    ++*pp;
  }
  std::vector<const char*> names;
  std::vector<int32_t> values;
  // Enumerators are written "name:value,". The text "red:0,blue:1,;" gives the names red and blue
  // with the values 0 and 1. A ';', a ',' or the end of the text stops the list, but only a ';' is
  // consumed afterwards.
  while (**pp != '\0' && **pp != ';' && **pp != ',') {
    const char* p = *pp;
    while (*p != ':') {
      if (*p == '\0') {
        stab_report_bad(orig);
        return nullptr;
      }
      ++p;
    }
    const char* name = debug_copy_string(handle, *pp, static_cast<size_t>(p - *pp));
    *pp = p + 1;
    int32_t value = static_cast<int32_t>(stab_parse_number(pp, nullptr));
    if (!expect(pp, ',', orig)) return nullptr;
    // Both lists grow together, and only once the whole enumerator has been read, so that entry i
    // of one belongs to entry i of the other.
    names.push_back(name);
    values.push_back(value);
  }
  if (**pp == ';') ++*pp;
  return debug_make_enum_type(handle, names, values);
}

bool text_starts(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Parses "index;low;high;". Integer, floating, complex and void types are also written as ranges,
// so the bounds are first compared with those special forms, and only what matches none becomes a
// range over the index type. The tests overlap, so their order is part of the result.
debug_type parse_range_type(debug_info_handle* handle, stab_reader_state* info,
                            const char* type_name, const char** pp,
                            stab_type_number defined) {
  const char* orig = *pp;
  stab_type_number range;
  if (!stab_parse_type_number(pp, &range)) return nullptr;
  // True for a type written as a range of itself, such as "1=r1;0;127;", where number 1 is both
  // the one being defined and the index. Several bounds mean something else in that case.
  bool self_subrange = range.file == defined.file && range.index == defined.index;
  debug_type index_type = nullptr;
  // An index type defined on the spot: the cursor goes back so that the number is read again
  // together with its definition. A non-null index_type then keeps the special forms below out of
  // play.
  if (**pp == '=') {
    *pp = orig;
    index_type = parse_type(handle, info, pp);
    if (index_type == nullptr) return nullptr;
  }
  if (**pp == ';') ++*pp;

  // The start of each bound's text is kept because a bound too large for n2 or n3 can only be
  // recognised by its digits.
  const char* s2 = *pp;
  bool ov2;
  int32_t n2 = static_cast<int32_t>(stab_parse_number(pp, &ov2));
  if (!expect(pp, ';', orig)) return nullptr;
  const char* s3 = *pp;
  bool ov3;
  int32_t n3 = static_cast<int32_t>(stab_parse_number(pp, &ov3));
  if (!expect(pp, ';', orig)) return nullptr;

  if (ov2 || ov3) {
    // Eight-byte integers come as ranges whose bounds do not fit in 32 bits.
    if (index_type == nullptr) {
      // The compared text includes the ';', so a longer number that begins with the same digits
      // does not match.
      if (text_starts(s2, "01000000000000000000000;") && text_starts(s3, "0777777777777777777777;"))
        return debug_make_int_type(handle, 8, false);
      if (!ov2 && n2 == 0 && text_starts(s3, "01777777777777777777777;"))
        return debug_make_int_type(handle, 8, true);
    }
    // This only warns. Parsing goes on with whatever the 32-bit n2 and n3 hold.
    stab_warning(orig, "numeric overflow");
  }

  if (index_type == nullptr) {
    // The special forms, computed with 32-bit wrapping so that no bound overflows.
    uint32_t minus_n2 = 0u - static_cast<uint32_t>(n2);
    // For n3 = 127 these give -128 (minus_n3_minus_1) and 128 (n3_plus_1). For n3 = 2147483647
    // both come out as -2147483648, which signed arithmetic could not reach for n3 + 1 without
    // overflow.
    uint32_t minus_n3 = 0u - static_cast<uint32_t>(n3);
    int32_t minus_n3_minus_1 = static_cast<int32_t>(minus_n3 - 1u);
    int32_t n3_plus_1 = static_cast<int32_t>(static_cast<uint32_t>(n3) + 1u);
    // None of the later forms accepts 0 to 0, so without this line such a type would end in the
    // refusal of self ranges below.
    if (self_subrange && n2 == 0 && n3 == 0) return debug_make_void_type(handle);
    // With a high bound of 0, a positive low bound is a size in bytes: "8;0;" over another type is
    // an 8-byte float, and over itself an 8-byte complex type.
    if (n3 == 0 && n2 > 0) {
      if (self_subrange) return debug_make_complex_type(handle, static_cast<unsigned>(n2));
      return debug_make_float_type(handle, static_cast<unsigned>(n2));
    }
    // This must come before the general test for a negative high bound, which would turn -1 into a
    // 1-byte integer. Bounds of 0 and -1 do not tell the width, so the type's name decides: the
    // two long long names give 8 bytes, any other name or none gives 4 bytes unsigned.
    if (n2 == 0 && n3 == -1) {
      if (type_name != nullptr && std::strcmp(type_name, "long long int") == 0)
        return debug_make_int_type(handle, 8, false);
      if (type_name != nullptr && std::strcmp(type_name, "long long unsigned int") == 0)
        return debug_make_int_type(handle, 8, true);
      return debug_make_int_type(handle, 4, true);
    }
    // Only a range of itself becomes a 1-byte signed integer here; 0 to 127 over another type
    // passes all the forms and stays a real range.
    if (self_subrange && n2 == 0 && n3 == 127) return debug_make_int_type(handle, 1, false);
    if (n2 == 0) {
      // A negative high bound is a size in bytes with the sign turned: "0;-2;" is a 2-byte
      // unsigned integer.
      if (n3 < 0) return debug_make_int_type(handle, minus_n3, true);
      if (n3 == 255) return debug_make_int_type(handle, 1, true);
      if (n3 == 65535) return debug_make_int_type(handle, 2, true);
    }
    // The mirrored form puts the size in the low bound: "-8;0;" is an 8-byte unsigned integer.
    // Other negative sizes count only for a range of itself, so -4 to 0 over another type stays a
    // range.
    if (n3 == 0 && n2 < 0 && (self_subrange || n2 == -8))
      return debug_make_int_type(handle, minus_n2, true);
    // Signed integers: the low bound may be written as the true minimum or with its sign lost, so
    // both -128 to 127 and 128 to 127 give 1 byte. Another high bound falls through and is treated
    // as a range.
    if (n2 == minus_n3_minus_1 || n2 == n3_plus_1) {
      if (n3 == 127) return debug_make_int_type(handle, 1, false);
      if (n3 == 32767) return debug_make_int_type(handle, 2, false);
      if (n3 == 2147483647) return debug_make_int_type(handle, 4, false);
    }
  }

  // A range of itself that matched no form has no other type to serve as its index, since its
  // number is still being defined.
  if (self_subrange) {
    stab_report_bad(orig);
    return nullptr;
  }
  index_type = stab_builtin_type(handle, info, range);
  if (index_type == nullptr) {
    // A missing index type costs only a warning: a 4-byte signed integer takes its place, and the
    // bounds are kept.
    stab_warning(orig, "missing index type");
    index_type = debug_make_int_type(handle, 4, false);
  }
  return debug_make_range_type(handle, index_type, n2, n3);
}

// Parses "index;low;high;element" after the "ar". The text "1;0;9;2" is an array of type 2 indexed
// by type 1 from 0 to 9.
debug_type parse_array_type(debug_info_handle* handle, stab_reader_state* info,
                            const char** pp, bool stringp) {
  const char* orig = *pp;
  // Index type 0 stands for int.
  const char* p = *pp;
  // The number is read through a copy of the cursor. Unless it turns out to be a plain 0, the real
  // cursor is still before it and parse_type reads it again, with any definition that follows.
  stab_type_number index_number;
  if (!stab_parse_type_number(&p, &index_number)) return nullptr;
  debug_type index_type;
  if (index_number.file == 0 && index_number.index == 0 && *p != '=') {
    // The record's own "int" is preferred; an unnamed 4-byte signed integer is made only when no
    // type of that name is found.
    index_type = debug_find_named_type(handle, "int");
    if (index_type == nullptr) index_type = debug_make_int_type(handle, 4, false);
    *pp = p;
  } else {
    index_type = parse_type(handle, info, pp);
    if (index_type == nullptr) return nullptr;
  }
  if (!expect(pp, ';', orig)) return nullptr;

  // A bound that is not a number makes the array adjustable.
  bool adjustable = false;
  int32_t bounds[2];
  for (int32_t& bound : bounds) {
    if (!stab_is_digit(**pp) && **pp != '-') {
      if (**pp == '\0') {
        stab_report_bad(orig);
        return nullptr;
      }
      // One character is passed over and the number after it is still read, to keep the cursor in
      // step with the text. Its value does not matter, as both bounds are replaced below.
      ++*pp;
      adjustable = true;
    }
    bound = static_cast<int32_t>(stab_parse_number(pp, nullptr));
    if (!expect(pp, ';', orig)) return nullptr;
  }
  debug_type element_type = parse_type(handle, info, pp);
  if (element_type == nullptr) return nullptr;
  if (adjustable) {
    // One adjustable bound is enough to drop both. The array gets 0 to -1, a range with no
    // elements, even if its other bound was a plain number.
    bounds[0] = 0;
    bounds[1] = -1;
  }
  return debug_make_array_type(handle, element_type, index_type, bounds[0], bounds[1], stringp);
}

}  // namespace

// For "foo:" the first ':' is the end. In "A<B::C>:" the first ':' is inside the brackets, so the
// scan counts them: the depth is 1 at "::", 0 after '>', and the last ':' is returned.
const char* stab_cross_reference_end(const char* name) {
  const char* p = std::strchr(name, ':');
  if (p == nullptr) return nullptr;
  // Only a '<' before that ':' matters; the search stops there, so a long string of cross
  // references is read once.
  const char* q1 = static_cast<const char*>(std::memchr(name, '<', static_cast<size_t>(p - name)));
  // A '<' alone does not start the scan. If the first ':' is single, as in "A<int>:", it cannot
  // belong to a "::" and ends the name at once.
  if (q1 == nullptr || p[1] != ':') return p;
  // A template name: it ends at the first ':' outside the angle brackets.
  int nest = 0;
  for (const char* q2 = q1; *q2 != '\0'; ++q2) {
    if (*q2 == '<') ++nest;
    else if (*q2 == '>') --nest;
    else if (*q2 == ':' && nest == 0) return q2;
  }
  // The brackets never closed before a ':', so the name has no end; parse_cross_reference reports
  // that as a bad stab.
  return nullptr;
}

namespace {

// 'x': a reference to a struct, union or enum tag by name.
debug_type parse_cross_reference(debug_info_handle* handle, stab_reader_state* info,
                                 const char* type_name, const char** pp, const char* orig) {
  debug_kind kind;
  switch (**pp) {
    case 's': kind = DEBUG_KIND_STRUCT; ++*pp; break;
    case 'u': kind = DEBUG_KIND_UNION; ++*pp; break;
    case 'e': kind = DEBUG_KIND_ENUM; ++*pp; break;
    default:
      // The letter is taken as the start of the name.
      stab_warning(orig, "unrecognized cross reference type");
      kind = DEBUG_KIND_STRUCT;
      break;
  }
  // The end is sought after the kind letter has been taken, so "sfoo:" leaves the name foo of
  // length 3, and the cursor ends up just past the ':'.
  const char* p = stab_cross_reference_end(*pp);
  if (p == nullptr) {
    stab_report_bad(orig);
    return nullptr;
  }
  size_t length = static_cast<size_t>(p - *pp);
  // A type defined as a reference to its own tag: the caller must not tie it to itself.
  if (type_name != nullptr && std::strncmp(type_name, *pp, length) == 0 &&
      type_name[length] == '\0')
    info->self_crossref = true;
  debug_type dtype = stab_find_cross_reference(handle, info, *pp, length, kind);
  *pp = p + 1;
  return dtype;
}

// '#': a method type.
debug_type parse_method_type(debug_info_handle* handle, stab_reader_state* info,
                             const char** pp, const char* orig) {
  // A second '#' marks the short form "##return;", which names neither the class nor the
  // arguments. The long form is "#class,return,argument,...;".
  if (**pp == '#') {
    ++*pp;
    debug_type return_type = parse_type(handle, info, pp);
    if (return_type == nullptr) return nullptr;
    if (!expect(pp, ';', orig)) return nullptr;
    return debug_make_method_type(handle, return_type, nullptr, nullptr, false);
  }
  debug_type domain = parse_type(handle, info, pp);
  if (domain == nullptr) return nullptr;
  if (!expect(pp, ',', orig)) return nullptr;
  debug_type return_type = parse_type(handle, info, pp);
  if (return_type == nullptr) return nullptr;
  std::vector<debug_type> args;
  // Each argument brings its own leading ','. A string that ends early fails that check, so the
  // loop cannot run on at the closing null.
  while (**pp != ';') {
    if (!expect(pp, ',', orig)) return nullptr;
    debug_type arg = parse_type(handle, info, pp);
    if (arg == nullptr) return nullptr;
    args.push_back(arg);
  }
  ++*pp;
  // A last argument of void closes the list; without it the method takes varargs.
  bool varargs;
  // With type 4 as void, "#1,2,3,4;" gives the single argument 3 and no varargs. If 4 is another
  // type, both 3 and 4 are arguments and the method takes varargs, as it does with an empty list.
  if (args.empty() || debug_get_type_kind(handle, args.back()) != DEBUG_KIND_VOID) {
    varargs = true;
  } else {
    args.pop_back();
    varargs = false;
  }
  return debug_make_method_type(handle, return_type, domain,
                                debug_copy_array<debug_type_record>(handle, args), varargs);
}

// Parses an optional "number=" with its attributes, then one descriptor character that selects the
// form, and at last records the finished type under the number. Nested types come back here
// through parse_type, so one string can define several numbers.
debug_type parse_type_body(debug_info_handle* handle, stab_reader_state* info,
                           const char* type_name, const char** pp, debug_type** slotp) {
  const char* orig = *pp;
  // (-1, -1) says that no number is being defined. The range and class parsers get this value too,
  // and the last step skips the recording for it.
  stab_type_number defined{-1, -1};
  int size = -1;
  bool stringp = false;
  if (slotp != nullptr) *slotp = nullptr;

  if (starts_type_number(**pp)) {
    if (!stab_parse_type_number(pp, &defined)) return nullptr;
    // Without '=' this is a use of the number, perhaps before its definition.
    if (**pp != '=') return stab_builtin_type(handle, info, defined);
    // Only a definition hands out its slot, so that a typedef names the type it defines and
    // not every use of it.
    if (slotp != nullptr && defined.file >= 0 && defined.index >= 0) {
      *slotp = stab_find_type_slot(handle, info, defined);
      if (*slotp == nullptr) return nullptr;
    }
    ++*pp;
    while (**pp == '@') {
      const char* p = *pp + 1;
      // The cursor still points at the '@' here, so the switch below reads it as the descriptor of
      // a member type.
      if (starts_type_number(*p)) break;  // a member type, not an attribute
      const char* attribute = p;
      for (; *p != ';'; ++p) {
        if (*p == '\0') {
          stab_report_bad(orig);
          return nullptr;
        }
      }
      *pp = p + 1;
      switch (*attribute) {
        case 's':
          // The attribute gives bits: "s16" becomes 2 bytes. Anything under 8 bits divides to 0
          // and counts as no size given.
          size = static_cast<int>(std::strtol(attribute + 1, nullptr, 10) / 8);
          if (size <= 0) size = -1;
          break;
        case 'S':
          stringp = true;
          break;
        // An unknown attribute is ignored; the cursor already stands after its ';'.
        default:
          break;
      }
    }
  }

  // At the end of the text the descriptor is '\0' and the cursor stays put; the default case then
  // refuses the string.
  char descriptor = **pp;
  skip_one(pp);
  debug_type dtype;
  switch (descriptor) {
    case 'x':
      dtype = parse_cross_reference(handle, info, type_name, pp, orig);
      break;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
    case '(': {
      // The character just taken as the descriptor is the first of a number, so the cursor steps
      // back over it.
      --*pp;
      const char* hold = *pp;
      stab_type_number other;
      if (!stab_parse_type_number(pp, &other)) return nullptr;
      // The number is read once only to compare it: "5=5" is void. Otherwise it is read again from
      // hold, so that "5=6=*7" defines 6 as a pointer to 7 and then 5 as the same type.
      if (defined.file == other.file && defined.index == other.index) {
        // Defined as itself: void.
        dtype = debug_make_void_type(handle);
      } else {
        *pp = hold;
        dtype = parse_type(handle, info, pp);
      }
      break;
    }
    case '*':
      dtype = debug_make_pointer_type(handle, parse_type(handle, info, pp));
      break;
    case '&':
      dtype = debug_make_reference_type(handle, parse_type(handle, info, pp));
      break;
    case 'f':
      dtype = debug_make_function_type(handle, parse_type(handle, info, pp), nullptr, false);
      break;
    case 'k':
      dtype = debug_make_const_type(handle, parse_type(handle, info, pp));
      break;
    case 'B':
      dtype = debug_make_volatile_type(handle, parse_type(handle, info, pp));
      break;
    case '@': {
      // The form is "@class,member": the type of an offset to a member within the class.
      debug_type domain = parse_type(handle, info, pp);
      if (domain == nullptr) return nullptr;
      if (!expect(pp, ',', orig)) return nullptr;
      debug_type member = parse_type(handle, info, pp);
      if (member == nullptr) return nullptr;
      dtype = debug_make_offset_type(handle, domain, member);
      break;
    }
    case '#':
      dtype = parse_method_type(handle, info, pp, orig);
      break;
    case 'r':
      dtype = parse_range_type(handle, info, type_name, pp, defined);
      break;
    case 'b':
      dtype = parse_sun_builtin_type(handle, pp);
      break;
    case 'R':
      dtype = parse_sun_floating_type(handle, pp);
      break;
    case 'e':
      dtype = parse_enum_type(handle, pp);
      break;
    case 's':
    case 'u':
      dtype = stab_parse_class_members(handle, info, type_name, pp, descriptor == 's', defined);
      break;
    case 'a':
      if (!expect(pp, 'r', orig)) return nullptr;
      dtype = parse_array_type(handle, info, pp, stringp);
      break;
    case 'S':
      dtype = debug_make_set_type(handle, parse_type(handle, info, pp), stringp);
      break;
    default:
      stab_report_bad(orig);
      return nullptr;
  }
  if (dtype == nullptr) return nullptr;
  // The number is defined only after its body has been read. In "1=s4next:*1,0,32;;" the inner 1
  // is therefore a use before the definition, which stab_builtin_type has to serve.
  if (defined.file != -1 && !stab_define_type_number(handle, info, defined, dtype))
    return nullptr;
  if (size != -1) debug_record_type_size(handle, dtype, static_cast<unsigned>(size));
  return dtype;
}

// ---- struct and class bodies ----

bool parse_baseclasses(debug_info_handle* handle, stab_reader_state* info, const char** pp,
                       debug_baseclass*** result) {
  // In "!1,020,5;" the count is 1, the first '0' means not virtual, '2' means public, the next 0
  // is the bit position and 5 the type. Without a '!' the result stays null, which
  // stab_parse_class_members takes as a class with no bases.
  const char* orig = *pp;
  *result = nullptr;
  if (**pp != '!') return true;
  ++*pp;
  mox_vma count = stab_parse_number(pp, nullptr);
  if (!expect(pp, ',', orig)) return false;
  // The count only says how many follow; the list grows as they are read.
  std::vector<debug_baseclass*> classes;
  // Each round must find a ',' and a ';', so a count larger than the list fails as soon as the
  // entries run out.
  for (mox_vma i = 0; i < count; ++i) {
    bool is_virtual = false;
    switch (**pp) {
      case '0': break;
      case '1': is_virtual = true; break;
      // An unknown character only warns: the base counts as not virtual, and the character is
      // still passed over so that the visibility is read from the right place.
      default: stab_warning(orig, "unknown virtual character for baseclass"); break;
    }
    skip_one(pp);
    debug_visibility visibility;
    switch (**pp) {
      case '0': visibility = DEBUG_VISIBILITY_PRIVATE; break;
      case '1': visibility = DEBUG_VISIBILITY_PROTECTED; break;
      case '2': visibility = DEBUG_VISIBILITY_PUBLIC; break;
      default:
        stab_warning(orig, "unknown visibility character for baseclass");
        visibility = DEBUG_VISIBILITY_PUBLIC;
        break;
    }
    skip_one(pp);
    mox_vma bitpos = stab_parse_number(pp, nullptr);
    if (!expect(pp, ',', orig)) return false;
    debug_type type = parse_type(handle, info, pp);
    if (type == nullptr) return false;
    classes.push_back(debug_make_baseclass(handle, type, bitpos, is_virtual, visibility));
    if (!expect(pp, ';', orig)) return false;
  }
  *result = debug_copy_array(handle, classes);
  return true;
}

// "$vf" and "$vb" fields: the virtual-table pointer and virtual base pointers.
bool parse_cpp_abbreviation(debug_info_handle* handle, stab_reader_state* info,
                            const char** pp, debug_field** result) {
  // The caller has already taken the '$' or '.'. The rest reads "vf5:7,0;": letter 'f', context
  // type 5, field type 7, bit position 0.
  const char* orig = *pp;
  if (**pp != 'v') {
    stab_report_bad(*pp);
    return false;
  }
  ++*pp;
  char abbreviation = **pp;
  skip_one(pp);
  // Only the 'b' form uses the context, for its name, but it must be read in each case to bring
  // the cursor to the ':'.
  debug_type context = parse_type(handle, info, pp);
  if (context == nullptr) return false;
  const char* name;
  switch (abbreviation) {
    case 'f':
      name = "_vptr$";
      break;
    case 'b': {
      const char* type_name = debug_get_type_name(handle, context);
      if (type_name == nullptr) {
        stab_warning(orig, "unnamed $vb type");
        type_name = "FOO";
      }
      std::string text = std::string("_vb$") + type_name;
      name = debug_copy_string(handle, text.c_str());
      break;
    }
    default:
      stab_warning(orig, "unrecognized C++ abbreviation");
      // An unknown letter still yields a field, under this fixed name, so the members after it can
      // be read.
      name = "INVALID_CPLUSPLUS_ABBREV";
      break;
  }
  if (!expect(pp, ':', orig)) return false;
  debug_type type = parse_type(handle, info, pp);
  if (type == nullptr) return false;
  if (!expect(pp, ',', orig)) return false;
  mox_vma bitpos = stab_parse_number(pp, nullptr);
  // The text gives no size for these fields, so the field is made with a bit size of 0.
  if (!expect(pp, ';', orig)) return false;
  *result = debug_make_field(handle, name, type, bitpos, 0, DEBUG_VISIBILITY_PRIVATE);
  return true;
}

// One field "name:[/visibility]type,bitpos,bitsize;" or static member "name:type:physname;".
bool parse_one_field(debug_info_handle* handle, stab_reader_state* info, const char** pp,
                     const char* colon, debug_field** result, bool* statics) {
  // The caller passes the ':' that ends the name. The text "x:1,32,16;" is field x of type 1 at
  // bit 32, 16 bits wide.
  const char* orig = *pp;
  const char* name = debug_copy_string(handle, *pp, static_cast<size_t>(colon - *pp));
  *pp = colon + 1;
  debug_visibility visibility = DEBUG_VISIBILITY_PUBLIC;
  if (**pp == '/') {
    ++*pp;
    switch (**pp) {
      case '0': visibility = DEBUG_VISIBILITY_PRIVATE; break;
      case '1': visibility = DEBUG_VISIBILITY_PROTECTED; break;
      case '2': visibility = DEBUG_VISIBILITY_PUBLIC; break;
      default: stab_warning(orig, "unknown visibility character for field"); break;
    }
    skip_one(pp);
  }
  debug_type type = parse_type(handle, info, pp);
  if (type == nullptr) return false;
  // A ':' after the type, where a field has ',', marks a static member; the text up to the ';' is
  // its physical name. The statics flag is set and not cleared here, so one such member is enough
  // to make the type a class.
  if (**pp == ':') {
    ++*pp;
    const char* end = std::strchr(*pp, ';');
    if (end == nullptr) {
      stab_report_bad(orig);
      return false;
    }
    const char* physname = debug_copy_string(handle, *pp, static_cast<size_t>(end - *pp));
    *pp = end + 1;
    *result = debug_make_static_member(handle, name, type, physname, visibility);
    *statics = true;
    return true;
  }
  if (!expect(pp, ',', orig)) return false;
  mox_vma bitpos = stab_parse_number(pp, nullptr);
  if (!expect(pp, ',', orig)) return false;
  mox_vma bitsize = stab_parse_number(pp, nullptr);
  if (!expect(pp, ';', orig)) return false;
  // A field optimised away, or an array of no elements.
  if (bitpos == 0 && bitsize == 0) visibility = DEBUG_VISIBILITY_IGNORE;
  *result = debug_make_field(handle, name, type, bitpos, bitsize, visibility);
  return true;
}

// Parses groups of "name::" followed by variants. In "get::5:_get;2A.;;" the variant has type 5,
// text "_get", '2' for public, 'A' for neither const nor volatile and '.' for an ordinary
// function. The next ';' ends the group, and the last one is left for parse_tilde_field.
bool parse_member_functions(debug_info_handle* handle, stab_reader_state* info,
                            const char* tag_name, const char** pp, stab_type_number defined,
                            debug_method*** result) {
  const char* orig = *pp;
  std::vector<debug_method*> methods;
  *result = nullptr;
  while (**pp != ';') {
    const char* p = std::strchr(*pp, ':');
    if (p == nullptr || p[1] != ':') {
      stab_report_bad(orig);
      return false;
    }
    const char* name;
    // The characters are tested in order, so a string shorter than three stops the test at its
    // null.
    if ((*pp)[0] != 'o' || (*pp)[1] != 'p' || (*pp)[2] != '$') {
      name = debug_copy_string(handle, *pp, static_cast<size_t>(p - *pp));
      *pp = p + 2;
    } else {
      // An operator of the old form "op$::NAME.", whose name may hold colons.
      *pp = p + 2;
      for (p = *pp; *p != '.' && *p != '\0'; ++p) {
      }
      if (*p != '.') {
        stab_report_bad(orig);
        return false;
      }
      name = debug_copy_string(handle, *pp, static_cast<size_t>(p - *pp));
      *pp = p + 1;
    }

    std::vector<debug_method_variant*> variants;
    // Holds a type that was read too early, while looking for the context class of a virtual
    // function. The next round uses it in place of reading one; in both cases the cursor is then
    // at the ':'.
    debug_type look_ahead_type = nullptr;
    do {
      debug_type type;
      if (look_ahead_type != nullptr) {
        type = look_ahead_type;
        look_ahead_type = nullptr;
      } else {
        type = parse_type(handle, info, pp);
        if (type == nullptr) return false;
        if (**pp != ':') {
          stab_report_bad(orig);
          return false;
        }
      }
      ++*pp;
      p = std::strchr(*pp, ';');
      if (p == nullptr) {
        stab_report_bad(orig);
        return false;
      }
      bool varargs;
      // A method type without parameter types marks a stub, whose arguments have to be recovered
      // from the text that follows.
      bool stub = debug_get_type_kind(handle, type) == DEBUG_KIND_METHOD &&
                  debug_get_parameter_types(handle, type, &varargs) == nullptr;
      const char* argtypes = debug_copy_string(handle, *pp, static_cast<size_t>(p - *pp));
      *pp = p + 1;

      debug_visibility visibility;
      switch (**pp) {
        case '0': visibility = DEBUG_VISIBILITY_PRIVATE; break;
        case '1': visibility = DEBUG_VISIBILITY_PROTECTED; break;
        // Any other character counts as public without a warning, and is passed over all the same.
        default: visibility = DEBUG_VISIBILITY_PUBLIC; break;
      }
      skip_one(pp);

      bool constp = false;
      bool volatilep = false;
      switch (**pp) {
        case 'A': ++*pp; break;
        case 'B': constp = true; ++*pp; break;
        case 'C': volatilep = true; ++*pp; break;
        case 'D': constp = volatilep = true; ++*pp; break;
        case '*':
        case '?':
        case '.':
          // The const/volatile letter is absent and this is already the function kind, so it is
          // left for the next switch.
          break;
        default:
          stab_warning(orig, "const/volatile indicator missing");
          break;
      }

      bool staticp = false;
      mox_vma voffset = 0;
      debug_type context = nullptr;
      switch (**pp) {
        case '*':
          // A virtual function: its index in the table, then the class that brings it in.
          ++*pp;
          voffset = stab_parse_number(pp, nullptr);
          if (!expect(pp, ';', orig)) return false;
          // Only the low 31 bits are kept: 2147483649 becomes index 1.
          voffset &= 0x7fffffff;
          if (**pp != ';' && **pp != '\0') {
            look_ahead_type = parse_type(handle, info, pp);
            if (look_ahead_type == nullptr) return false;
            // What follows the type tells its role. In "*2;5;" it is the context class 5 for index
            // 2; if a ':' came after the 5, it would be the type of the next overload.
            if (**pp != ':') {
              // Not the type of a next variant: the context class.
              context = look_ahead_type;
              look_ahead_type = nullptr;
              if (!expect(pp, ';', orig)) return false;
            }
          }
          break;
        case '?':
          ++*pp;
          staticp = true;
          // A static function whose text does not begin with its own name is taken to carry
          // argument types only. For get, "get_x" is kept as the physical name, while "i" makes a
          // stub.
          if (std::strncmp(argtypes, name, std::strlen(name)) != 0) stub = true;
          break;
        case '.':
          ++*pp;
          break;
        default:
          stab_warning(orig, "member function type missing");
          break;
      }

      // A stub carries only the argument types; its type and physical name come from them.
      const char* physname = argtypes;
      if (stub) {
        // The class is looked up by its number while its body is still being read, as it is
        // defined only after stab_parse_class_members returns.
        debug_type class_type = stab_builtin_type(handle, info, defined);
        if (class_type == nullptr) return false;
        debug_type return_type = debug_get_return_type(handle, type);
        if (return_type == nullptr) {
          stab_report_bad(orig);
          return false;
        }
        type = stab_parse_stub_argtypes(handle, info, class_type, name, tag_name, return_type,
                                        argtypes, constp, volatilep, &physname);
        if (type == nullptr) return false;
      }
      variants.push_back(staticp ? debug_make_static_method_variant(handle, physname, type,
                                                                    visibility, constp,
                                                                    volatilep)
                                 : debug_make_method_variant(handle, physname, type, visibility,
                                                             constp, volatilep, voffset,
                                                             context));
    } while (**pp != ';' && **pp != '\0');
    // Takes the ';' that ends the overloads of this name. At the end of the text nothing is taken,
    // and the outer loop then finds no ':' and reports a bad stab.
    skip_one(pp);
    methods.push_back(debug_make_method(handle, name, debug_copy_array(handle, variants)));
  }
  // With no methods the result stays null, which stab_parse_class_members relies on to recognise a
  // plain struct.
  if (!methods.empty()) *result = debug_copy_array(handle, methods);
  return true;
}

// "~%" and the type that holds the virtual-table pointer.
bool parse_tilde_field(debug_info_handle* handle, stab_reader_state* info, const char** pp,
                       stab_type_number defined, debug_type* vptrbase, bool* ownvptr) {
  const char* orig = *pp;
  *vptrbase = nullptr;
  *ownvptr = false;
  // This is the ';' at which the member functions stopped. If no '~' follows, the type says
  // nothing about a virtual table and the reading is complete.
  if (**pp == ';') ++*pp;
  if (**pp != '~') return true;
  ++*pp;
  // These marks are passed over and not kept.
  if (**pp == '=' || **pp == '+' || **pp == '-') ++*pp;
  if (**pp != '%') return true;
  ++*pp;
  const char* hold = *pp;
  stab_type_number holder;
  if (!stab_parse_type_number(pp, &holder)) return false;
  // A class that holds its own pointer names its own number, which is not defined yet, so a flag
  // is set in place of a type. For another holder the number is read again from hold as a full
  // type.
  if (holder.file == defined.file && holder.index == defined.index) {
    // The ';' that closes the part, as for a holder; a class written without it is read too.
    if (**pp == ';') ++*pp;
    *ownvptr = true;
    return true;
  }
  *pp = hold;
  debug_type type = parse_type(handle, info, pp);
  // Text between the holder's type and the closing ';' is passed over; only a missing ';' is an
  // error.
  const char* p = *pp;
  while (*p != ';' && *p != '\0') ++p;
  if (*p != ';') {
    stab_report_bad(orig);
    return false;
  }
  *vptrbase = type;
  *pp = p + 1;
  return true;
}

}  // namespace

debug_type stab_parse_type(debug_info_handle* handle, stab_reader_state* info,
                           const char* type_name, const char** pp, debug_type** slotp) {
  // Nested calls clear the flag too, so it tells only about the latest type parsed. A caller must
  // look at it before it parses another.
  info->self_crossref = false;
  // Types nest as the input says; the depth is bounded like the record's own walks.
  if (info->type_depth >= debug_depth_limit) {
    std::fprintf(stderr, "Stab type nested too deeply: %s\n", *pp);
    return nullptr;
  }
  // The body returns from many places; counting around the call restores the depth on each of
  // them.
  ++info->type_depth;
  debug_type dtype = parse_type_body(handle, info, type_name, pp, slotp);
  --info->type_depth;
  return dtype;
}

// Reads fields until the ';' that closes the list or the first "name::". A caller must set statics
// to false beforehand, as it is only ever set to true here.
bool stab_parse_struct_fields(debug_info_handle* handle, stab_reader_state* info,
                              const char** pp, debug_field*** fields, bool* statics) {
  const char* orig = *pp;
  std::vector<debug_field*> list;
  *fields = nullptr;
  while (**pp != ';') {
    const char* p = *pp;
    // "$" or "." not followed by "_" starts an abbreviation; "$_" names an anonymous type.
    if ((*p == '$' || *p == '.') && p[1] != '_') {
      ++*pp;
      debug_field* field;
      if (!parse_cpp_abbreviation(handle, info, pp, &field)) return false;
      list.push_back(field);
      continue;
    }
    // Fields end at a single ':'; member functions start with "name::".
    p = std::strchr(p, ':');
    if (p == nullptr) {
      stab_report_bad(orig);
      return false;
    }
    // The cursor still stands at the start of the name, where parse_member_functions expects it.
    if (p[1] == ':') break;
    debug_field* field;
    if (!parse_one_field(handle, info, pp, p, &field, statics)) return false;
    list.push_back(field);
  }
  *fields = debug_copy_array(handle, list);
  return true;
}

// The parts come in a fixed order: size, bases, fields, member functions, virtual-table holder.
// Each parser starts where the one before it stopped, so the calls below cannot be reordered, and
// the first failure ends the chain.
debug_type stab_parse_class_members(debug_info_handle* handle, stab_reader_state* info,
                                    const char* type_name, const char** pp, bool structp,
                                    stab_type_number defined) {
  mox_vma size = stab_parse_number(pp, nullptr);
  debug_baseclass** baseclasses;
  debug_field** fields;
  bool statics = false;
  debug_method** methods;
  debug_type vptrbase;
  bool ownvptr;
  if (!parse_baseclasses(handle, info, pp, &baseclasses) ||
      !stab_parse_struct_fields(handle, info, pp, &fields, &statics) ||
      !parse_member_functions(handle, info, type_name, pp, defined, &methods) ||
      !parse_tilde_field(handle, info, pp, defined, &vptrbase, &ownvptr))
    return nullptr;
  // Any C++ feature makes a class type; without one it is a plain struct or union. The body
  // "8x:1,0,32;y:1,32,32;;" has size 8 and two fields but no bases, methods or holder, so it
  // becomes a struct type.
  if (!statics && baseclasses == nullptr && methods == nullptr && vptrbase == nullptr && !ownvptr)
    return debug_make_struct_type(handle, structp, size, fields);
  return debug_make_class_type(handle, structp, size, fields, baseclasses, methods, vptrbase,
                               ownvptr);
}
