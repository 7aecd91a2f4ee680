// Fuzzes word splitting and "@file" expansion: the input is split directly, and also written
// to a file that an "@" argument names, so the whole expansion path sees it, in the plain form
// and in the strict one, whose results are checked against each other.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/argv.h"

namespace {

std::string at_file_dir;
std::string at_file_path;

void remove_scratch() {
  unlink(at_file_path.c_str());
  rmdir(at_file_dir.c_str());
}

void check_vector(char** vector) {
  if (!vector || !vector[0]) std::abort();  // a text always gives at least one word
  for (char** s = vector; *s; ++s) (void)std::strlen(*s);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/oxa-fuzz-split-XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  at_file_dir = dir;
  at_file_path = at_file_dir + "/args";
  std::atexit(remove_scratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(size ? reinterpret_cast<const char*>(data) : "", size);
  char** words = split_into_arguments(text.c_str());
  check_vector(words);
  free_argument_vector(words);

  // Expansion only of modest inputs: each inserted "@" word may name another file.
  if (size > 4096) return 0;
  FILE* f = std::fopen(at_file_path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  std::string prog = "prog", at = "@" + at_file_path, tail = "tail";
  char* vector[] = {prog.data(), at.data(), tail.data(), nullptr};
  int count = 3;
  char** argv = vector;
  expand_at_file_arguments(&count, &argv);
  if (argv[count] != nullptr || std::strcmp(argv[count - 1], "tail") != 0) std::abort();

  // The strict form over the same file: what it expands is what the plain form gave, and it
  // stops only at an "@" argument, which the plain form left in place at the same position.
  char* strict_vector[] = {prog.data(), at.data(), tail.data(), nullptr};
  int strict_count = 3;
  char** strict_argv = strict_vector;
  at_file_failure failure{nullptr, -1};
  bool expanded = expand_at_file_arguments_strictly(&strict_count, &strict_argv, &failure);
  if (strict_argv[strict_count] != nullptr) std::abort();
  if (std::strcmp(strict_argv[strict_count - 1], "tail") != 0) std::abort();
  int stop = strict_count;
  if (!expanded) {
    stop = 1;
    while (stop < strict_count && strict_argv[stop] + 1 != failure.name) ++stop;
    if (stop == strict_count || strict_argv[stop][0] != '@' || failure.error < 0) std::abort();
  }
  if (stop > count) std::abort();
  for (int i = 1; i < stop; ++i) {
    if (std::strcmp(strict_argv[i], argv[i]) != 0) std::abort();
    if (strict_argv[i][0] == '@') std::abort();  // every "@" argument before it was expanded
  }
  if (expanded && strict_count != count) std::abort();
  if (!expanded && std::strcmp(strict_argv[stop], argv[stop]) != 0) std::abort();
  if (strict_argv != strict_vector) free_argument_vector(strict_argv);
  if (argv != vector) free_argument_vector(argv);
  return 0;
}
