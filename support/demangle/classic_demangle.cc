// Classic demangler: whole names. Special names, the split of a name into function name
// and signature at a "__" separator (with the per-style rules), the signature itself and
// the prefix texts of global constructors, destructors and import stubs.
#include "support/demangle/classic_demangle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"
#include "support/char_class.h"
#include "support/demangle/classic_internal.h"
#include "support/demangle/text_prefix.h"

namespace {

bool is_digit(char c) { return char_has_class(c, CHAR_DIGIT); }
bool is_lower(char c) { return char_has_class(c, CHAR_LOWER); }

// The number is a sum of bits: 1 const, 2 volatile, 4 __restrict. So 5 picks "const __restrict";
// the mask keeps the index inside the eight texts.
const char* qualifier_text(int qualifiers) {
  static const char* const texts[] = {"",         "const",      "volatile",
                                      "const volatile", "__restrict", "const __restrict",
                                      "volatile __restrict", "const volatile __restrict"};
  return texts[qualifiers & 7];
}

// The per-name scalar fields that a failed separator try must not leave changed.
struct scalar_state {
  int constructors, destructors, static_member, type_qualifiers;
  int forgetting_types, repeat_count;
};

scalar_state save_scalars(const classic_work* w) {
  return {w->constructors, w->destructors, w->static_member, w->type_qualifiers,
          w->forgetting_types, w->repeat_count};
}

void restore_scalars(classic_work* w, const scalar_state& s) {
  w->constructors = s.constructors;
  w->destructors = s.destructors;
  w->static_member = s.static_member;
  w->type_qualifiers = s.type_qualifiers;
  w->forgetting_types = s.forgetting_types;
  w->repeat_count = s.repeat_count;
}

// Frees the texts but keeps the array and its capacity, so types remembered afterwards are
// numbered from 0 again.
void forget_types(classic_work* w) {
  while (w->type_count > 0) std::free(w->types[--w->type_count]);
}

// Function names: operator spellings become "operator" + text.
bool function_name(classic_work* w, const char* start, size_t length, classic_string* declp) {
  // The callers pass an empty declp, so from here on it holds just the encoded name. False comes
  // back only for a conversion operator whose type cannot be read; an unknown operator code leaves
  // the name as written and still succeeds.
  classic_string_append_counted(declp, start, length);
  // This points into declp's own buffer, which replace empties and refills, so name must not be
  // used after a call of replace.
  const char* name = declp->start ? declp->start : "";
  size_t n = classic_string_length(declp);
  // The name is dropped and a counter raised instead, because the class is not known yet;
  // qualify_by_class supplies the name once the signature has been read.
  if (style_cfront_family(w) && n == 4 && (std::strcmp(name, "__ct") == 0 || std::strcmp(name, "__dt") == 0)) {
    if (name[2] == 'c') ++w->constructors;
    else ++w->destructors;
    classic_string_empty(declp);
    return true;
  }
  auto replace = [&](const char* text, const char* suffix) {
    classic_string result{};
    classic_string_append(&result, "operator");
    classic_string_append(&result, text);
    classic_string_append(&result, suffix);
    classic_string_empty(declp);
    classic_string_append_string(declp, &result);
    classic_string_release(&result);
  };
  if (n >= 3 && name[0] == 'o' && name[1] == 'p' && is_classic_marker(name[2])) {
    const char* code = name + 3;
    bool assign = std::strncmp(code, "assign_", 7) == 0;
    // An assigning operator is looked up by the code behind "assign_", and "=" is added to the
    // row's text: a row of "+" gives "operator+=".
    if (assign) code += 7;
    const classic_operator* row = classic_operator_by_code(code, std::strlen(code));
    if (!row) return true;
    char text[32];
    std::snprintf(text, sizeof text, "%s", row->text);
    replace(text, assign ? "=" : "");
    return true;
  }
  bool type_form = n >= 5 && std::strncmp(name, "type", 4) == 0 && is_classic_marker(name[4]);
  bool op_form = n > 4 && std::strncmp(name, "__op", 4) == 0;
  if (type_form || op_form) {
    const char* type = name + (type_form ? 5 : 4);
    char* copy = strdup_or_exit(type);
    const char* cursor = copy;
    classic_string text{};
    // The type has to use up the whole rest of the name. Otherwise the split was at the wrong
    // place, and the failure lets try_separator's caller go on to a later "__".
    bool ok = classic_do_type(w, &cursor, &text) && *cursor == '\0' && text.start;
    if (ok) replace(" ", text.start);
    classic_string_release(&text);
    std::free(copy);
    return ok;
  }
  if (n == 4 && name[0] == '_' && name[1] == '_' && is_lower(name[2]) && is_lower(name[3])) {
    if (const classic_operator* row = classic_operator_by_code(name + 2, 2)) replace(row->text, "");
    return true;
  }
  // Three-letter codes start with 'a', and that letter is part of the code passed to the lookup,
  // unlike the "assign_" prefix above.
  if (n == 5 && name[0] == '_' && name[1] == '_' && name[2] == 'a' && is_lower(name[3]) &&
      is_lower(name[4])) {
    if (const classic_operator* row = classic_operator_by_code(name + 2, 3)) replace(row->text, "");
    return true;
  }
  return true;
}

// A constructor or destructor still waiting for its name is named after the class without
// its template arguments, behind "~" for a destructor; then the class qualifies the whole
// declaration.
void qualify_by_class(classic_work* w, classic_string* declp, const classic_string* class_name,
                      const classic_string* structor_name) {
  // Only the low bit means a pending name. A value of 2 marks a global constructor or destructor,
  // so a pending one inside such a name makes 3, and the decrement brings it back to 2.
  if ((w->constructors & 1) || (w->destructors & 1)) {
    if (w->destructors & 1) {
      classic_string_prepend(declp, "~");
      --w->destructors;
    } else {
      --w->constructors;
    }
    classic_string_append_string(declp, structor_name);
  }
  // The prepends run from the inside out. For a pending destructor of Foo, declp goes from empty
  // to "~", "~Foo", "::~Foo" and "Foo::~Foo", where "::" is what scope_separator gives.
  classic_string_prepend(declp, scope_separator(w));
  classic_string_prepend_string(declp, class_name);
}

// A class name in a signature: remembered, and named as the function when a constructor or
// destructor is pending; "Class::" goes in front of the declaration.
bool signature_class(classic_work* w, const char** p, classic_string* declp) {
  // The start is kept because remember_type stores the encoded text, such as "3Foo", while the
  // other two lists store the decoded "Foo".
  const char* start = *p;
  classic_string name{}, plain{};
  bool ok = classic_demangle_class_name(w, p, &name, &plain);
  if (ok) {
    remember_k(w, name.start, classic_string_length(&name));
    remember_b(w, name.start, classic_string_length(&name));
    ok = remember_type(w, start, static_cast<size_t>(*p - start));
  }
  if (ok) qualify_by_class(w, declp, &name, &plain);
  classic_string_release(&name);
  classic_string_release(&plain);
  return ok;
}

// Reads one code per round, putting scopes in front of declp and arguments behind it. Static and
// qualifier marks are only noted on the way and added at the end, after the arguments. On false
// declp may be half built, so callers that try again must empty it.
bool signature(classic_work* w, const char** p, classic_string* declp) {
  bool args_read = false;
  bool expect_args = false;
  bool ok = true;
  classic_string return_type{};
  bool have_return_type = false;
  while (ok && **p) {
    switch (**p) {
      case 'Q': case 'K': {
        const char* start = *p;
        ok = classic_demangle_qualified(w, p, declp, true, false);
        if (ok) ok = remember_type(w, start, static_cast<size_t>(*p - start));
        // In these styles the arguments may follow the class directly, without an 'F'. The flag
        // makes the end of this round read them.
        if (ok && style_auto_or_oxa(w) && **p != 'F') expect_args = true;
        break;
      }
      case 'S':
        w->static_member = 1;
        ++*p;
        break;
      case 'C': case 'V': case 'u':
        // The bits add up, so "CV" gives 3, which qualifier_text prints as "const volatile".
        w->type_qualifiers |= **p == 'C' ? 1 : **p == 'V' ? 2 : 4;
        ++*p;
        break;
      case 'L':
        if (!style_hp(w)) goto other;
        while (**p && **p != '_') ++*p;
        if (**p == '_') ++*p;
        break;
      case '_':
        if (!style_hp(w)) goto other;
        ++*p;
        while (is_digit(**p)) ++*p;
        break;
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        ok = signature_class(w, p, declp);
        if (ok && (style_auto_or_oxa(w) || style_edg(w)) && **p != 'F') expect_args = true;
        break;
      case 'B': {
        ++*p;
        // The number refers back to a class name remembered earlier in this record; one that was
        // never stored is rejected before it is used as an index.
        int n = consume_short_count(p);
        if (n < 0 || n >= w->b_count) {
          ok = false;
          break;
        }
        classic_string_prepend(declp, scope_separator(w));
        classic_string_prepend(declp, w->b_entries[n]);
        break;
      }
      case 'F':
        ++*p;
        args_read = true;
        // The types remembered for the enclosing class are dropped, so that back references inside
        // the arguments count from the first argument.
        if (style_cfront_family(w)) forget_types(w);
        ok = classic_demangle_args(w, p, declp);
        if (ok && (style_auto_or_oxa(w) || style_edg(w)) && **p == '_') {
          ++*p;
          // What follows the '_' is a return type. It must be read to get past it, but it is not
          // printed.
          classic_string dropped{};
          ok = classic_do_type(w, p, &dropped);
          classic_string_release(&dropped);
        }
        break;
      case 't': {
        const char* start = *p;
        classic_string name{}, raw{};
        ok = classic_demangle_template(w, p, &name, &raw, true, true);
        if (ok) ok = remember_type(w, start, static_cast<size_t>(*p - start));
        if (ok) qualify_by_class(w, declp, &name, &raw);
        classic_string_release(&name);
        classic_string_release(&raw);
        break;
      }
      case 'H':
        if (!style_auto_or_oxa(w)) goto other;
        ++*p;
        ok = classic_demangle_template(w, p, declp, nullptr, false, false);
        if (ok && **p == '_') ++*p;
        if (ok) {
          args_read = true;
          ok = classic_demangle_args(w, p, declp);
        }
        if (ok && **p == '_') {
          ++*p;
          // The return type stands last in the encoding but first in the output, so it is held
          // here until the declaration is complete.
          ok = classic_do_type(w, p, &return_type);
          have_return_type = ok;
        }
        break;
      default:
      other:
        // In these styles a code that matches no case starts an argument list; in the others it
        // makes the signature invalid. The HP-only codes 'L' and '_' come here too when the style
        // is another.
        if (style_auto_or_oxa(w)) {
          args_read = true;
          ok = classic_demangle_args(w, p, declp);
        } else {
          ok = false;
        }
        break;
    }
    if (ok && expect_args) {
      args_read = true;
      if (style_edg(w)) forget_types(w);
      ok = classic_demangle_args(w, p, declp);
      expect_args = false;
    }
    // Every caller also demands that the text is used up, so an '_' left here makes this reading
    // of the name fail. HP is excepted because the loop has its own case for '_'.
    if (ok && **p == '_' && !style_hp(w) && args_read) break;  // the caller sees the rest
  }
  // Without arguments the loop can only have ended at the terminator, so this call sees an empty
  // argument text.
  if (ok && style_auto_or_oxa(w) && !args_read) ok = classic_demangle_args(w, p, declp);
  if (ok && (w->options & DEMANGLE_PARAMS)) {
    if (w->static_member) classic_string_append(declp, " static");
    if (w->type_qualifiers) {
      classic_string_append(declp, " ");
      classic_string_append(declp, qualifier_text(w->type_qualifiers));
    }
  }
  // This runs after the suffixes and scopes are in place, so the type ends up in front of the
  // whole declaration, as in "int " before "Foo::bar".
  if (ok && have_return_type) {
    classic_string_append(&return_type, " ");
    classic_string_prepend_string(declp, &return_type);
  }
  classic_string_release(&return_type);
  return ok;
}

// A counted name, a qualified name or a template: one part of a virtual-table name.
bool name_part(classic_work* w, const char** p, classic_string* out) {
  if (**p == 'Q' || **p == 'K') return classic_demangle_qualified(w, p, out, false, true);
  if (**p == 't') return classic_demangle_template(w, p, out, nullptr, true, true);
  if (is_digit(**p)) return classic_demangle_class_name(w, p, out);
  // Anything else is taken literally up to the next marker. The text may be empty when *p already
  // stands on a marker, and that still counts as success.
  const char* start = *p;
  while (**p && !is_classic_marker(**p)) ++*p;
  classic_string_append_counted(out, start, static_cast<size_t>(*p - start));
  return true;
}

// Names of the earlier scheme that are no functions: destructors, virtual tables, static
// members, thunks and type_info objects. True when recognised (and read).
bool special_name(classic_work* w, const char** p, classic_string* declp, bool* failed) {
  // A true result with *failed set means the form was recognised but is malformed. The counters,
  // declp and remembered lists may then be partly changed, so the caller has to undo them before
  // trying another reading.
  const char* m = *p;
  *failed = false;
  if (m[0] == '_' && is_classic_marker(m[1]) && m[2] == '_') {
    // Just the three-character prefix is consumed. The class that follows is left for signature,
    // which finds the pending destructor and names it.
    ++w->destructors;
    *p += 3;
    return true;
  }
  if (has_prefix(m, "__vt_") ||
      (m[0] == '_' && m[1] == 'v' && m[2] == 't' && is_classic_marker(m[3]))) {
    *p += m[2] == 'v' ? 5 : 4;
    while (**p) {
      if (!name_part(w, p, declp)) return *failed = true;
      // A marker separates two scopes. Writing M for a marker, "_vtM3FooM3Bar" gives "Foo::Bar
      // virtual table"; a marker at the very end adds no separator.
      if (is_classic_marker(**p)) {
        ++*p;
        if (**p) classic_string_append(declp, scope_separator(w));
      } else if (**p) {
        return *failed = true;
      }
    }
    classic_string_append(declp, " virtual table");
    return true;
  }
  if (m[0] == '_' && (is_digit(m[1]) || m[1] == 'Q' || m[1] == 't') &&
      std::strpbrk(m, classic_marker_text)) {
    ++*p;
    classic_string scope{};
    bool ok;
    // The count is read through a second cursor, because name_part needs *p still on the digits
    // when this is not the anonymous namespace. The length is checked against the remaining text
    // before the name is examined.
    const char* q = *p;
    int length = consume_count(&q);
    if (length > 0 && static_cast<size_t>(length) <= std::strlen(q) &&
        is_anonymous_namespace_name(q, static_cast<size_t>(length))) {
      // A static member of the anonymous namespace.
      classic_string_append(&scope, "{anonymous}");
      *p = q + length;
      ok = true;
    } else {
      ok = name_part(w, p, &scope);
    }
    ok = ok && is_classic_marker(**p);
    if (ok) {
      ++*p;
      classic_string_append_string(declp, &scope);
      classic_string_append(declp, scope_separator(w));
      // The member's name is copied as it stands and uses up the text: with M for a marker,
      // "_3FooMcount" gives "Foo::count".
      classic_string_append(declp, *p);
      *p += std::strlen(*p);
    }
    classic_string_release(&scope);
    if (!ok) return *failed = true;
    return true;
  }
  if (has_prefix(m, "__thunk_")) {
    const char* q = m + 8;
    int delta = consume_count(&q);
    // A missing or overflowing count is no thunk; it would print a delta never written.
    if (delta < 0 || *q != '_') return *failed = true;
    ++q;
    // The target is a complete mangled name, so it is decoded with a record of its own; its
    // remembered types and counters do not mix with those of the outer name. For "__thunk_16_" the
    // text begins with "virtual function thunk (delta:-16) for ".
    classic_work inner{};
    inner.options = w->options;
    char* text = classic_demangle(&inner, q);
    classic_work_release(&inner);
    if (!text) return *failed = true;
    char head[64];
    std::snprintf(head, sizeof head, "virtual function thunk (delta:%d) for ", -delta);
    classic_string_append(declp, head);
    classic_string_append(declp, text);
    std::free(text);
    *p = q + std::strlen(q);
    return true;
  }
  if (has_prefix(m, "__t") && (m[3] == 'i' || m[3] == 'f')) {
    const char* q = m + 4;
    classic_string type{};
    bool ok;
    if (*q == 'Q' || *q == 'K') ok = classic_demangle_qualified(w, &q, &type, false, true);
    else if (*q == 't') ok = classic_demangle_template(w, &q, &type, nullptr, true, true);
    else ok = classic_do_type(w, &q, &type);
    // *p moves only when the type reaches the end of the text, so "__ti3Foo" becomes "Foo
    // type_info node" and trailing characters make the name fail.
    if (ok && *q == '\0') {
      classic_string_append_string(declp, &type);
      classic_string_append(declp, m[3] == 'i' ? " type_info node" : " type_info function");
      *p = q;
    }
    classic_string_release(&type);
    if (!ok || *q != '\0') return *failed = true;
    return true;
  }
  return false;
}

// Tries the function name [start, separator) with the signature after the separator; on
// failure the work record is left as it was.
bool try_separator(classic_work* w, const char* start, const char* separator, classic_string* declp) {
  // Both snapshots are needed: the marks cover the lists of remembered names and types, the
  // scalars the counters. A failed try that left entries behind would shift the back references of
  // the next one, and a leftover "__ct" count would rename its function.
  classic_marks marks = classic_mark(w);
  scalar_state scalars = save_scalars(w);
  classic_string_empty(declp);
  const char* p = separator + 2;
  bool ok = function_name(w, start, static_cast<size_t>(separator - start), declp);
  // An HP template function carries its template arguments between name and signature.
  if (ok && style_hp(w) && *p == 'X') ok = classic_hp_template_args(w, &p, declp);
  ok = ok && signature(w, &p, declp) && *p == '\0';
  if (!ok) {
    classic_truncate(w, marks);
    restore_scalars(w, scalars);
    classic_string_empty(declp);
  }
  return ok;
}

// The first "__" at or after `from`, moved to the last two of a longer run of underscores.
const char* find_separator(const char* from) {
  const char* s = std::strstr(from, "__");
  if (!s) return nullptr;
  while (s[2] == '_') ++s;
  return s;
}

// Reads counted class names joined by "__", so "__vtbl__3Foo__3Bar" becomes "Foo::Bar virtual
// table". The text is gathered in out first, and declp stays untouched on failure because the
// caller then goes on to the ordinary split.
bool vtbl_form(classic_work* w, const char* p, classic_string* declp) {
  if (!has_prefix(p, "__vtbl__")) return false;
  p += 8;
  classic_string out{};
  bool ok = true;
  while (ok && *p) {
    ok = classic_demangle_class_name(w, &p, &out);
    if (ok && *p) {
      if (!has_prefix(p, "__")) ok = false;
      else {
        p += 2;
        classic_string_append(&out, scope_separator(w));
      }
    }
  }
  if (ok && !classic_string_is_empty(&out)) {
    classic_string_append_string(declp, &out);
    classic_string_append(declp, " virtual table");
  }
  classic_string_release(&out);
  return ok;
}

// Strips the outer prefixes first and records them in the work record, then picks a reading by
// where the first "__" stands and what follows it. classic_demangle turns the recorded marks into
// the leading phrases of the result.
bool prefix_and_signature(classic_work* w, const char* p, classic_string* declp) {
  size_t length = std::strlen(p);
  if (length > 6 && (has_prefix(p, "_imp__") || has_prefix(p, "__imp_"))) {
    p += 6;
    length -= 6;
    w->import_stub = 1;
  }
  if (length > 10 && has_prefix(p, "_GLOBAL_") && is_classic_marker(p[8]) &&
      p[10] == p[8] && (p[9] == 'D' || p[9] == 'I')) {
    // The value 2 marks the whole name as global, and its clear low bit keeps qualify_by_class
    // from taking it for a pending destructor.
    if (p[9] == 'D') w->destructors = 2;
    else w->constructors = 2;
    p += 11;
    const char* q = p;
    bool failed;
    classic_marks marks = classic_mark(w);
    // The key behind the prefix may itself be a special name, such as a virtual table. If it
    // cannot be read to its end, its traces are removed and p, which has not moved, is read as an
    // ordinary name.
    if (special_name(w, &q, declp, &failed) && !failed) {
      if (*q == '\0') return true;
      if (signature(w, &q, declp) && *q == '\0') return true;
    }
    classic_truncate(w, marks);
    classic_string_empty(declp);
  }
  if ((style_arm(w) || style_hp(w) || style_edg(w)) &&
      (has_prefix(p, "__std__") || has_prefix(p, "__sti__"))) {
    if (p[4] == 'd') w->destructors = 2;
    else w->constructors = 2;
    p += 7;
  }

  bool ok = false;
  const char* separator = find_separator(p);
  // Because find_separator moves to the last two underscores of a run, this holds only for a name
  // that starts with exactly two.
  if (separator && separator == p) {
    char c = separator[2];
    if (is_digit(c) || c == 'Q' || c == 't' || c == 'K' || c == 'H') {
      if ((style_lucid(w) || style_arm(w) || style_hp(w)) && is_digit(c)) {
        const char* q = separator + 2;
        // In these styles the number is merely skipped and everything after it is the result, so
        // "__4name" gives "name".
        if (consume_count(&q) >= 0 && *q) {
          classic_string_append(declp, q);
          ok = true;
        }
      } else if (!style_cfront_family(w)) {
        classic_marks marks = classic_mark(w);
        scalar_state scalars = save_scalars(w);
        // There is no function name before the separator, so this is a constructor. Counting it as
        // pending makes the signature's class supply the name, and "__3Foo" starts out as
        // "Foo::Foo".
        ++w->constructors;
        const char* q = separator + 2;
        ok = signature(w, &q, declp) && *q == '\0';
        if (!ok) {
          classic_truncate(w, marks);
          restore_scalars(w, scalars);
          classic_string_empty(declp);
        }
      }
    } else if ((style_arm(w) && c == 'p' && separator[3] == 't') ||
               (style_edg(w) && ((c == 't' && separator[3] == 'm') || (c == 'p' && separator[3] == 's') ||
                                 (c == 'p' && separator[3] == 't')))) {
      const char* q = p;
      ok = classic_cfront_template(w, &q, std::strlen(p), declp) && *q == '\0';
      if (!ok) classic_string_empty(declp);
    } else if (style_cfront_family(w) && vtbl_form(w, p, declp)) {
      ok = true;
    } else {
      const char* q = p;
      while (*q == '_') ++q;
      for (const char* s = find_separator(q); s && !ok; s = find_separator(s + 1)) {
        // A "__" at the end of the text has no signature behind it.
        if (s[2] == '\0') continue;
        ok = try_separator(w, p, s, declp);
        if (style_cfront_family(w)) break;
      }
    }
  } else if (separator && ((style_arm(w) && separator[2] == 'p' && separator[3] == 't') ||
                           (style_edg(w) && ((separator[2] == 't' && separator[3] == 'm') ||
                                             (separator[2] == 'p' && separator[3] == 's') ||
                                             (separator[2] == 'p' && separator[3] == 't'))))) {
    const char* q = p;
    ok = classic_cfront_template(w, &q, std::strlen(p), declp) && *q == '\0';
    if (!ok) classic_string_empty(declp);
  } else if (separator) {
    // A function name may contain "__" itself, so later separators are tried until one reading
    // uses up the text. For "a__b__3Foo" the first try is "a" with "b__3Foo" and the second "a__b"
    // with "3Foo". The cfront family stops after its first try.
    for (const char* s = separator; s && !ok; s = find_separator(s + 1)) {
      if (s[2] == '\0') continue;
      ok = try_separator(w, p, s, declp);
      if (style_cfront_family(w)) break;
    }
  }
  // The key of a global constructor or destructor may be any text, such as a file name, so one
  // that cannot be decoded is shown as written instead of failing the whole name.
  if (!ok && (w->constructors == 2 || w->destructors == 2)) {
    classic_string_empty(declp);
    classic_string_append(declp, p);
    ok = true;
  }
  return ok;
}

}  // namespace

// Returns a new string the caller frees, or null when the name cannot be read, nests too deeply or
// grows too long. Names and types remembered on the way stay in w until classic_work_release,
// which the caller must call.
char* classic_demangle(classic_work* w, const char* mangled) {
  if (!mangled || !*mangled) return nullptr;
  classic_depth_guard guard;
  if (!guard.ok) return nullptr;
  // Only the outermost call sets the work budget, so a thunk's inner name draws on what is left
  // and nesting cannot renew it. A name of 100 characters gets 52000.
  if (classic_depth == 1) classic_budget = 50000 + 20 * static_cast<long>(std::strlen(mangled));
  // The overflow flag is shared by nested calls. It is cleared for this name and put back at the
  // end, so an inner overflow shows only as a null result and an earlier outer one is not lost.
  bool outer_overflow = classic_string_overflow;
  classic_string_overflow = false;

  scalar_state saved = save_scalars(w);
  w->constructors = w->destructors = w->static_member = w->type_qualifiers = 0;
  w->import_stub = 0;

  classic_string declp{};
  bool ok = false;
  if (style_auto_or_oxa(w)) {
    const char* p = mangled;
    bool failed;
    classic_marks marks = classic_mark(w);
    if (special_name(w, &p, &declp, &failed) && !failed) {
      // A special name is either complete by itself, like a virtual table, or is followed by a
      // signature, like a destructor.
      ok = *p == '\0' || (signature(w, &p, &declp) && *p == '\0');
    }
    if (!ok) {
      classic_truncate(w, marks);
      // The failed try may have counted a destructor, which would otherwise be applied to the
      // class in the second reading.
      w->constructors = w->destructors = w->static_member = w->type_qualifiers = 0;
      classic_string_empty(&declp);
    }
  }
  if (!ok) ok = prefix_and_signature(w, mangled, &declp);

  char* result = nullptr;
  if (ok && !classic_string_overflow) {
    // The test is for exactly 2, the global mark. It comes before the import stub, so a name
    // carrying both marks gets only the global phrase.
    if (w->constructors == 2) classic_string_prepend(&declp, "global constructors keyed to ");
    else if (w->destructors == 2) classic_string_prepend(&declp, "global destructors keyed to ");
    else if (w->import_stub) classic_string_prepend(&declp, "import stub for ");
    // Adding the phrase can itself overflow the string, so the flag is tested a second time.
    if (!classic_string_overflow) {
      size_t n = classic_string_length(&declp);
      result = static_cast<char*>(malloc_or_exit(n + 1));
      // An empty string may have a null start, which must not be passed to memcpy even for zero
      // bytes.
      if (n) std::memcpy(result, declp.start, n);
      result[n] = '\0';
    }
  }
  classic_string_release(&declp);
  // forgetting_types is the one saved field that keeps its new value; the others return to what
  // they were before the call.
  int saved_forgetting = w->forgetting_types;
  restore_scalars(w, saved);
  w->forgetting_types = saved_forgetting;
  classic_string_overflow = outer_overflow;
  return result;
}

// Frees what the record owns but not the record itself, which belongs to the caller. The pointers
// and counts are reset, so a second release does nothing harmful.
void classic_work_release(classic_work* w) {
  for (int i = 0; i < w->type_count; ++i) std::free(w->types[i]);
  for (int i = 0; i < w->k_count; ++i) std::free(w->k_entries[i]);
  for (int i = 0; i < w->b_count; ++i) std::free(w->b_entries[i]);
  for (int i = 0; i < w->template_arg_count; ++i) std::free(w->template_args[i]);
  std::free(w->types);
  std::free(w->k_entries);
  std::free(w->b_entries);
  std::free(w->template_args);
  classic_string_release(&w->previous_argument);
  w->types = w->k_entries = w->b_entries = w->template_args = nullptr;
  w->type_count = w->k_count = w->b_count = w->template_arg_count = 0;
  w->type_capacity = w->k_capacity = w->b_capacity = 0;
}

// Returns 1 with the text in output, or 0 with output untouched. No size is passed, so the caller
// must provide room for the longest spelling, which for a conversion operator includes the whole
// type name.
int demangle_operator_name(const char* operator_name, char* output, demangle_options options) {
  classic_work w{};
  w.options = options;
  classic_string text{};
  function_name(&w, operator_name, std::strlen(operator_name), &text);
  // The result of function_name does not tell an operator from a plain name, since both succeed,
  // so the text is examined instead. The length test comes first because an empty string may have
  // no buffer.
  bool is_operator = classic_string_length(&text) >= 8 && std::strncmp(text.start, "operator", 8) == 0;
  if (is_operator) std::memcpy(output, text.start, classic_string_length(&text) + 1);
  classic_string_release(&text);
  classic_work_release(&w);
  return is_operator ? 1 : 0;
}
