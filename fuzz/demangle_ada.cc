// Fuzzes the Ada decoder and the style front's dispatch for every built-in style.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/demangle/demangle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
  std::free(ada_demangle(name.c_str()));
  // Styles 0 to 9: every built-in row (compaq needs a loaded object).
  auto style = static_cast<demangle_style_index>(data[0] % 10);
  std::free(builtin_demangle_string(name.c_str(), style, demangle_style_table[style].options));
  return 0;
}
