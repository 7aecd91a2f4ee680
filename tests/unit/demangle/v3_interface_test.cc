// New-ABI demangler entries other than whole C++ names: bare types, the Java entry, the
// limits on hostile names, the operator lookup, the fillers and the ctor/dtor queries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/demangle/v3_demangle.h"
#include "tests/unit/cpu_seconds.h"

namespace {

// Owns and frees the result, and turns null into "<null>" so that refusals compare as plain
// strings.
std::string take(char* text) {
  std::string result = text ? text : "<null>";
  std::free(text);
  return result;
}

TEST(V3Types, BareTypesOnlyWithTypesOption) {
  // Without TYPES the input must start like a mangled name, so a lone type code is refused.
  EXPECT_EQ(take(v3_demangle("i", DEMANGLE_PARAMS)), "<null>");
  EXPECT_EQ(take(v3_demangle("i", DEMANGLE_PARAMS | DEMANGLE_TYPES)), "int");
  EXPECT_EQ(take(v3_demangle("PFviE", DEMANGLE_PARAMS | DEMANGLE_TYPES)), "void (*)(int)");
  EXPECT_EQ(take(v3_demangle("N1A1BE", DEMANGLE_PARAMS | DEMANGLE_TYPES)), "A::B");
  // The whole input must be one type: i is int, but the x left over makes it fail.
  EXPECT_EQ(take(v3_demangle("ix", DEMANGLE_PARAMS | DEMANGLE_TYPES)), "<null>");
}

TEST(V3Java, JavaEntry) {
  // JArray of a type prints as that type with [], and the pointer stars disappear. In the second
  // row S0_ repeats JArray, hence int[][]. J puts the return type first in the label, and it
  // prints after the parentheses. __U41_ is a hexadecimal escape: 0x41 is A, giving aAb, while
  // 0x100 does not fit a character and stays as written.
  const struct {
    const char* mangled;
    const char* expected;
  } rows[] = {
      {"_ZN3Foo3barEP6JArrayIiE", "Foo.bar(int[])"},
      {"_ZN3Foo3barEP6JArrayIPS0_IiEE", "Foo.bar(int[][])"},
      {"_ZN3Foo3barEPN4java4lang6StringE", "Foo.bar(java.lang.String)"},
      {"_ZN3Foo3barEJbiw", "Foo.bar(int, char)boolean"},
      {"_ZN3Foo3barEcxj", "Foo.bar(byte, long, unsigned)"},
      {"_ZN3Foo8a__U41_bEv", "Foo.aAb()"},
      {"_ZN3Foo9a__U100_bEv", "Foo.a__U100_b()"},
      {"_ZN3Foo8a__U0_bbEv", "Foo.a__U0_bb()"},   // a NUL never enters the text
      {"_ZN3Foo4__U4Ev", "Foo.__U4()"},           // too short to hold an escape
      {"_ZN3Foo3$$$Ev", "Foo.$$$()"},
      {"foo", "<null>"},
  };
  for (const auto& row : rows) EXPECT_EQ(take(v3_demangle_java(row.mangled)), row.expected) << row.mangled;
}

// Hostile names end quickly with no text: deep nesting, output that doubles per level,
// very long parameter lists that must not recurse.
TEST(V3Limits, HostileNamesAreRefused) {
  // Processor time rather than wall time, so a busy machine does not fail the test.
  const double started = cpu_seconds();
  std::string deep = std::string(100000, 'P') + "i";
  EXPECT_EQ(take(v3_demangle(deep.c_str(), DEMANGLE_PARAMS | DEMANGLE_TYPES)), "<null>");
  EXPECT_EQ(take(v3_demangle(("_Z1f" + deep).c_str(), DEMANGLE_PARAMS)), "<null>");

  std::string doubling = "_Z1fFviE";
  // Each level is a function type that takes the previous one twice, so 40 levels would print the
  // first type 2^40 times. Level 0 refers to S_ and level 1 to S0_, which is why the number is one
  // less than the level.
  for (int level = 0; level < 40; ++level) {
    std::string sub = level == 0 ? "S_" : "S" + std::to_string(level - 1) + "_";
    doubling += "Fv" + sub + sub + "E";
  }
  EXPECT_EQ(take(v3_demangle(doubling.c_str(), DEMANGLE_PARAMS)), "<null>");

  std::string deep_templates = "_Z1f";
  // Opens 5000 template argument lists inside one another without closing any.
  for (int i = 0; i < 5000; ++i) deep_templates += "1AI";
  EXPECT_EQ(take(v3_demangle(deep_templates.c_str(), DEMANGLE_PARAMS)), "<null>");

  // A long flat list is fine: only nesting is limited.
  std::string flat = "_Z1f" + std::string(20000, 'i');
  std::string text = take(v3_demangle(flat.c_str(), DEMANGLE_PARAMS));
  // Each parameter prints as "int, ", five characters, and the last lacks its comma and space: 3 +
  // 100000 - 2 = 100001.
  EXPECT_EQ(text.size(), std::string("f()").size() + 20000 * 5 - 2);
  EXPECT_LT(cpu_seconds() - started, 20.0);
}

TEST(V3Limits, SourceNameLengthBeyondInputFails) {
  EXPECT_EQ(take(v3_demangle("_Z4foo", DEMANGLE_PARAMS)), "<null>");
  // The length does not fit in 64 bits; it must fail rather than wrap to a small usable number.
  // The next two lines do the same for substitution and template parameter numbers.
  EXPECT_EQ(take(v3_demangle("_Z99999999999999999999f", DEMANGLE_PARAMS)), "<null>");
  EXPECT_EQ(take(v3_demangle("_Z1fS99999999999999_", DEMANGLE_PARAMS)), "<null>");
  EXPECT_EQ(take(v3_demangle("_Z1fIiEvT99999999999999_", DEMANGLE_PARAMS)), "<null>");
}

// Every code reaches its own row; a mis-sorted table would lose some to the binary search.
TEST(V3Operators, EveryCodeIsFound) {
  // Builds a member of A for each code: pl gives _ZN1AplEi and "A::operator+(int)". Texts that
  // start with a letter, such as new, need a space after operator.
  for (int i = 0; i < v3_operator_count; ++i) {
    const v3_operator& row = v3_operators[i];
    std::string mangled = std::string("_ZN1A") + row.code + "Ei";
    std::string expected = std::string("A::operator") +
                           ((row.text[0] >= 'a' && row.text[0] <= 'z') ? " " : "") + row.text +
                           "(int)";
    EXPECT_EQ(take(v3_demangle(mangled.c_str(), DEMANGLE_PARAMS)), expected) << row.code;
  }
  // The table ends with a null code just past the counted rows.
  EXPECT_EQ(v3_operators[v3_operator_count].code, nullptr);
}

TEST(V3Fillers, RefusedAndAcceptedKinds) {
  v3_component node{}, operand{};
  EXPECT_EQ(v3_fill_component(nullptr, V3_POINTER, &operand, nullptr), 0);
  EXPECT_EQ(v3_fill_component(&node, V3_NAME, &operand, nullptr), 0);
  EXPECT_EQ(v3_fill_component(&node, V3_HIDDEN_ALIAS, &operand, nullptr), 0);
  EXPECT_EQ(v3_fill_component(&node, static_cast<v3_component_kind>(51), &operand, nullptr), 0);
  // A pointer has one operand, so a second one is refused; a qualified name below needs both.
  EXPECT_EQ(v3_fill_component(&node, V3_POINTER, &operand, &operand), 0);
  EXPECT_EQ(v3_fill_component(&node, V3_POINTER, &operand, nullptr), 1);
  EXPECT_EQ(node.kind, V3_POINTER);
  EXPECT_EQ(v3_fill_component(&node, V3_QUALIFIED_NAME, &operand, &operand), 1);

  EXPECT_EQ(v3_fill_builtin_type(&node, "unsigned int"), 1);
  // The node points into the shared table, indexed by code letter: j is entry 9.
  EXPECT_EQ(node.builtin, &v3_builtin_types['j' - 'a']);
  EXPECT_EQ(v3_fill_builtin_type(&node, "unsigned"), 0);
  // The operand count separates operators with the same spelling: & is an with two operands and ad
  // with one.
  EXPECT_EQ(v3_fill_operator(&node, "&", 2), 1);
  EXPECT_STREQ(node.op->code, "an");
  EXPECT_EQ(v3_fill_operator(&node, "&", 1), 1);
  EXPECT_STREQ(node.op->code, "ad");
  EXPECT_EQ(v3_fill_operator(&node, "&", 3), 0);
}

TEST(V3CtorDtor, Kinds) {
  EXPECT_EQ(v3_constructor_kind_of("_ZN1AC2Ev"), 2);
  // Destructor kinds are the digit plus one, so D0 is 1 and D2 is 3. Constructor kinds equal the
  // digit, which leaves 0 to mean neither.
  EXPECT_EQ(v3_destructor_kind_of("_ZN1AD0Ev"), 1);
  EXPECT_EQ(v3_destructor_kind_of("_ZN1AD2Ev"), 3);
  EXPECT_EQ(v3_constructor_kind_of("_ZN1A1fEv"), 0);
  EXPECT_EQ(v3_constructor_kind_of("_ZNK1AC1IiEEv"), 1);
  // Starting at -1 shows that the call writes both results even when it fails.
  int ctor = -1, dtor = -1;
  EXPECT_EQ(v3_ctor_dtor_kinds("junk", &ctor, &dtor), 0);
  EXPECT_EQ(ctor, 0);
  EXPECT_EQ(dtor, 0);
}

TEST(V3Print, FailureFlagAndSmallEstimate) {
  v3_component* array = nullptr;
  // Parsing accepts T_ outside a template; the argument is looked up during printing, so the
  // failure appears there.
  v3_component* root = v3_parse_components("_Z1fT_", DEMANGLE_PARAMS, &array);
  ASSERT_NE(root, nullptr);
  size_t result = 99;
  EXPECT_EQ(v3_print(DEMANGLE_PARAMS, root, 0, &result), nullptr);
  EXPECT_EQ(result, 0u);  // a malformed tree, not a failed allocation
  std::free(array);

  root = v3_parse_components("_ZN1A1fEv", DEMANGLE_PARAMS, &array);
  ASSERT_NE(root, nullptr);
  char* text = v3_print(DEMANGLE_PARAMS, root, 0, &result);
  EXPECT_STREQ(text, "A::f()");
  // The result is the allocated size, not the text length, so it has room for at least the
  // terminator.
  EXPECT_GE(result, std::strlen("A::f()") + 1);
  std::free(text);
  std::free(array);

  EXPECT_EQ(v3_parse_components("_Z1fiE", DEMANGLE_PARAMS, &array), nullptr);
  // array still held the address freed above, so null here proves that the failed parse cleared
  // it.
  EXPECT_EQ(array, nullptr);
}

}  // namespace
