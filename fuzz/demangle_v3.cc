// Fuzzes the new-ABI demangler. The first byte picks the option word; the rest is the name.
// Also checks that the tree entry followed by the printer gives the one-call text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/demangle/v3_demangle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const demangle_options words[] = {
      DEMANGLE_PARAMS | DEMANGLE_ANSI | DEMANGLE_VERBOSE,
      DEMANGLE_PARAMS | DEMANGLE_ANSI,
      DEMANGLE_ANSI | DEMANGLE_VERBOSE,
      DEMANGLE_PARAMS | DEMANGLE_ANSI | DEMANGLE_VERBOSE | DEMANGLE_TYPES,
      DEMANGLE_PARAMS | DEMANGLE_JAVA | DEMANGLE_RETURN_AFTER,
      DEMANGLE_PARAMS | DEMANGLE_TYPES | DEMANGLE_JAVA,
      0,
      DEMANGLE_TYPES,
  };
  demangle_options options = words[data[0] % (sizeof words / sizeof words[0])];
  std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* text = name.c_str();

  char* one_call = v3_demangle(text, options);
  v3_component* array = nullptr;
  v3_component* root = v3_parse_components(text, options, &array);
  if (root) {
    size_t result = 0;
    char* printed = v3_print(options, root, 0, &result);
    if (printed && one_call && std::strcmp(printed, one_call) != 0) std::abort();
    std::free(printed);
  }
  std::free(array);
  std::free(one_call);
  if (data[0] & 0x80) std::free(v3_demangle_java(text));
  return 0;
}
