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

void flush_word(size_t length) {
  if (length == 0) return;
  name_buffer[length] = '\0';
  demangle_and_print(name_buffer);
}

}  // namespace

void demangle_and_print(const char* name) {
  size_t skip = (name[0] == '.' || name[0] == '$') ? 1 : 0;
  if (strip_underscore && name[skip] == '_') ++skip;
  char* text = demangle_symbol_name(name + skip);
  if (text) {
    if (name[0] == '.') putc_unlocked('.', stdout);
    fputs_unlocked(text, stdout);
    std::free(text);
  } else {
    fputs_unlocked(name, stdout);
  }
}

void filter_names(int fd) {
  const char* alphabet = word_alphabet(selected_demangle_style);
  if (!alphabet) fatal_message("Internal error: no symbol alphabet for current style");
  bool in_word[256] = {};
  for (int c = 0; c < 256; ++c)
    in_word[c] = char_has_class(c, CHAR_DIGIT | CHAR_LOWER | CHAR_UPPER);
  for (const char* p = alphabet; *p; ++p) in_word[static_cast<unsigned char>(*p)] = true;

  static filter_input in;
  filter_input_open(&in, fd);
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
      flush_word(length);
      length = 0;
      int c = filter_input_getc(&in);
      if (c < 0) break;
      putc_unlocked(c, stdout);
      continue;
    }
    flush_word(length);
    length = 0;
    // Everything up to the next word character passes unchanged.
    const unsigned char* q = p + 1;
    while (q < in.end && !in_word[*q]) ++q;
    fwrite_unlocked(p, 1, static_cast<size_t>(q - p), stdout);
    in.next = q;
  }
  flush_word(length);
  std::fflush(stdout);
}
