// Fuzzes the classic demangler. The first byte picks the style and the option word; the
// rest is the name.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/demangle/classic_demangle.h"
#include "support/demangle/demangle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const demangle_options styles[] = {
      DEMANGLE_STYLE_AUTO, DEMANGLE_STYLE_OXA, DEMANGLE_STYLE_LUCID, DEMANGLE_STYLE_ARM,
      DEMANGLE_STYLE_HP,   DEMANGLE_STYLE_EDG, DEMANGLE_JAVA,        DEMANGLE_STYLE_OXA,
  };
  demangle_options options = styles[data[0] & 7] | ((data[0] >> 3) & 0xb);
  std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
  classic_work work{};
  work.options = options;
  std::free(classic_demangle(&work, name.c_str()));
  classic_work_release(&work);
  return 0;
}
