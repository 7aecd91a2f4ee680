// The bound on one expansion. A brace body is expanded once for each switch it matches and
// a named spec at each use, so a spec of a few hundred characters can stand for an expansion
// exponentially longer than itself. Every spec the interpreter is given measures its expansion
// as it goes, and the run ends once it passes a size that no compile or link comes near: a
// sub-program cannot be given more than a few megabytes of arguments and environment anyway.
// The message names the outermost named spec being expanded when the bound was passed, the
// one a specs file can change; the spec's own text is shown only when none is.
#include <algorithm>
#include <cstddef>
#include <string>

#include "driver/messages.h"
#include "driver/spec_interp.h"

namespace {

const size_t max_expansion_size = size_t{1} << 23;

// What the interpreter's costlier steps count for, in characters: roughly what each costs next
// to reading a character. A file made stays in the directory until the run ends.
const size_t act_size[] = {
    16,     // EXPANSION_WORD (besides its characters)
    64,     // EXPANSION_TEXT (besides its characters)
    64,     // EXPANSION_LOOKUP
    256,    // EXPANSION_MESSAGE
    4096,   // EXPANSION_FILE
    4096,   // EXPANSION_COMMAND
};
static_assert(sizeof act_size / sizeof act_size[0] == EXPANSION_COMMAND + 1);

// How much of a spec's text the message shows: enough to tell one spec from another, short
// enough that the message stays one readable line.
const size_t shown_text_size = 64;

std::string expanding_spec;
size_t expansion_size = 0;
std::string outermost_named_spec;
int named_spec_depth = 0;

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// TEXT as one line for a message: its first line that is not empty, every other control
// character a blank, cut (not inside a UTF-8 character) to shown_text_size bytes, with "..."
// when anything but a final line end is left out.
std::string one_line(const std::string& text) {
  size_t start = text.find_first_not_of('\n');
  if (start == std::string::npos) return std::string();
  size_t line_end = std::min(text.find('\n', start), text.size());
  size_t end = line_end;
  if (end - start > shown_text_size) {
    end = start + shown_text_size;
    while (end > start && is_continuation_byte(text[end])) --end;
  }
  std::string shown = text.substr(start, end - start);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  if (end < line_end || text.find_first_not_of('\n', line_end) != std::string::npos)
    shown += "...";
  return shown;
}

}  // namespace

void begin_expansion(const char* spec) {
  expanding_spec = spec;
  expansion_size = 0;
  named_spec_depth = 0;
}

void enter_named_spec(const std::string& name) {
  if (named_spec_depth++ == 0) outermost_named_spec = name;
}

void leave_named_spec() {
  if (named_spec_depth > 0) --named_spec_depth;
}

void count_expansion(size_t characters) {
  expansion_size += characters;
  if (expansion_size > max_expansion_size)
    fatal_with_cleanup("spec '%s' expands to more than %zu characters",
                       one_line(named_spec_depth > 0 ? outermost_named_spec : expanding_spec)
                           .c_str(),
                       max_expansion_size);
}

void count_expansion_act(expansion_act act, size_t times) {
  count_expansion(act_size[act] * times);
}
