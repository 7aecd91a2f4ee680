// The bound on one expansion. A brace body is expanded once for each switch it matches and
// a named spec at each use, so a spec of a few hundred characters can stand for an expansion
// exponentially longer than itself. Every spec the interpreter is given measures its expansion
// as it goes, and the run ends once it passes a size that no compile or link comes near: a
// sub-program cannot be given more than a few megabytes of arguments and environment anyway.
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

std::string expanding_spec;
size_t expansion_size = 0;

}  // namespace

void begin_expansion(const char* spec) {
  expanding_spec = spec;
  expansion_size = 0;
}

void count_expansion(size_t characters) {
  expansion_size += characters;
  if (expansion_size > max_expansion_size)
    fatal_with_cleanup("spec '%s' expands to more than %zu characters", expanding_spec.c_str(),
                       max_expansion_size);
}

void count_expansion_act(expansion_act act, size_t times) {
  count_expansion(act_size[act] * times);
}
