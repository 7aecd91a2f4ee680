// Helpers for the driver's unit tests: a fresh driver state per test, switches from a compact
// description, fatal errors turned into exceptions, and temporary names made comparable.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

struct fatal_error : std::runtime_error {
  fatal_error() : std::runtime_error("fatal") {}
};

// Each switch is written as on the command line without its "-"; arguments follow after
// blanks ("o out.o").
void reset_driver(const std::vector<std::string>& switches = {}, const char* input = "dir/foo.c");
// Expands SPEC without running anything; returns the words (and the result through *value).
std::vector<std::string> expand_words(const std::string& spec, int* value = nullptr);
// Replaces temporary names "<tmpdir>ccXXXXXX" by "T1", "T2"... in order of appearance.
std::vector<std::string> name_temps(const std::vector<std::string>& words);
std::string test_temp_dir();
