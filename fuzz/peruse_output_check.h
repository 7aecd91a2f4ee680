// What the display tool prints for one input, gathered so that a harness can look at it.
// Every text the displays print comes from the tool itself or from the input, and the tool's
// own texts never hold the letters "null": a "(null)" is a missing name printed through a
// null pointer (a finding, like a crash) unless the input spells those letters itself, as an
// archive member named "null" shown as "a.a(null)" does. Such an input is shown once more
// with each of its "null" turned to "Null": a "(null)" that still appears comes from no
// byte of the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace peruse_output {

class captured_output {
 public:
  captured_output() : saved_out_(stdout), saved_err_(stderr) {
    stream_ = open_memstream(&text_, &length_);
    if (stream_ == nullptr) abort();
    stdout = stream_;
    stderr = stream_;
  }
  ~captured_output() {
    end_capture();
    free(text_);
  }
  captured_output(const captured_output&) = delete;
  captured_output& operator=(const captured_output&) = delete;

  // Ends the capture; the line that holds the first "(null)", or null when there is none.
  const char* null_name_line(int* length) {
    end_capture();
    const void* printed = memmem(text_, length_, null_text, sizeof null_text - 1);
    if (printed == nullptr) return nullptr;
    const char* at = static_cast<const char*>(printed);
    const char* line = at;
    while (line > text_ && line[-1] != '\n') --line;
    const char* end = static_cast<const char*>(memchr(at, '\n', text_ + length_ - at));
    *length = static_cast<int>((end != nullptr ? end : text_ + length_) - line);
    return line;
  }

  static constexpr char null_text[] = "(null)";

 private:
  void end_capture() {
    if (stream_ == nullptr) return;
    stdout = saved_out_;
    stderr = saved_err_;
    fclose(stream_);
    stream_ = nullptr;
  }

  FILE* saved_out_;
  FILE* saved_err_;
  FILE* stream_ = nullptr;
  char* text_ = nullptr;
  size_t length_ = 0;
};

// True when `show` printed "(null)" for the input; stops the run when it can only be a
// name printed through a null pointer.
template <typename Show>
bool shows_null_text(const uint8_t* input, size_t size, Show show, bool input_altered) {
  captured_output output;
  show(input, size);
  int length = 0;
  const char* line = output.null_name_line(&length);
  if (line == nullptr) return false;
  if (input_altered || memmem(input, size, "null", 4) == nullptr) {
    fprintf(stderr, "a null name was printed%s: %.*s\n",
            input_altered ? " (the input's letters \"null\" turned to \"Null\")" : "", length,
            line);
    abort();
  }
  return true;
}

}  // namespace peruse_output

// Runs `show` (data, size) over the input with its output gathered, and stops the run when
// that output holds a name printed through a null pointer.
template <typename Show>
void show_checking_null_names(const uint8_t* input, size_t size, Show show) {
  if (!peruse_output::shows_null_text(input, size, show, false)) return;
  std::vector<uint8_t> altered(input, input + size);
  for (size_t i = 0; i + 4 <= size; ++i)
    if (memcmp(&altered[i], "null", 4) == 0) altered[i] = 'N';
  peruse_output::shows_null_text(altered.data(), size, show, true);
}
