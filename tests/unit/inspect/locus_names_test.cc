// Function names as locus shows them under -C: leading character, dots and "@version"
// suffixes around the demangled text, and names that do not demangle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "mox/mox.h"
#include "questry/locus/name_demangle.h"
#include "support/demangle/demangle.h"

namespace {

std::string shown(mox_descriptor* d, const char* name) {
  char* text = locus_demangle_name(d, name);
  std::string result = text;
  std::free(text);
  return result;
}

TEST(LocusNames, DotsAndVersionSuffixesSurroundTheDemangledText) {
  init_demangler("auto", nullptr, nullptr);
  struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"_Z13shared_inlinei", "shared_inline(int)"},
      {"_Z13shared_inlinei@LIBFIX_1.0", "shared_inline(int)@LIBFIX_1.0"},
      {"_Z13shared_inlinei@@LIBFIX_2.0", "shared_inline(int)@@LIBFIX_2.0"},
      {"._Z13shared_inlinei", ".shared_inline(int)"},
      {"..._Z13shared_inlinei@V", "...shared_inline(int)@V"},
      // Names that do not demangle come back whole, dots and suffix included.
      {"lib_add@LIBFIX_1.0", "lib_add@LIBFIX_1.0"},
      {"..plain", "..plain"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(nullptr, c.name), c.expected) << c.name;
}

TEST(LocusNames, TheTargetsLeadingCharacterIsDropped) {
  init_demangler("auto", nullptr, nullptr);
  mox_target_vector underscored = elf32_big_vec;
  underscored.symbol_leading_char = '_';
  mox_descriptor d{};
  d.target = &underscored;
  EXPECT_EQ(shown(&d, "__Z13shared_inlinei@V"), "shared_inline(int)@V");
  EXPECT_EQ(shown(&d, "_plain"), "plain");
  // Without a leading character in the target nothing is dropped.
  d.target = &elf32_big_vec;
  EXPECT_EQ(shown(&d, "_plain"), "_plain");
}

}  // namespace
