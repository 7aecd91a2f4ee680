// The deliverable's argument filter. The preprocessor front turns its command line into a
// preprocessing run (-E, a language for unusual suffixes, the second file as the output); the
// C-only driver asks for the shared companion library for Objective-C inputs.
#include <cstring>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/driver_state.h"
#include "driver/messages.h"

namespace {

// The words stay alive for the rest of the run once the filter has changed them.
std::vector<std::string> filtered_words;
// Holds pointers into filtered_words, so it is valid only while those strings stay unchanged.
std::vector<char*> filtered_vector;

// Call this once filtered_words is complete: a later push_back could move the strings and leave
// the pointers dangling. The closing null is not counted in argc.
void install_words(int* argc, char*** argv) {
  filtered_vector.clear();
  for (std::string& w : filtered_words) filtered_vector.push_back(w.data());
  filtered_vector.push_back(nullptr);
  *argc = static_cast<int>(filtered_words.size());
  *argv = filtered_vector.data();
}

bool ends_with(const char* text, const char* suffix) {
  size_t n = std::strlen(text), m = std::strlen(suffix);
  // The length test comes first so that the pointer never falls before the start of the text.
  return n >= m && std::strcmp(text + n - m, suffix) == 0;
}

#ifdef KPL_PREPROCESSOR_FRONT
// Tells whether the next word belongs to this switch, so that it is not taken for a file. The
// letter test fits only the two-character form: "-I" consumes a word here, while "-Idir" is left
// to word_switch_takes_arg.
bool takes_separate_arg(const char* w) {
  if (w[0] == '-' && w[1] && !w[2] && std::strchr("ABDILTUVbemoux", w[1])) return true;
  return word_switch_takes_arg(w);
}

bool preprocessable_suffix(const char* name) {
  static const char* const suffixes[] = {".c", ".C", ".S", ".m", ".cc", ".cxx", ".cpp", ".cp", ".c++"};
  for (const char* s : suffixes)
    if (ends_with(name, s)) return true;
  return false;
}
#endif

}  // namespace

#ifdef KPL_PREPROCESSOR_FRONT

// The first pass classifies the words and records positions, the second rebuilds the line around
// them. Example: "cpp a.h out" becomes "cpp -E -xc a.h -o out".
void filter_arguments(int* argc, char*** argv) {
  // Set before the early return, so it holds even when the arguments stay as they are.
  driver.pass_help_to_preprocessor = true;
  int n = *argc;
  char** v = *argv;
  bool saw_E = false, saw_x = false, saw_stdin = false;
  int files = 0;
  int first_file = -1, second_file = -1;
  const char* first_language = nullptr;
  for (int i = 1; i < n; ++i) {
    const char* w = v[i];
    if (std::strcmp(w, "-E") == 0) {
      saw_E = true;
    } else if (std::strcmp(w, "-S") == 0 || std::strcmp(w, "-c") == 0) {
      fatal_with_cleanup("\"%s\" is not a valid option to the preprocessor", w);
    } else if (w[0] == '-' && w[1] == 'x') {
      // Only an -x ahead of the first file suppresses the inserted language. A bare "-x" also
      // skips the word after it, which is the language name.
      if (files == 0) saw_x = true;
      if (!w[2]) ++i;
    } else if (std::strcmp(w, "-") == 0) {
      saw_stdin = true;
    } else if (w[0] == '-') {
      if (takes_separate_arg(w)) ++i;
    } else {
      ++files;
      if (files == 1) {
        first_file = i;
        if (!saw_x && !preprocessable_suffix(w))
          first_language = ends_with(w, ".s") ? "-xassembler-with-cpp" : "-xc";
      } else if (files == 2) {
        second_file = i;
      } else {
        fatal_with_cleanup("too many input files");
      }
    }
  }
  bool append_stdin = files == 0 && !saw_stdin;
  // With nothing to insert, the caller's own vector stays in place.
  if (saw_E && !first_language && second_file < 0 && !append_stdin) return;

  filtered_words.clear();
  filtered_words.push_back(v[0]);
  if (!saw_E) filtered_words.push_back("-E");
  for (int i = 1; i < n; ++i) {
    // Insertions go directly before the word they govern: the language before the first file, "-o"
    // before the second.
    if (i == first_file && first_language) filtered_words.push_back(first_language);
    if (i == second_file) filtered_words.push_back("-o");
    filtered_words.push_back(v[i]);
  }
  if (append_stdin) filtered_words.push_back("-");
  install_words(argc, argv);
}

#else

// Adds one word at the end when an Objective-C input is present. Either static switch, wherever it
// stands, cancels this, even after such an input has been seen.
void filter_arguments(int* argc, char*** argv) {
  int n = *argc;
  char** v = *argv;
  bool objc = false;
  for (int i = 1; i < n; ++i) {
    const char* w = v[i];
    if (std::strcmp(w, "-static-libkpl") == 0 || std::strcmp(w, "-static") == 0) return;
    size_t len = std::strlen(w);
    // The length tests keep a word that is nothing but the suffix, such as ".m", from counting as
    // an input.
    if ((len > 2 && ends_with(w, ".m")) || (len > 3 && ends_with(w, ".mi"))) objc = true;
  }
  if (!objc) return;
  filtered_words.assign(v, v + n);
  filtered_words.push_back("-shared-libkpl");
  install_words(argc, argv);
}

#endif
