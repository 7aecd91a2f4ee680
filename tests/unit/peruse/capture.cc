// Standard output redirected to a temporary file for the duration of one call.
#include "tests/unit/peruse/capture.h"

#include <unistd.h>

#include <cstdio>

std::string capture_stdout(const std::function<void()>& body) {
  fflush(stdout);
  FILE* temporary = tmpfile();
  int saved = dup(fileno(stdout));
  dup2(fileno(temporary), fileno(stdout));
  body();
  fflush(stdout);
  dup2(saved, fileno(stdout));
  close(saved);
  std::string text;
  rewind(temporary);
  int c;
  while ((c = fgetc(temporary)) != EOF) text += static_cast<char>(c);
  fclose(temporary);
  return text;
}
