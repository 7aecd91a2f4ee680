// Multilib directory choice and listing from the multilib spec texts.
#include "driver/multilib.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "driver/driver_state.h"
#include "driver/messages.h"
#include "driver/spec_store.h"

// Parses the multilib spec texts and chooses library subdirectories by testing the options of each
// select line against the options in effect. The options in effect are derived from the switches
// and the defaults at the first question and then cached, so both must be final before
// set_multilib_dir runs. That routine leaves its result in the two strings below, where empty
// means no subdirectory. The listing works from the same select lines but consults only the
// defaults, not the switches.
std::string multilib_dir;
std::string multilib_os_dir;

namespace {

std::vector<std::string> multilib_defaults_list;
std::vector<std::string> options_in_effect;
bool options_in_effect_built = false;

// A run of separators counts as one, and leading or trailing ones yield no empty word.
std::vector<std::string> split_words(const std::string& text, const char* separators) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::strchr(separators, text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !std::strchr(separators, text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

struct select_line {
  std::string dir;
  std::string os_dir;
  // Tells "dir" from "dir:", since os_dir is empty in both.
  bool has_os_dir = false;
  std::vector<std::string> options;
};

// Lines of "dir[:osdir] opt...;" ; a line without a blank after its directory or without its
// ";" is an internal inconsistency.
std::vector<select_line> parse_select(const std::string& text) {
  std::vector<select_line> lines;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    // Blanks or newlines after the last ";" end the text here instead of counting as a line
    // without its ";".
    if (i >= text.size()) break;
    size_t semi = text.find(';', i);
    if (semi == std::string::npos) fatal_with_cleanup("multilib spec '%s' is invalid", text.c_str());
    std::string line = text.substr(i, semi - i);
    size_t blank = line.find(' ');
    if (blank == std::string::npos) fatal_with_cleanup("multilib spec '%s' is invalid", text.c_str());
    select_line sl;
    // Example: "m32:../lib32 m32 !m64;" gives dir "m32", os_dir "../lib32" and the options "m32"
    // and "!m64". Only the first colon splits.
    std::string d = line.substr(0, blank);
    size_t colon = d.find(':');
    if (colon != std::string::npos) {
      sl.dir = d.substr(0, colon);
      sl.os_dir = d.substr(colon + 1);
      sl.has_os_dir = true;
    } else {
      sl.dir = d;
    }
    // The text handed over starts at the blank, so ". ;" gives an empty option list, and a line
    // without options holds unconditionally.
    sl.options = split_words(line.substr(blank), " \t");
    lines.push_back(std::move(sl));
    i = semi + 1;
  }
  return lines;
}

// Each group up to a ";" becomes one list. A group with no words is kept as an empty list, so
// callers must skip it: a test that all its options hold would succeed.
std::vector<std::vector<std::string>> parse_exclusions(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t semi = text.find(';', i);
    if (semi == std::string::npos) {
      if (!split_words(text.substr(i), " \t\n").empty())
        fatal_with_cleanup("multilib exclusions '%s' is invalid", text.c_str());
      break;
    }
    lines.push_back(split_words(text.substr(i, semi - i), " \t\n"));
    i = semi + 1;
  }
  return lines;
}

// A leading "!" asks that the option not be in effect, and defaults_rule has no say there. For a
// plain option, defaults_rule lets a configured default count even when a switch has displaced it.
bool holds(const std::string& option, bool defaults_rule) {
  if (!option.empty() && option[0] == '!')
    return !multilib_option_in_effect(option.c_str() + 1, option.size() - 1);
  if (defaults_rule && multilib_option_is_default(option.c_str(), option.size())) return true;
  return multilib_option_in_effect(option.c_str(), option.size());
}

}  // namespace

void set_multilib_defaults(const std::string& defaults) {
  multilib_defaults_list = split_words(defaults, " \t");
}

// Compares by length, so the text need not be null-terminated.
bool multilib_option_is_default(const char* text, size_t length) {
  for (const std::string& d : multilib_defaults_list)
    if (d.size() == length && std::memcmp(d.data(), text, length) == 0) return true;
  return false;
}

bool multilib_option_in_effect(const char* text, size_t length) {
  // Built in two steps: switches are first mapped through multilib_matches, then each group of
  // multilib_options without a member in effect receives its default. The order matters, because
  // the second step looks at what the first one added.
  if (!options_in_effect_built) {
    options_in_effect_built = true;
    const std::string& matches = spec_value("multilib_matches");
    struct match_entry {
      std::string sw, repl;
    };
    std::vector<match_entry> table;
    size_t i = 0;
    while (i < matches.size()) {
      while (i < matches.size() && (matches[i] == ' ' || matches[i] == '\n')) ++i;
      if (i >= matches.size()) break;
      size_t semi = matches.find(';', i);
      if (semi == std::string::npos) fatal_with_cleanup("multilib matches '%s' is invalid", matches.c_str());
      std::string entry = matches.substr(i, semi - i);
      size_t blank = entry.find(' ');
      // An entry is exactly two words with one space between them, the switch text and the option
      // it stands for.
      if (blank == std::string::npos || entry.find(' ', blank + 1) != std::string::npos)
        fatal_with_cleanup("multilib matches '%s' is invalid", matches.c_str());
      table.push_back({entry.substr(0, blank), entry.substr(blank + 1)});
      i = semi + 1;
    }
    for (const switch_record& sw : driver.switches) {
      for (const match_entry& m : table) {
        // The first entry for a switch wins, and a switch without an entry adds nothing.
        if (m.sw == sw.part1) {
          options_in_effect.push_back(m.repl);
          break;
        }
      }
    }
    // Alternatives within a group exclude each other. With "m64/m32" and the default m64, an m32
    // already in effect keeps m64 out; with neither in effect, m64 is added. If several
    // alternatives are defaults, the first is taken.
    for (const std::string& group : split_words(spec_value("multilib_options"), " \t")) {
      std::vector<std::string> alternatives = split_words(group, "/");
      bool has_default = false, already = false;
      std::string chosen;
      for (const std::string& a : alternatives) {
        for (const std::string& e : options_in_effect)
          if (e == a) already = true;
        if (!has_default && multilib_option_is_default(a.c_str(), a.size())) {
          has_default = true;
          chosen = a;
        }
      }
      if (has_default && !already) options_in_effect.push_back(chosen);
    }
  }
  for (const std::string& e : options_in_effect)
    if (e.size() == length && std::memcmp(e.data(), text, length) == 0) return true;
  return false;
}

void set_multilib_dir() {
  multilib_dir.clear();
  multilib_os_dir.clear();
  bool os_dir_set = false;
  for (const auto& line : parse_exclusions(spec_value("multilib_exclusions"))) {
    bool all = true;
    for (const std::string& o : line) all = all && holds(o, false);
    // An exclusion whose options all hold ends the choice with both directories still empty.
    if (all && !line.empty()) return;
  }
  bool dir_chosen = false;
  for (const select_line& sl : parse_select(spec_value("multilib"))) {
    bool ok = true, ok_defaults = true;
    for (const std::string& o : sl.options) {
      // The two tests differ when a default has been displaced. With the default m64 and m32 in
      // effect, a line asking for m64 passes the first test but fails the second. Each directory
      // takes the first line passing its own test, so the two may come from different lines.
      ok = ok && holds(o, true);
      ok_defaults = ok_defaults && holds(o, false);
    }
    if (ok && !dir_chosen) {
      dir_chosen = true;
      // A "." leaves the directory empty but still counts as the choice, so no later line can
      // replace it.
      if (sl.dir != ".") multilib_dir = sl.dir;
    }
    if (ok_defaults && sl.has_os_dir && !os_dir_set) {
      os_dir_set = true;
      multilib_os_dir = sl.os_dir;
    }
  }
  // search_prefixes ignores both directories while the OS one is empty, so a chosen directory
  // without an OS counterpart is copied there. A lone "." adds nothing to a path and is dropped.
  if (multilib_dir.empty() && multilib_os_dir == ".") multilib_os_dir.clear();
  else if (!multilib_dir.empty() && multilib_os_dir.empty()) multilib_os_dir = multilib_dir;
}

void print_multilib_info() {
  auto exclusions = parse_exclusions(spec_value("multilib_exclusions"));
  std::vector<std::string> extra = split_words(spec_value("multilib_extra"), " \t");
  std::string last_dir;
  bool have_last = false;
  for (const select_line& sl : parse_select(spec_value("multilib"))) {
    std::string full = sl.has_os_dir ? sl.dir + ":" + sl.os_dir : sl.dir;
    // Lines of the form ".:osdir" only name an OS directory for the top level and are not listed.
    if (full.compare(0, 2, ".:") == 0) continue;
    bool excluded = false;
    for (const auto& ex : exclusions) {
      // Starting from false for an empty group keeps it from excluding every line.
      bool all = !ex.empty();
      for (const std::string& e : ex) {
        bool found = multilib_option_is_default(e.c_str(), e.size());
        // Compared as written, so an exclusion "!m64" is met by a line that itself carries "!m64".
        for (const std::string& o : sl.options) found = found || o == e;
        all = all && found;
      }
      if (all) excluded = true;
    }
    if (excluded) continue;
    // Only the line printed last is compared, so repeats of a directory are dropped when no other
    // printed line comes between them.
    if (have_last && last_dir == sl.dir) continue;
    bool needs_default = false;
    for (const std::string& o : sl.options)
      if (o[0] != '!' && multilib_option_is_default(o.c_str(), o.size())) needs_default = true;
    if (needs_default) continue;
    last_dir = sl.dir;
    have_last = true;
    // Example: directory "m32" with options "m32 !m64" and the extra option "g" prints
    // "m32;@m32@g"; negated options are left out.
    std::string out = sl.dir + ";";
    for (const std::string& o : sl.options)
      if (o[0] != '!') out += "@" + o;
    for (const std::string& e : extra) out += "@" + e;
    std::printf("%s\n", out.c_str());
  }
}
