// Per-section option records and the section-flag words of the command line.
#include "questry/recast/section_options.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "mox/section.h"
#include "questry/common/messages.h"
#include "support/alloc.h"
#include "support/char_class.h"

namespace {

// Names are unique in the list (a record is only made when none exists), so a map finds
// the same record a walk from the front would.
std::unordered_map<std::string_view, section_option*>& section_option_index() {
  static std::unordered_map<std::string_view, section_option*> index;
  return index;
}

struct flag_word {
  const char* name;
  mox_flags flag;
};

// Tried in this order: the first name the word is a prefix of wins.
constexpr flag_word flag_words[] = {
    {"alloc", SEC_ALLOC},   {"load", SEC_LOAD}, {"noload", SEC_NOLOAD},
    {"readonly", SEC_READONLY}, {"debug", SEC_DEBUG}, {"code", SEC_CODE},
    {"data", SEC_DATA},     {"rom", SEC_ROM},   {"share", SEC_SHARE},
    {"contents", SEC_CONTENTS},
};

bool prefix_ignoring_case(const char* word, size_t length, const char* name) {
  if (length > std::strlen(name)) return false;
  for (size_t i = 0; i < length; ++i) {
    unsigned char a = static_cast<unsigned char>(word[i]);
    unsigned char b = static_cast<unsigned char>(name[i]);
    if (char_lower_table[a] != char_lower_table[b]) return false;
  }
  return true;
}

}  // namespace

section_option* find_section_option(const char* name, bool create) {
  auto& index = section_option_index();
  auto found = index.find(name);
  if (found != index.end()) return found->second;
  if (!create) return nullptr;
  auto* record = static_cast<section_option*>(calloc_or_exit(1, sizeof(section_option)));
  record->name = name;
  record->next = section_option_list;
  section_option_list = record;
  index.emplace(record->name, record);
  return record;
}

mox_flags parse_section_flags(const char* text) {
  mox_flags result = 0;
  const char* word = text;
  while (true) {
    const char* comma = std::strchr(word, ',');
    size_t length = comma ? static_cast<size_t>(comma - word) : std::strlen(word);
    mox_flags flag = 0;
    for (const flag_word& candidate : flag_words) {
      if (prefix_ignoring_case(word, length, candidate.name)) {
        flag = candidate.flag;
        break;
      }
    }
    if (flag == 0) {
      std::string unknown(word, length);
      nonfatal_message("unrecognized section flag `%s'", unknown.c_str());
      fatal_message("supported flags: %s",
                    "alloc, load, noload, readonly, debug, code, data, rom, share, contents");
    }
    result |= flag;
    if (!comma) break;
    word = comma + 1;
  }
  return result;
}
