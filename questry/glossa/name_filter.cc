// The demangling filter: words of the input are names, everything else passes unchanged.
#include "questry/glossa/name_filter.h"

#include <cstdlib>
#include <cstring>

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
    if (name[0] == '.') std::putchar('.');
    std::fputs(text, stdout);
    std::free(text);
  } else {
    std::fputs(name, stdout);
  }
}

void filter_names(FILE* in) {
  const char* alphabet = word_alphabet(selected_demangle_style);
  if (!alphabet) fatal_message("Internal error: no symbol alphabet for current style");
  bool in_word[256] = {};
  for (int c = 0; c < 256; ++c)
    in_word[c] = char_has_class(c, CHAR_DIGIT | CHAR_LOWER | CHAR_UPPER);
  for (const char* p = alphabet; *p; ++p) in_word[static_cast<unsigned char>(*p)] = true;

  size_t length = 0;
  for (;;) {
    int c = getc_unlocked(in);
    if (c == EOF) break;
    if (in_word[c]) {
      name_buffer[length++] = static_cast<char>(c);
      if (length < name_limit) continue;
      // A word that fills the buffer ends here; the next character starts afresh.
      flush_word(length);
      length = 0;
      c = getc_unlocked(in);
      if (c == EOF) break;
      if (in_word[c]) {
        // Handled as a non-word character would be: written as it is.
        putc_unlocked(c, stdout);
        continue;
      }
    }
    flush_word(length);
    length = 0;
    putc_unlocked(c, stdout);
    if (c == '\n') std::fflush(stdout);
  }
  flush_word(length);
  std::fflush(stdout);
}
