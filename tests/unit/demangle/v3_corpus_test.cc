// New-ABI demangler corpus.
//
// How the rows were made: the declarations in tests/unit/demangle/corpus_source.cc were
// compiled with `clang++ -S` for x86_64-linux-gnu and armeb-linux-gnueabi, and the mangled
// labels were copied from the assembly. Each expected text was then written by hand from the
// printing rules of this demangler (the declaration, spelled in the printer's own layout:
// "char const*", "int (&) [10]", "> >", ...). No other demangler was consulted. Rows with a
// null expectation are constructs this demangler does not take and must not demangle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/demangle/v3_demangle.h"

namespace {

// Option words as the tools use them: the default 0xb, without VERBOSE (glossa -i), without
// PARAMS (glossa -p).
constexpr demangle_options kTool = DEMANGLE_PARAMS | DEMANGLE_ANSI | DEMANGLE_VERBOSE;
// Without VERBOSE the standard abbreviations print as short names: Ss gives std::string instead of
// the full basic_string text. A constructor is the exception in the rows: _ZNSsC1Ev still expands,
// because the constructor is called basic_string, not string.
constexpr demangle_options kTerse = DEMANGLE_PARAMS | DEMANGLE_ANSI;
// Leaving out PARAMS drops more than the parameter list. The return type of a template function
// and a trailing const go too: "int c06::f<int>(int)" becomes "c06::f<int>" and "A::g() const"
// becomes "A::g". Text after the name is then not checked either, so _Z3fooiE gives "foo" here but
// is refused under kTool.
constexpr demangle_options kNoParams = DEMANGLE_ANSI | DEMANGLE_VERBOSE;

// One label, one option word and the exact text they must give. A label may appear several times
// with different option words, and the rows do not depend on each other's order.
struct Row {
  // Must not be null, because the tests index it and build strings from it. It may be empty: the
  // "" row checks that empty input is refused.
  const char* mangled;
  // Passed on unchanged by the first two tests. NoParamsIsPrefixOfParams uses the rows whose word
  // equals kTool, so a row with another word takes no part there.
  demangle_options options;
  const char* expected;  // null: not demangled
};

// To check or add a row, read the label from left to right. Names carry their length, so 3c12 is
// c12, and _Z9foo fails because nine characters are promised. S_, S0_, S1_ refer back to earlier
// parts in order of appearance: in _ZN3c121gE1APS0_RKS0_PS1_ they are c12, A and A*, so PS1_ is
// A**. T_ is the first template argument. Template functions put their return type before the
// parameters, so _Z1fIiEvT_ reads as void, then int.
const Row corpus[] = {
    // Built-in types, qualifiers, pointers, references.
    {"_ZN3c011fEbcahstijlmxy", kTool,
     "c01::f(bool, char, signed char, unsigned char, short, unsigned short, int, unsigned int, "
     "long, unsigned long, long long, unsigned long long)"},
    {"_ZN3c021fEfdewnoz", kTool,
     "c02::f(float, double, long double, wchar_t, __int128, unsigned __int128, ...)"},
    {"_ZN3c021fEfdewz", kTool, "c02::f(float, double, long double, wchar_t, ...)"},
    {"_ZN3c031fEPKcPViRVKiPKPc", kTool,
     "c03::f(char const*, int volatile*, int const volatile&, char* const*)"},
    {"_Z1fPKc", kTool, "f(char const*)"},
    {"_Z1fv", kTool, "f()"},
    {"_Z3fooi", kTool, "foo(int)"},
    {"_Z3fooi", kNoParams, "foo"},
    {"_Z3fooiE", kTool, nullptr},
    {"_Z3fooiE", kNoParams, "foo"},
    {"_Z1fCdGf", kTool, "f(doublecomplex , floatimaginary )"},  // modifier texts as they stand
    {"_Z1fU3farPi", kTool, "f(int* far)"},
    {"_Z1fu6vendor", kTool, "f(vendor)"},
    // Pointers to functions, arrays and members.
    {"_ZN3c041fEPFviE", kTool, "c04::f(void (*)(int))"},
    {"_Z1fPFviE", kTool, "f(void (*)(int))"},
    {"_ZN3c041gERA10_i", kTool, "c04::g(int (&) [10])"},
    {"_Z1fRA10_i", kTool, "f(int (&) [10])"},
    {"_ZN3c041hEPA3_A4_i", kTool, "c04::h(int (*) [3][4])"},
    {"_ZN3c131fERA5_Ki", kTool, "c13::f(int const (&) [5])"},
    {"_ZN3c131gEPi", kTool, "c13::g(int*)"},
    {"_ZN3c131hEPFPFicEiE", kTool, "c13::h(int (*(*)(int))(char))"},
    {"_ZN3c051fEM1AiMS0_FvvEMS0_KFvvE", kTool,
     "c05::f(int A::*, void (A::*)(), void (A::*)() const)"},
    {"_Z1fA_i", kTool, "f(int [])"},
    // Member functions, this-qualifiers, constructors and destructors.
    {"_ZN1A1fEv", kTool, "A::f()"},
    {"_ZNK1A1gEv", kTool, "A::g() const"},
    {"_ZNK1A1gEv", kNoParams, "A::g"},
    {"_ZNV1A1hEv", kTool, "A::h() volatile"},
    {"_ZNK3foo3barEv", kTool, "foo::bar() const"},
    {"_ZNK3foo3barEv", kNoParams, "foo::bar"},
    {"_ZN1A1sE", kTool, "A::s"},
    {"_ZN1AC2Ei", kTool, "A::A(int)"},
    {"_ZN1AC2Ev", kTool, "A::A()"},
    {"_ZN1AC1Ev", kTool, "A::A()"},
    {"_ZN1AD0Ev", kTool, "A::~A()"},
    {"_ZN1AD2Ev", kTool, "A::~A()"},
    // Operators.
    {"_ZN1AclEi", kTool, "A::operator()(int)"},
    {"_ZN1BaSERKS_", kTool, "B::operator=(B const&)"},
    {"_ZN1BdaEPv", kTool, "B::operator delete[](void*)"},
    {"_ZN1BdlEPv", kTool, "B::operator delete(void*)"},
    {"_ZN1BixEi", kTool, "B::operator[](int)"},
    {"_ZN1BnaEj", kTool, "B::operator new[](unsigned int)"},
    {"_ZN1BnwEm", kTool, "B::operator new(unsigned long)"},
    {"_ZN1BpLEi", kTool, "B::operator+=(int)"},
    {"_ZN1BppEi", kTool, "B::operator++(int)"},
    {"_ZN1BppEv", kTool, "B::operator++()"},
    {"_ZN1BptEv", kTool, "B::operator->()"},
    {"_ZN1BrSEi", kTool, "B::operator>>=(int)"},
    {"_ZNK1BaaEi", kTool, "B::operator&&(int) const"},
    {"_ZNK1BcmEi", kTool, "B::operator,(int) const"},
    {"_ZNK1BcoEv", kTool, "B::operator~() const"},
    {"_ZNK1BeqERKS_", kTool, "B::operator==(B const&) const"},
    {"_ZNK1BlsEi", kTool, "B::operator<<(int) const"},
    {"_ZNK1BltERKS_", kTool, "B::operator<(B const&) const"},
    {"_ZNK1BngEv", kTool, "B::operator-() const"},
    {"_ZNK1BntEv", kTool, "B::operator!() const"},
    {"_ZNK1BplERKS_", kTool, "B::operator+(B const&) const"},
    {"_ZNK1BpmEi", kTool, "B::operator->*(int) const"},
    {"_ZNK1AcviEv", kTool, "A::operator int() const"},
    {"_ZN3c14ltERK1AS2_", kTool, "c14::operator<(A const&, A const&)"},
    {"_ZN3c14lsIiEEb1AT_", kTool, "bool c14::operator<< <int>(A, int)"},
    {"_ZN1Av34quuxEv", kTool, "A::operator quux()"},
    // Templates, literals and expressions.
    {"_ZN3c061fIiEET_S1_", kTool, "int c06::f<int>(int)"},
    {"_ZN3c061fIiEET_S1_", kNoParams, "c06::f<int>"},
    {"_ZN3c061gILi5EEEvv", kTool, "void c06::g<5>()"},
    {"_ZN3c061gILin3EEEvv", kTool, "void c06::g<-3>()"},
    {"_ZN3c061hILm7EEEvv", kTool, "void c06::h<7ul>()"},
    {"_ZN3c061kILb0EEEvv", kTool, "void c06::k<false>()"},
    {"_ZN3c061kILb1EEEvv", kTool, "void c06::k<true>()"},
    {"_Z1fILi5EEvv", kTool, "void f<5>()"},
    {"_Z1fILj5EEvv", kTool, "void f<5u>()"},
    {"_Z1fILl5EEvv", kTool, "void f<5l>()"},
    {"_Z1fILx5EEvv", kTool, "void f<5ll>()"},
    {"_Z1fILy5EEvv", kTool, "void f<5ull>()"},
    {"_Z1fILb2EEvv", kTool, "void f<(bool)2>()"},
    {"_Z1fILd1EEvv", kTool, "void f<(double)[1]>()"},
    {"_Z1fILc65EEvv", kTool, "void f<(char)65>()"},
    {"_Z1fIL_Z1gvEEvv", kTool, "void f<g()>()"},
    {"_Z1fIFviEEvv", kTool, "void f<void ()(int)>()"},
    {"_Z1fIXgtLi1ELi2EEEvv", kTool, "void f<((1) > (2))>()"},
    {"_Z1fIXquLi1ELi2ELi3EEEvv", kTool, "void f<(1) ? (2) : (3)>()"},
    {"_Z1fIXngLi1EEEvv", kTool, "void f<-(1)>()"},
    {"_Z1fIXstiEEvv", kTool, "void f<sizeof (int)>()"},
    {"_Z1fIXcviLi1EEEvv", kTool, "void f<(int)(1)>()"},
    {"_Z1fIXv13fooLi1EEEvv", kTool, "void f<foo(1)>()"},  // a vendor operator of one operand
    {"_ZN3c071XINS0_IiEEE1sE", kTool, "c07::X<c07::X<int> >::s"},
    {"_ZN3c071XIiE1mIcEEvT_", kTool, "void c07::X<int>::m<char>(char)"},
    {"_ZN3c071fENS_1XINS0_IiEEEE", kTool, "c07::f(c07::X<c07::X<int> >)"},
    {"_ZN3c111fILi2EEEvNS_1IIXplT_Li1EEEE", kTool, "void c11::f<2>(c11::I<(2) + (1)>)"},
    {"_ZN3c111gILi2EEEvNS_1IIXgtT_Li1EEEE", kTool, "void c11::g<2>(c11::I<((2) > (1))>)"},
    {"_ZN3c121fI1AEEvT_PS2_RKS2_", kTool, "void c12::f<A>(A, A*, A const&)"},
    {"_ZN3c121gE1APS0_RKS0_PS1_", kTool, "c12::g(A, A*, A const&, A**)"},
    {"_Z1fIiEvT_", kTool, "void f<int>(int)"},
    {"_Z1fT_", kTool, nullptr},  // a template parameter outside any template
    {"_ZN3d011fEi", kTool, "d01::f(int)"},
    {"_ZN3d031hERA2_A3_Ki", kTool, "d03::h(int const (&) [2][3])"},
    {"_ZN3d041tINS_1WEEEvT_IiE", kTool, "void d04::t<d04::W>(d04::W<int>)"},
    {"_ZN3d051SIcEC2Ev", kTool, "d05::S<char>::S()"},
    {"_ZN3d051SIcED2Ev", kTool, "d05::S<char>::~S()"},
    {"_ZN3d051SIcEC2IiEET_", kTool, "d05::S<char>::S<int>(int)"},
    {"_ZN3d061vEPKPViPK1A", kTool, "d06::v(int volatile* const*, A const*)"},
    {"_ZN3d071pIiEEPT_PS2_RKS2_", kTool, "int* d07::p<int>(int**, int* const&)"},
    {"_ZN3d081qEPFvvEPKM1Ai", kTool, "d08::q(void (*)(), int A::* const*)"},
    {"_ZN3d093arrIcLi4EEEvRAT0__T_", kTool, "void d09::arr<char, 4>(char (&) [4])"},
    {"_ZNK3d101BcvT_IiEEv", kTool, "d10::B::operator int<int>() const"},
    {"_ZNK3d101BcvP1AEv", kTool, "d10::B::operator A*() const"},
    {"_ZN3d111rEhaPwRbPe", kTool,
     "d11::r(unsigned char, signed char, wchar_t*, bool&, long double*)"},
    // Standard substitutions.
    {"_ZN3c081fESs", kTool,
     "c08::f(std::basic_string<char, std::char_traits<char>, std::allocator<char> >)"},
    {"_ZN3c081fESs", kTerse, "c08::f(std::string)"},
    {"_Z1fSs", kTerse, "f(std::string)"},
    {"_ZN3c081gERSiRSoRSd", kTerse, "c08::g(std::istream&, std::ostream&, std::iostream&)"},
    {"_ZN3c081gERSiRSoRSd", kTool,
     "c08::g(std::basic_istream<char, std::char_traits<char> >&, "
     "std::basic_ostream<char, std::char_traits<char> >&, "
     "std::basic_iostream<char, std::char_traits<char> >&)"},
    {"_ZN3c081hESaIiERSt6vectorIiE", kTool, "c08::h(std::allocator<int>, std::vector<int>&)"},
    {"_ZNSsC1Ev", kTerse,
     "std::basic_string<char, std::char_traits<char>, std::allocator<char> >::basic_string()"},
    {"_ZNSt6vectorIiE9push_backERKi", kTool, "std::vector<int>::push_back(int const&)"},
    {"_ZNSbIcED1Ev", kTool, "std::basic_string<char>::~basic_string()"},
    // Nested, local and anonymous-namespace names.
    {"_ZN12_GLOBAL__N_14anonEv", kTool, "(anonymous namespace)::anon()"},
    {"_ZN12_GLOBAL__N_13fooE", kTool, "(anonymous namespace)::foo"},
    {"_Z8use_anonv", kTool, "use_anon()"},
    {"_ZN3c091fEv", kTool, "c09::f()"},
    {"_ZZN3c091fEvEN1L1mEv", kTool, "c09::f()::L::m()"},
    {"_ZZ1fvEs", kTool, "f()::string literal"},
    {"_ZZ1fvE1x_0", kTool, "f()::x"},
    {"_ZZ1fvENK1L1mEv", kTool, "f()::L::m() const"},
    {"_ZZ1fvENK1L1mEv", kNoParams, "f()::L::m"},
    // Special names.
    {"_ZGVZN3c091fEvE5guard", kTool, "guard variable for c09::f()::guard"},
    {"_ZTI1A", kTool, "typeinfo for A"},
    {"_ZTIN3c101PE", kTool, "typeinfo for c10::P"},
    {"_ZTS1A", kTool, "typeinfo name for A"},
    {"_ZTF1A", kTool, "typeinfo fn for A"},
    {"_ZTTN3c101WE", kTool, "VTT for c10::W"},
    {"_ZTV1A", kTool, "vtable for A"},
    {"_ZTVN10__cxxabiv117__class_type_infoE", kTool, "vtable for __cxxabiv1::__class_type_info"},
    {"_ZThn8_N3c101Q1fEv", kTool, "non-virtual thunk to c10::Q::f()"},
    {"_ZThn4_N3c101Q1fEv", kTool, "non-virtual thunk to c10::Q::f()"},
    {"_ZTv0_n24_N3c101W1fEv", kTool, "virtual thunk to c10::W::f()"},
    {"_ZTv0_n12_N3c101W1fEv", kTool, "virtual thunk to c10::W::f()"},
    {"_ZTch0_h4_N1B1fEv", kTool, "covariant return thunk to B::f()"},
    {"_ZTC1A0_1B", kTool, "construction vtable for B-in-A"},
    {"_ZTJ1A", kTool, "java Class for A"},
    {"_ZGR1x", kTool, "reference temporary for x"},
    {"_ZGAN1A1fEv", kTool, "hidden alias for A::f()"},
    {"_GLOBAL__I_foo", kTool, "global constructors keyed to foo"},
    {"_GLOBAL_$D_foo", kTool, "global destructors keyed to foo"},
    {"_GLOBAL_.I_3fooi", kTool, "global constructors keyed to 3fooi"},
    {"_GLOBAL__X_foo", kTool, nullptr},
    // Outside the grammar of this demangler: not demangled.
    {"", kTool, nullptr},
    {"foo", kTool, nullptr},
    {"_Z", kTool, nullptr},
    {"_Z9foo", kTool, nullptr},
    {"_Z0foo", kTool, nullptr},
    {"_Z1fDn", kTool, nullptr},                // std::nullptr_t
    {"_Z1fDpT_", kTool, nullptr},              // pack expansion
    {"_Z1fDh", kTool, nullptr},                // half float
    {"_Z1fB5cxx11v", kTool, nullptr},          // ABI tag
    {"_ZZ4mainENKUlvE_clEv", kTool, nullptr},  // lambda
    {"_ZTW1x", kTool, nullptr},                // thread-local wrapper
    {"_ZTH1x", kTool, nullptr},                // thread-local initialiser
    {"_ZGR1x_", kTool, nullptr},               // numbered reference temporary
    {"_ZN1AC4Ev", kTool, nullptr},
    {"_ZN1AD3Ev", kTool, nullptr},
    {"_Z1fS0_", kTool, nullptr},               // substitution beyond the table
    {"_ZC1v", kTool, nullptr},                 // constructor without a class name
    {"_Z1fKMi", kTool, nullptr},               // qualifier over a failed type
    {"_ZNK", kTool, nullptr},
    {"_ZN1AE", kTool, "A"},
    {"_ZN1A", kTool, nullptr},
    {"_Z1fFvE", kTool, nullptr},               // a function type without parameters
    {"_ZdlPv", kTool, "operator delete(void*)"},
    {"_Znwm", kTool, "operator new(unsigned long)"},
};

// Checks the one-call entry against the whole table. The expectations inside are non-fatal, so one
// run reports each row that differs instead of stopping at the first.
TEST(V3Corpus, EveryRow) {
  for (const Row& row : corpus) {
    // The result is a malloc'd string owned by this loop, or null when the name is refused.
    // Refusal is an ordinary result here, not an error.
    char* text = v3_demangle(row.mangled, row.options);
    // A null expectation needs a branch of its own: it means that no text at all may come back,
    // which is stricter than expecting an empty string.
    if (row.expected) {
      // The comparison is exact to the character, including blanks, so the row for _Z1fCdGf keeps
      // the space before its comma and closing parenthesis. If text is null, EXPECT_STREQ reports
      // a mismatch without reading it. The option word shows in decimal, so 0xb appears as 11.
      EXPECT_STREQ(text, row.expected) << row.mangled << " options " << row.options;
    } else {
      // Prints the unexpected text, which shows which part of the grammar was accepted by mistake.
      EXPECT_EQ(text, nullptr) << row.mangled << " gave " << (text ? text : "");
    }
    // Comes after both branches because their failure messages still read text. Freeing null does
    // nothing, so refused names need no special case.
    std::free(text);
  }
}

// The tree entry and the printer give the same text as the one-call entry.
TEST(V3Corpus, ParseThenPrintMatchesDemangle) {
  // Goes through the same table by the two-step route: parse into a tree, then print the tree. It
  // keeps the two routes from drifting apart.
  for (const Row& row : corpus) {
    // Rows with a null expectation are left out because a refused name may still parse: _Z1fT_
    // yields a tree and fails in the printer. Names without _Z, such as _GLOBAL__I_foo, are
    // skipped as well. For an empty name the first character already differs, so the second is not
    // read.
    if (!row.expected || row.mangled[0] != '_' || row.mangled[1] != 'Z') continue;
    // Receives the block that holds the tree's nodes. It is declared inside the loop so that each
    // row starts with null.
    v3_component* array = nullptr;
    // The parser needs the option word as much as the printer does, so both calls get the same
    // one. Parsing without PARAMS and printing with it would not be the combination that the row
    // describes.
    v3_component* root = v3_parse_components(row.mangled, row.options, &array);
    // Fatal on purpose, since the printer would otherwise be handed a null root. A failure here
    // ends the test and leaves the later rows unchecked.
    ASSERT_NE(root, nullptr) << row.mangled;
    size_t size = 0;
    // An estimate of 0 gives the printer no help with the buffer size, so the long texts also
    // exercise its growth. The last argument receives the allocated size, or 0 when the tree is
    // malformed.
    char* text = v3_print(row.options, root, 0, &size);
    EXPECT_STREQ(text, row.expected) << row.mangled;
    // The text is an allocation separate from the tree, so each needs its own free.
    std::free(text);
    // Releases the whole tree at once; root is not freed separately. It has to come after
    // v3_print, which walks the nodes in this block.
    std::free(array);
  }
}

// Without parameters a function's text is where the full text begins (templates aside,
// whose return type comes first).
TEST(V3Corpus, NoParamsIsPrefixOfParams) {
  // Takes the full text from the table and asks the demangler for the short one, so new rows are
  // covered without a second expected string.
  for (const Row& row : corpus) {
    if (!row.expected || row.options != kTool || std::string(row.mangled).find('I') != std::string::npos)
      continue;
    // Uses the row's label but not its option word; the difference between the two words is what
    // the test measures.
    char* terse = v3_demangle(row.mangled, kNoParams);
    // Without a text there is nothing to compare, so a null result is passed over here; EveryRow
    // is the test that judges refusals.
    if (terse) {
      // rfind with position 0 can match nowhere but at the start, so a result of 0 means "begins
      // with" and anything else is npos. For _ZNK1A1gEv, "A::g() const" begins with "A::g". Equal
      // texts pass too, as with "vtable for A", which has no parameters to lose.
      EXPECT_EQ(std::string(row.expected).rfind(terse, 0), 0u) << row.mangled << " " << terse;
    }
    std::free(terse);
  }
}

}  // namespace
