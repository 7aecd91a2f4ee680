// The Ada decoder of the adaq style.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/demangle/demangle.h"

namespace {

TEST(Ada, Decoding) {
  const struct {
    const char* mangled;
    const char* expected;  // null: not decoded
  } rows[] = {
      {"_ada_pkg__proc", "pkg.proc"},
      {"pkg__proc__2", "pkg.proc"},
      {"pkg__inner$3", "pkg.inner"},
      {"proc", nullptr},
      {"Pkg__Proc", "<Pkg__Proc>"},
      {"_hidden", "<_hidden>"},
      {"<already>", "<already>"},
      {"", nullptr},
      {"_ada_", ""},
      {"pkg__proc___X", "pkg.proc"},
      {"pkg__proc___Y", "<pkg__proc___Y>"},
      {"a__b__", "a.b__"},     // a "__" in the last two characters stays
      {"9", nullptr},          // digits that reach the start remove nothing
      {"x__12", "x"},
      {"__x", "<__x>"},
      {"1__x", nullptr},       // before the first letter "__" is copied as it is
      {"a b__c", "<a b__c>"},
  };
  for (const auto& row : rows) {
    char* text = ada_demangle(row.mangled);
    if (row.expected) EXPECT_STREQ(text, row.expected) << row.mangled;
    else EXPECT_EQ(text, nullptr) << row.mangled;
    std::free(text);
  }
}

TEST(Ada, ThroughTheStyleTable) {
  char* text = builtin_demangle_string("_ada_pkg__proc", STYLE_ADAQ, 0);
  EXPECT_STREQ(text, "pkg.proc");
  std::free(text);
  EXPECT_EQ(builtin_demangle_string("", STYLE_ADAQ, 0), nullptr);
}

}  // namespace
