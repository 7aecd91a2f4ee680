// Lists of symbol names given on the command line or in names files, and their lookup.
//
// Lookups run several times per symbol, so each list keeps hash sets beside the entries:
// any matching entry decides, and a pattern without wildcard characters or a leading '!'
// matches only the equal name, so only the real patterns are tried one by one.
#include "questry/recast/symbol_lists.h"

#include <fnmatch.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "questry/common/file_checks.h"
#include "questry/common/messages.h"
#include "support/alloc.h"

namespace {

bool is_plain_name(const char* name) {
  return name[0] != '!' && std::strpbrk(name, "*?[\\") == nullptr;
}

bool is_line_end(char c) { return c == '\n' || c == '\r'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void add_symbol_name(const char* name, symbol_name_list& list) {
  auto* entry = static_cast<symbol_name_entry*>(malloc_or_exit(sizeof(symbol_name_entry)));
  entry->name = name;
  entry->next = list.head;
  list.head = entry;
  list.all_names.insert(name);
  if (is_plain_name(name))
    list.plain_names.insert(name);
  else
    list.patterns.push_back(name);
}

void add_symbol_names_from_file(const char* file_name, symbol_name_list& list) {
  uint64_t size = option_file_size(file_name);
  // A size is at most 2^63 - 1, so the two bytes added below cannot wrap a 64-bit size_t.
  static_assert(sizeof(size_t) >= sizeof(uint64_t));
  size_t length = static_cast<size_t>(size);
  // Kept until exit: the names point into it. The list of buffers is never destroyed, so that
  // one no name points into (an empty file, one of comments only) is still held at exit.
  char* buffer = static_cast<char*>(malloc_or_exit(length + 2));
  static auto* kept_buffers = new std::vector<char*>;
  kept_buffers->push_back(buffer);
  // An empty file is an empty list; it is still opened, so that one that cannot be read stops
  // the run like any other.
  read_option_file(file_name, "cannot open '%s': %s", buffer, size);
  buffer[length] = '\n';
  buffer[length + 1] = '\0';
  char* end = buffer + length + 1;

  int line_number = 1;
  char* line = buffer;
  while (line < end) {
    char* eol = line;
    while (eol < end && !is_line_end(*eol)) ++eol;
    if (eol >= end) break;
    char* next = eol + 1;
    if ((eol[0] == '\n' && next < end && *next == '\r') ||
        (eol[0] == '\r' && next < end && *next == '\n'))
      ++next;
    *eol = '\0';
    char* hash = std::strchr(line, '#');
    if (hash) *hash = '\0';

    char* name = line;
    while (is_blank(*name)) ++name;
    char* name_end = name;
    while (*name_end && !is_blank(*name_end)) ++name_end;
    if (*name_end) {
      char* rest = name_end;
      *rest++ = '\0';
      while (is_blank(*rest)) ++rest;
      if (*rest) nonfatal_message("%s:%d: Ignoring rubbish found on this line", file_name,
                                  line_number);
    }
    if (*name) add_symbol_name(name, list);
    ++line_number;
    line = next;
  }
}

bool symbol_name_listed(const char* name, const symbol_name_list& list) {
  if (list.head == nullptr) return false;
  if (!use_wildcards) return list.all_names.count(name) != 0;
  if (list.plain_names.count(name)) return true;
  for (const char* pattern : list.patterns) {
    if (pattern[0] == '!') {
      if (fnmatch(pattern + 1, name, 0) != 0) return true;
    } else if (fnmatch(pattern, name, 0) == 0) {
      return true;
    }
  }
  return false;
}
