// Classic demangler: template arguments of the HP scheme. They follow a name after an "X"
// and run one after the other: "T" + a type, "S" or "U" + an integral constant, "A" + the
// counted mangled name of an object whose address is the argument. The list ends at the end
// of the input or at a "_", which belongs to it; there is at least one.
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"
#include "support/char_class.h"
#include "support/demangle/classic_internal.h"

namespace {

// "S" (signed) or "U" (unsigned), then "N" + digits (negative), "P" + digits (positive) or
// "M" (the most negative 32-bit value); an unsigned constant is marked with "U".
bool hp_constant(const char** p, classic_string* out) {
  bool is_unsigned = **p == 'U';
  ++*p;
  char sign = **p;
  if (sign == 'M') {
    ++*p;
    classic_string_append(out, "-2147483648");
    return true;
  }
  if (sign != 'N' && sign != 'P') return false;
  ++*p;
  const char* digits = *p;
  while (char_has_class(**p, CHAR_DIGIT)) ++*p;
  if (*p == digits) return false;
  if (sign == 'N') classic_string_append(out, "-");
  classic_string_append_counted(out, digits, static_cast<size_t>(*p - digits));
  if (is_unsigned) classic_string_append(out, "U");
  return true;
}

// "A" + a counted mangled name: its address, demangled when the name is one.
bool hp_address(classic_work* w, const char** p, classic_string* out) {
  ++*p;
  int length = consume_count(p);
  if (length <= 0 || static_cast<size_t>(length) > std::strlen(*p)) return false;
  char* name = static_cast<char*>(malloc_or_exit(static_cast<size_t>(length) + 1));
  std::memcpy(name, *p, static_cast<size_t>(length));
  name[length] = '\0';
  *p += length;
  char* text = demangle_builtin(name, w->options);
  classic_string_append(out, "&");
  classic_string_append(out, text ? text : name);
  std::free(text);
  std::free(name);
  return true;
}

}  // namespace

bool classic_hp_template_args(classic_work* w, const char** p, classic_string* out) {
  classic_depth_guard guard;
  if (!guard.ok || **p != 'X') return false;
  ++*p;
  classic_string_append(out, "<");
  int count = 0;
  for (; **p != '\0' && **p != '_'; ++count) {
    if (!classic_spend()) return false;
    if (count > 0) classic_string_append(out, ",");
    bool ok;
    switch (**p) {
      case 'T': {
        ++*p;
        classic_string type{};
        ok = classic_do_type(w, p, &type);
        classic_string_append_string(out, &type);
        classic_string_release(&type);
        break;
      }
      case 'S': case 'U':
        ok = hp_constant(p, out);
        break;
      case 'A':
        ok = hp_address(w, p, out);
        break;
      default:
        ok = false;
        break;
    }
    if (!ok) return false;
  }
  if (count == 0) return false;  // a template has arguments
  classic_string_append(out, ">");
  if (**p == '_') ++*p;
  return true;
}
