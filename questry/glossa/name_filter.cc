// The demangling filter: words of the input are names, everything else passes unchanged.
#include "questry/glossa/name_filter.h"

#include <cstdlib>
#include <cstring>

#include "questry/common/filter_input.h"
#include "questry/common/messages.h"
#include "support/char_class.h"
#include "support/demangle/demangle.h"

int strip_underscore = 0;

namespace {

// One word of the input stream: at most 32766 characters and the NUL.
char name_buffer[32767];
constexpr size_t name_limit = sizeof name_buffer - 1;

// Characters besides letters and digits that belong to a symbol name in each style; the HP
// scheme puts template arguments and parameter lists into its names.
const char* word_alphabet(demangle_style_index style) {
  if (style == STYLE_HP) return "_$.<>#,*&[]:(){}";
  if (style >= STYLE_AUTO && style <= STYLE_COMPAQ) return "_$.";
  return nullptr;
}

// The filter's output: gathered here and handed to standard output in large pieces, since a
// stream call per word and per separator costs more than the copy. Only the built-in
// demanglers run meanwhile, and they write nothing; a loaded one might, so with one the
// text goes to standard output at once and keeps its order with whatever that one writes.
struct filter_output {
  static constexpr size_t capacity = size_t{1} << 16;
  char data[capacity];
  size_t used = 0;
  bool direct = false;

  void flush() {
    if (used != 0) fwrite_unlocked(data, 1, used, stdout);
    used = 0;
  }
  void write(const char* text, size_t n) {
    if (direct) {
      fwrite_unlocked(text, 1, n, stdout);
      return;
    }
    if (n > capacity - used) {
      flush();
      if (n >= capacity) {
        fwrite_unlocked(text, 1, n, stdout);
        return;
      }
    }
    std::memcpy(data + used, text, n);
    used += n;
  }
  void put(char c) { write(&c, 1); }
};

filter_output output;

// Before the filter waits for input, everything answered so far goes out.
void flush_before_wait() {
  output.flush();
  std::fflush(stdout);
}

// Writes the text that stands for `name` (of `length` characters) through `write`: its
// demangled form, with a leading "." put back, or the name itself.
template <typename Write>
void write_name(const char* name, size_t length, Write write) {
  size_t skip = (name[0] == '.' || name[0] == '$') ? 1 : 0;
  if (strip_underscore && name[skip] == '_') ++skip;
  char* text = demangle_symbol_name(name + skip);
  if (text) {
    if (name[0] == '.') write(".", 1);
    write(text, std::strlen(text));
    std::free(text);
  } else {
    write(name, length);
  }
}

// A word of the filter, ended at `length` characters.
void filter_word(size_t length) {
  if (length == 0) return;
  name_buffer[length] = '\0';
  write_name(name_buffer, length, [](const char* text, size_t n) { output.write(text, n); });
}

}  // namespace

void demangle_and_print(const char* name) {
  write_name(name, std::strlen(name),
             [](const char* text, size_t n) { fwrite_unlocked(text, 1, n, stdout); });
}

int filter_names(int fd) {
  const char* alphabet = word_alphabet(selected_demangle_style);
  if (!alphabet) fatal_message("Internal error: no symbol alphabet for current style");
  bool in_word[256] = {};
  for (int c = 0; c < 256; ++c)
    in_word[c] = char_has_class(c, CHAR_DIGIT | CHAR_LOWER | CHAR_UPPER);
  for (const char* p = alphabet; *p; ++p) in_word[static_cast<unsigned char>(*p)] = true;
  output.direct = demangle_style_table[selected_demangle_style].function != builtin_demangle_string;

  static filter_input in;
  filter_input_open(&in, fd, flush_before_wait);
  size_t length = 0;  // of the word collected so far in name_buffer
  for (;;) {
    if (in.next == in.end) {
      if (filter_input_refill(&in) < 0) break;
      --in.next;  // look at the buffer as a whole again
    }
    const unsigned char* p = in.next;
    if (in_word[*p]) {
      // Take the word's characters in this buffer, up to the room left.
      const unsigned char* stop = in.end;
      if (static_cast<size_t>(stop - p) > name_limit - length) stop = p + (name_limit - length);
      const unsigned char* q = p;
      while (q < stop && in_word[*q]) ++q;
      std::memcpy(name_buffer + length, p, static_cast<size_t>(q - p));
      length += static_cast<size_t>(q - p);
      in.next = q;
      if (length < name_limit) continue;
      // A word that fills the buffer ends here; the next character, whatever it is, is
      // written as it stands.
      filter_word(length);
      length = 0;
      int c = filter_input_getc(&in);
      if (c < 0) break;
      output.put(static_cast<char>(c));
      continue;
    }
    filter_word(length);
    length = 0;
    // Everything up to the next word character passes unchanged.
    const unsigned char* q = p + 1;
    while (q < in.end && !in_word[*q]) ++q;
    output.write(reinterpret_cast<const char*>(p), static_cast<size_t>(q - p));
    in.next = q;
  }
  filter_word(length);
  flush_before_wait();
  return in.read_error;
}
