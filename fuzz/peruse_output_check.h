// What the display tool prints for one input, gathered so that a harness can look at it.
// Every text the displays print comes from the tool itself or from the input, so a "(null)"
// the input does not hold is a missing name printed through a null pointer: a finding, like a
// crash.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

  // Ends the capture and stops the run when the output holds a null name.
  void check_for_null_names(const uint8_t* input, size_t size) {
    end_capture();
    static const char marker[] = "(null)";
    const size_t marker_length = sizeof marker - 1;
    const void* printed = memmem(text_, length_, marker, marker_length);
    if (printed == nullptr || memmem(input, size, marker, marker_length) != nullptr) return;
    const char* at = static_cast<const char*>(printed);
    const char* line = at;
    while (line > text_ && line[-1] != '\n') --line;
    const char* end = static_cast<const char*>(memchr(at, '\n', text_ + length_ - at));
    fprintf(stderr, "a null name was printed: %.*s\n",
            static_cast<int>((end != nullptr ? end : text_ + length_) - line), line);
    abort();
  }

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
