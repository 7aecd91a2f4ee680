// Decoding of Ada-encoded names: "pkg__proc" becomes "pkg.proc"; names that do not look
// like plain Ada encodings come back wrapped in angle brackets.
#include <cstring>
#include <string>

#include "support/alloc.h"
#include "support/char_class.h"
#include "support/demangle/demangle.h"

namespace {

char* wrapped(const char* name) {
  if (name[0] == '<') return strdup_or_exit(name);
  std::string text = "<";
  text += name;
  text += '>';
  return strdup_or_exit(text.c_str());
}

bool is_digit(char c) { return char_has_class(c, CHAR_DIGIT); }

}  // namespace

char* ada_demangle(const char* mangled) {
  const char* name = mangled;
  bool changed = false;
  if (std::strncmp(name, "_ada_", 5) == 0) {
    name += 5;
    changed = true;
  }
  if (name[0] == '_' || name[0] == '<') return wrapped(name);

  size_t part_length = std::strlen(name);
  if (const char* triple = std::strstr(name, "___")) {
    if (triple[3] != 'X') return wrapped(name);
    part_length = static_cast<size_t>(triple - name);
    changed = true;
  }

  // A trailing "__<digits>" or "$<digits>" is an overload number, not part of the name.
  if (part_length > 0 && is_digit(name[part_length - 1])) {
    long k = static_cast<long>(part_length) - 2;
    while (k >= 0 && is_digit(name[k])) --k;
    if (k >= 0) {
      if (k > 1 && name[k] == '_' && name[k - 1] == '_') {
        part_length = static_cast<size_t>(k - 1);
        changed = true;
      } else if (name[k] == '$') {
        part_length = static_cast<size_t>(k);
        changed = true;
      }
    }
  }

  std::string text;
  size_t i = 0;
  while (i < part_length && !char_has_class(name[i], CHAR_LOWER | CHAR_UPPER)) text += name[i++];
  while (i < part_length) {
    if (i + 2 < part_length && name[i] == '_' && name[i + 1] == '_') {
      text += '.';
      i += 2;
      changed = true;
    } else {
      text += name[i++];
    }
  }
  for (char c : text) {
    if (char_has_class(c, CHAR_UPPER) || c == ' ') return wrapped(name);
  }
  return changed ? strdup_or_exit(text.c_str()) : nullptr;
}
