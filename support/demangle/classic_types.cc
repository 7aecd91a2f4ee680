// Classic demangler: counts, the remembered texts of the work record, and the readers of
// types, argument lists, qualified names and templates of the earlier scheme.
#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/alloc.h"
#include "support/char_class.h"
#include "support/demangle/classic_internal.h"
#include "support/demangle/text_prefix.h"

// Reads mangled types by recursive descent and prints them as C++ text. The readers take a pointer
// to the caller's cursor, advance it past what they used and return false on malformed input, when
// cursor and output may be half done. classic_do_type collects the declarator and then reads the
// base type; classic_demangle_args reads a list through classic_do_arg, which remembers the source
// of each argument for later "T" and "N" references. Qualified names and templates fill the K and
// B entries in reading order, so that order must not change. Nesting depth and step budget are
// shared by all of them.
int classic_depth = 0;
// With the starting value of 0 classic_spend fails, so no type can be read until a budget has been
// set.
long classic_budget = 0;

namespace {

// More remembered types than this come only from hostile repeat counts.
constexpr int remembered_type_limit = 1 << 16;

bool is_digit(char c) { return char_has_class(c, CHAR_DIGIT); }

// Returns a terminated heap copy that the caller owns and releases with std::free.
char* copy_text(const char* start, size_t length) {
  char* text = static_cast<char*>(malloc_or_exit(length + 1));
  std::memcpy(text, start, length);
  text[length] = '\0';
  return text;
}

void push_text(char*** array, int* count, int* capacity, int initial, const char* start,
               size_t length) {
  // The array starts at `initial` slots and doubles, so the types go 3, 6, 12. Only the array of
  // pointers moves when it grows; the texts stay where they are, and a reader can be in the middle
  // of one while new entries are added.
  if (*count >= *capacity) {
    int size = *capacity ? *capacity * 2 : initial;
    *array = static_cast<char**>(realloc_or_exit(*array, static_cast<size_t>(size) * sizeof(char*)));
    *capacity = size;
  }
  (*array)[(*count)++] = copy_text(start, length);
}

void append_blank(classic_string* s) {
  if (!classic_string_is_empty(s)) classic_string_append(s, " ");
}

// The qualifiers are a bit set used as an index: const 1 plus volatile 2 gives entry 3, "const
// volatile". The mask keeps the index within the eight entries.
const char* qualifier_text(int qualifiers) {
  static const char* const texts[] = {"",         "const",      "volatile",
                                      "const volatile", "__restrict", "const __restrict",
                                      "volatile __restrict", "const volatile __restrict"};
  return texts[qualifiers & 7];
}

// Gives 0 for a character that is no qualifier, which member_pointer uses as its test.
int qualifier_code(char c) { return c == 'C' ? 1 : c == 'V' ? 2 : c == 'u' ? 4 : 0; }

// Decides how the value of a template parameter is spelled in the mangled text and how it is
// printed.
enum class value_kind { integral, character, boolean, real, pointer, reference };

// Classifies a mangled type by its first letter after qualifiers and sign marks: "CUc" steps over
// "C" and "U" and is a character. Whatever is not listed, a class name's leading digit included,
// counts as integral.
value_kind kind_of_type(const char* type) {
  while (*type == 'C' || *type == 'V' || *type == 'u' || *type == 'U' || *type == 'S') ++type;
  switch (*type) {
    case 'c': case 'w': return value_kind::character;
    case 'b': return value_kind::boolean;
    case 'd': case 'f': case 'r': return value_kind::real;
    case 'P': case 'p': return value_kind::pointer;
    case 'R': return value_kind::reference;
    default: return value_kind::integral;
  }
}

// Reads an optional "m" for minus and then a number, either bare or between underscores: "m5" and
// "m_5_" both print "-5". The minus is written before the number is checked, so a failed call can
// leave it in `s`.
bool integral_value(const char** p, classic_string* s) {
  if (**p == 'm') {
    classic_string_append(s, "-");
    ++*p;
  }
  int value = **p == '_' ? consume_count_with_underscores(p) : consume_count(p);
  if (value < 0) return false;
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", value);
  classic_string_append(s, digits);
  return true;
}

// Declared ahead because template_expression and template_value call each other.
bool template_value(classic_work* w, const char** p, value_kind kind, classic_string* s);

// "E" operand, then operator code and operand pairs, then "W": printed in parentheses with
// the operands joined by the operators' texts. The operands are values of the parameter's
// kind.
bool template_expression(classic_work* w, const char** p, value_kind kind, classic_string* s) {
  // Expressions can nest through template_value without passing classic_do_type, so they need a
  // depth guard of their own.
  classic_depth_guard guard;
  if (!guard.ok) return false;
  ++*p;  // 'E'
  classic_string_append(s, "(");
  for (;;) {
    // For an integral parameter "E1pl2W" prints "(1+2)": the value 1, the code "pl" with its text
    // "+", the value 2, then "W". Since "W" is looked for after a value, an empty expression or
    // one that ends in an operator fails.
    if (!template_value(w, p, kind, s)) return false;
    if (**p == 'W') break;
    const classic_operator* op = classic_operator_at_start(*p);
    if (!op) return false;
    classic_string_append(s, op->text);
    *p += std::strlen(op->code);
  }
  ++*p;
  classic_string_append(s, ")");
  return true;
}

bool template_value(classic_work* w, const char** p, value_kind kind, classic_string* s) {
  if (**p == 'E') return template_expression(w, p, kind, s);
  switch (kind) {
    case value_kind::integral: return integral_value(p, s);
    case value_kind::character: {
      // The character comes as its decimal code, so "65" prints 'A'. Code 0 is refused along with
      // a missing count, as it would put a NUL inside the text.
      int code = consume_count(p);
      if (code <= 0 || code > 255) return false;
      char text[4] = {'\'', static_cast<char>(code), '\'', '\0'};
      classic_string_append_counted(s, text, 3);
      return true;
    }
    case value_kind::boolean: {
      int value = consume_count(p);
      // A missing count arrives as -1 and is refused by the same test.
      if (value != 0 && value != 1) return false;
      classic_string_append(s, value ? "true" : "false");
      return true;
    }
    case value_kind::real: {
      if (**p == 'm') {
        classic_string_append(s, "-");
        ++*p;
      }
      // The number is copied as written, digits with an optional fraction and exponent: "m1.5e3"
      // prints "-1.5e3". `start` lies after the "m", whose minus has already been printed.
      const char* start = *p;
      while (is_digit(**p)) ++*p;
      if (**p == '.') {
        ++*p;
        while (is_digit(**p)) ++*p;
      }
      if (**p == 'e') {
        ++*p;
        while (is_digit(**p)) ++*p;
      }
      if (*p == start) return false;
      classic_string_append_counted(s, start, static_cast<size_t>(*p - start));
      return true;
    }
    case value_kind::pointer:
    case value_kind::reference: {
      // A qualified name is printed in place. Otherwise a counted symbol name follows, and a count
      // of 0 stands for the null pointer, printed "0".
      if (**p == 'Q') return classic_demangle_qualified(w, p, s, false, true);
      int length = consume_count(p);
      if (length < 0 || static_cast<size_t>(length) > std::strlen(*p)) return false;
      if (length == 0) {
        classic_string_append(s, "0");
        return true;
      }
      // The symbol runs on into the rest of the input, so it is copied to give demangle_builtin a
      // terminated name.
      char* name = copy_text(*p, static_cast<size_t>(length));
      *p += length;
      // A null result means that the symbol could not be demangled, and it is then printed as it
      // stands. Pointers get a "&" in front; references show the bare name.
      char* text = demangle_builtin(name, w->options);
      if (kind == value_kind::pointer) classic_string_append(s, "&");
      classic_string_append(s, text ? text : name);
      std::free(text);
      std::free(name);
      return true;
    }
  }
  return false;
}

// "z" + count + parameters: the parameter list of a template template parameter, each
// parameter "Z" (a type: "class"), "z" (a nested template template parameter) or the type
// of a value parameter.
bool template_template_parameter(classic_work* w, const char** p, classic_string* s) {
  classic_depth_guard guard;
  if (!guard.ok) return false;
  ++*p;  // 'z'
  int count = consume_short_count(p);
  // Each parameter takes at least one character, so a count above the remaining length is refused
  // before anything is printed. "z2ZZ" prints "template <class, class> class".
  if (count < 0 || static_cast<size_t>(count) > std::strlen(*p)) return false;
  classic_string_append(s, "template <");
  for (int i = 0; i < count; ++i) {
    if (i > 0) classic_string_append(s, ", ");
    if (**p == 'Z') {
      ++*p;
      classic_string_append(s, "class");
    } else if (**p == 'z') {
      if (!template_template_parameter(w, p, s)) return false;
    } else {
      classic_string type{};
      bool ok = classic_do_type(w, p, &type);
      classic_string_append_string(s, &type);
      classic_string_release(&type);
      // Tested after the release, so that a failed read does not leak `type`.
      if (!ok) return false;
    }
  }
  // The blank keeps two closing brackets apart, since older C++ reads ">>" as a shift.
  if (classic_string_last(s) == '>') classic_string_append(s, " ");
  classic_string_append(s, "> class");
  return true;
}

// Reads a reference to a template parameter: an index and a depth, each one digit or a number
// between underscores. "X01" is index 0 at depth 1. The depth must be well formed but does not
// affect the output.
bool template_parameter(classic_work* w, const char** p, classic_string* result) {
  ++*p;  // 'X' or 'Y'
  int index = consume_count_with_underscores(p);
  int depth = consume_count_with_underscores(p);
  if (index < 0 || depth < 0) return false;
  // Without recorded arguments the parameter prints as a placeholder, index 0 as "T0".
  if (!w->template_args) {
    char text[16];
    std::snprintf(text, sizeof text, "T%d", index);
    classic_string_append(result, text);
    return true;
  }
  // The slots start out null and are filled in order, so a reference to an argument that has not
  // been read yet fails here.
  if (index >= w->template_arg_count || !w->template_args[index]) return false;
  classic_string_append(result, w->template_args[index]);
  return true;
}

// A counted class name as a type: remembered as a B entry and appended to `result`.
bool class_type(classic_work* w, const char** p, classic_string* result, classic_string* plain) {
  // The name is built apart from `result`, which may already hold a word such as "unsigned" that
  // must not get into the B entry. The entry keeps the printed text, because a "B" reference
  // appends it unchanged.
  classic_string name{};
  bool ok = classic_demangle_class_name(w, p, &name, plain);
  if (ok) {
    remember_b(w, name.start, classic_string_length(&name));
    append_blank(result);
    classic_string_append_string(result, &name);
  }
  classic_string_release(&name);
  return ok;
}

bool fundamental_type(classic_work* w, const char** p, classic_string* result) {
  // Sign and complex marks may come in a row before the base type; "Ui" prints "unsigned int".
  for (bool done = false; !done;) {
    switch (**p) {
      case 'U': ++*p; append_blank(result); classic_string_append(result, "unsigned"); break;
      case 'S': ++*p; append_blank(result); classic_string_append(result, "signed"); break;
      case 'J': ++*p; append_blank(result); classic_string_append(result, "__complex"); break;
      default: done = true; break;
    }
  }
  static const struct {
    char code;
    const char* name;
  } names[] = {{'b', "bool"}, {'c', "char"}, {'d', "double"}, {'f', "float"}, {'i', "int"},
               {'l', "long"}, {'r', "long double"}, {'s', "short"}, {'v', "void"},
               {'w', "wchar_t"}, {'x', "long long"}};
  char c = **p;
  for (const auto& row : names) {
    if (row.code == c) {
      ++*p;
      append_blank(result);
      classic_string_append(result, row.name);
      return true;
    }
  }
  // A missing base type is accepted, and the cursor stays put: "U" at the end or before "_" prints
  // just "unsigned". Functions without a return type rely on this too.
  if (c == '\0' || c == '_') return true;
  // A sized integer: its width in bits is two hex digits, or up to nine between underscores. "I20"
  // is 0x20 = 32 and prints "int32_t"; "I_80_" prints "int128_t".
  if (c == 'I') {
    ++*p;
    char digits[10];
    size_t n = 0;
    if (**p == '_') {
      ++*p;
      while (n < 9 && char_has_class(**p, CHAR_XDIGIT)) digits[n++] = *(*p)++;
      if (n == 0 || **p != '_') return false;
      ++*p;
    } else {
      while (n < 2 && char_has_class(**p, CHAR_XDIGIT)) digits[n++] = *(*p)++;
      if (n != 2) return false;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < n; ++i) value = value * 16 + hex_digit_values[static_cast<unsigned char>(digits[i])];
    // Nine hex digits can exceed 32 bits, and the value is printed through a uint32_t.
    if (value > UINT32_MAX) return false;  // wider than any integer type of the scheme
    char text[24];
    std::snprintf(text, sizeof text, "int%" PRIu32 "_t", static_cast<uint32_t>(value));
    append_blank(result);
    classic_string_append(result, text);
    return true;
  }
  if (is_digit(c)) return class_type(w, p, result, nullptr);
  if (c == 't') {
    classic_string name{};
    bool ok = classic_demangle_template(w, p, &name, nullptr, true, true);
    if (ok) {
      append_blank(result);
      classic_string_append_string(result, &name);
    }
    classic_string_release(&name);
    return ok;
  }
  if (c == 'X' || c == 'Y') return template_parameter(w, p, result);
  return false;
}

// Reads the parameters of a function type inside another type without disturbing the list around
// it. The inner parameters are not remembered, so "T" numbers go on counting outer arguments, and
// an "n" repeat after the function type still finds the outer previous argument.
bool nested_args(classic_work* w, const char** p, classic_string* declp) {
  classic_string saved_previous = w->previous_argument;
  int saved_repeats = w->repeat_count;
  // `saved_previous` now owns the outer text. The inner list must start from an empty record, or
  // it would overwrite and reallocate that storage.
  w->previous_argument = classic_string{};
  w->repeat_count = 0;
  // A counter rather than a flag, because function types can nest.
  ++w->forgetting_types;
  bool ok = classic_demangle_args(w, p, declp);
  --w->forgetting_types;
  classic_string_release(&w->previous_argument);
  w->previous_argument = saved_previous;
  w->repeat_count = saved_repeats;
  return ok;
}

// Builds the declarator around what `decl` holds. For "PM3FooFi_v" it starts as "*" and becomes
// "*)", "::*)", "Foo::*)", "(Foo::*)" and, with parameters printed, "(Foo::*)(int)";
// classic_do_type then puts "void" in front. "O" is the form for data members and has no parameter
// list.
bool member_pointer(classic_work* w, const char** p, classic_string* decl) {
  bool member = **p == 'M';
  ++*p;
  classic_string_append(decl, ")");
  // For "Q" the separator is left out, because classic_demangle_qualified adds one itself when it
  // prepends to a text that is not empty.
  if (**p != 'Q') classic_string_prepend(decl, scope_separator(w));
  if (is_digit(**p)) {
    int length = consume_count(p);
    if (length < 0 || static_cast<size_t>(length) > std::strlen(*p)) return false;
    classic_string_prepend_counted(decl, *p, static_cast<size_t>(length));
    *p += length;
  } else if (**p == 'X' || **p == 'Y') {
    classic_string parameter{};
    bool ok = template_parameter(w, p, &parameter);
    if (ok) classic_string_prepend_string(decl, &parameter);
    classic_string_release(&parameter);
    if (!ok) return false;
  } else if (**p == 't') {
    classic_string name{};
    bool ok = classic_demangle_template(w, p, &name, nullptr, true, true);
    if (ok) classic_string_prepend_string(decl, &name);
    classic_string_release(&name);
    if (!ok) return false;
  } else if (**p == 'Q') {
    if (!classic_demangle_qualified(w, p, decl, false, false)) return false;
  } else {
    return false;
  }
  classic_string_prepend(decl, "(");
  int qualifiers = 0;
  if (member) {
    // The qualifier of the member function stands before its "F" but is printed after the
    // parameters, so it is held until then.
    if (int code = qualifier_code(**p)) {
      qualifiers |= code;
      ++*p;
    }
    if (*(*p)++ != 'F') return false;
    if (!nested_args(w, p, decl)) return false;
  }
  // The "_" divides the member part from the return or member type, which the caller reads next.
  if (**p != '_') return false;
  ++*p;
  if ((w->options & DEMANGLE_ANSI) && qualifiers) {
    append_blank(decl);
    classic_string_append(decl, qualifier_text(qualifiers));
  }
  return true;
}

// Brackets a pointer before an array bound or parameter list is added, as those bind tighter:
// "PA5_i" must print "int (*)[5]", an array pointer, and not "int *[5]", an array of pointers.
bool wrap_if_pointer(classic_string* decl) {
  if (!classic_string_is_empty(decl) && (decl->start[0] == '*' || decl->start[0] == '&')) {
    classic_string_prepend(decl, "(");
    classic_string_append(decl, ")");
  }
  return true;
}

}  // namespace

// set_demangle_marker replaces the first character. The "$" in the third place keeps that
// character accepted afterwards, and the NUL ends the list for strchr.
char classic_marker_text[4] = "$.$";

// strchr also finds the terminating NUL, so '\0' has to be excluded first.
bool is_classic_marker(char c) { return c != '\0' && std::strchr(classic_marker_text, c) != nullptr; }

bool is_anonymous_namespace_name(const char* text, size_t length) {
  // The 11 characters are the 8 of "_GLOBAL_", a marker, "N" and a marker. The length is tested
  // first because the indexes run up to 10.
  return length >= 11 && has_prefix(text, "_GLOBAL_") && is_classic_marker(text[8]) &&
         text[9] == 'N' && is_classic_marker(text[10]);
}

void set_demangle_marker(char marker) { classic_marker_text[0] = marker; }

int consume_count(const char** p) {
  if (!is_digit(**p)) return -1;
  int64_t value = 0;
  bool overflow = false;
  while (is_digit(**p)) {
    value = value * 10 + (*(*p)++ - '0');
    // Clamping keeps the 64-bit value from overflowing however many digits follow. The whole run
    // is still consumed, and the result is then -1.
    if (value > INT_MAX) overflow = true, value = INT_MAX;
  }
  return overflow ? -1 : static_cast<int>(value);
}

// Reads "_12_" as 12, but without underscores just one digit: "12" gives 1 and leaves the "2". On
// failure the cursor may already have passed the first "_".
int consume_count_with_underscores(const char** p) {
  if (**p == '_') {
    ++*p;
    int value = consume_count(p);
    if (value < 0 || **p != '_') return -1;
    ++*p;
    return value;
  }
  if (!is_digit(**p)) return -1;
  return *(*p)++ - '0';
}

// Reads one digit, unless a run of several digits is closed by "_": "12_" gives 12 and consumes
// the "_", while "12" gives 1 and leaves the "2". A single digit leaves a following "_" alone.
int consume_short_count(const char** p) {
  if (!is_digit(**p)) return -1;
  int value = *(*p)++ - '0';
  if (is_digit(**p)) {
    // A trial cursor set back onto the first digit; `*p` moves only if the long form fits.
    const char* q = *p - 1;
    int whole = consume_count(&q);
    if (whole >= 0 && *q == '_') {
      *p = q + 1;
      return whole;
    }
  }
  return value;
}

bool remember_type(classic_work* w, const char* start, size_t length) {
  // Not remembering is no failure here; false is kept for a full table.
  if (w->forgetting_types) return true;
  if (w->type_count >= remembered_type_limit) return false;
  push_text(&w->types, &w->type_count, &w->type_capacity, 3, start, length);
  return true;
}

void remember_k(classic_work* w, const char* start, size_t length) {
  push_text(&w->k_entries, &w->k_count, &w->k_capacity, 5, start, length);
}

void remember_b(classic_work* w, const char* start, size_t length) {
  // An empty classic_string has a null start, which must not reach memcpy, so "" takes its place.
  push_text(&w->b_entries, &w->b_count, &w->b_capacity, 5, start ? start : "", length);
}

// Records how many entries exist, so that classic_truncate can drop those added by an attempt that
// is given up.
classic_marks classic_mark(const classic_work* w) {
  return {w->type_count, w->k_count, w->b_count, w->template_arg_count};
}

// Frees the newest entries first and keeps the arrays' capacity. Template arguments are left
// alone.
void classic_truncate(classic_work* w, classic_marks marks) {
  while (w->type_count > marks.types) std::free(w->types[--w->type_count]);
  while (w->k_count > marks.k) std::free(w->k_entries[--w->k_count]);
  while (w->b_count > marks.b) std::free(w->b_entries[--w->b_count]);
}

bool classic_demangle_class_name(classic_work* w, const char** p, classic_string* name,
                                 classic_string* plain) {
  int length = consume_count(p);
  if (length <= 0 || static_cast<size_t>(length) > std::strlen(*p)) return false;
  // The "X" lies just past the counted name; since the length is within the input, this reads at
  // worst the NUL. The test must come before the cfront branch, which would take the name and
  // leave the arguments unread.
  if (style_hp(w) && (*p)[length] == 'X') {
    classic_string_append_counted(name, *p, static_cast<size_t>(length));
    if (plain) classic_string_append_counted(plain, *p, static_cast<size_t>(length));
    *p += length;
    return classic_hp_template_args(w, p, name);
  }
  if (style_arm(w) || style_hp(w) || style_edg(w))
    return classic_cfront_template(w, p, static_cast<size_t>(length), name, plain);
  classic_string_append_counted(name, *p, static_cast<size_t>(length));
  if (plain) classic_string_append_counted(plain, *p, static_cast<size_t>(length));
  *p += length;
  return true;
}

namespace {

// The marker of a cfront-style template instance inside a name of `length` characters.
const char* cfront_template_marker(const classic_work* w, const char* text, size_t length) {
  static const char* const arm_markers[] = {"__pt__"};
  static const char* const edg_markers[] = {"__tm__", "__ps__", "__pt__"};
  const char* const* markers = style_edg(w) ? edg_markers : arm_markers;
  size_t count = style_edg(w) ? 3 : 1;
  const char* found = nullptr;
  for (size_t i = 0; i < count; ++i) {
    for (const char* s = text; s + 6 <= text + length; ++s) {
      if (std::memcmp(s, markers[i], 6) == 0) {
        // With several marker kinds the leftmost one wins, as it ends the template's own name;
        // later ones belong to the arguments.
        if (!found || s < found) found = s;
        break;
      }
    }
  }
  return found;
}

// Copies an optional minus and digits, staying before `end`. Nothing at all, or a minus alone, is
// refused.
bool cfront_literal(const char** p, const char* end, classic_string* out) {
  const char* start = *p;
  if (*p < end && **p == '-') ++*p;
  while (*p < end && is_digit(**p)) ++*p;
  if (*p == start || (*p == start + 1 && *start == '-')) return false;
  classic_string_append_counted(out, start, static_cast<size_t>(*p - start));
  return true;
}

}  // namespace

// Reads a name that may carry its template arguments inside its own count. "vec__pt__2_i" gives
// "vec<int>" in `result` and "vec" in `plain`: after the marker, 2 counts "_i". The caller has
// checked `name_length` against the input. In the template case the outputs and the cursor change
// only on success.
bool classic_cfront_template(classic_work* w, const char** p, size_t name_length,
                             classic_string* result, classic_string* plain) {
  const char* text = *p;
  const char* end = text + name_length;
  const char* marker = cfront_template_marker(w, text, name_length);
  if (!marker) {
    // Namespaces are never templates, so only a plain name can be the anonymous one.
    const bool anonymous = is_anonymous_namespace_name(text, name_length);
    for (classic_string* out : {result, plain}) {
      if (!out) continue;
      if (anonymous) classic_string_append(out, "{anonymous}");
      else classic_string_append_counted(out, text, name_length);
    }
    *p = end;
    return true;
  }
  classic_depth_guard guard;
  if (!guard.ok) return false;
  const char* q = marker + 6;
  // The count covers the "_" and the arguments after it, up to the end of the name.
  int count = consume_count(&q);
  // The count must reach exactly to the end of the name, so trailing text or a count that is too
  // short is refused.
  if (count < 1 || q >= end || *q != '_' || static_cast<size_t>(end - q) != static_cast<size_t>(count))
    return false;
  ++q;
  --count;
  classic_string out{};
  classic_string_append_counted(&out, text, static_cast<size_t>(marker - text));
  classic_string_append(&out, "<");
  // The arguments are read from a copy that ends where the counted part ends.
  char* arguments = copy_text(q, static_cast<size_t>(count));
  const char* a = arguments;
  const char* a_end = arguments + count;
  bool ok = true;
  bool first = true;
  // A type read at "_" succeeds without moving the cursor; the budget spent in classic_do_type is
  // what ends the loop then.
  while (ok && a < a_end) {
    if (!first) classic_string_append(&out, ",");
    first = false;
    if (*a == 'L') {
      ++a;
      ok = cfront_literal(&a, a_end, &out);
    } else if (*a == 'X') {
      ++a;
      classic_string type{};
      // A typed constant prints as a cast: "XiL5" gives "(int)5". The type must be followed by "L"
      // within the arguments.
      ok = classic_do_type(w, &a, &type) && a < a_end && *a == 'L';
      if (ok) {
        ++a;
        classic_string_append(&out, "(");
        classic_string_append_string(&out, &type);
        classic_string_append(&out, ")");
        ok = cfront_literal(&a, a_end, &out);
      }
      classic_string_release(&type);
    } else {
      classic_string type{};
      ok = classic_do_type(w, &a, &type);
      classic_string_append_string(&out, &type);
      classic_string_release(&type);
    }
  }
  std::free(arguments);
  if (ok && a == a_end) {
    if (classic_string_last(&out) == '>') classic_string_append(&out, " ");
    classic_string_append(&out, ">");
    classic_string_append_string(result, &out);
    if (plain) classic_string_append_counted(plain, text, static_cast<size_t>(marker - text));
    *p = end;
  } else {
    ok = false;
  }
  classic_string_release(&out);
  return ok;
}

// Walks the modifiers from the outermost inwards, building the declarator in `decl`, then prints
// the base type and puts `decl` after it. "PCc" with ANSI output makes "*", then "const *", then
// reads "char" and gives "char const *".
bool classic_do_type(classic_work* w, const char** p, classic_string* result) {
  classic_depth_guard guard;
  if (!guard.ok || !classic_spend()) return false;
  classic_string decl{};
  const char* remembered = nullptr;  // a "T" reference continues in the remembered text
  // Points at the caller's cursor until a "T" reference switches it to the remembered text. From
  // then on `*p` stays just after the reference, where the caller must continue.
  const char** cursor = p;
  bool ok = true;
  for (bool done = false; ok && !done;) {
    switch (**cursor) {
      case 'P': case 'p': case 'R': {
        // A run of pointers and references goes in front in one move (each one would
        // otherwise shift the whole declarator again).
        std::string run;
        for (; **cursor == 'P' || **cursor == 'p' || **cursor == 'R'; ++*cursor) {
          if (**cursor == 'R') run += '&';
          else if (!java_names(w)) run += '*';
        }
        // Prepending one at a time would put the last letter first, and the reversal gives the
        // same order: "RPi" collects "&*" and prints "int *&".
        std::reverse(run.begin(), run.end());
        classic_string_prepend_counted(&decl, run.data(), run.size());
        break;
      }
      case 'A': {
        ++*cursor;
        wrap_if_pointer(&decl);
        classic_string_append(&decl, "[");
        // A "_" straight away means no bound, printed "[]". Otherwise the bound is a number or an
        // expression, and a "_" must close it.
        if (**cursor != '_') ok = template_value(w, cursor, value_kind::integral, &decl);
        classic_string_append(&decl, "]");
        if (ok && **cursor == '_') ++*cursor;
        else ok = false;
        break;
      }
      case 'T': {
        ++*cursor;
        int n = consume_short_count(cursor);
        // The cfront family numbers its arguments from 1, so "T1" there is entry 0; elsewhere "T0"
        // is.
        if (style_cfront_family(w)) --n;
        if (n < 0 || n >= w->type_count) {
          ok = false;
          break;
        }
        remembered = w->types[n];
        cursor = &remembered;
        break;
      }
      case 'F':
        ++*cursor;
        wrap_if_pointer(&decl);
        // After the parameters comes "_" and the return type, which the loop goes on to read, or
        // the end of the text, which leaves the return type out.
        if (!nested_args(w, cursor, &decl) || (**cursor != '_' && **cursor != '\0')) ok = false;
        else if (**cursor == '_') ++*cursor;
        break;
      case 'M': case 'O':
        ok = member_pointer(w, cursor, &decl);
        break;
      case 'G':
        ++*cursor;
        break;
      case 'C': case 'V': case 'u':
        // Without DEMANGLE_ANSI qualifiers are read but not printed.
        if (w->options & DEMANGLE_ANSI) {
          if (!classic_string_is_empty(&decl)) classic_string_prepend(&decl, " ");
          classic_string_prepend(&decl, qualifier_text(qualifier_code(**cursor)));
        }
        ++*cursor;
        break;
      default:
        done = true;
        break;
    }
  }
  if (ok) {
    switch (**cursor) {
      case 'Q': case 'K':
        ok = classic_demangle_qualified(w, cursor, result, false, true);
        break;
      case 'B': {
        ++*cursor;
        int n = consume_short_count(cursor);
        // B entries count from 0 in all styles, unlike the "T" numbers above.
        if (n < 0 || n >= w->b_count) ok = false;
        else classic_string_append(result, w->b_entries[n]);
        break;
      }
      default:
        ok = fundamental_type(w, cursor, result);
        break;
    }
  }
  if (ok && !classic_string_is_empty(&decl)) {
    classic_string_append(result, " ");
    classic_string_append_string(result, &decl);
  }
  classic_string_release(&decl);
  return ok;
}

// Reads one argument and remembers it twice: its mangled source for "T" and "N", and its printed
// text for "n". `result` must be empty on entry, because all of it becomes the previous argument.
bool classic_do_arg(classic_work* w, const char** p, classic_string* result) {
  const char* start = *p;
  if (!classic_do_type(w, p, result)) return false;
  if (!remember_type(w, start, static_cast<size_t>(*p - start))) return false;
  classic_string_empty(&w->previous_argument);
  classic_string_append_string(&w->previous_argument, result);
  return true;
}

// Reads arguments up to "_", the end or "e" for an ellipsis, and leaves the "_" to the caller.
// Outside the cfront family "iPcT0e" prints "(int, char *, int,...)". Without DEMANGLE_PARAMS
// nothing is printed, but the arguments are still read and remembered, as later references count
// them.
bool classic_demangle_args(classic_work* w, const char** p, classic_string* declp) {
  bool params = (w->options & DEMANGLE_PARAMS) != 0;
  if (params) {
    classic_string_append(declp, "(");
    if (**p == '\0') classic_string_append(declp, "void");
  }
  bool need_comma = false;
  int produced = 0;
  // Arguments count against the output limit whether they are printed or not: repeats are
  // remembered (copied) even without parameters, so this also bounds their memory and time.
  size_t produced_length = 0;
  auto emit = [&](const classic_string* arg) {
    if (params) {
      if (need_comma) classic_string_append(declp, ", ");
      classic_string_append_string(declp, arg);
    }
    need_comma = true;
    ++produced;
    // The 2 stands for the ", " between arguments.
    produced_length += classic_string_length(arg) + 2;
  };
  while (**p != '_' && **p != '\0' && **p != 'e') {
    if (classic_string_overflow || produced > remembered_type_limit ||
        produced_length > demangle_output_limit)
      return false;
    if (**p == 'N' || **p == 'T') {
      char letter = *(*p)++;
      int repeats = 1;
      if (letter == 'N') {
        // "N" takes a repeat count and then a type number, "T" just the number. In the cfront
        // family "N21" repeats entry 0 twice.
        repeats = consume_short_count(p);
        if (repeats < 0) return false;
      }
      // Once more than nine types are remembered, these styles write the number as a plain run of
      // digits: "T12" is then 12, where the short form would read 1 and leave "2" behind.
      int n = (style_arm(w) || style_hp(w) || style_edg(w)) && w->type_count > 9
                  ? consume_count(p)
                  : consume_short_count(p);
      if (style_cfront_family(w)) --n;
      if (n < 0 || n >= w->type_count) return false;
      // Each repeat is remembered too, so the loop is bounded by the remembered-type limit.
      while (repeats-- > 0) {
        // Fetched anew for each repeat, because classic_do_arg adds an entry and may move the
        // array.
        const char* text = w->types[n];
        classic_string arg{};
        bool ok = classic_do_arg(w, &text, &arg);
        if (ok) emit(&arg);
        classic_string_release(&arg);
        if (!ok || classic_string_overflow || produced_length > demangle_output_limit) return false;
      }
    } else if (**p == 'n' && style_auto_or_oxa(w)) {
      // "n" repeats the previous argument's printed text: "in2" gives int three times. A count
      // above 9 needs a closing "_". These repeats add no type entries.
      ++*p;
      int repeats = consume_count(p);
      if (repeats <= 0) return false;
      if (repeats > 9) {
        if (**p != '_') return false;
        ++*p;
      }
      if (classic_string_is_empty(&w->previous_argument) || repeats > remembered_type_limit)
        return false;
      while (repeats-- > 0) {
        // No type is read here, so the step has to be charged by hand.
        if (!classic_spend()) return false;
        emit(&w->previous_argument);
        if (classic_string_overflow || produced_length > demangle_output_limit) return false;
      }
    } else {
      classic_string arg{};
      bool ok = classic_do_arg(w, p, &arg);
      if (ok) emit(&arg);
      classic_string_release(&arg);
      if (!ok) return false;
    }
  }
  if (**p == 'e') {
    ++*p;
    if (params) {
      if (need_comma) classic_string_append(declp, ",");
      classic_string_append(declp, "...");
    }
  }
  if (params) classic_string_append(declp, ")");
  // An overflow means that some text was refused, so the list would be incomplete.
  return !classic_string_overflow;
}

// Reads "Q" with a number of parts, or "K" with the index of a remembered prefix. "Q23Foo3Bar"
// prints "Foo::Bar" and adds the K entries "Foo" and "Foo::Bar" and the B entry "Foo::Bar". With
// `append` false the name goes in front of `result`, as member_pointer needs.
bool classic_demangle_qualified(classic_work* w, const char** p, classic_string* result,
                                bool is_function_name, bool append) {
  classic_depth_guard guard;
  if (!guard.ok) return false;
  classic_string temp{};
  classic_string last{};
  classic_string last_plain{};  // the last part without template arguments
  bool ok = true;
  int parts;
  if (**p == 'K') {
    ++*p;
    int index = consume_count_with_underscores(p);
    if (index < 0 || index >= w->k_count) return false;
    classic_string_append(&temp, w->k_entries[index]);
    // The remembered prefix is the whole name here, so the loop below does not run.
    parts = 0;
  } else {
    ++*p;  // 'Q'
    if (**p == '_') {
      parts = consume_count_with_underscores(p);
    } else if (**p >= '1' && **p <= '9') {
      parts = *(*p)++ - '0';
      if (**p == '_') ++*p;
    } else {
      parts = -1;
    }
    if (parts <= 0) return false;
  }
  while (ok && parts-- > 0) {
    classic_string_empty(&last);
    classic_string_empty(&last_plain);
    if (**p == '_') ++*p;
    if (**p == 't') {
      ok = classic_demangle_template(w, p, &last, &last_plain, true, true);
    } else if (**p == 'K') {
      ++*p;
      int index = consume_count_with_underscores(p);
      if (index < 0 || index >= w->k_count) ok = false;
      else classic_string_append(&last, w->k_entries[index]);
      if (ok) classic_string_append_string(&last_plain, &last);
    } else if (style_edg(w) && is_digit(**p)) {
      const char* start = *p;
      int length = consume_count(p);
      if (length <= 0 || static_cast<size_t>(length) > std::strlen(*p)) {
        ok = false;
      } else {
        char* name = copy_text(*p, static_cast<size_t>(length));
        // In the EDG style a part can itself be a mangled name, so that reading is tried first.
        char* text = demangle_builtin(name, w->options);
        if (text) {
          classic_string_append(&last, text);
          // A template instance's constructor is named by the name before its marker.
          const char* marker = cfront_template_marker(w, name, static_cast<size_t>(length));
          if (marker) classic_string_append_counted(&last_plain, name, static_cast<size_t>(marker - name));
          else classic_string_append(&last_plain, text);
          *p += length;
        } else {
          // Read as a class type, as the type reader would, keeping the plain name too.
          *p = start;
          classic_depth_guard type_guard;
          ok = type_guard.ok && classic_spend() && class_type(w, p, &last, &last_plain);
        }
        std::free(text);
        std::free(name);
      }
    } else {
      ok = classic_demangle_class_name(w, p, &last, &last_plain);
    }
    if (!ok) break;
    classic_string_append_string(&temp, &last);
    // Each growing prefix becomes a K entry, stored before the separator is added so that it ends
    // in a name.
    remember_k(w, temp.start, classic_string_length(&temp));
    if (parts > 0) classic_string_append(&temp, scope_separator(w));
  }
  if (ok) {
    // Must come before the constructor or destructor name is added, as a "B" reference means the
    // class itself.
    remember_b(w, temp.start, classic_string_length(&temp));
    // An odd count asks for a constructor or destructor name, and the decrement clears that
    // request so it is printed once. The plain name is used, so "vec<int>" is followed by "::vec"
    // and not by "::vec<int>".
    if (is_function_name && ((w->constructors & 1) || (w->destructors & 1))) {
      classic_string_append(&temp, scope_separator(w));
      if (w->destructors & 1) {
        classic_string_append(&temp, "~");
        --w->destructors;
      } else {
        --w->constructors;
      }
      classic_string_append_string(&temp, &last_plain);
    }
    if (append) {
      classic_string_append_string(result, &temp);
    } else {
      if (!classic_string_is_empty(result)) classic_string_append(&temp, scope_separator(w));
      classic_string_prepend_string(result, &temp);
    }
  }
  classic_string_release(&temp);
  classic_string_release(&last);
  classic_string_release(&last_plain);
  return ok;
}

// Reads a template with its arguments: "t3Arr2Zii5" prints "Arr<int, 5>", from the type after "Z"
// and then an "i" value of 5. With `is_type` false there is no "t" or name to read, and the
// arguments are also recorded in the work record for "X" and "Y" references.
bool classic_demangle_template(classic_work* w, const char** p, classic_string* name,
                               classic_string* raw_name, bool is_type, bool remember) {
  classic_depth_guard guard;
  if (!guard.ok) return false;
  if (is_type) {
    if (**p != 't') return false;
    ++*p;
    int length = consume_count(p);
    if (length <= 0 || static_cast<size_t>(length) > std::strlen(*p)) return false;
    if (java_names(w) && length == 8 && std::strncmp(*p, "JArray1Z", 8) == 0) {
      // The Java array template prints as its element type followed by "[]".
      *p += 8;
      classic_string element{};
      bool ok = classic_do_type(w, p, &element);
      if (ok) {
        classic_string_append_string(name, &element);
        classic_string_append(name, "[]");
      }
      classic_string_release(&element);
      return ok;
    }
    if (is_anonymous_namespace_name(*p, static_cast<size_t>(length))) {
      classic_string_append(name, "{anonymous}");
    } else {
      classic_string_append_counted(name, *p, static_cast<size_t>(length));
    }
    if (raw_name) classic_string_append_counted(raw_name, *p, static_cast<size_t>(length));
    *p += length;
  }
  int count = consume_short_count(p);
  // Every argument takes at least one character, so a larger count cannot be real.
  if (count < 0 || static_cast<size_t>(count) > std::strlen(*p)) return false;
  if (!is_type) {
    for (int i = 0; i < w->template_arg_count; ++i) std::free(w->template_args[i]);
    std::free(w->template_args);
    // At least one slot is allocated so that the pointer is not null even for an empty list;
    // template_parameter takes null to mean that no arguments were recorded.
    w->template_args = static_cast<char**>(calloc_or_exit(count ? count : 1, sizeof(char*)));
    w->template_arg_count = count;
  }
  classic_string_append(name, "<");
  bool ok = true;
  for (int i = 0; ok && i < count; ++i) {
    if (i > 0) classic_string_append(name, ", ");
    classic_string argument{};
    size_t saved_from = 0;  // what a reference to this parameter prints starts here
    if (**p == 'Z') {
      ++*p;
      ok = classic_do_type(w, p, &argument);
    } else if (**p == 'z') {
      // The parameter list, then the name of the template given as the argument; a
      // reference to the parameter stands for that name.
      ok = template_template_parameter(w, p, &argument);
      int length = ok ? consume_count(p) : -1;
      ok = length > 0 && static_cast<size_t>(length) <= std::strlen(*p);
      if (ok) {
        classic_string_append(&argument, " ");
        saved_from = classic_string_length(&argument);
        classic_string_append_counted(&argument, *p, static_cast<size_t>(length));
        *p += length;
      }
    } else {
      // A value argument starts with its type, which is read just to get past it; its first
      // letters then decide how the value is read.
      const char* type_start = *p;
      classic_string type{};
      ok = classic_do_type(w, p, &type);
      classic_string_release(&type);
      if (ok) ok = template_value(w, p, kind_of_type(type_start), &argument);
    }
    if (ok) {
      classic_string_append_string(name, &argument);
      // An empty argument may have no storage. It is recorded as "" because a null slot would
      // count as not yet read.
      if (!is_type && argument.start)
        w->template_args[i] = copy_text(argument.start + saved_from,
                                        classic_string_length(&argument) - saved_from);
      else if (!is_type)
        w->template_args[i] = copy_text("", 0);
    }
    classic_string_release(&argument);
  }
  // The text printed so far stays in `name`, so callers must discard it on failure.
  if (!ok) return false;
  if (classic_string_last(name) == '>') classic_string_append(name, " ");
  classic_string_append(name, ">");
  // The whole of `name` is remembered, so it must have been empty on entry for the B entry to hold
  // just this template.
  if (is_type && remember) remember_b(w, name->start, classic_string_length(name));
  return true;
}
