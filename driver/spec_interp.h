// State of the spec interpreter shared between the expansion loop and the brace construct.
#pragma once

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
// Expands the brace construct whose text starts at *pp (just after "{"); *pp moves past "}".
int expand_braces(const char** pp, const star_match* star);
