// The style table, style selection, run-time replacement through a stub shared object
// (found through LD_LIBRARY_PATH, as a replacement demangler is in use) and the dispatch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/demangle/demangle.h"

namespace {

// Takes ownership of a malloc'd result, so a call can stand directly inside an expectation without
// leaking. Null becomes "<null>", which lets a refusal be compared like any other text.
std::string take(char* text) {
  std::string result = text ? text : "<null>";
  std::free(text);
  return result;
}

// The table and the selected style are process-wide; every test leaves them as it found them.
class Styles : public testing::Test {
 protected:
  // Runs before each test body, so the copy is taken before init_demangler can change a row.
  void SetUp() override {
    std::memcpy(saved_table, demangle_style_table, sizeof saved_table);
    saved_style = selected_demangle_style;
  }
  // Puts back loaded functions and option words as well as the selection. Otherwise the compaq row
  // filled by one test would still be filled in FirstUseOfCompaqLoadsAndSelectsIt, which needs it
  // unloaded.
  void TearDown() override {
    std::memcpy(demangle_style_table, saved_table, sizeof saved_table);
    selected_demangle_style = saved_style;
  }
  // Held as raw bytes of the whole table, so InitWithoutArgumentsChangesNothing can also compare
  // it with memcmp.
  demangle_style_entry saved_table[demangle_style_count];
  demangle_style_index saved_style;
};

TEST_F(Styles, ListAndLookup) {
  const char* list = demangle_style_list();
  EXPECT_STREQ(list, "{none,auto,oxa,lucid,arm,hp,edg,oxa-v3,java,adaq,compaq}");
  // Compares pointers, not text: repeated calls must return the same storage, which the caller
  // does not free.
  EXPECT_EQ(demangle_style_list(), list);
  EXPECT_EQ(demangle_style_from_name("OXA-V3"), STYLE_OXA_V3);
  EXPECT_EQ(demangle_style_from_name("LUCID"), STYLE_LUCID);
  EXPECT_EQ(demangle_style_from_name("compaq"), STYLE_COMPAQ);
  EXPECT_EQ(demangle_style_from_name("nosuch"), STYLE_UNKNOWN);
  // A name must match in full apart from case; a leading part of "oxa-v3" is not enough.
  EXPECT_EQ(demangle_style_from_name("oxa-"), STYLE_UNKNOWN);
  // An unknown style is refused and the selection stays at auto, which is also what the process
  // starts with.
  EXPECT_EQ(set_demangle_style(STYLE_UNKNOWN), STYLE_UNKNOWN);
  EXPECT_EQ(selected_demangle_style, STYLE_AUTO);
  EXPECT_EQ(set_demangle_style(STYLE_EDG), STYLE_EDG);
  EXPECT_EQ(selected_demangle_style, STYLE_EDG);
}

TEST_F(Styles, InitWithoutArgumentsChangesNothing) {
  EXPECT_EQ(init_demangler(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(selected_demangle_style, STYLE_AUTO);
  EXPECT_EQ(std::memcmp(saved_table, demangle_style_table, sizeof saved_table), 0);
  EXPECT_EQ(init_demangler("oxa", nullptr, nullptr), 0);
  EXPECT_EQ(selected_demangle_style, STYLE_OXA);
  EXPECT_EQ(demangle_style_table[STYLE_OXA].function, &builtin_demangle_string);
}

// Pieces are split at both ':' and ';', empty and unknown pieces add nothing, and case is ignored.
// A piece may run on past an option name but not stop short of it: "ParamsX" counts as params,
// "param" gives 0.
TEST_F(Styles, OptionsTextReplacesTheRowsWord) {
  const struct {
    const char* text;
    demangle_options expected;
  } rows[] = {
      {"", 0},
      {"params", DEMANGLE_PARAMS},
      {"java", DEMANGLE_JAVA},
      {"oxa:;ParamsX:bogus", DEMANGLE_STYLE_OXA | DEMANGLE_PARAMS},
      {";hp::EDG", DEMANGLE_STYLE_HP | DEMANGLE_STYLE_EDG},
      {"param", 0},
  };
  // The rows reuse one table entry in turn, so leftovers would show: "java" must give
  // DEMANGLE_JAVA alone although "params" was written just before.
  for (const auto& row : rows) {
    init_demangler("arm", row.text, nullptr);
    EXPECT_EQ(demangle_style_table[STYLE_ARM].options, row.expected) << row.text;
  }
}

TEST_F(Styles, CompaqLoadsTheDefaultObjectAndFunction) {
  EXPECT_EQ(init_demangler("compaq", nullptr, nullptr), 0);
  EXPECT_EQ(selected_demangle_style, STYLE_COMPAQ);
  // The stub reports tag, name, style index and options. Compaq is index 10, counting from none as
  // 0 in the style list, and 0xb is the default option word.
  EXPECT_EQ(take(demangle_symbol_name("_Z1fv")), "vanta:_Z1fv:10:0xb");
  // The stub returns null for this name, and the null reaches the caller.
  EXPECT_EQ(take(demangle_symbol_name("decline")), "<null>");
  // The built-in entry never goes through a loaded function.
  EXPECT_EQ(take(demangle_builtin("_Z1fv", DEMANGLE_PARAMS | DEMANGLE_STYLE_OXA_V3)), "f()");
}

TEST_F(Styles, CompaqWithOnlyAFunctionName) {
  // Nothing before the colon keeps the default object while f replaces the default function.
  init_demangler("compaq", nullptr, ":f");
  EXPECT_EQ(take(demangle_with_options("x", 7)), "f:x:10:0x7");
}

TEST_F(Styles, FirstUseOfCompaqLoadsAndSelectsIt) {
  // No init_demangler call comes first; the dispatch itself loads the object. The options end in a
  // bare 0 because %#x adds no prefix to zero.
  EXPECT_EQ(take(demangle_by_style("y", STYLE_COMPAQ, 0)), "vanta:y:10:0");
  EXPECT_EQ(selected_demangle_style, STYLE_COMPAQ);
}

TEST_F(Styles, ReplacementByPathForAnotherStyle) {
  // A name containing a slash is opened as a path, without the LD_LIBRARY_PATH search.
  std::string dso = std::string(STUB_DEMANGLER_DIR) + "/libcompaq_demangle.so:f";
  init_demangler("edg", nullptr, dso.c_str());
  EXPECT_EQ(take(demangle_symbol_name("z")), "f:z:6:0xb");
  EXPECT_EQ(take(demangle_with_style("z", STYLE_ARM)), "<null>");  // other rows keep theirs
}

TEST_F(Styles, LoadFailuresEndTheProcess) {
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run and the
  // parent's table stays as it was.
  EXPECT_EXIT(init_demangler("nosuch", nullptr, nullptr), testing::ExitedWithCode(1),
              "^init_demangler: unknown demangling style `nosuch'\n$");
  EXPECT_EXIT(init_demangler(nullptr, nullptr, "nocolon"), testing::ExitedWithCode(1),
              "^init_demangler: invalid `dso:function': `nocolon'\n$");
  // A colon with no function name after it is refused too, with a message that names the object.
  EXPECT_EXIT(init_demangler("compaq", nullptr, "libcompaq_demangle.so:"), testing::ExitedWithCode(1),
              "^init_demangler: .*libcompaq_demangle.so.*\n$");
  EXPECT_EXIT(init_demangler(nullptr, nullptr, "no-such-object.so:f"), testing::ExitedWithCode(1),
              "^init_demangler: no-such-object.so: .*\n$");
  EXPECT_EXIT(init_demangler("compaq", nullptr, "libcompaq_demangle.so:nosuch"),
              testing::ExitedWithCode(1), "^init_demangler: .*nosuch.*\n$");
}

TEST_F(Styles, Dispatch) {
  char name[] = "foo";
  // Style none still returns a fresh allocation, so callers can free the result whatever the
  // style.
  char* copy = builtin_demangle_string(name, STYLE_NONE, 0);
  EXPECT_STREQ(copy, "foo");
  EXPECT_NE(copy, name);
  std::free(copy);
  EXPECT_EQ(take(builtin_demangle_string("_Z1fv", STYLE_AUTO, DEMANGLE_PARAMS)), "f()");
  // Plain oxa does not take new-ABI names, and the next line shows that oxa-v3 does not take the
  // older foo__Fi form.
  EXPECT_EQ(take(builtin_demangle_string("_Z1fv", STYLE_OXA, DEMANGLE_PARAMS)), "<null>");
  EXPECT_EQ(take(builtin_demangle_string("foo__Fi", STYLE_OXA_V3, DEMANGLE_PARAMS)), "<null>");
  EXPECT_EQ(take(builtin_demangle_string("_ZN3Foo3barEv", STYLE_JAVA, DEMANGLE_PARAMS)), "Foo.bar()");
  // Style bits already in the word win over the style index.
  EXPECT_EQ(take(builtin_demangle_string("_Z1fv", STYLE_OXA, DEMANGLE_PARAMS | DEMANGLE_STYLE_AUTO)),
            "f()");
  EXPECT_EQ(builtin_demangle_string("_Z1fv", STYLE_UNKNOWN, 0), nullptr);
  // This entry has no options argument, yet the parentheses and const are printed.
  EXPECT_EQ(take(demangle_with_style("_ZNK1A1gEv", STYLE_AUTO)), "A::g() const");
}

}  // namespace
