// Lists of symbol names given on the command line or in names files, and their lookup.
//
// Lookups run several times per symbol, so each list keeps hash sets beside the entries:
// any matching entry decides, and a pattern without wildcard characters or a leading '!'
// matches only the equal name, so only the real patterns are tried one by one.
#include "questry/recast/symbol_lists.h"

#include <fnmatch.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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
  int64_t size = get_regular_file_size(file_name);
  if (size < 1) return;
  FILE* f = std::fopen(file_name, "r");
  if (!f) fatal_message("cannot open '%s': %s", file_name, std::strerror(errno));
  size_t length = static_cast<size_t>(size);
  // Kept until exit: the names point into it.
  char* buffer = static_cast<char*>(malloc_or_exit(length + 2));
  static std::vector<char*> kept_buffers;
  kept_buffers.push_back(buffer);
  size_t got = std::fread(buffer, 1, length, f);
  // A read that failed has a reason; one that found nothing (the file was emptied) has none.
  if (std::ferror(f)) fatal_system_error(file_name);
  if (got == 0) fatal_message("%s: fread failed", file_name);
  if (std::fclose(f) != 0) fatal_system_error(file_name);
  // A file that shrank since its size was taken is parsed only as far as it was read.
  buffer[got] = '\n';
  buffer[got + 1] = '\0';
  char* end = buffer + got + 1;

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
