// A replacement demangler for the tests: answers with a text that shows what it was given.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/demangle/demangle.h"

namespace {

char* describe(const char* tag, const char* mangled, demangle_style_index style,
               demangle_options options) {
  size_t size = std::strlen(tag) + std::strlen(mangled) + 32;
  char* text = static_cast<char*>(std::malloc(size));
  if (text) std::snprintf(text, size, "%s:%s:%d:%#x", tag, mangled, style, options);
  return text;
}

}  // namespace

extern "C" char* libvanta_demangle_string(const char* mangled, demangle_style_index style,
                                          demangle_options options) {
  if (std::strcmp(mangled, "decline") == 0) return nullptr;
  return describe("vanta", mangled, style, options);
}

extern "C" char* f(const char* mangled, demangle_style_index style, demangle_options options) {
  return describe("f", mangled, style, options);
}

// Both exports must keep the calling form the loader casts them to.
static_assert(sizeof(&libvanta_demangle_string) == sizeof(demangle_function));
[[maybe_unused]] static const demangle_function checked_forms[] = {libvanta_demangle_string, f};
