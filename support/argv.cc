// Argument vectors, word splitting and "@file" expansion.
#include "support/argv.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "support/alloc.h"
#include "support/char_class.h"

void free_argument_vector(char** vector) {
  if (!vector) return;
  for (char** s = vector; *s; ++s) std::free(*s);
  std::free(vector);
}

char** duplicate_argument_vector(char* const* vector) {
  if (!vector) return nullptr;
  size_t count = 0;
  while (vector[count]) ++count;
  char** copy = static_cast<char**>(std::malloc((count + 1) * sizeof(char*)));
  if (!copy) return nullptr;
  for (size_t i = 0; i < count; ++i) {
    copy[i] = strdup(vector[i]);
    if (!copy[i]) {
      copy[i] = nullptr;
      free_argument_vector(copy);
      return nullptr;
    }
  }
  copy[count] = nullptr;
  return copy;
}

char** split_into_arguments(const char* text) {
  if (!text) return nullptr;
  // One word is never longer than the whole text.
  char* word = static_cast<char*>(std::malloc(std::strlen(text) + 1));
  if (!word) return nullptr;
  char** vector = nullptr;
  size_t slots = 0;
  size_t count = 0;
  const char* in = text;
  do {
    while (char_has_class(*in, CHAR_BLANK)) ++in;
    if (slots == 0 || count >= slots - 1) {
      size_t grown = slots ? slots * 2 : 8;
      char** bigger = static_cast<char**>(std::realloc(vector, grown * sizeof(char*)));
      if (!bigger) goto fail;
      vector = bigger;
      slots = grown;
      vector[count] = nullptr;
    }
    {
      char* out = word;
      bool escaped = false, in_single = false, in_double = false;
      for (; *in; ++in) {
        char c = *in;
        if (char_has_class(c, CHAR_SPACE) && !in_single && !in_double && !escaped) break;
        if (escaped) {
          escaped = false;
          *out++ = c;
        } else if (c == '\\') {
          escaped = true;
        } else if (in_single) {
          if (c == '\'') in_single = false;
          else *out++ = c;
        } else if (in_double) {
          if (c == '"') in_double = false;
          else *out++ = c;
        } else if (c == '\'') {
          in_single = true;
        } else if (c == '"') {
          in_double = true;
        } else {
          *out++ = c;
        }
      }
      *out = '\0';
    }
    vector[count] = strdup(word);
    if (!vector[count]) goto fail;
    vector[++count] = nullptr;
    while (char_has_class(*in, CHAR_SPACE)) ++in;
  } while (*in);
  std::free(word);
  return vector;

fail:
  std::free(word);
  free_argument_vector(vector);
  return nullptr;
}

namespace {

[[noreturn]] void at_file_out_of_memory() {
  std::fputs("\nout of memory\n", stderr);
  exit_with_hook(1);
}

// Reads the whole named file as text, or null with errno saying why when it cannot be opened,
// looked at, sought in or read. Directories count as unreadable (EISDIR): they open, but their
// "length" is not a byte count. A close that fails after a whole read keeps the text and
// leaves its error number in *close_error (0 otherwise): the text was read all the same.
char* read_at_file(const char* name, int* close_error) {
  *close_error = 0;
  FILE* file = std::fopen(name, "r");
  if (!file) return nullptr;
  struct stat st;
  long length;
  char* buffer;
  size_t got;
  int error;
  if (fstat(fileno(file), &st) != 0) goto skip;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    goto skip;
  }
  if (std::fseek(file, 0, SEEK_END) != 0) goto skip;
  length = std::ftell(file);
  if (length < 0 || std::fseek(file, 0, SEEK_SET) != 0) goto skip;
  buffer = static_cast<char*>(malloc_or_exit(static_cast<size_t>(length) + 1));
  got = std::fread(buffer, 1, static_cast<size_t>(length), file);
  if (got < static_cast<size_t>(length) && std::ferror(file)) {
    error = errno;
    std::free(buffer);
    errno = error;
    goto skip;
  }
  buffer[got] = '\0';
  if (std::fclose(file) != 0) *close_error = errno;
  return buffer;

skip:
  error = errno;
  std::fclose(file);
  errno = error;
  return nullptr;
}

// The expanded vector replaces the program's arguments and lives as long as the process; held
// here it stays reachable, so leak checkers do not report it at exit.
char** expanded_arguments = nullptr;

// The expansion of both entries; a null `failure` keeps what cannot be read in place.
bool expand_arguments(int* count, char*** vector, at_file_failure* failure) {
  bool owned = false;  // the vector and its strings are ours once copied
  bool expanded = true;
  int expansions = 0;
  int i = 1;
  while (i < *count) {
    char* arg = (*vector)[i];
    if (arg[0] != '@') {
      ++i;
      continue;
    }
    if (expansions >= at_file_expansion_limit) {
      if (failure) {
        *failure = {arg + 1, 0};
        expanded = false;
      }
      break;
    }
    int close_error;
    char* text = read_at_file(arg + 1, &close_error);
    if (failure && (!text || close_error != 0)) {
      *failure = {arg + 1, text ? close_error : errno};
      std::free(text);
      expanded = false;
      break;
    }
    if (!text) {
      ++i;
      continue;
    }
    char** words = split_into_arguments(text);
    std::free(text);
    if (!words) at_file_out_of_memory();
    if (!owned) {
      char** copy = duplicate_argument_vector(*vector);
      if (!copy) at_file_out_of_memory();
      *vector = copy;
      owned = true;
    }
    // Only the words before the first empty one are inserted.
    size_t inserted = 0;
    while (words[inserted] && words[inserted][0] != '\0') ++inserted;
    if (inserted > static_cast<size_t>(INT_MAX - *count)) at_file_out_of_memory();
    size_t n = static_cast<size_t>(*count);
    char** v = static_cast<char**>(realloc_or_exit(*vector, (n + inserted + 1) * sizeof(char*)));
    *vector = v;
    std::free(v[i]);
    // Arguments after i, with the closing null, move up behind the inserted words.
    std::memmove(&v[i + inserted], &v[i + 1], (n - i) * sizeof(char*));
    std::memcpy(&v[i], words, inserted * sizeof(char*));
    for (char** rest = words + inserted; *rest; ++rest) std::free(*rest);
    std::free(words);
    *count = static_cast<int>(n + inserted - 1);
    ++expansions;
    // Position i is examined again: an inserted "@" argument expands in its turn.
  }
  if (owned) expanded_arguments = *vector;
  return expanded;
}

}  // namespace

void expand_at_file_arguments(int* count, char*** vector) {
  expand_arguments(count, vector, nullptr);
}

bool expand_at_file_arguments_strictly(int* count, char*** vector, at_file_failure* failure) {
  return expand_arguments(count, vector, failure);
}
