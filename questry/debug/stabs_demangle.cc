// The stabs reader's own small demangler: the argument types of a C++ member function whose
// stab gives only its mangled argument encoding (a stub), recovered from the physical name in
// the old mangling scheme, or in the new scheme ("_Z" names) through the new-ABI demangler's
// component tree.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "questry/debug/stabs_read.h"
#include "support/demangle/classic_demangle.h"
#include "support/demangle/demangle.h"
#include "support/demangle/v3_demangle.h"

namespace {


// Recovers argument types by choosing or building the full physical name, parsing it and wrapping
// the result in a method type. In the old scheme demangle_prefix finds the encoding, and
// demangle_signature reads the class and passes the rest to demangle_arg_list and, type by type,
// to demangle_type. In the new scheme demangle_v3_type walks a component tree. Both fill the args
// of one demangle_state, which also holds the remembered texts and the work budget. In the
// old-scheme functions a null result pointer means scan only: move past the text and build no
// type.
void report_bad_mangled_name(const char* text) {
  std::fprintf(stderr, "bad mangled name `%s'\n", text);
}

// Moves past `c`, or reports the name part that starts at `orig` as badly mangled.
bool expect(const char** pp, char c, const char* orig) {
  if (**pp != c) {
    report_bad_mangled_name(orig);
    return false;
  }
  ++*pp;
  return true;
}

// One remembered type text, for the back references 'T' and 'N'.
struct remembered_type {
  // Points into the physical name, which must stay in place while the state is used. The text is
  // not terminated at the type's end; parsing it again stops where the type is complete.
  const char* text;
  size_t length;
};

// State of one physical name. Input decides how often remembered types are parsed again, so
// the work per name has a budget proportional to its length; a name beyond it is malformed.
struct demangle_state {
  // stab_parse_stub_argtypes initializes this struct by position, so adding or moving a field
  // changes what its initializer sets.
  debug_info_handle* handle;
  stab_reader_state* info;
  std::vector<debug_type> args;
  // Set once an argument list has been read, even an empty one, which args alone could not show.
  bool args_read = false;
  bool varargs = false;
  std::vector<remembered_type> typestrings;
  long budget;
  // Number of demangle_type calls in progress, kept for the depth test in spend.
  int depth = 0;
};

// Charged before steps whose number the input controls. The budget bounds the total work and the
// depth limit bounds the recursion, so a long run of 'P' codes is rejected instead of exhausting
// the call stack.
bool spend(demangle_state* m, const char* orig) {
  if (--m->budget < 0 || m->depth >= debug_depth_limit) {
    report_bad_mangled_name(orig);
    return false;
  }
  return true;
}

// Decimal digits; false on overflow.
bool read_count(const char** pp, unsigned* count) {
  uint64_t value = 0;
  while (stab_is_digit(**pp)) {
    value = value * 10 + static_cast<unsigned>(**pp - '0');
    // Tested after every digit, so value is at most 0xffffffff before the next step and value * 10
    // + 9 fits in 64 bits. Without any digit the count is 0 and the call succeeds; a caller that
    // needs a digit has to test for it.
    if (value > 0xffffffffu) return false;
    ++*pp;
  }
  *count = static_cast<unsigned>(value);
  return true;
}

// One digit, or several digits followed by '_' (consumed).
bool read_repeat_count(const char** pp, unsigned* count) {
  if (!stab_is_digit(**pp)) return false;
  *count = static_cast<unsigned>(**pp - '0');
  ++*pp;
  // Further digits count only if a '_' ends them: "12_" gives 12 and is consumed whole, while "12"
  // followed by anything else gives 1 and leaves the 2. After a single digit a '_' stays in place,
  // since it may end an argument list.
  if (stab_is_digit(**pp)) {
    uint64_t value = *count;
    const char* p = *pp;
    do {
      value = value * 10 + static_cast<unsigned>(*p - '0');
      if (value > 0xffffffffu) return false;
      ++p;
    } while (stab_is_digit(*p));
    if (*p == '_') {
      *pp = p + 1;
      *count = static_cast<unsigned>(value);
    }
  }
  return true;
}

// A count and that many characters.
bool read_name(const char** pp, const char** start, unsigned* length) {
  const char* orig = *pp;
  // strnlen stops at the end of the text, so a count longer than what is left is rejected without
  // reading past it: "3Foo" yields Foo, "9Foo" fails. A length of 0 is accepted here.
  if (!stab_is_digit(**pp) || !read_count(pp, length) || strnlen(*pp, *length) < *length) {
    report_bad_mangled_name(orig);
    return false;
  }
  *start = *pp;
  *pp += *length;
  return true;
}

void remember_type(demangle_state* m, const char* text, size_t length) {
  // The position in the vector is the number that 'T' and 'N' refer to, so types must be
  // remembered in reading order, also when only scanning.
  m->typestrings.push_back({text, length});
}

debug_type int_type_named(demangle_state* m) {
  debug_type t = debug_find_named_type(m->handle, "int");
  return t ? t : debug_make_int_type(m->handle, 4, false);
}

bool demangle_type(demangle_state* m, const char** pp, debug_type* ptype);
bool demangle_arg_list(demangle_state* m, const char** pp, std::vector<debug_type>* args,
                       bool* varargs);

// 't', a name, then the template arguments; the rendered name when `name` is asked.
bool demangle_template_name(demangle_state* m, const char** pp, std::string* name) {
  const char* orig = *pp;
  // "t3Foo1Zi" is the name Foo, the count 1 and one type argument, int; it is rendered as
  // Foo<int>. The arguments are scanned without building types because only the end of the text is
  // needed: the name is made afterwards from the whole stretch.
  ++*pp;
  unsigned length;
  const char* start;
  if (!read_name(pp, &start, &length)) return false;
  if (length == 0) {
    report_bad_mangled_name(orig);
    return false;
  }
  unsigned count;
  if (!read_repeat_count(pp, &count)) {
    report_bad_mangled_name(orig);
    return false;
  }
  for (unsigned i = 0; i < count; ++i) {
    // The count comes from the name and can be huge, so each argument is charged to the budget.
    if (!spend(m, orig)) return false;
    if (**pp == 'Z') {
      ++*pp;
      if (!demangle_type(m, pp, nullptr)) return false;
      continue;
    }
    // A value: its type, then the value in the form that type's code asks for.
    const char* type_code = *pp;
    if (!demangle_type(m, pp, nullptr)) return false;
    bool pointerp = false, realp = false, integralp = false, charp = false, boolp = false;
    bool done = false;
    // Goes over the text of the type just scanned, skipping qualifiers, to the first code that
    // settles the form of the value. In "Ui5" the U is skipped and the i asks for digits; in
    // "PCc3abc" the P asks for a counted symbol name, abc.
    while (*type_code != '\0' && !done) {
      switch (*type_code) {
        case 'P': case 'p': case 'R': pointerp = true; done = true; break;
        case 'C': case 'S': case 'U': case 'V': case 'F': case 'M': case 'O': ++type_code; break;
        case 'T': case 'v':
          report_bad_mangled_name(orig);
          return false;
        case 'b': boolp = true; done = true; break;
        case 'c': charp = true; done = true; break;
        case 'r': case 'd': case 'f': realp = true; done = true; break;
        default: integralp = true; done = true; break;  // 'Q', 'x', 'l', 'i', 's', 'w', names
      }
    }
    if (integralp) {
      if (**pp == 'm') ++*pp;
      while (stab_is_digit(**pp)) ++*pp;
    } else if (charp) {
      if (**pp == 'm') ++*pp;
      unsigned value;
      // A missing number reads as 0, so this test rejects an absent value as well as a zero one.
      if (!read_count(pp, &value) || value == 0) {
        report_bad_mangled_name(orig);
        return false;
      }
    } else if (boolp) {
      unsigned value;
      if (!read_count(pp, &value) || value > 1) {
        report_bad_mangled_name(orig);
        return false;
      }
    } else if (realp) {
      if (**pp == 'm') ++*pp;
      while (stab_is_digit(**pp)) ++*pp;
      if (**pp == '.') {
        ++*pp;
        while (stab_is_digit(**pp)) ++*pp;
      }
      if (**pp == 'e') {
        ++*pp;
        while (stab_is_digit(**pp)) ++*pp;
      }
    } else if (pointerp) {
      unsigned symbol_length;
      if (!read_count(pp, &symbol_length) || symbol_length == 0 ||
          strnlen(*pp, symbol_length) < symbol_length) {
        report_bad_mangled_name(orig);
        return false;
      }
      *pp += symbol_length;
    }
  }
  if (name == nullptr) return true;

  // The regular demangler renders the template as the class of a marker member.
  std::string marked = "NoSuchStrinG__" + std::string(orig, static_cast<size_t>(*pp - orig));
  // "NoSuchStrinG__t3Foo1Zi" comes back as text with Foo<int>::NoSuchStrinG in it, and the part
  // before the "::" is the name. The text is allocated with malloc, so both ways out free it.
  char* text = demangle_builtin(marked.c_str(), DEMANGLE_ANSI);
  const char* marker = text ? std::strstr(text, "::NoSuchStrinG") : nullptr;
  if (marker == nullptr) {
    report_bad_mangled_name(orig);
    std::free(text);
    return false;
  }
  // Blanks go, except one between two '>', so the name matches the tag the compiler used.
  name->clear();
  // Foo<int, char> becomes Foo<int,char>, while Bar<Foo<int> > keeps its blank.
  for (const char* from = text; from != marker; ++from)
    if (*from != ' ' || (from > text && from[-1] == '>' && from[1] == '>')) name->push_back(*from);
  std::free(text);
  return true;
}

// 'Q': a qualified name; the last component's type.
bool demangle_qualified_name(demangle_state* m, const char** pp, debug_type* ptype) {
  const char* orig = *pp;
  unsigned qualifiers;
  // The count has two forms: one digit from 1 to 9 with an optional '_' behind it, or a number
  // between two '_'. "Q23Foo3Bar" has two components, and "Q_12_" introduces twelve.
  if ((*pp)[1] == '_') {
    const char* p = *pp + 2;
    if (!stab_is_digit(*p) || *p == '0' || !read_count(&p, &qualifiers) || *p != '_') {
      report_bad_mangled_name(orig);
      return false;
    }
    *pp = p + 1;
  } else if ((*pp)[1] >= '1' && (*pp)[1] <= '9') {
    qualifiers = static_cast<unsigned>((*pp)[1] - '0');
    if ((*pp)[2] == '_') ++*pp;
    *pp += 2;
  } else {
    report_bad_mangled_name(orig);
    return false;
  }

  debug_type context = nullptr;
  // Inside the loop qualifiers is the number of components still to come, so 0 marks the last one;
  // the lookups below depend on that.
  while (qualifiers-- > 0) {
    if (!spend(m, orig)) return false;
    if (**pp == '_') ++*pp;
    if (**pp == 't') {
      std::string name;
      if (!demangle_template_name(m, pp, ptype ? &name : nullptr)) return false;
      if (ptype != nullptr) {
        context = stab_find_tagged_type(m->handle, m->info, name.data(), name.size(),
                                        DEBUG_KIND_CLASS);
        if (context == nullptr) return false;
      }
      continue;
    }
    const char* start;
    unsigned length;
    if (!read_name(pp, &start, &length)) return false;
    if (ptype == nullptr) continue;
    std::string name(start, length);
    // A member type of the previous component, found among its fields.
    debug_type found = nullptr;
    // The first component has no context and so no fields to search. In "Q23Foo3Bar" Foo is looked
    // up by name, then Bar among the types of Foo's fields, so a nested Bar wins over another type
    // of that name.
    debug_field** fields = context ? debug_get_fields(m->handle, context) : nullptr;
    if (fields != nullptr) {
      for (; *fields != nullptr; ++fields) {
        debug_type ft = debug_get_field_type(m->handle, *fields);
        if (ft == nullptr) return false;
        const char* dn = debug_get_type_name(m->handle, ft);
        if (dn != nullptr && name == dn) {
          found = ft;
          break;
        }
      }
    }
    // Otherwise by name: a typedef for the last component, else a tag (a class when more
    // components follow).
    if (found == nullptr && qualifiers == 0) found = debug_find_named_type(m->handle, name.c_str());
    if (found == nullptr) {
      found = stab_find_tagged_type(m->handle, m->info, start, length,
                                    qualifiers == 0 ? DEBUG_KIND_ILLEGAL : DEBUG_KIND_CLASS);
      if (found == nullptr) return false;
    }
    context = found;
  }
  if (ptype != nullptr) *ptype = context;
  return true;
}

// The base codes that name a fundamental type: the typedef looked for (its unsigned or signed
// form after 'U' or 'S'), else the type made.
struct base_code {
  char code;
  const char* name;
  // Null where the code has no such form; the plain name is then looked up even after a 'U'.
  const char* unsigned_name;
  const char* signed_name;
  debug_kind kind;
  // Used only when no typedef of the wanted name is found and the type has to be made.
  unsigned size;
  bool always_unsigned;
};

constexpr base_code base_codes[] = {
    {'v', "void", nullptr, nullptr, DEBUG_KIND_VOID, 0, false},
    {'x', "long long int", "long long unsigned int", nullptr, DEBUG_KIND_INT, 8, false},
    {'l', "long int", "long unsigned int", nullptr, DEBUG_KIND_INT, 4, false},
    {'i', "int", "unsigned int", nullptr, DEBUG_KIND_INT, 4, false},
    {'s', "short int", "short unsigned int", nullptr, DEBUG_KIND_INT, 2, false},
    {'b', "bool", nullptr, nullptr, DEBUG_KIND_BOOL, 4, false},
    {'c', "char", "unsigned char", "signed char", DEBUG_KIND_INT, 1, false},
    {'w', "__wchar_t", nullptr, nullptr, DEBUG_KIND_INT, 2, true},
    {'r', "long double", nullptr, nullptr, DEBUG_KIND_FLOAT, 8, false},
    {'d', "double", nullptr, nullptr, DEBUG_KIND_FLOAT, 8, false},
    {'f', "float", nullptr, nullptr, DEBUG_KIND_FLOAT, 4, false},
};

const base_code* find_base_code(char code) {
  for (const base_code& row : base_codes)
    if (row.code == code) return &row;
  return nullptr;
}

debug_type make_base_type(debug_info_handle* h, const base_code& row, bool unsignedp) {
  switch (row.kind) {
    case DEBUG_KIND_VOID: return debug_make_void_type(h);
    case DEBUG_KIND_BOOL: return debug_make_bool_type(h, row.size);
    case DEBUG_KIND_FLOAT: return debug_make_float_type(h, row.size);
    // Only integers have a sign here, so a 'U' has no effect on the other kinds, and an explicitly
    // signed integer is made like a plain one.
    default: return debug_make_int_type(h, row.size, row.always_unsigned || unsignedp);
  }
}

// Qualifiers, then a base code.
bool demangle_fundamental_type(demangle_state* m, const char** pp, debug_type* ptype) {
  const char* orig = *pp;
  bool constp = false, volatilep = false, unsignedp = false, signedp = false;
  // Qualifiers are only noted at first, because the base type must exist before it can be wrapped.
  // They may come in any order: "VUi" notes both, makes unsigned int and then wraps it in
  // volatile.
  for (bool done = false; !done;) {
    switch (**pp) {
      case 'C': constp = true; ++*pp; break;
      case 'U': unsignedp = true; ++*pp; break;
      case 'S': signedp = true; ++*pp; break;
      case 'V': volatilep = true; ++*pp; break;
      default: done = true; break;
    }
  }

  debug_info_handle* h = m->handle;
  if (const base_code* row = find_base_code(**pp)) {
    if (ptype != nullptr) {
      // A known typedef is preferred to a new type: "Uc" looks for unsigned char and, failing
      // that, makes an unsigned integer of 1 byte.
      const char* name = unsignedp && row->unsigned_name ? row->unsigned_name
                         : signedp && row->signed_name   ? row->signed_name
                                                         : row->name;
      *ptype = debug_find_named_type(h, name);
      if (*ptype == nullptr) *ptype = make_base_type(h, *row, unsignedp);
    }
    ++*pp;
  } else {
    switch (**pp) {
      case '\0':
      case '_':
        // No base code: a scan that wants no type goes on, a type cannot be made.
        report_bad_mangled_name(orig);
        return ptype == nullptr;
      case 'G':
        ++*pp;
        if (!stab_is_digit(**pp)) {
          report_bad_mangled_name(orig);
          return false;
        }
        // The cursor is now on the digit after the 'G', so the name is read as if the 'G' were not
        // there.
        [[fallthrough]];
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': {
        const char* start;
        unsigned length;
        if (!read_name(pp, &start, &length)) return false;
        // A typedef of this name comes before a tag. The tag may be of any kind, because the
        // encoding does not say which it is.
        if (ptype != nullptr) {
          std::string name(start, length);
          *ptype = debug_find_named_type(h, name.c_str());
          if (*ptype == nullptr) {
            *ptype = stab_find_tagged_type(h, m->info, start, length, DEBUG_KIND_ILLEGAL);
            if (*ptype == nullptr) return false;
          }
        }
        break;
      }
      case 't': {
        std::string name;
        if (!demangle_template_name(m, pp, ptype ? &name : nullptr)) return false;
        if (ptype != nullptr) {
          *ptype = stab_find_tagged_type(h, m->info, name.data(), name.size(), DEBUG_KIND_CLASS);
          if (*ptype == nullptr) return false;
        }
        break;
      }
      default:
        report_bad_mangled_name(orig);
        return false;
    }
  }
  // Const is applied first, so volatile is the outer wrapper whatever order the codes were written
  // in.
  if (ptype != nullptr) {
    if (constp) *ptype = debug_make_const_type(h, *ptype);
    if (volatilep) *ptype = debug_make_volatile_type(h, *ptype);
  }
  return true;
}

bool demangle_type_body(demangle_state* m, const char** pp, debug_type* ptype) {
  const char* orig = *pp;
  debug_info_handle* h = m->handle;
  // A prefix code is consumed, the rest is demangled into the same ptype, and the result is
  // wrapped on the way back. The code written first is therefore the outermost: "PCc" makes char,
  // then const char, then a pointer to that.
  switch (**pp) {
    case 'P':
    case 'p':
      ++*pp;
      if (!demangle_type(m, pp, ptype)) return false;
      if (ptype != nullptr) *ptype = debug_make_pointer_type(h, *ptype);
      return true;
    case 'R':
      ++*pp;
      if (!demangle_type(m, pp, ptype)) return false;
      if (ptype != nullptr) *ptype = debug_make_reference_type(h, *ptype);
      return true;
    case 'A': {
      ++*pp;
      // "A9_i" makes an array of int with bounds 0 to 9: the number is the upper bound itself, not
      // a count of elements.
      uint32_t high = 0;
      while (**pp != '\0' && **pp != '_') {
        if (!stab_is_digit(**pp)) {
          report_bad_mangled_name(orig);
          return false;
        }
        high = high * 10 + static_cast<uint32_t>(**pp - '0');
        ++*pp;
      }
      if (!expect(pp, '_', orig)) return false;
      if (!demangle_type(m, pp, ptype)) return false;
      if (ptype != nullptr)
        *ptype = debug_make_array_type(h, *ptype, int_type_named(m), 0,
                                       static_cast<int32_t>(high), false);
      return true;
    }
    case 'T': {
      ++*pp;
      unsigned index;
      if (!read_repeat_count(pp, &index) || index >= m->typestrings.size()) {
        report_bad_mangled_name(orig);
        return false;
      }
      // The remembered text is parsed through its own cursor, so *pp stays just behind the
      // reference. That text can hold further references, and chains of them multiply the work,
      // which is what the budget limits.
      const char* p = m->typestrings[index].text;
      return demangle_type(m, &p, ptype);
    }
    case 'F': {
      ++*pp;
      // In "PFiPc_v" the arguments are int and char *, and the return type after the '_' is void.
      // The nested list has its own vector, but its arguments are remembered in the same numbering
      // as the outer ones.
      std::vector<debug_type> args;
      bool varargs = false;
      if (!demangle_arg_list(m, pp, ptype ? &args : nullptr, ptype ? &varargs : nullptr))
        return false;
      if (!expect(pp, '_', orig)) return false;
      if (!demangle_type(m, pp, ptype)) return false;
      if (ptype != nullptr)
        *ptype = debug_make_function_type(h, *ptype, debug_copy_array(h, args), varargs);
      return true;
    }
    case 'M':
    case 'O': {
      // "M3FooFi_v" is a method of Foo that takes an int and returns void; "O3Foo_i" is the offset
      // of an int member of Foo. The code must be tested before the cursor moves past it. A 'C' or
      // 'V' before the 'F' is read but not recorded in the method type.
      bool memberp = **pp == 'M';
      ++*pp;
      debug_type class_type = nullptr;
      if (stab_is_digit(**pp)) {
        const char* start;
        unsigned length;
        if (!read_name(pp, &start, &length)) return false;
        if (ptype != nullptr) {
          class_type = stab_find_tagged_type(h, m->info, start, length, DEBUG_KIND_CLASS);
          if (class_type == nullptr) return false;
        }
      } else if (**pp == 'Q') {
        if (!demangle_qualified_name(m, pp, ptype ? &class_type : nullptr)) return false;
      } else {
        report_bad_mangled_name(orig);
        return false;
      }
      std::vector<debug_type> args;
      bool varargs = false;
      if (memberp) {
        if (**pp == 'C' || **pp == 'V') ++*pp;
        if (!expect(pp, 'F', orig)) return false;
        if (!demangle_arg_list(m, pp, ptype ? &args : nullptr, ptype ? &varargs : nullptr))
          return false;
      }
      if (!expect(pp, '_', orig)) return false;
      if (!demangle_type(m, pp, ptype)) return false;
      if (ptype != nullptr) {
        if (!memberp) *ptype = debug_make_offset_type(h, class_type, *ptype);
        else
          *ptype = debug_make_method_type(h, *ptype, class_type, debug_copy_array(h, args),
                                          varargs);
      }
      return true;
    }
    case 'G':
      ++*pp;
      return demangle_type(m, pp, ptype);
    case 'C':
      ++*pp;
      if (!demangle_type(m, pp, ptype)) return false;
      if (ptype != nullptr) *ptype = debug_make_const_type(h, *ptype);
      return true;
    case 'Q':
      // The 'Q' is not consumed here, because demangle_qualified_name finds the count relative to
      // it.
      return demangle_qualified_name(m, pp, ptype);
    default:
      return demangle_fundamental_type(m, pp, ptype);
  }
}

bool demangle_type(demangle_state* m, const char** pp, debug_type* ptype) {
  // Recursion must come through here and not go straight to demangle_type_body, or a level would
  // be neither charged nor counted. The depth is lowered again on failure too.
  if (!spend(m, *pp)) return false;
  ++m->depth;
  bool ok = demangle_type_body(m, pp, ptype);
  --m->depth;
  return ok;
}

// One argument: its text is remembered, its type appended.
bool demangle_one_arg(demangle_state* m, const char** pp, std::vector<debug_type>* args) {
  const char* start = *pp;
  debug_type type = nullptr;
  if (!demangle_type(m, pp, args ? &type : nullptr)) return false;
  // Remembered after parsing, so an argument cannot refer to itself. Repeats get numbers as well:
  // in "PcT0i", with nothing remembered before, Pc is 0, its repeat is 1 and i is 2.
  remember_type(m, start, static_cast<size_t>(*pp - start));
  if (args != nullptr) args->push_back(type);
  return true;
}

// Arguments up to the end, '_' or 'e' (varargs, consumed); 'T' and 'N' repeat remembered ones.
bool demangle_arg_list(demangle_state* m, const char** pp, std::vector<debug_type>* args,
                       bool* varargs) {
  const char* orig = *pp;
  // varargs is written whenever args is given, so the two must be passed together or both be null.
  if (args != nullptr) {
    args->clear();
    *varargs = false;
  }
  while (**pp != '_' && **pp != '\0' && **pp != 'e') {
    if (**pp == 'N' || **pp == 'T') {
      char code = **pp;
      ++*pp;
      unsigned repeat = 1;
      unsigned index;
      // 'T' has only an index, 'N' a repeat count and then an index: "N31" adds the remembered
      // type 1 three times.
      if ((code == 'N' && !read_repeat_count(pp, &repeat)) || !read_repeat_count(pp, &index) ||
          index >= m->typestrings.size()) {
        report_bad_mangled_name(orig);
        return false;
      }
      for (; repeat > 0; --repeat) {
        if (!spend(m, orig)) return false;
        // Fetched again for each round, since demangle_one_arg moves the pointer to the end of the
        // type.
        const char* text = m->typestrings[index].text;
        if (!demangle_one_arg(m, &text, args)) return false;
      }
    } else if (!demangle_one_arg(m, pp, args)) {
      return false;
    }
  }
  // A '_' is left for the caller; in a function type it separates the arguments from the return
  // type.
  if (**pp == 'e') {
    if (varargs != nullptr) *varargs = true;
    ++*pp;
  }
  return true;
}

// Drops the type that names a conversion operator, so its text is read.
bool demangle_operator_type(demangle_state* m, const char* name, const char* end) {
  size_t length = static_cast<size_t>(end - name);
  const char* p = nullptr;
  // For "__opi__3Foo" the type begins at the i. It is parsed only to see that it can be read, and
  // a failure there fails the whole name; names of other forms pass without a look.
  if (length > 4 && std::strncmp(name, "type", 4) == 0 && (name[4] == '$' || name[4] == '.'))
    p = name + 5;
  else if (std::strncmp(name, "__op", 4) == 0)
    p = name + 4;
  return p == nullptr || demangle_type(m, &p, nullptr);
}

// Finds the "__" before the argument encoding; `prefix` is the length of a name built by the
// reader in front of it (0 when unknown).
bool demangle_prefix(demangle_state* m, const char** pp, size_t prefix) {
  const char* start = *pp;
  const char* scan;
  // With a known prefix the "__" lies directly behind it, so a method name that itself contains
  // "__", such as a__b, is not split too early. Otherwise the first "__" is taken and moved to the
  // end of a longer run: "foo___3Bar" splits into foo_ and 3Bar.
  if (prefix != 0) {
    scan = start + prefix;
  } else {
    scan = std::strstr(start, "__");
    if (scan == nullptr) {
      report_bad_mangled_name(start);
      return false;
    }
    while (scan[2] == '_') ++scan;
  }
  if (scan == start && (stab_is_digit(scan[2]) || scan[2] == 'Q' || scan[2] == 't')) {
    *pp = scan + 2;  // a constructor
    return true;
  }
  // The leading underscores belong to the method name here, so the separator is the next "__"
  // after them: "__ct__3FooPc" goes on at 3FooPc.
  if (scan == start) {
    while (*scan == '_') ++scan;
    scan = std::strstr(scan, "__");
    if (scan == nullptr || scan[2] == '\0') {
      report_bad_mangled_name(start);
      return false;
    }
  } else if (scan[2] == '\0') {
    report_bad_mangled_name(start);
    return false;
  }
  *pp = scan + 2;
  return demangle_operator_type(m, start, scan);
}

bool demangle_signature(demangle_state* m, const char** pp) {
  const char* orig = *pp;
  bool func_done = false;
  // A class, whether plain, qualified or a template, is remembered before the arguments because
  // back references count it. In "3FooPcT1" Foo is type 0 and Pc is type 1, so T1 adds a second
  // char *. Without a class the text is read as arguments at once.
  while (**pp != '\0') {
    bool expect_func = false;
    const char* hold = *pp;
    switch (**pp) {
      case 'Q':
        if (!demangle_qualified_name(m, pp, nullptr)) return false;
        remember_type(m, hold, static_cast<size_t>(*pp - hold));
        expect_func = true;
        break;
      case 'S':
      case 'C':
        // These codes stand before the class and say nothing about the arguments, so they are
        // skipped and the class is read in the next round.
        ++*pp;
        break;
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': {
        const char* start;
        unsigned length;
        if (!read_name(pp, &start, &length)) return false;
        remember_type(m, hold, static_cast<size_t>(*pp - hold));
        expect_func = true;
        break;
      }
      case 'F':
        ++*pp;
        func_done = true;
        if (!demangle_arg_list(m, pp, &m->args, &m->varargs)) return false;
        m->args_read = true;
        break;
      case 't':
        if (!demangle_template_name(m, pp, nullptr)) return false;
        remember_type(m, hold, static_cast<size_t>(*pp - hold));
        expect_func = true;
        break;
      case '_':
        // demangle_arg_list stops at a '_', but only a type nested in the list has a use for one,
        // so at this level it is an error.
        report_bad_mangled_name(orig);
        return false;
      default:
        func_done = true;
        if (!demangle_arg_list(m, pp, &m->args, &m->varargs)) return false;
        m->args_read = true;
        break;
    }
    if (expect_func) {
      func_done = true;
      if (!demangle_arg_list(m, pp, &m->args, &m->varargs)) return false;
      m->args_read = true;
    }
    if (!spend(m, orig)) return false;
  }
  // Reached when nothing but 'S' or 'C' was seen. The empty list is still read, so that args_read
  // is set.
  if (!func_done) {
    if (!demangle_arg_list(m, pp, &m->args, &m->varargs)) return false;
    m->args_read = true;
  }
  return true;
}

// ---- the new scheme ----

bool print_component(const v3_component* dc, std::string* text) {
  size_t allocated;
  char* p = v3_print(DEMANGLE_PARAMS | DEMANGLE_ANSI, dc, 20, &allocated);
  if (p == nullptr) return false;
  *text = p;
  // v3_print hands over malloc memory; once copied it is freed, so callers deal only with the
  // string.
  std::free(p);
  return true;
}

debug_type demangle_v3_type(demangle_state* m, const v3_component* dc, debug_type context,
                            bool* varargs);

// The types of an argument list; false on failure.
bool demangle_v3_arglist(demangle_state* m, const v3_component* list,
                         std::vector<debug_type>* args, bool* varargs) {
  *varargs = false;
  // The list is a chain through right, with one argument type at each left.
  for (const v3_component* dc = list; dc != nullptr; dc = dc->right) {
    if (dc->kind != V3_ARGUMENT_LIST) {
      std::fprintf(stderr, "Unexpected type in v3 arglist demangling\n");
      return false;
    }
    if (dc->left == nullptr) break;  // an empty list of a function without arguments
    bool is_varargs = false;
    debug_type arg = demangle_v3_type(m, dc->left, nullptr, &is_varargs);
    // Null has two meanings, told apart by the flag: "..." sets it and adds no argument, while
    // without it the argument has failed.
    if (arg == nullptr) {
      if (!is_varargs) return false;
      *varargs = true;
      continue;
    }
    args->push_back(arg);
  }
  return true;
}

debug_type builtin_from_text(debug_info_handle* h, const std::string& name, bool* varargs) {
  struct row {
    const char* name;
    debug_kind kind;
    unsigned size;
    bool is_unsigned;
  };
  static const row rows[] = {
      {"signed char", DEBUG_KIND_INT, 1, false},
      {"bool", DEBUG_KIND_BOOL, 1, false},
      {"char", DEBUG_KIND_INT, 1, false},
      {"double", DEBUG_KIND_FLOAT, 8, false},
      {"long double", DEBUG_KIND_FLOAT, 8, false},
      {"float", DEBUG_KIND_FLOAT, 4, false},
      {"__float128", DEBUG_KIND_FLOAT, 16, false},
      {"unsigned char", DEBUG_KIND_INT, 1, true},
      {"int", DEBUG_KIND_INT, 4, false},
      {"unsigned int", DEBUG_KIND_INT, 4, true},
      {"long", DEBUG_KIND_INT, 4, false},
      {"unsigned long", DEBUG_KIND_INT, 4, true},
      {"__int128", DEBUG_KIND_INT, 16, false},
      {"unsigned __int128", DEBUG_KIND_INT, 16, true},
      {"short", DEBUG_KIND_INT, 2, false},
      {"unsigned short", DEBUG_KIND_INT, 2, true},
      {"void", DEBUG_KIND_VOID, 0, false},
      {"wchar_t", DEBUG_KIND_INT, 4, true},
      {"long long", DEBUG_KIND_INT, 8, false},
      {"unsigned long long", DEBUG_KIND_INT, 8, true},
  };
  // The printed name must match a row exactly. Unlike the old scheme, known typedefs are not
  // consulted: the type is made with the size in the table.
  for (const row& r : rows) {
    if (name != r.name) continue;
    switch (r.kind) {
      case DEBUG_KIND_BOOL: return debug_make_bool_type(h, r.size);
      case DEBUG_KIND_FLOAT: return debug_make_float_type(h, r.size);
      case DEBUG_KIND_VOID: return debug_make_void_type(h);
      default: return debug_make_int_type(h, r.size, r.is_unsigned);
    }
  }
  // "..." is not a type, so the result is null. A caller that passes varargs must check the flag
  // before taking null for a failure; where none is passed, it is reported as unexpected.
  if (name == "...") {
    if (varargs == nullptr) std::fprintf(stderr, "Unexpected demangled varargs\n");
    else *varargs = true;
    return nullptr;
  }
  std::fprintf(stderr, "Unrecognized demangled builtin type\n");
  return nullptr;
}

debug_type demangle_v3_type(demangle_state* m, const v3_component* dc, debug_type context,
                            bool* varargs) {
  debug_info_handle* h = m->handle;
  // Cleared before anything can fail, so after a null result the flag is set only for "...". The
  // other parameter, context, is the type whose fields a plain name is matched against first.
  if (varargs != nullptr) *varargs = false;
  switch (dc->kind) {
    case V3_NAME: {
      std::string name(dc->text, static_cast<size_t>(dc->length));
      debug_field** fields = context ? debug_get_fields(h, context) : nullptr;
      if (fields != nullptr) {
        for (; *fields != nullptr; ++fields) {
          debug_type ft = debug_get_field_type(h, *fields);
          if (ft == nullptr) return nullptr;
          const char* dn = debug_get_type_name(h, ft);
          if (dn != nullptr && name == dn) return ft;
        }
      }
      return stab_find_tagged_type(h, m->info, name.data(), name.size(), DEBUG_KIND_ILLEGAL);
    }
    case V3_QUALIFIED_NAME: {
      // The left side is resolved first and becomes the context of the right one: in Outer::Inner,
      // Inner is looked for among Outer's fields before the tags.
      debug_type outer = demangle_v3_type(m, dc->left, context, nullptr);
      if (outer == nullptr) return nullptr;
      return demangle_v3_type(m, dc->right, outer, nullptr);
    }
    case V3_TEMPLATE: {
      std::string text;
      if (!print_component(dc, &text)) {
        std::fprintf(stderr, "Failed to print demangled template\n");
        return nullptr;
      }
      // A template instance is tagged with its printed form, such as Foo<int>, so it is looked up
      // as a whole and its arguments are not resolved one by one.
      return stab_find_tagged_type(h, m->info, text.data(), text.size(), DEBUG_KIND_CLASS);
    }
    case V3_STANDARD_SUB:
      return stab_find_tagged_type(h, m->info, dc->text, static_cast<size_t>(dc->length),
                                   DEBUG_KIND_ILLEGAL);
    case V3_RESTRICT:
    case V3_VOLATILE:
    case V3_CONST:
    case V3_POINTER:
    case V3_REFERENCE: {
      debug_type t = demangle_v3_type(m, dc->left, nullptr, nullptr);
      if (t == nullptr) return nullptr;
      switch (dc->kind) {
        case V3_VOLATILE: return debug_make_volatile_type(h, t);
        case V3_CONST: return debug_make_const_type(h, t);
        case V3_POINTER: return debug_make_pointer_type(h, t);
        case V3_REFERENCE: return debug_make_reference_type(h, t);
        default: return t;  // restrict has no place in the record
      }
    }
    case V3_FUNCTION_TYPE: {
      // An encoding without a return type has no left child, and the function then gets void.
      debug_type return_type = dc->left == nullptr ? debug_make_void_type(h)
                                                   : demangle_v3_type(m, dc->left, nullptr, nullptr);
      if (return_type == nullptr) return nullptr;
      std::vector<debug_type> args;
      bool function_varargs;
      if (!demangle_v3_arglist(m, dc->right, &args, &function_varargs)) return nullptr;
      return debug_make_function_type(h, return_type, debug_copy_array(h, args),
                                      function_varargs);
    }
    case V3_BUILTIN_TYPE: {
      std::string text;
      if (!print_component(dc, &text)) {
        std::fprintf(stderr, "Couldn't get demangled builtin type\n");
        return nullptr;
      }
      return builtin_from_text(h, text, varargs);
    }
    default:
      std::fprintf(stderr, "Unrecognized demangle component %d\n", static_cast<int>(dc->kind));
      return nullptr;
  }
}

// The argument types of a "_Z" name; false on failure.
bool demangle_v3_argtypes(demangle_state* m, const char* physname) {
  v3_component* memory = nullptr;
  v3_component* dc = v3_parse_components(physname, DEMANGLE_PARAMS | DEMANGLE_ANSI, &memory);
  if (dc == nullptr) {
    report_bad_mangled_name(physname);
    return false;
  }
  bool ok = false;
  // The name of a function is a typed name with the function type on its right, and the arguments
  // are on the right of that type. The name of a data member carries no such type and is refused.
  if (dc->kind != V3_TYPED_NAME || dc->right == nullptr || dc->right->kind != V3_FUNCTION_TYPE) {
    std::fprintf(stderr, "Demangled name is not a function\n");
  } else {
    ok = demangle_v3_arglist(m, dc->right->right, &m->args, &m->varargs);
    m->args_read = ok;
  }
  // The component tree lives in this block, so it can be freed only after the walk has turned the
  // components into types.
  std::free(memory);
  return ok;
}

}  // namespace

// Returns the method type, or null when the name cannot be read. *physname becomes either argtypes
// itself, not a copy, or a new string from debug_copy_string. It is set before parsing starts, so
// it holds the name even if parsing then fails; only an operator without a code leaves it unset.
debug_type stab_parse_stub_argtypes(debug_info_handle* handle, stab_reader_state* info,
                                    debug_type class_type, const char* field_name,
                                    const char* tag_name, debug_type return_type,
                                    const char* argtypes, bool constp, bool volatilep,
                                    const char** physname) {
  // ARGS that begin like a constructor's mangled name are the whole physical name, as are
  // destructors and new-scheme names; a group named after its class is a constructor whose
  // built name leaves the group name out.
  bool full_physname_constructor =
      (argtypes[0] == '_' && argtypes[1] == '_' &&
       (stab_is_digit(argtypes[2]) || argtypes[2] == 'Q' || argtypes[2] == 't')) ||
      std::strncmp(argtypes, "__ct", 4) == 0;
  bool is_constructor = full_physname_constructor ||
                        (tag_name != nullptr && std::strcmp(field_name, tag_name) == 0);
  bool is_destructor = (argtypes[0] == '_' && (argtypes[1] == '$' || argtypes[1] == '.') &&
                        argtypes[2] == '_') ||
                       std::strncmp(argtypes, "__dt", 4) == 0;
  bool is_v3 = argtypes[0] == '_' && argtypes[1] == 'Z';

  // Stays 0 for constructors and for names taken whole from argtypes; demangle_prefix then
  // searches for the separator itself.
  size_t prefix = 0;
  if (is_destructor || full_physname_constructor || is_v3) {
    *physname = argtypes;
  } else {
    std::string built;
    if (field_name[0] == 'o' && field_name[1] == 'p' &&
        (field_name[2] == '$' || field_name[2] == '.')) {
      const char* code = mangled_operator_code(field_name + 3, 0);
      if (code == nullptr) {
        std::fprintf(stderr, "No mangling for \"%s\"\n", field_name);
        return nullptr;
      }
      built.assign(field_name, 3).append(code);
    } else if (!is_constructor) {
      built = field_name;
    }
    // Taken before the "__" is added, so it is the exact position of the separator. A const method
    // get of Foo that takes an int becomes "get__C3Fooi" with prefix 3, while a constructor of Foo
    // becomes "__3Fooi" with prefix 0.
    prefix = built.size();
    built += "__";
    if (constp) built += 'C';
    if (volatilep) built += 'V';
    if (tag_name != nullptr && tag_name[0] != '\0' && std::strchr(tag_name, '<') == nullptr)
      built.append(std::to_string(std::strlen(tag_name))).append(tag_name);
    built += argtypes;
    *physname = debug_copy_string(handle, built.c_str());
  }

  // A destructor takes no arguments and an empty encoding lists none, so both get an empty
  // argument array without any parsing.
  if (*argtypes == '\0' || is_destructor)
    return debug_make_method_type(handle, return_type, class_type,
                                  debug_copy_array<debug_type_record>(handle, {}), false);

  demangle_state m{handle, info, {}, false, false, {}, 0};
  size_t length = std::strlen(*physname);
  // Grows with the name, and the added 16 gives short names some room: 20 characters give 64 * 36
  // = 2304 units. It must be set before parsing, because the initializer leaves 0 and the first
  // spend would fail.
  m.budget = 64 * static_cast<long>(length + 16);
  if (is_v3) {
    if (!demangle_v3_argtypes(&m, *physname)) return nullptr;
  } else {
    const char* p = *physname;
    if (!demangle_prefix(&m, &p, prefix) || (*p != '\0' && !demangle_signature(&m, &p)))
      return nullptr;
  }
  if (!m.args_read) {
    std::fprintf(stderr, "no argument types in mangled string\n");
    return debug_make_method_type(handle, return_type, class_type, nullptr, m.varargs);
  }
  return debug_make_method_type(handle, return_type, class_type,
                                debug_copy_array(handle, m.args), m.varargs);
}
