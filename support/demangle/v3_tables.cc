// The fixed tables of the new-ABI demangler: built-in types by letter, operators by their
// two-letter code (sorted for a binary search) and the standard "S" abbreviations.
#include "support/demangle/v3_demangle.h"

// Supplies constant rows for turning mangled codes into readable names, with no code that runs.
// V3_TEXT fills two neighbouring fields at once, a pointer and a length without the closing NUL,
// so V3_TEXT("&=") stores the length 2. Its argument must be a string literal, because sizeof on a
// pointer would give the pointer's size. The fields are filled by position, so each row has to
// follow the field order of its struct. The operator table ends in a row with a null code, which a
// search by code must leave out of its range.
#define V3_TEXT(s) s, static_cast<int>(sizeof(s) - 1)

// Indexed by letter minus 'a', so the rows must stay in alphabetical order with a row for each of
// the 26 letters: 'i' is row 8, "int", and 'x' is row 23. Letters without a built-in type (k, p,
// q, r, u) keep a row with a null name to hold their place, so a reader has to test the name
// before using it. The second text is an alternative spelling that differs in a few rows, such as
// "long long" against "long".
const v3_builtin_type v3_builtin_types[26] = {
    {V3_TEXT("signed char"), V3_TEXT("signed char"), 0},              // a
    {V3_TEXT("bool"), V3_TEXT("boolean"), 7},                         // b
    {V3_TEXT("char"), V3_TEXT("byte"), 0},                            // c
    {V3_TEXT("double"), V3_TEXT("double"), 8},                        // d
    {V3_TEXT("long double"), V3_TEXT("long double"), 8},              // e
    {V3_TEXT("float"), V3_TEXT("float"), 8},                          // f
    {V3_TEXT("__float128"), V3_TEXT("__float128"), 8},                // g
    {V3_TEXT("unsigned char"), V3_TEXT("unsigned char"), 0},          // h
    {V3_TEXT("int"), V3_TEXT("int"), 1},                              // i
    {V3_TEXT("unsigned int"), V3_TEXT("unsigned"), 2},                // j
    {nullptr, 0, nullptr, 0, 0},                                      // k
    {V3_TEXT("long"), V3_TEXT("long"), 3},                            // l
    {V3_TEXT("unsigned long"), V3_TEXT("unsigned long"), 4},          // m
    {V3_TEXT("__int128"), V3_TEXT("__int128"), 0},                    // n
    {V3_TEXT("unsigned __int128"), V3_TEXT("unsigned __int128"), 0},  // o
    {nullptr, 0, nullptr, 0, 0},                                      // p
    {nullptr, 0, nullptr, 0, 0},                                      // q
    {nullptr, 0, nullptr, 0, 0},                                      // r
    {V3_TEXT("short"), V3_TEXT("short"), 0},                          // s
    {V3_TEXT("unsigned short"), V3_TEXT("unsigned short"), 0},        // t
    {nullptr, 0, nullptr, 0, 0},                                      // u
    {V3_TEXT("void"), V3_TEXT("void"), 9},                            // v
    {V3_TEXT("wchar_t"), V3_TEXT("char"), 0},                         // w
    {V3_TEXT("long long"), V3_TEXT("long"), 5},                       // x
    {V3_TEXT("unsigned long long"), V3_TEXT("unsigned long long"), 6},// y
    {V3_TEXT("..."), V3_TEXT("..."), 0},                              // z
};

// Sorted by the codes as unsigned bytes: upper case before lower case.
const v3_operator v3_operators[50] = {
    {"aN", V3_TEXT("&="), 2},       {"aS", V3_TEXT("="), 2},      {"aa", V3_TEXT("&&"), 2},
    {"ad", V3_TEXT("&"), 1},        {"an", V3_TEXT("&"), 2},      {"cl", V3_TEXT("()"), 0},
    {"cm", V3_TEXT(","), 2},        {"co", V3_TEXT("~"), 1},      {"dV", V3_TEXT("/="), 2},
    {"da", V3_TEXT("delete[]"), 1}, {"de", V3_TEXT("*"), 1},      {"dl", V3_TEXT("delete"), 1},
    {"dv", V3_TEXT("/"), 2},        {"eO", V3_TEXT("^="), 2},     {"eo", V3_TEXT("^"), 2},
    {"eq", V3_TEXT("=="), 2},       {"ge", V3_TEXT(">="), 2},     {"gt", V3_TEXT(">"), 2},
    {"ix", V3_TEXT("[]"), 2},       {"lS", V3_TEXT("<<="), 2},    {"le", V3_TEXT("<="), 2},
    {"ls", V3_TEXT("<<"), 2},       {"lt", V3_TEXT("<"), 2},      {"mI", V3_TEXT("-="), 2},
    {"mL", V3_TEXT("*="), 2},       {"mi", V3_TEXT("-"), 2},      {"ml", V3_TEXT("*"), 2},
    {"mm", V3_TEXT("--"), 1},       {"na", V3_TEXT("new[]"), 1},  {"ne", V3_TEXT("!="), 2},
    {"ng", V3_TEXT("-"), 1},        {"nt", V3_TEXT("!"), 1},      {"nw", V3_TEXT("new"), 1},
    {"oR", V3_TEXT("|="), 2},       {"oo", V3_TEXT("||"), 2},     {"or", V3_TEXT("|"), 2},
    {"pL", V3_TEXT("+="), 2},       {"pl", V3_TEXT("+"), 2},      {"pm", V3_TEXT("->*"), 2},
    {"pp", V3_TEXT("++"), 1},       {"ps", V3_TEXT("+"), 1},      {"pt", V3_TEXT("->"), 2},
    {"qu", V3_TEXT("?"), 3},        {"rM", V3_TEXT("%="), 2},     {"rS", V3_TEXT(">>="), 2},
    {"rm", V3_TEXT("%"), 2},        {"rs", V3_TEXT(">>"), 2},     {"st", V3_TEXT("sizeof "), 1},
    {"sz", V3_TEXT("sizeof "), 1},  {nullptr, nullptr, 0, 0},
};

// Each row has a code letter, a short name, a full name and an unqualified class name. For 's'
// these are "std::string", the spelled-out basic_string template and "basic_string", since a
// constructor of std::string bears the name of the class template. The 't' row has a null last
// text because std is a namespace and has no constructors. The rows are not sorted by letter, so
// they can't be binary searched as they stand.
const v3_standard_sub v3_standard_subs[7] = {
    {'t', V3_TEXT("std"), V3_TEXT("std"), nullptr, 0},
    {'a', V3_TEXT("std::allocator"), V3_TEXT("std::allocator"), V3_TEXT("allocator")},
    {'b', V3_TEXT("std::basic_string"), V3_TEXT("std::basic_string"), V3_TEXT("basic_string")},
    {'s', V3_TEXT("std::string"),
     V3_TEXT("std::basic_string<char, std::char_traits<char>, std::allocator<char> >"),
     V3_TEXT("basic_string")},
    {'i', V3_TEXT("std::istream"), V3_TEXT("std::basic_istream<char, std::char_traits<char> >"),
     V3_TEXT("basic_istream")},
    {'o', V3_TEXT("std::ostream"), V3_TEXT("std::basic_ostream<char, std::char_traits<char> >"),
     V3_TEXT("basic_ostream")},
    {'d', V3_TEXT("std::iostream"), V3_TEXT("std::basic_iostream<char, std::char_traits<char> >"),
     V3_TEXT("basic_iostream")},
};
