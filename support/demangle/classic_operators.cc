// The classic scheme's operator codes: both the old long codes ("plus") and the ANSI
// two- and three-letter codes ("pl", "apl"), and the lookups over them.
#include <cstring>

#include "support/demangle/classic_demangle.h"
#include "support/demangle/classic_internal.h"

namespace {

// Translates between the classic scheme's operator codes and their C++ spelling by scanning one
// constant table. Two lookups go from a code to its row, one wanting an exact match of a counted
// code and one finding the longest code at the start of a longer text. The third goes from
// spelling to code and uses the flag below to choose between the long and the ANSI form. The scans
// keep no state, and what they return is static, so callers must not free it.
constexpr int ansi = 0x2;  // marks the ANSI code of a pair

}  // namespace

// Row order matters to mangled_operator_code, which takes the first row that fits: "*=" yields
// "amu" rather than "aml", and "->" yields "pt" rather than "rf". The texts of new and delete
// begin with a blank, which a lookup by text must include.
const classic_operator classic_operator_table[classic_operator_count] = {
    {"nw", " new", ansi},        {"dl", " delete", ansi},     {"new", " new", 0},
    {"delete", " delete", 0},    {"vn", " new []", ansi},     {"vd", " delete []", ansi},
    {"as", "=", ansi},           {"ne", "!=", ansi},          {"eq", "==", ansi},
    {"ge", ">=", ansi},          {"gt", ">", ansi},           {"le", "<=", ansi},
    {"lt", "<", ansi},           {"plus", "+", 0},            {"pl", "+", ansi},
    {"apl", "+=", ansi},         {"minus", "-", 0},           {"mi", "-", ansi},
    {"ami", "-=", ansi},         {"mult", "*", 0},            {"ml", "*", ansi},
    {"amu", "*=", ansi},         {"aml", "*=", ansi},         {"convert", "+", 0},
    {"negate", "-", 0},          {"trunc_mod", "%", 0},       {"md", "%", ansi},
    {"amd", "%=", ansi},         {"trunc_div", "/", 0},       {"dv", "/", ansi},
    {"adv", "/=", ansi},         {"truth_andif", "&&", 0},    {"aa", "&&", ansi},
    {"truth_orif", "||", 0},     {"oo", "||", ansi},          {"truth_not", "!", 0},
    {"nt", "!", ansi},           {"postincrement", "++", 0},  {"pp", "++", ansi},
    {"postdecrement", "--", 0},  {"mm", "--", ansi},          {"bit_ior", "|", 0},
    {"or", "|", ansi},           {"aor", "|=", ansi},         {"bit_xor", "^", 0},
    {"er", "^", ansi},           {"aer", "^=", ansi},         {"bit_and", "&", 0},
    {"ad", "&", ansi},           {"aad", "&=", ansi},         {"bit_not", "~", 0},
    {"co", "~", ansi},           {"call", "()", 0},           {"cl", "()", ansi},
    {"alshift", "<<", 0},        {"ls", "<<", ansi},          {"als", "<<=", ansi},
    {"arshift", ">>", 0},        {"rs", ">>", ansi},          {"ars", ">>=", ansi},
    {"component", "->", 0},      {"pt", "->", ansi},          {"rf", "->", ansi},
    {"indirect", "*", 0},        {"method_call", "->()", 0},  {"addr", "&", 0},
    {"array", "[]", 0},          {"vc", "[]", ansi},          {"compound", ", ", 0},
    {"cm", ", ", ansi},          {"cond", "?:", 0},           {"cn", "?:", ansi},
    {"max", ">?", 0},            {"mx", ">?", ansi},          {"min", "<?", 0},
    {"mn", "<?", ansi},          {"nop", "", 0},              {"rm", "->*", ansi},
    {"sz", "sizeof ", ansi},
};

const classic_operator* classic_operator_by_code(const char* code, size_t length) {
  for (const classic_operator& row : classic_operator_table) {
    // The length test comes first, so memcmp stays inside both texts and `code` needs no NUL after
    // it.
    if (std::strlen(row.code) == length && std::memcmp(row.code, code, length) == 0) return &row;
  }
  return nullptr;
}

const classic_operator* classic_operator_at_start(const char* text) {
  // The longest code wins: "negate" must not be read as "ne" followed by "gate".
  const classic_operator* best = nullptr;
  size_t best_length = 0;
  for (const classic_operator& row : classic_operator_table) {
    size_t length = std::strlen(row.code);
    // strncmp stops at the NUL of a short `text`, so a code longer than the remaining input just
    // fails to match.
    if (length > best_length && std::strncmp(row.code, text, length) == 0) {
      best = &row;
      best_length = length;
    }
  }
  return best;
}

const char* mangled_operator_code(const char* operator_text, demangle_options options) {
  if (!operator_text) return nullptr;
  size_t length = std::strlen(operator_text);
  int wanted = (options & DEMANGLE_ANSI) ? ansi : 0;
  for (const classic_operator& row : classic_operator_table) {
    // The row's flag must equal the wanted form: "+" gives "pl" with DEMANGLE_ANSI and "plus"
    // without. "=" has an ANSI row alone, so without the option it ends in null.
    if (std::strlen(row.text) == length && std::memcmp(row.text, operator_text, length) == 0 &&
        (row.flags & ansi) == wanted)
      return row.code;
  }
  return nullptr;
}
