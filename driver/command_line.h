// The command line: re-execution for another version or machine, the executable prefix,
// long-option translation, and the two passes that build the switch and input arrays.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

void parse_command_line(int argc, char** argv);
// The long-option translation alone (used by parse_command_line; exposed for tests).
std::vector<std::string> translate_long_options(int argc, char** argv);
// How many following words a switch word takes as its arguments.
int switch_arg_count(const char* word);
bool word_switch_takes_arg(const char* word);

void pass_to_preprocessor(const char* text, size_t length);
void pass_to_assembler(const char* text, size_t length);
void pass_to_linker(const char* text, size_t length);
