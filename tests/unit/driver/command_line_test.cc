// Long-option translation and argument counts of the command line.
#include <gtest/gtest.h>

#include "driver/command_line.h"
#include "driver_test_support.h"

namespace {

using words = std::vector<std::string>;

// The words in argv leave out the program name, and expected leaves out the first word of the
// result. The message is the whole text on stderr, so "" demands silence.
struct translation_case {
  words argv;
  words expected;
  const char* message;
};

TEST(CommandLine, LongOptionsBecomeShortOnes) {
  translation_case cases[] = {
      {{"--verb"}, {"-v"}, ""},
      {{"--p", "x.c"}, {"x.c"}, "kpl: ambiguous abbreviation --p\n"},
      {{"--version"}, {"-fversion"}, ""},
      {{"--help"}, {"-fhelp"}, ""},
      {{"--warn-all"}, {"-Wall"}, ""},
      {{"--optimize=2"}, {"-O2"}, ""},
      {{"--optimize"}, {"-O"}, ""},
      {{"--output=x"}, {"-o", "x"}, ""},
      {{"--output", "y"}, {"-o", "y"}, ""},
      {{"--ansi=1"}, {"-ansi"}, "kpl: extraneous argument to `--ansi' option\n"},
      {{"--define-macro", "X=1"}, {"-DX=1"}, ""},
      {{"--machine-cpu=arm9"}, {"-mcpu=arm9"}, ""},
      {{"--machine-"}, {}, "kpl: incomplete `--machine-' option\n"},
      {{"--output"}, {}, "kpl: missing argument to `--output' option\n"},
      {{"--param", "a=1"}, {"--param", "a=1"}, ""},
      {{"-o", "--output", "-c"}, {"-o", "--output", "-c"}, ""},
      {{"-Tdata", "0x100", "-x"}, {"-Tdata", "0x100", "-x"}, ""},
  };
  for (const auto& c : cases) {
    reset_driver();
    std::vector<std::string> storage = {"kpl"};
    storage.insert(storage.end(), c.argv.begin(), c.argv.end());
    std::vector<char*> argv;
    // These pointers reach into the strings of storage, so storage must keep its size and outlive
    // the call. The closing null is not part of the count: for "--output y" the count is 3 while
    // argv holds 4 entries.
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    words got = translate_long_options(static_cast<int>(storage.size()), argv.data());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.argv[0];
    // The result still starts with the program name: "kpl -o y" is cut to "-o y" before the
    // comparison.
    got.erase(got.begin());
    EXPECT_EQ(got, c.expected) << c.argv[0];
  }
}

// The count is the number of separate words a switch still needs. A joined argument uses it up, so
// "-o" gives 1 and "-ofile" 0.
TEST(CommandLine, ArgumentCounts) {
  struct {
    const char* word;
    int count;
  } cases[] = {
      {"-o", 1}, {"-ofile", 0}, {"-D", 1}, {"-DX", 0}, {"-mcpu=arm9", 0}, {"-Tdata", 1},
      {"-Tfoo", 0}, {"-include", 1}, {"-MF", 1}, {"-Xlinker", 1}, {"-c", 0}, {"-v", 0},
      {"x.c", 0}, {"-isystem", 1}, {"-specs", 1}, {"-x", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(switch_arg_count(c.word), c.count) << c.word;
}

}  // namespace
