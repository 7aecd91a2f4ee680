// Classic demangler rows.
//
// How the rows were made: each mangled name was composed by hand from the encoding rules of
// the earlier scheme (and of the cfront-family styles where marked), and the expected text
// was written from the engine's printing rules ("(void)", "char const *", "> >", ...). No
// other demangler was consulted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/demangle/classic_demangle.h"
#include "support/demangle/demangle.h"

namespace {

// With both flags the argument list is printed and type qualifiers stay: "foo__FPCc" gives
// "foo(char const *)".
constexpr demangle_options kPA = DEMANGLE_PARAMS | DEMANGLE_ANSI;
// Without DEMANGLE_ANSI, qualifiers inside types are dropped, so "foo__FPCc" gives "foo(char *)".
// The const of a member function itself still shows: "bar__C3Foo" gives "Foo::bar(void) const".
constexpr demangle_options kP = DEMANGLE_PARAMS;
// Without DEMANGLE_PARAMS the argument list goes, and the const after it too: "bar__C3Foo" gives
// "Foo::bar". Template arguments belong to the name and stay, as in "Foo<int>::NoSuchStrinG".
constexpr demangle_options kA = DEMANGLE_ANSI;

// One call and its outcome. The rows fill the fields by position, so a change in field order must
// be made in every row. The name alone identifies nothing: the same mangled text recurs with other
// styles or options and other results.
struct Row {
  const char* mangled;
  // Decides how the same letters are read. In "foo__FicN21", N21 means "repeat type 1 twice":
  // STYLE_OXA counts types from 0 and repeats char, STYLE_ARM counts from 1 and repeats int.
  demangle_style_index style;
  demangle_options options;
  // Compared character by character, so spacing counts: nested templates close with "> >" in the
  // STYLE_OXA, STYLE_AUTO and STYLE_ARM rows but with ">>" in the STYLE_HP one.
  const char* expected;  // null: not demangled
};

// Most names read as function, "__", then class or signature, with lengths before identifiers.
// "foo__t3Bar1i5" is foo in a template (t) with the 3-letter name Bar and 1 argument, an int (i)
// of value 5: "Bar<5>::foo(void)". In "foo__Fin12_" the n12_ adds 12 copies to the first int, 13
// in all. In "Foo__pt__15_12Bar__pt__2_i" the 15 covers "_12Bar__pt__2_i", whose own 12 covers
// "Bar__pt__2_i"; a changed name needs these counts redone. Names with "$" count on "$" being the
// current marker.
const Row rows[] = {
    // Functions and argument lists of the earlier scheme.
    {"foo__Fi", STYLE_OXA, kP, "foo(int)"},
    {"foo__Fi", STYLE_OXA, kA, "foo"},
    {"foo__Fv", STYLE_OXA, kPA, "foo(void)"},
    {"foo__F", STYLE_OXA, kPA, "foo(void)"},
    {"foo__Fie", STYLE_OXA, kPA, "foo(int,...)"},
    {"foo__Fe", STYLE_OXA, kPA, "foo(...)"},
    {"foo__FPCc", STYLE_OXA, kPA, "foo(char const *)"},
    {"foo__FPCc", STYLE_OXA, kP, "foo(char *)"},
    {"foo__FUiUcScJdUl", STYLE_OXA, kPA,
     "foo(unsigned int, unsigned char, signed char, __complex double, unsigned long)"},
    {"foo__FbwxrsfdlG", STYLE_OXA, kPA,
     "foo(bool, wchar_t, long long, long double, short, float, double, long, )"},
    {"foo__FI20I_40_", STYLE_OXA, kPA, "foo(int32_t, int64_t)"},
    {"foo__FI_123456789_", STYLE_OXA, kPA, nullptr},  // wider than 32 bits
    {"foo__FPFi_v", STYLE_OXA, kPA, "foo(void (*)(int))"},
    {"foo__FRA10_i", STYLE_OXA, kPA, "foo(int (&)[10])"},
    {"foo__FPM3BarFi_v", STYLE_OXA, kPA, "foo(void (Bar::*)(int))"},
    {"foo__FPM3BarCFi_v", STYLE_OXA, kPA, "foo(void (Bar::*)(int) const)"},
    {"foo__FPM3BarCFi_v", STYLE_OXA, kP, "foo(void (Bar::*)(int))"},
    {"foo__FiT1", STYLE_OXA, kPA, nullptr},      // only type 0 is remembered
    {"foo__FicT1", STYLE_OXA, kPA, "foo(int, char, char)"},
    {"foo__Fin2", STYLE_OXA, kPA, "foo(int, int, int)"},
    {"foo__Fin12_", STYLE_OXA, kPA,
     "foo(int, int, int, int, int, int, int, int, int, int, int, int, int)"},
    {"foo__Fin12", STYLE_OXA, kPA, nullptr},     // counts of 10 and more need their "_"
    {"foo__FicN21", STYLE_OXA, kPA, "foo(int, char, char, char)"},
    {"foo__FicN21", STYLE_ARM, kPA, "foo(int, char, int, int)"},
    {"foo__FiT1", STYLE_ARM, kPA, "foo(int, int)"},
    {"foo__FT5", STYLE_OXA, kPA, nullptr},
    {"foo__FB0", STYLE_OXA, kPA, nullptr},
    // Member functions, constructors, destructors, qualified names.
    {"__3Foo", STYLE_OXA, kP, "Foo::Foo(void)"},
    {"bar__C3Foo", STYLE_OXA, kP, "Foo::bar(void) const"},
    {"bar__C3Foo", STYLE_OXA, kA, "Foo::bar"},
    {"bar__3Fooi", STYLE_OXA, kPA, "Foo::bar(int)"},
    {"bar__3FooRC3Foo", STYLE_AUTO, kPA, "Foo::bar(Foo const &)"},
    {"bar__3FooT0", STYLE_OXA, kPA, "Foo::bar(Foo)"},  // the class is type 0
    {"bar__S3Foo", STYLE_OXA, kPA, "Foo::bar(void) static"},
    {"bar__CV3Foo", STYLE_OXA, kPA, "Foo::bar(void) const volatile"},
    {"bar__Q23Foo3Baz", STYLE_OXA, kPA, "Foo::Baz::bar(void)"},
    {"__Q23Foo3Baz", STYLE_OXA, kPA, "Foo::Baz::Baz(void)"},
    {"bar__FQ23Foo3Baz", STYLE_OXA, kPA, "bar(Foo::Baz)"},
    {"bar__FQ23Foo3BazK0", STYLE_OXA, kPA, "bar(Foo::Baz, Foo)"},  // K0 is the first prefix
    {"bar__FQ23Foo3BazK2", STYLE_OXA, kPA, nullptr},
    {"bar__FQ23Foo3BazQ2K0_3Qux", STYLE_OXA, kPA, "bar(Foo::Baz, Foo::Qux)"},
    {"bar__FQ23Foo3BazB0", STYLE_OXA, kPA, "bar(Foo::Baz, Foo::Baz)"},
    {"_$_3Foo", STYLE_OXA, kPA, "Foo::~Foo(void)"},
    {"_._3Foo", STYLE_AUTO, kPA, "Foo::~Foo(void)"},
    // Operators.
    {"__pl__3FooRC3Foo", STYLE_OXA, kPA, "Foo::operator+(Foo const &)"},
    {"__ml__3Fooi", STYLE_OXA, kPA, "Foo::operator*(int)"},
    {"__apl__3Fooi", STYLE_OXA, kPA, "Foo::operator+=(int)"},
    {"__nw__FUi", STYLE_OXA, kPA, "operator new(unsigned int)"},
    {"__vd__FPv", STYLE_OXA, kPA, "operator delete [](void *)"},
    {"__opi__3Foo", STYLE_OXA, kPA, "Foo::operator int(void)"},
    {"op$assign_plus__3Fooi", STYLE_OXA, kPA, "Foo::operator+=(int)"},
    {"op$plus__3Fooi", STYLE_OXA, kPA, "Foo::operator+(int)"},
    {"type$PCc__3Foo", STYLE_OXA, kPA, "Foo::operator char const *(void)"},
    // Templates of the earlier scheme.
    {"foo__t3Bar2ZiZc", STYLE_OXA, kPA, "Bar<int, char>::foo(void)"},
    {"foo__t3Bar1i5", STYLE_OXA, kPA, "Bar<5>::foo(void)"},
    {"foo__t3Bar1im5", STYLE_OXA, kPA, "Bar<-5>::foo(void)"},
    {"foo__t3Bar1b1", STYLE_OXA, kPA, "Bar<true>::foo(void)"},
    {"foo__t3Bar1b2", STYLE_OXA, kPA, nullptr},
    {"foo__t3Bar1c65", STYLE_OXA, kPA, "Bar<'A'>::foo(void)"},
    {"foo__t3Bar1d2.5e3", STYLE_OXA, kPA, "Bar<2.5e3>::foo(void)"},
    {"foo__t3Bar1Pi3baz", STYLE_OXA, kPA, "Bar<&baz>::foo(void)"},
    {"foo__t3Bar1Pi0", STYLE_OXA, kPA, "Bar<0>::foo(void)"},
    {"foo__t3Bar1Zt3Baz1Zi", STYLE_OXA, kPA, "Bar<Baz<int> >::foo(void)"},
    {"__t3Bar1Zi", STYLE_OXA, kPA, "Bar<int>::Bar(void)"},
    {"NoSuchStrinG__t3Foo1Zi", STYLE_AUTO, kA, "Foo<int>::NoSuchStrinG"},
    {"foo__H1Zi_X01_v", STYLE_OXA, kPA, "void foo<int>(int)"},
    // Template template arguments: the parameter list, then the template given.
    {"foo__t3Bar1z1Z3Baz", STYLE_OXA, kPA, "Bar<template <class> class Baz>::foo(void)"},
    {"foo__t3Bar1z3Zz1Zi3Baz", STYLE_OXA, kPA,
     "Bar<template <class, template <class> class, int> class Baz>::foo(void)"},
    {"foo__t3Bar1z1t3Qux1Zi3Baz", STYLE_OXA, kPA,
     "Bar<template <Qux<int> > class Baz>::foo(void)"},
    {"foo__H1z1Z3Baz_X01_v", STYLE_OXA, kPA, "void foo<template <class> class Baz>(Baz)"},
    {"foo__t3Bar1z2Zz1Zi3Baz", STYLE_OXA, kPA, nullptr},  // three parameters, count two
    {"foo__t3Bar1z1Z", STYLE_OXA, kPA, nullptr},          // no template given
    {"foo__t3Bar1z1Z0", STYLE_OXA, kPA, nullptr},
    {"foo__t3Bar1z", STYLE_OXA, kPA, nullptr},
    // Expressions as template values; operands take the parameter's kind.
    {"foo__t3Bar1iE2pl3W", STYLE_OXA, kPA, "Bar<(2+3)>::foo(void)"},
    {"foo__t3Bar1iE2mlEm1mi4WW", STYLE_OXA, kPA, "Bar<(2*(-1-4))>::foo(void)"},
    {"foo__t3Bar1iE1gt2W", STYLE_OXA, kPA, "Bar<(1>2)>::foo(void)"},
    {"foo__t3Bar1iE6negate2W", STYLE_OXA, kPA, "Bar<(6-2)>::foo(void)"},  // not "ne" + "gate"
    {"foo__t3Bar1bE1aa0W", STYLE_OXA, kPA, "Bar<(true&&false)>::foo(void)"},
    {"foo__t3Bar1PiE3bazW", STYLE_OXA, kPA, "Bar<(&baz)>::foo(void)"},
    {"foo__FRAE2pl3W_i", STYLE_OXA, kPA, "foo(int (&)[(2+3)])"},
    {"foo__t3Bar1iE2pl3", STYLE_OXA, kPA, nullptr},   // no closing "W"
    {"foo__t3Bar1iE2qq3W", STYLE_OXA, kPA, nullptr},  // no such operator
    {"foo__t3Bar1iEW", STYLE_OXA, kPA, nullptr},
    {"foo__t3Bar1bE2aa0W", STYLE_OXA, kPA, nullptr},  // 2 is no bool
    // Special names and prefixes.
    {"_GLOBAL_$I$foo", STYLE_AUTO, kPA, "global constructors keyed to foo"},
    {"_GLOBAL_.D.foo__Fi", STYLE_OXA, kPA, "global destructors keyed to foo(int)"},
    {"_GLOBAL_$I.foo", STYLE_OXA, kPA, nullptr},  // the two markers must match
    {"_vt$3Foo", STYLE_OXA, kPA, "Foo virtual table"},
    {"_vt$3Foo$3Bar", STYLE_OXA, kPA, "Foo::Bar virtual table"},
    {"__vt_3Foo", STYLE_OXA, kPA, "Foo virtual table"},
    {"_3Foo$bar", STYLE_OXA, kPA, "Foo::bar"},
    {"_Q23Foo3Baz$bar", STYLE_OXA, kPA, "Foo::Baz::bar"},
    {"_14_GLOBAL_$N$foo$x", STYLE_OXA, kPA, "{anonymous}::x"},
    {"_14_GLOBAL_.N.foo.x", STYLE_AUTO, kPA, "{anonymous}::x"},
    {"_10_GLOBAL_$N$y", STYLE_OXA, kPA, "_GLOBAL_$N::y"},  // too short to be the namespace
    {"_14_GLOBAL__N_foo_x", STYLE_OXA, kPA, nullptr},     // "_" is no marker
    {"__thunk_8_foo__Fi", STYLE_OXA, kPA, "virtual function thunk (delta:-8) for foo(int)"},
    {"__thunk__foo__Fi", STYLE_OXA, kPA, nullptr},  // no delta: no thunk
    {"__thunk_99999999999_foo__Fi", STYLE_OXA, kPA, nullptr},
    {"__ti3Foo", STYLE_OXA, kPA, "Foo type_info node"},
    {"__tf3Foo", STYLE_OXA, kPA, "Foo type_info function"},
    {"__tfQ23Foo3Bar", STYLE_OXA, kPA, "Foo::Bar type_info function"},
    {"_imp__foo__Fi", STYLE_OXA, kPA, "import stub for foo(int)"},
    {"__imp_foo__Fi", STYLE_OXA, kPA, "import stub for foo(int)"},
    // The cfront-family styles.
    {"__ct__3FooFi", STYLE_ARM, kPA, "Foo::Foo(int)"},
    {"__dt__3FooFv", STYLE_ARM, kPA, "Foo::~Foo(void)"},
    {"__ct__3FooFi", STYLE_OXA, kPA, "Foo::__ct(int)"},  // no special name here
    {"__vtbl__3Foo", STYLE_ARM, kPA, "Foo virtual table"},
    {"__vtbl__3Foo__3Bar", STYLE_LUCID, kPA, "Foo::Bar virtual table"},
    {"__std__foo", STYLE_ARM, kPA, "global destructors keyed to foo"},
    {"__sti__foo", STYLE_HP, kPA, "global constructors keyed to foo"},
    {"foo__3FooFi", STYLE_HP, kPA, "Foo::foo(int)"},
    {"foo__3FooFi", STYLE_LUCID, kPA, "Foo::foo(int)"},
    {"foo__3Fooi", STYLE_ARM, kPA, nullptr},        // the cfront schemes spell the "F"
    {"foo__Q2_3Foo3BarFi", STYLE_EDG, kPA, "Foo::Bar::foo(int)"},
    {"__7foobar", STYLE_ARM, kPA, "foobar"},
    {"Foo__pt__2_i", STYLE_ARM, kPA, "Foo<int>"},
    {"Foo__pt__6_iL12c", STYLE_ARM, kPA, "Foo<int,12,char>"},
    {"Foo__pt__6_XiL-3", STYLE_ARM, kPA, "Foo<(int)-3>"},
    {"Foo__pt__15_12Bar__pt__2_i", STYLE_ARM, kPA, "Foo<Bar<int> >"},
    {"f__12Foo__pt__2_iFv", STYLE_ARM, kPA, "Foo<int>::f(void)"},
    {"Foo__tm__2_i", STYLE_EDG, kPA, "Foo<int>"},
    {"Foo__pt__3_i", STYLE_ARM, kPA, nullptr},   // the count must cover the arguments exactly
    {"Foo__pt__2_i", STYLE_OXA, kPA, "_i::Foo__pt(void)"},  // the earlier scheme retries "__"
    {"foo__Q2_14_GLOBAL_$N$foo3BarFi", STYLE_ARM, kPA, "{anonymous}::Bar::foo(int)"},
    {"foo__Q2_14_GLOBAL_$N$foo3BarFi", STYLE_EDG, kPA, "{anonymous}::Bar::foo(int)"},
    // HP templates: arguments after "X", closed by "_" or the end of the name.
    {"foo__3BarXTi_Fi", STYLE_HP, kPA, "Bar<int>::foo(int)"},
    {"foo__3BarXTiSP5UN3_Fv", STYLE_HP, kPA, "Bar<int,5,-3U>::foo(void)"},
    {"foo__3BarXSM_Fv", STYLE_HP, kPA, "Bar<-2147483648>::foo(void)"},
    {"foo__3BarXA3baz_Fv", STYLE_HP, kPA, "Bar<&baz>::foo(void)"},
    {"foo__3BarXA9baz__3Qux_Fv", STYLE_HP, kPA, "Bar<&Qux::baz>::foo(void)"},
    {"foo__3BarXT3BazXTi__Fv", STYLE_HP, kPA, "Bar<Baz<int>>::foo(void)"},
    {"foo__3BarXTPFi_v_Fv", STYLE_HP, kPA, "Bar<void (*)(int)>::foo(void)"},
    {"foo__F3BarXTi_", STYLE_HP, kPA, "foo(Bar<int>)"},
    {"foo__XTi_Fi", STYLE_HP, kPA, "foo<int>(int)"},
    {"foo__XTi_3BarFi", STYLE_HP, kPA, "Bar::foo<int>(int)"},
    {"_GLOBAL_$I$foo__3BarXTi_Fv", STYLE_HP, kPA, "global constructors keyed to Bar<int>::foo(void)"},
    {"foo__3BarXTi_Fi", STYLE_ARM, kPA, nullptr},  // only the HP scheme has them
    {"foo__3BarX_Fv", STYLE_HP, kPA, nullptr},     // no argument
    {"foo__3BarXTiFv", STYLE_HP, kPA, nullptr},    // not closed before the signature
    {"foo__3BarXSQ5_Fv", STYLE_HP, kPA, nullptr},
    {"foo__3BarXSP_Fv", STYLE_HP, kPA, nullptr},   // no digits
    {"foo__3BarXA9baz_Fv", STYLE_HP, kPA, nullptr},  // the name runs past the input
    // Constructors and destructors of template classes take the class's plain name, in every
    // style that has template classes (lucid has none), qualified or not.
    {"__t3Bar1Zii", STYLE_OXA, kPA, "Bar<int>::Bar(int)"},
    {"_$_t3Bar1Zi", STYLE_OXA, kPA, "Bar<int>::~Bar(void)"},
    {"__t3Bar1Zt3Baz1Zi", STYLE_AUTO, kPA, "Bar<Baz<int> >::Bar(void)"},
    {"__Q23Foot3Bar1Zii", STYLE_OXA, kPA, "Foo::Bar<int>::Bar(int)"},
    {"_._Q23Foot3Bar1Zi", STYLE_AUTO, kPA, "Foo::Bar<int>::~Bar(void)"},
    {"__Q23Foot3Bar1Zii", STYLE_OXA, kA, "Foo::Bar<int>::Bar"},
    {"__ct__12Bar__pt__2_iFi", STYLE_ARM, kPA, "Bar<int>::Bar(int)"},
    {"__dt__12Bar__pt__2_iFv", STYLE_ARM, kPA, "Bar<int>::~Bar(void)"},
    {"__ct__Q2_3Foo12Bar__pt__2_iFi", STYLE_ARM, kPA, "Foo::Bar<int>::Bar(int)"},
    {"__dt__Q2_3Foo12Bar__pt__2_iFv", STYLE_ARM, kPA, "Foo::Bar<int>::~Bar(void)"},
    {"__ct__3BarXTi_Fi", STYLE_HP, kPA, "Bar<int>::Bar(int)"},
    {"__dt__3BarXTi_Fv", STYLE_HP, kPA, "Bar<int>::~Bar(void)"},
    {"__ct__Q2_3Foo3BarXTi_Fi", STYLE_HP, kPA, "Foo::Bar<int>::Bar(int)"},
    {"__dt__12Bar__pt__2_iFv", STYLE_HP, kPA, "Bar<int>::~Bar(void)"},
    {"__ct__Q2_3Foo12Bar__pt__2_iFi", STYLE_HP, kPA, "Foo::Bar<int>::Bar(int)"},
    {"__ct__12Bar__tm__2_iFi", STYLE_EDG, kPA, "Bar<int>::Bar(int)"},
    {"__dt__12Bar__ps__2_iFv", STYLE_EDG, kPA, "Bar<int>::~Bar(void)"},
    {"__ct__12Bar__pt__2_iFi", STYLE_EDG, kPA, "Bar<int>::Bar(int)"},
    {"__ct__Q2_3Foo12Bar__tm__2_iFi", STYLE_EDG, kPA, "Foo::Bar<int>::Bar(int)"},
    {"__dt__Q2_3Foo12Bar__pt__2_iFv", STYLE_EDG, kPA, "Foo::Bar<int>::~Bar(void)"},
    {"__ct__12Bar__pt__2_iFi", STYLE_LUCID, kPA, "Bar__pt__2_i::Bar__pt__2_i(int)"},
    // Not names of the scheme.
    {"", STYLE_OXA, kPA, nullptr},
    {"foo", STYLE_OXA, kPA, nullptr},
    {"foo__", STYLE_OXA, kPA, nullptr},
    {"foo__Q0", STYLE_OXA, kPA, nullptr},
    {"foo__F99999999999i", STYLE_OXA, kPA, nullptr},
    {"foo__t3Bar1Zt", STYLE_OXA, kPA, nullptr},
};

// Runs the whole table through the public entry point, one independent call per row. The checks
// are EXPECT, not ASSERT, so one bad row does not hide the rows after it.
TEST(Classic, EveryRow) {
  for (const Row& row : rows) {
    // The result is either null, the normal answer for a refused name, or a malloc-style string
    // that the caller owns.
    char* text = builtin_demangle_string(row.mangled, row.style, row.options);
    if (row.expected) {
      // EXPECT_STREQ accepts a null pointer and reports a mismatch, so a name that is unexpectedly
      // refused fails here without a crash. The options are not in the message; rows that differ
      // only in them, such as the two for "foo__Fi", are told apart by the expected text.
      EXPECT_STREQ(text, row.expected) << row.mangled << " style " << row.style;
    } else {
      // The message includes the text that came back for a name that had to be refused, so it must
      // be built before the string is freed.
      EXPECT_EQ(text, nullptr) << row.mangled << " gave " << (text ? text : "");
    }
    // Reached by both branches: free does nothing on null, so refused names need no case of their
    // own.
    std::free(text);
  }
}

// Checks that the style is what lets a name into the classic scheme: one name, three styles, with
// only the last refusing it.
TEST(Classic, AutoAndJavaFallBackToTheClassicEngine) {
  char* text = builtin_demangle_string("foo__Fi", STYLE_AUTO, kP);
  EXPECT_STREQ(text, "foo(int)");
  std::free(text);
  // The pointer is reused, so the first string has to be freed before this assignment.
  text = builtin_demangle_string("foo__Fi", STYLE_JAVA, kP);
  EXPECT_STREQ(text, "foo(int)");
  std::free(text);
  // The same name gets null here, which shows that STYLE_OXA_V3 does not go on to the classic
  // scheme when its own reading fails.
  EXPECT_EQ(builtin_demangle_string("foo__Fi", STYLE_OXA_V3, kP), nullptr);
}

// Covers both directions: operator text to code with mangled_operator_code, and code to operator
// text with demangle_operator_name. The options choose between two sets of codes for the first.
TEST(Classic, OperatorCodeLookups) {
  // The space in " new" is part of the key, as it is what separates the word from "operator" in
  // the printed "operator new". Options of 0 select the long codes, those used in names such as
  // "op$plus__3Fooi".
  EXPECT_STREQ(mangled_operator_code(" new", 0), "new");
  // DEMANGLE_ANSI selects the short code instead, the one that appears in "__nw__FUi".
  EXPECT_STREQ(mangled_operator_code(" new", DEMANGLE_ANSI), "nw");
  EXPECT_STREQ(mangled_operator_code("+", 0), "plus");
  EXPECT_STREQ(mangled_operator_code("*=", DEMANGLE_ANSI), "amu");
  // Here the space trails the word and must be given as well.
  EXPECT_STREQ(mangled_operator_code("sizeof ", DEMANGLE_ANSI), "sz");
  // An operator may have a code in one set only: the long set has none for this one, and the
  // lookup answers null.
  EXPECT_EQ(mangled_operator_code("sizeof ", 0), nullptr);
  // Compound assignment has no long code of its own. The long form writes it as "assign_" before
  // the plain operator's code, as in "op$assign_plus".
  EXPECT_EQ(mangled_operator_code("+=", 0), nullptr);
  EXPECT_EQ(mangled_operator_code(nullptr, 0), nullptr);

  // demangle_operator_name is given no length, so the caller must supply enough room. The longest
  // text here, "operator-=", takes 11 bytes with its terminator.
  char buffer[64];
  // A return of 1 means the buffer holds the text. The code is passed alone, without the "__" and
  // class or signature that follow it in a full name.
  EXPECT_EQ(demangle_operator_name("__pl", buffer, 0), 1);
  EXPECT_STREQ(buffer, "operator+");
  // The "assign_" prefix is split off and put back as "=" after the operator: minus gives "-", so
  // the result is "-=".
  EXPECT_EQ(demangle_operator_name("op$assign_minus", buffer, 0), 1);
  EXPECT_STREQ(buffer, "operator-=");
  // Only the return value is checked, since 0 says nothing about what the buffer holds.
  EXPECT_EQ(demangle_operator_name("foo", buffer, 0), 0);
}

// Small inputs that ask for huge output or deep recursion must come back as null, while long input
// that is merely flat must still work. Any change to the engine's limits has to keep both sides.
TEST(Classic, HostileNamesAreRefused) {
  // Repeat counts far beyond any real list, deep nesting, long outputs.
  EXPECT_EQ(builtin_demangle_string("foo__FiN2000000000_0", STYLE_OXA, 0), nullptr);
  // The count is the largest 32-bit signed value. Together with the int before it, the list would
  // have 2147483648 entries.
  EXPECT_EQ(builtin_demangle_string("foo__Fin2147483647_", STYLE_OXA, kPA), nullptr);
  // Long remembered types referred to again and again: bounded without parameters too.
  std::string wide = "foo__F" + std::string(8000, 'P') + "i" ;
  // Each T0 stands for type 0, the 8000-fold pointer, which prints as about 8004 characters. 8000
  // of them would make some 64 million characters from an input of about 24000. Options of 0 print
  // no parameters, yet the name must still be refused.
  for (int i = 0; i < 8000; ++i) wide += "T0";
  EXPECT_EQ(builtin_demangle_string(wide.c_str(), STYLE_OXA, 0), nullptr);
  std::string deep = "foo__F";
  // Each "PF" opens a pointer to function whose first argument is the next one, so the depth grows
  // by one per round.
  for (int i = 0; i < 5000; ++i) deep += "PF";
  deep += "i";
  // One "_v" closes each open function with a void return. The name is therefore well formed, and
  // its depth is the reason for refusing it.
  for (int i = 0; i < 5000; ++i) deep += "_v";
  EXPECT_EQ(builtin_demangle_string(deep.c_str(), STYLE_OXA, kPA), nullptr);
  // A long run of pointers is no nesting: it demangles.
  std::string pointers = "foo__F" + std::string(50000, 'P') + "i";
  // Ten times as many pointers as the nested case has levels, but "P" repeated adds only a "*"
  // each time, so the limit on nesting must not count them.
  char* text = builtin_demangle_string(pointers.c_str(), STYLE_OXA, kPA);
  // The std::string on the right makes this a comparison of contents, not of pointers.
  EXPECT_EQ(text, "foo(int " + std::string(50000, '*') + ")");
  std::free(text);
  std::string nested = "foo__F";
  // Each piece opens a template Bar with one type argument, which is the next piece. The input
  // ends inside the innermost one, so null is the only right answer; the point is to get it back
  // from 3000 open levels.
  for (int i = 0; i < 3000; ++i) nested += "t3Bar1Z";
  EXPECT_EQ(builtin_demangle_string(nested.c_str(), STYLE_OXA, kPA), nullptr);
}

// The marker is state shared by the whole program, not an option of a call. This test changes it
// twice and has to leave it as the other tests need it.
TEST(Classic, MarkerCanBeReplaced) {
  // From here "#" takes the place that "$" has in "_vt$3Foo".
  set_demangle_marker('#');
  char* text = builtin_demangle_string("_vt#3Foo", STYLE_OXA, kPA);
  EXPECT_STREQ(text, "Foo virtual table");
  std::free(text);
  // With "_" as the marker, "_GLOBAL__N_" names the anonymous namespace.
  set_demangle_marker('_');
  // The 14 covers "_GLOBAL__N_foo", and the "_" after it is then the marker before the member x.
  // The same name is in the table with a null result, because there "_" is not the marker.
  text = builtin_demangle_string("_14_GLOBAL__N_foo_x", STYLE_OXA, kPA);
  EXPECT_STREQ(text, "{anonymous}::x");
  std::free(text);
  // The table rows with "$" need this value whichever test runs first. The checks above are
  // EXPECT, which do not leave the function, so the line is reached even when one fails; an ASSERT
  // would skip it.
  set_demangle_marker('$');
}

}  // namespace
