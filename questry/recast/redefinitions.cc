// Symbol redefinitions: old name to new name pairs from --redefine-sym and redefinition files.
//
// Both names of a pair are unique across the list, so two maps answer what a walk over the
// pairs would: the earliest pair that clashes decides which message is given.
#include "questry/recast/redefinitions.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "questry/common/messages.h"
#include "support/alloc.h"

namespace {

struct redefinition_index {
  std::unordered_map<std::string, size_t> by_old;
  std::unordered_map<std::string, size_t> by_new;
  std::unordered_map<std::string, const char*> new_for_old;
  size_t count = 0;
  symbol_redefinition* tail = nullptr;
};

redefinition_index& index() {
  static redefinition_index instance;
  return instance;
}

bool ends_name(int c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0' || c == EOF;
}

// The character-by-character reader of a redefinition file.
class redefinition_reader {
 public:
  redefinition_reader(FILE* f, const char* file_name) : f_(f), file_name_(file_name) {}

  // The next character, or EOF at the end of the file. A read that fails is no end of the
  // file: the run stops with its reason.
  int next() {
    int c = std::getc(f_);
    if (c == EOF && std::ferror(f_)) fatal_system_error(file_name_);
    return c;
  }

  void run() {
    int c = next();
    while (c != EOF) {
      if (c == '#') {
        c = skip_comment();
        continue;
      }
      std::string old_name;
      while (!ends_name(c)) {
        if (c == '#') fail("%s:%d: missing new symbol name");
        old_name.push_back(static_cast<char>(c));
        c = next();
      }
      if (c == EOF) fail("%s:%d: premature end of file");
      while (c == ' ' || c == '\t') c = next();
      if (c == '#' || c == '\r' || c == '\n' || c == '\0') fail("%s:%d: missing new symbol name");
      if (c == EOF) fail("%s:%d: premature end of file");
      std::string new_name;
      bool comment = false;
      while (!ends_name(c)) {
        if (c == '#') {
          comment = true;
          break;
        }
        new_name.push_back(static_cast<char>(c));
        c = next();
      }
      if (!comment && c == EOF) fail("%s:%d: premature end of file");
      if (!comment) {
        while (c == ' ' || c == '\t') c = next();
        if (c == '#') {
          comment = true;
        } else if (c == '\n' || c == EOF) {
        } else if (c == '\r') {
          c = next();
          if (c != '\n' && c != EOF) fail("%s:%d: garbage found at end of line");
        } else {
          fail("%s:%d: garbage found at end of line");
        }
      }
      if (comment) c = skip_comment_rest();
      if (!old_name.empty())
        add_symbol_redefinition(file_name_, old_name.c_str(), new_name.c_str());
      ++line_;
      if (c != EOF) c = next();
    }
  }

 private:
  // From a '#' at the start of a line: past the line feed; the next line's first character.
  int skip_comment() {
    int c = skip_comment_rest();
    ++line_;
    return c == EOF ? EOF : next();
  }
  // Up to the line feed (returned) or the end of the file.
  int skip_comment_rest() {
    int c;
    do c = next();
    while (c != '\n' && c != EOF);
    return c;
  }
  [[noreturn]] void fail(const char* format) { fatal_message(format, file_name_, line_); }

  FILE* f_;
  const char* file_name_;
  int line_ = 1;
};

}  // namespace

void add_symbol_redefinition(const char* source, const char* old_name, const char* new_name) {
  redefinition_index& ix = index();
  auto old_hit = ix.by_old.find(old_name);
  auto new_hit = ix.by_new.find(new_name);
  size_t old_at = old_hit == ix.by_old.end() ? SIZE_MAX : old_hit->second;
  size_t new_at = new_hit == ix.by_new.end() ? SIZE_MAX : new_hit->second;
  if (old_at != SIZE_MAX && old_at <= new_at)
    fatal_message("%s: Multiple redefinition of symbol \"%s\"", source, old_name);
  if (new_at != SIZE_MAX)
    fatal_message("%s: Symbol \"%s\" is target of more than one redefinition", source, new_name);

  auto* pair = static_cast<symbol_redefinition*>(malloc_or_exit(sizeof(symbol_redefinition)));
  pair->old_name = strdup_or_exit(old_name);
  pair->new_name = strdup_or_exit(new_name);
  pair->next = nullptr;
  if (ix.tail)
    ix.tail->next = pair;
  else
    redefine_list = pair;
  ix.tail = pair;
  ix.by_old.emplace(old_name, ix.count);
  ix.by_new.emplace(new_name, ix.count);
  ix.new_for_old.emplace(old_name, pair->new_name);
  ++ix.count;
}

void add_redefinitions_from_file(const char* file_name) {
  FILE* f = std::fopen(file_name, "r");
  if (!f)
    fatal_message("couldn't open symbol redefinition file %s (error: %s)", file_name,
                  std::strerror(errno));
  redefinition_reader(f, file_name).run();
  if (std::fclose(f) != 0) fatal_system_error(file_name);
}

const char* find_symbol_redefinition(const char* name) {
  redefinition_index& ix = index();
  if (ix.count == 0) return nullptr;
  auto found = ix.new_for_old.find(name);
  return found == ix.new_for_old.end() ? nullptr : found->second;
}
