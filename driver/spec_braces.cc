// The brace construct "%{...}": tests of the command line and the input suffix, alternatives,
// switch emission, and the walk that marks the switches named by specs as valid.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver/driver_state.h"
#include "driver/messages.h"
#include "driver/spec_interp.h"
#include "driver/switches.h"

namespace {

// Evaluates brace constructs by splitting the text before ":" or "}" into atoms, looking the atoms
// up among the driver's switches or the input suffix, and then either expanding the chosen body
// through expand_spec or emitting the switches themselves. Expansion and the validating walk share
// the atom parser, the body scanner and the sorted switch index, but the walk expands nothing and
// only sets validated marks. A non-zero value from a body is handed straight up and ends the
// expansion. Bodies recurse through expand_spec, so nested constructs come back here with their
// own text and end.
struct atom {
  std::string name;
  bool negated = false;
  bool suffix = false;
  bool starred = false;
};

bool is_atom_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("+,-.=@", c) != nullptr;
}

// A starred atom matches its own bare name too: "O*" accepts both "O" and "O2", while "O" accepts
// only "O".
bool name_matches(const atom& a, const std::string& text) {
  if (a.starred) return text.compare(0, a.name.size(), a.name) == 0;
  return text == a.name;
}

// The star counts as one more character, so "O*" gives 2 and "O" gives 1; this is the length
// handed to switch_still_live.
int prefix_length(const atom& a) { return static_cast<int>(a.name.size()) + (a.starred ? 1 : 0); }

// The switch texts in sorted order, so that an atom finds its switches without a scan of the
// whole command line; rebuilt when switches are added.
std::vector<std::pair<std::string, int>> switch_index;
// The largest size_t is no real count, so the first lookup is certain to build the index.
size_t indexed_count = static_cast<size_t>(-1);
unsigned indexed_generation = 0;

// The numbers of the switches an atom names, in command-line order.
std::vector<int> matching_switches(const atom& a) {
  // Comparing counts alone would miss a switch text changed in place, so code that does that has
  // to move switch_generation as well.
  if (indexed_count != driver.switches.size() || indexed_generation != switch_generation) {
    switch_index.clear();
    for (size_t i = 0; i < driver.switches.size(); ++i)
      switch_index.emplace_back(driver.switches[i].part1, static_cast<int>(i));
    std::sort(switch_index.begin(), switch_index.end());
    indexed_count = driver.switches.size();
    indexed_generation = switch_generation;
  }
  std::vector<int> found;
  // Index -1 sorts before every real switch number, so the search lands on the first entry with
  // that text. Texts sharing a prefix lie next to each other, which lets the loop stop at the
  // first mismatch.
  auto it = std::lower_bound(switch_index.begin(), switch_index.end(), std::make_pair(a.name, -1));
  for (; it != switch_index.end() && name_matches(a, it->first); ++it) {
    found.push_back(it->second);
  }
  // The index order is alphabetical, so the numbers are sorted back. With switches O2, Wall, O
  // numbered 0, 1, 2, the atom "O*" finds 2 then 0 and returns 0, 2.
  std::sort(found.begin(), found.end());
  return found;
}

// The switches of an atom that an expansion looks at count towards its size.
std::vector<int> switches_looked_at(const atom& a) {
  std::vector<int> found = matching_switches(a);
  count_expansion(found.size());
  return found;
}

bool switch_atom_true(const atom& a) {
  for (int i : switches_looked_at(a))
    if (switch_still_live(i, prefix_length(a))) return true;
  return false;
}

bool atom_true(const atom& a) {
  // A suffix atom looks only at the input suffix, held without its dot since the parser has
  // consumed it; negation is applied last, so "!.c" is true for every other suffix.
  bool truth = a.suffix ? driver.input_suffix == a.name : switch_atom_true(a);
  return a.negated ? !truth : truth;
}

// Parses "atom|atom..." or "atom&atom..."; *joiner gets '|' or '&' when more than one.
std::vector<atom> parse_atoms(const char*& p, const char* end, bool* has_amp, bool* has_bar) {
  std::vector<atom> atoms;
  for (;;) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    atom a;
    if (p < end && *p == '!') {
      a.negated = true;
      ++p;
    }
    // The marks must come in the order "!" then ".", with no blank before the name: "!.c" parses
    // as a negated suffix, while ".!c" yields an empty name. A dot further on is an ordinary name
    // character.
    if (p < end && *p == '.') {
      a.suffix = true;
      ++p;
    }
    const char* start = p;
    while (p < end && is_atom_char(*p)) ++p;
    a.name.assign(start, p);
    if (p < end && *p == '*') {
      a.starred = true;
      ++p;
    }
    // An atom with an empty name is returned as it is; expand_braces rejects it, and the
    // validating walk passes over it.
    atoms.push_back(std::move(a));
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    if (p < end && *p == '|') {
      *has_bar = true;
      ++p;
    } else if (p < end && *p == '&') {
      *has_amp = true;
      ++p;
    } else {
      return atoms;
    }
  }
}

// The end of a body: the ";" or "}" that closes it at its own nesting level.
const char* body_end(const char* p, const char* end) {
  // Nested braces are skipped by counting, so in "a:%{b:x;c:y};d:z}" the body of "a" ends at the
  // semicolon before "d". The result equals end when nothing closes the body, and callers must
  // test for that before reading it.
  int depth = 0;
  while (p < end) {
    if (*p == '{') ++depth;
    else if (*p == '}') {
      if (depth == 0) return p;
      --depth;
    } else if (*p == ';' && depth == 0) {
      return p;
    }
    ++p;
  }
  return p;
}

// Whether "%*" appears in the body itself, outside nested braces.
bool body_uses_star(const std::string& body) {
  int depth = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '%' && i + 1 < body.size()) {
      char n = body[i + 1];
      if (n == '*' && depth == 0) return true;
      // Both characters of an escape are consumed together, so the second "%" of "%%*" cannot
      // start a "%*".
      ++i;
      if (n == '{') ++depth;
      continue;
    }
    if (body[i] == '{') ++depth;
    else if (body[i] == '}' && depth > 0) --depth;
  }
  return false;
}

// A "%." substitute set inside a body lasts only as long as that body: the previous one is put
// back afterwards, whatever value the expansion returned.
int expand_body(const std::string& body, const star_match* star) {
  count_expansion(spec_word.suffix_subst.size());
  std::string saved_subst = spec_word.suffix_subst;
  bool saved_have = spec_word.have_suffix_subst;
  int value = expand_spec(body.c_str(), false, star);
  spec_word.suffix_subst = saved_subst;
  spec_word.have_suffix_subst = saved_have;
  return value;
}

int process_body(const std::string& body, const std::vector<atom>& atoms, const star_match* star) {
  // Without "%*" at its own level a body is expanded once, however many switches matched; with it,
  // once for each live matching switch.
  if (!body_uses_star(body)) return expand_body(body, star);
  bool any_starred = false;
  for (const atom& a : atoms) any_starred = any_starred || (a.starred && !a.negated && !a.suffix);
  if (!any_starred) fatal_with_cleanup("braced spec body '%s' uses %%* without a * test", body.c_str());
  // Each matching switch once, in command-line order, with the first atom that names it.
  std::map<int, const atom*> chosen;
  // Negated and suffix atoms supply no text for "%*". The map orders by switch number, and emplace
  // keeps the first entry, so a switch named by two atoms takes its star text from the earlier
  // one.
  for (const atom& a : atoms) {
    if (!a.starred || a.negated || a.suffix) continue;
    for (int i : switches_looked_at(a)) chosen.emplace(i, &a);
  }
  for (const auto& [i, a] : chosen) {
    // Liveness is asked right before each expansion, not when the switches are gathered, because
    // the body expanded for an earlier switch may have altered the list's state.
    if (!switch_still_live(i, prefix_length(*a))) continue;
    driver.switches[i].validated = true;
    count_expansion(driver.switches[i].part1.size());
    // For the atom "I*" and the switch text "Idir" the star text is "dir"; the switch number goes
    // along so that "%*" can reach separate arguments.
    star_match m{driver.switches[i].part1.substr(a->name.size()), i};
    int value = expand_body(body, &m);
    if (value != 0) return value;
  }
  return 0;
}

}  // namespace

// On success *pp is moved past the closing brace. When a body returns a non-zero value *pp stays
// where it was, so the caller has to stop instead of reading on.
int expand_braces(const char** pp, const char* end, const star_match* star) {
  count_expansion_act(EXPANSION_TEXT);
  const char* p = *pp;
  const char* construct = p;
  bool done = false;
  bool first = true;
  for (;;) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    bool has_amp = false, has_bar = false;
    std::vector<atom> atoms;
    // An empty test is an "else" and is accepted only after a first alternative; "%{:x}" goes to
    // the atom parser and fails on its empty name.
    bool empty_test = (p < end && *p == ':' && !first);
    if (!empty_test) {
      atoms = parse_atoms(p, end, &has_amp, &has_bar);
      for (const atom& a : atoms)
        if (a.name.empty()) fatal_with_cleanup("braced spec '%s' is invalid", construct);
    }
    first = false;
    if (p < end && *p == ':') {
      if (has_amp) fatal_with_cleanup("braced spec '%s' mixes '&' with ':'", construct);
      ++p;
      const char* b_start = p;
      const char* b_end = body_end(p, end);
      if (b_end >= end) fatal_with_cleanup("braced spec '%s' is missing '}'", construct);
      p = b_end;
      // In "S:a;E:b;:c}" with S live, "a" is expanded and the rest is still parsed, so that syntax
      // errors are reported and p reaches the closing brace, but no later test is evaluated.
      if (!done) {
        bool truth = empty_test;
        for (const atom& a : atoms) truth = truth || atom_true(a);
        if (truth) {
          done = true;
          int value = process_body(std::string(b_start, b_end), atoms, star);
          if (value != 0) return value;
        }
      }
      if (*p == ';') {
        ++p;
        continue;
      }
      ++p;
      break;
    }
    if (p < end && *p == '}') {
      for (const atom& a : atoms)
        if (a.negated || a.suffix) fatal_with_cleanup("braced spec '%s' is invalid", construct);
      if (!done) {
        // With no body, "&" and "|" act alike: the switches of all the atoms are merged, and one
        // named twice is emitted once, in command-line order.
        std::map<int, const atom*> chosen;
        for (const atom& a : atoms)
          for (int i : switches_looked_at(a)) chosen.emplace(i, &a);
        for (const auto& [i, a] : chosen)
          if (switch_still_live(i, prefix_length(*a))) emit_switch(i, false);
      }
      ++p;
      break;
    }
    fatal_with_cleanup("braced spec '%s' is invalid", construct);
  }
  *pp = p;
  return 0;
}

namespace {

// Each nested construct uses two levels, one for the braces and one for the body, so about 100
// nested constructs are walked before the rest is passed over without an error.
const int max_validate_depth = 200;

// The switch patterns a walk has marked: a spec that names one many times marks its switches
// once.
using marked_patterns = std::set<std::pair<std::string, bool>>;

// Negation is ignored here: "%{!S:...}" names S just as "%{S:...}" does, so both mark it.
void mark_atom_valid(const atom& a, marked_patterns& marked) {
  if (a.suffix || a.name.empty()) return;
  if (!marked.emplace(a.name, a.starred).second) return;
  for (int i : matching_switches(a)) driver.switches[i].validated = true;
}

const char* validate_braces(const char* p, const char* end, int depth, marked_patterns& marked);

void validate_text(const char* p, const char* end, int depth, marked_patterns& marked) {
  if (depth > max_validate_depth) return;
  while (p < end) {
    if (*p++ != '%' || p >= end) continue;
    char c = *p;
    if (c == '{') {
      p = validate_braces(p + 1, end, depth + 1, marked);
    } else if (c == 'W' && p + 1 < end && p[1] == '{') {
      p = validate_braces(p + 2, end, depth + 1, marked);
    } else if (c == '<') {
      const char* start = ++p;
      while (p < end && *p != ' ' && *p != '\t' && *p != '\n') ++p;
      atom a;
      a.name.assign(start, p);
      if (!a.name.empty() && a.name.back() == '*') {
        a.name.pop_back();
        a.starred = true;
      }
      mark_atom_valid(a, marked);
    } else {
      // Stepping over the escape's character keeps the brace in "%%{" from being read as the start
      // of a construct.
      ++p;
    }
  }
}

const char* validate_braces(const char* p, const char* end, int depth, marked_patterns& marked) {
  if (depth > max_validate_depth) return end;
  for (;;) {
    bool has_amp = false, has_bar = false;
    if (p < end && *p == ':') {
      // an empty "else" test
    } else {
      for (const atom& a : parse_atoms(p, end, &has_amp, &has_bar)) mark_atom_valid(a, marked);
    }
    if (p < end && *p == ':') {
      ++p;
      const char* b_end = body_end(p, end);
      validate_text(p, b_end, depth + 1, marked);
      p = b_end;
      if (p < end && *p == ';') {
        ++p;
        continue;
      }
      return p < end ? p + 1 : end;
    }
    if (p < end && *p == '}') return p + 1;
    // Malformed text is not reported here; the walk resumes where parsing stopped, and the error
    // is left to the expansion.
    return p;
  }
}

}  // namespace

void mark_spec_switches_valid(const std::string& spec) {
  // The set lives for one call only, so a later call looks again and can mark switches added in
  // between.
  marked_patterns marked;
  validate_text(spec.data(), spec.data() + spec.size(), 0, marked);
}
