// The spec language: expansion of spec texts into command words, running each command as its
// line ends.
#pragma once

#include <string>

struct compiler_row;

// The "%*" context of a brace body: the text after the pattern and the switch it matched.
struct star_match {
  std::string text;
  int switchnum;
};

int expand_spec(const char* spec, bool inswitch, const star_match* star);
int expand_spec_only(const std::string& spec);
int expand_and_run_spec(const std::string& spec);
void apply_self_spec(const std::string& spec);
void apply_option_default_spec(const char* name, const std::string& spec);
void emit_switch(int switchnum, bool omit_first_word);
void mark_spec_switches_valid(const std::string& spec);
void reset_spec_state();   // fresh temporary-name list and word state (tests)

// The compiler row of the input being compiled ("%C" uses its preprocessor override).
extern const compiler_row* input_file_compiler;
