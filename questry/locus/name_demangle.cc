// Function names for display: the demangler sees the name without the target's leading
// character, leading dots and version suffix, which are put back around its answer.
#include "questry/locus/name_demangle.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "mox/mox.h"
#include "support/alloc.h"
#include "support/demangle/demangle.h"

char* locus_demangle_name(mox_descriptor* d, const char* name) {
  if (d != nullptr && d->target->symbol_leading_char != '\0' &&
      name[0] == d->target->symbol_leading_char)
    name++;
  size_t dots = std::strspn(name, ".");
  const char* rest = name + dots;
  const char* at = std::strchr(rest, '@');
  std::string base = at ? std::string(rest, at) : std::string(rest);

  char* demangled = demangle_symbol_name(base.c_str());
  if (demangled == nullptr) return strdup_or_exit(name);
  if (dots == 0 && at == nullptr) return demangled;

  std::string result(name, dots);
  result += demangled;
  if (at != nullptr) result += at;
  std::free(demangled);
  return strdup_or_exit(result.c_str());
}
