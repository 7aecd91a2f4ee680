// State of the spec interpreter shared between the expansion loop and the brace construct.
#pragma once

#include <cstddef>
#include <string>

#include "driver/spec_lang.h"

struct spec_word_state {
  std::string arg_text;
  bool arg_going = false;
  bool delete_this_arg = false;   // "%d": the whole word is deleted at the end of the run
  bool this_is_output_file = false;
  bool this_is_library_file = false;
  // The word names a file the driver derived (from the input's base name, as a -save-temps
  // name, or by a new suffix): a command may write it, so it must not be an input file.
  bool names_derived_file = false;
  bool input_from_pipe = false;
  std::string suffix_subst;
  bool have_suffix_subst = false;
};

extern spec_word_state spec_word;

void add_word_text(const std::string& text);
void end_going_arg();
std::string substitute_suffix(const std::string& arg);
// Expands the brace construct whose text starts at *pp (just after "{") and runs at most to
// END; *pp moves past "}".
int expand_braces(const char** pp, const char* end, const star_match* star);

// The size of the expansion of one spec given to the interpreter (its text with every body and
// named spec counted each time it is expanded, and the words and environment it makes) is
// bounded: past the bound the run ends with a fatal error naming the outermost named spec then
// being expanded, or showing the given spec's first line when none is.
enum expansion_act {
  EXPANSION_WORD,      // a word made
  EXPANSION_TEXT,      // a text or a brace construct entered
  EXPANSION_LOOKUP,    // a file looked up
  EXPANSION_MESSAGE,   // a message printed
  EXPANSION_FILE,      // a temporary file made, or a word queued for deletion
  EXPANSION_COMMAND,   // a command run
};
void begin_expansion(const char* spec);
// The expansion of the named spec NAME ("%(NAME)", "%[NAME]" or one an escape stands for)
// begins and ends; see named_spec_expansion in the interpreter.
void enter_named_spec(const std::string& name);
void leave_named_spec();
void count_expansion(size_t characters);
// Each act counts as a number of characters.
void count_expansion_act(expansion_act act, size_t times = 1);
