// The spec language: escapes, brace forms and switch liveness, temporary names, command ends
// and pipelines, and the malformed forms that end the run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "driver/compiler_table.h"
#include "driver/driver_state.h"
#include "driver/prefixes.h"
#include "driver/execute.h"
#include "driver/spec_lang.h"
#include "driver/spec_store.h"
#include "driver/temp_files.h"
#include "driver_test_support.h"

using words = std::vector<std::string>;

namespace {

// The switches are written as for reset_driver, without their dash, and input is the file whose
// name and suffix the spec sees. The expected words are those left in argbuf, so no row may end a
// command with a newline.
struct expansion_case {
  const char* spec;
  words switches;
  const char* input;
  words expected;
};

class SpecExpansion : public ::testing::TestWithParam<expansion_case> {};

// One body serves the three tables below. The options behind %Y and %Z are set after reset_driver,
// which replaces the whole driver state. Every row must also report 0, even one that uses an
// unknown spec name.
TEST_P(SpecExpansion, GivesTheWords) {
  const expansion_case& c = GetParam();
  reset_driver(c.switches, c.input);
  driver.assembler_options = {"-as1", "-as2"};
  driver.preprocessor_options = {"-pp"};
  int value = 0;
  EXPECT_EQ(expand_words(c.spec, &value), c.expected) << c.spec;
  EXPECT_EQ(value, 0);
}

// A name that starts with its only dot has no suffix to strip, so %b gives ".profile" whole, and
// "|" ends the word before it and begins the next. An unknown %(name) expands to nothing, -march
// wins over -mcpu, and %<v hides the switch from the %{v} that comes after it.
INSTANTIATE_TEST_SUITE_P(
    Escapes, SpecExpansion,
    ::testing::Values(
        expansion_case{"%%x %B %b %i", {}, "dir/foo.c", {"%x", "foo.c", "foo", "dir/foo.c"}},
        expansion_case{"%b|%B", {}, ".profile", {".profile", "|.profile"}},
        expansion_case{"%O %M%R", {}, "a.c", {".o"}},
        expansion_case{"a\\ b c", {}, "a.c", {"a b", "c"}},
        expansion_case{"%Y %Z", {}, "a.c", {"-as1", "-as2", "-pp"}},
        expansion_case{"%x{-z} %x{-z} %x{-y} %X", {}, "a.c", {"-z", "-y"}},
        expansion_case{"%(asm_final)x %(no_such_spec)y", {}, "a.c", {"x", "y"}},
        expansion_case{"%(cpp_cpu_arch)", {"mcpu=xscale"}, "a.c", {"-D__ARM_ARCH_5TE__", "-D__XSCALE__"}},
        expansion_case{"%(cpp_cpu_arch)", {"march=armv4t", "mcpu=xscale"}, "a.c", {"-D__ARM_ARCH_4T__"}},
        expansion_case{"%(cpp_cpu_arch)", {}, "a.c", {"-D__ARM_ARCH_3__"}},
        expansion_case{"%:if-exists(/no/such/file) %:if-exists-else(/no/such/file fallback)", {}, "a.c", {"fallback"}},
        expansion_case{"%:if-exists(/dev/null)", {}, "a.c", {"/dev/null"}},
        expansion_case{"%<v %{v} %{w}", {"v", "w"}, "a.c", {"-w"}},
        expansion_case{"%<f* %{f*} %{g}", {"fa", "fb", "g"}, "a.c", {"-g"}}));

// A later opposite cancels an earlier switch: "ffoo" then "fno-foo" leaves "-fno-foo", while
// "fbar" is untouched, and of several O switches the last one counts. Patterns joined by "&" keep
// command-line order rather than pattern order. %* is the text matched by the star, or the
// separate argument, and "%.d%*" swaps its suffix: "out/y.o" becomes "out/y.d". In
// "a|b:yes;c:see;:no" the last branch is the default.
INSTANTIATE_TEST_SUITE_P(
    Braces, SpecExpansion,
    ::testing::Values(
        expansion_case{"%{O*}", {"O2", "O0"}, "a.c", {"-O0"}},
        expansion_case{"%{fno-foo}", {"fno-foo", "ffoo"}, "a.c", {}},
        expansion_case{"%{f*}", {"ffoo", "fno-foo", "fbar"}, "a.c", {"-fno-foo", "-fbar"}},
        expansion_case{"%{!S:x}", {"S"}, "a.c", {}},
        expansion_case{"%{!S:x}", {}, "a.c", {"x"}},
        expansion_case{"%{.c:y}", {}, "a.c", {"y"}},
        expansion_case{"%{.c:y}", {}, "a.s", {}},
        expansion_case{"%{!.c:y}", {}, "a.s", {"y"}},
        expansion_case{"%{mcpu=*:-mcpu=%*}", {"mcpu=arm9"}, "a.c", {"-mcpu=arm9"}},
        expansion_case{"%{mapcs-*:-mapcs-%*}", {"mapcs-32", "mapcs-float"}, "a.c", {"-mapcs-32", "-mapcs-float"}},
        expansion_case{"%{o*:-auxbase-strip %*}", {"o dir/x.o"}, "a.c", {"-auxbase-strip", "dir/x.o"}},
        expansion_case{"%{o*:-auxbase-strip %*}", {"ox.o"}, "a.c", {"-auxbase-strip", "x.o"}},
        expansion_case{"%{MD:-MD %{!o:%b.d}%{o*:%.d%*}}", {"MD", "o out/y.o"}, "a.c", {"-MD", "out/y.d"}},
        expansion_case{"%{MD:-MD %{!o:%b.d}%{o*:%.d%*}}", {"MD"}, "src/a.c", {"-MD", "a.d"}},
        expansion_case{"%{D*&U*&A*}", {"DA", "UB", "I.", "DC", "A x"}, "a.c", {"-DA", "-UB", "-DC", "-A", "x"}},
        expansion_case{"%{W*&pedantic*}", {"Wall", "pedantic", "Wno-all"}, "a.c", {"-pedantic", "-Wno-all"}},
        expansion_case{"%{a|b:yes;c:see;:no}", {"b"}, "a.c", {"yes"}},
        expansion_case{"%{a|b:yes;c:see;:no}", {"c"}, "a.c", {"see"}},
        expansion_case{"%{a|b:yes;c:see;:no}", {}, "a.c", {"no"}},
        expansion_case{"%{a:%{b:both}%{!b:only-a}}", {"a"}, "a.c", {"only-a"}},
        expansion_case{"%{o}", {"o x.o"}, "a.c", {"-o", "x.o"}},
        expansion_case{"%{--help:--help} %{-param*}", {"--help", "-param x=1"}, "a.c", {"--help", "--param", "x=1"}},
        expansion_case{"%{+e*}", {"+e1"}, "a.cc", {"-+e1"}},
        expansion_case{"%{!o*:--output-pch=%i.gch}", {}, "a.h", {"--output-pch=a.h.gch"}},
        expansion_case{"%{E|M|MM:%W{o*}}", {"E", "o p.i"}, "a.c", {"-o", "p.i"}},
        expansion_case{"%W{o*:--output-pch=%*}", {"o x.gch"}, "a.h", {"--output-pch=x.gch"}},
        expansion_case{"%{MQ*:-MQ %*}", {"MQ a b"}, "a.c", {"-MQ", "a", "b"}}));

// These rows go through the built-in specs, so a change of their text shows here. With "shared",
// crt1.o is dropped and the begin and end files take their "S" form; "static" replaces the
// --as-needed group with -lkpl_eh.
INSTANTIATE_TEST_SUITE_P(
    NamedSpecs, SpecExpansion,
    ::testing::Values(
        expansion_case{"%1 %2 %A", {"profile"}, "a.c", {"-p"}},
        expansion_case{"%a", {"mbig-endian", "mcpu=arm9"}, "a.s", {"-EB", "-mcpu=arm9"}},
        expansion_case{"%L %G", {}, "a.c", {"-lc", "-lkpl", "--as-needed", "-lkpl_s", "--no-as-needed"}},
        expansion_case{"%G", {"static"}, "a.c", {"-lkpl", "-lkpl_eh"}},
        expansion_case{"%S %E", {}, "a.c", {"crt1.o", "crti.o", "crtbegin.o", "crtend.o", "crtn.o"}},
        expansion_case{"%S %E", {"shared"}, "a.c", {"crti.o", "crtbeginS.o", "crtendS.o", "crtn.o"}},
        expansion_case{"%C", {"mcpu=arm9", "fpic"}, "a.c", {"-D__ARM_ARCH_4T__", "-D__PIC__", "-D__pic__"}}));

TEST(SpecLanguage, OutputsLibrariesAndDirectories) {
  reset_driver({}, "a.c");
  // The second input is added by hand, so outfiles and outfile_set are replaced to match it, entry
  // by entry.
  driver.infiles.push_back({"b.o", "*"});
  driver.outfiles = {"a.o", "b.o"};
  driver.outfile_set = {true, true};
  EXPECT_EQ(expand_words("%o"), (words{"a.o", "b.o"}));
  // An output that is not set is left out of %o, though its name is still in outfiles.
  driver.outfile_set[0] = false;
  EXPECT_EQ(expand_words("%o"), (words{"b.o"}));

  std::string dir = test_temp_dir() + "/startfiles";
  // Both the plain and the machine directory are created, because %D is expected to list the two
  // of them, the machine directory first and without a trailing slash.
  ASSERT_EQ(system(("mkdir -p " + dir + "/armeb-linux-uclibc/1.0 && touch " + dir + "/crt9.o").c_str()), 0);
  insert_prefix(startfile_prefixes, dir + "/", KEY_NONE, 0, 0, nullptr, false);
  // %s replaces a word by the path found along startfile_prefixes; "none.o" is not there and stays
  // as written.
  EXPECT_EQ(expand_words("crt9.o%s none.o%s"), (words{dir + "/crt9.o", "none.o"}));
  EXPECT_EQ(expand_words("%D"), (words{"-L" + dir + "/armeb-linux-uclibc/1.0", "-L" + dir}));

  reset_driver({"mcpu=arm9"}, "a.cc");
  compiler_row row;
  row.cpp_spec = "-D_GNU_SOURCE %(cpp_cpu_arch)";
  row.has_cpp_spec = true;
  // A row with its own cpp_spec makes %C expand that text. The pointer refers to a local variable,
  // so it has to be cleared before row goes out of scope.
  input_file_compiler = &row;
  EXPECT_EQ(expand_words("%C"), (words{"-D_GNU_SOURCE", "-D__ARM_ARCH_4T__"}));
  input_file_compiler = nullptr;
}

TEST(SpecLanguage, OutputFileMarkMakesTheWordTheInputsOutput) {
  reset_driver({}, "dir/foo.c");
  // %w marks the word being built, and the finished word becomes the input's entry in outfiles,
  // replacing the "dir/foo.c" that reset_driver put there.
  EXPECT_EQ(expand_words("-o %w%b%O"), (words{"-o", "foo.o"}));
  EXPECT_EQ(driver.outfiles[0], "foo.o");
  // There is no reset in between: %V takes back the output that the expansion above had recorded.
  expand_words("%V");
  EXPECT_FALSE(driver.outfile_set[0]);
}

TEST(SpecLanguage, ObsoleteBracketOperatorUnderscoresMacros) {
  reset_driver();
  testing::internal::CaptureStderr();
  // The bracket form puts two more underscores on either side of the macro name, turning
  // "__ARM_ARCH_3__" into "____ARM_ARCH_3____".
  EXPECT_EQ(expand_words("%[cpp_cpu_arch_default]"), (words{"-D____ARM_ARCH_3____"}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "kpl: warning: use of obsolete %[ operator in specs\n");
}

TEST(SpecLanguage, ErrorsThatLetExpansionGoOn) {
  struct {
    const char* spec;
    const char* message;
    words expected;
  } cases[] = {
      {"%q x", "kpl: spec failure: unrecognized spec option 'q'\n", {"x"}},
      {"a%*b", "kpl: spec failure: '%*' has not been initialized by pattern match\n", {"ab"}},
  };
  // Unlike the malformed specs further down, these must not throw: the bad escape is reported and
  // dropped, and the text around it still forms words, so "a%*b" gives "ab".
  for (const auto& c : cases) {
    reset_driver();
    testing::internal::CaptureStderr();
    EXPECT_EQ(expand_words(c.spec), c.expected) << c.spec;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
}

TEST(SpecLanguage, ErrorEscapeFailsAndNoticeDoesNot) {
  reset_driver({"C"});
  int value = 0;
  testing::internal::CaptureStderr();
  // The spec rejects -C without -E through its error escape. That shows in the result, -1, and not
  // as an exception.
  expand_words("%(cpp_unique_options)", &value);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "kpl: KPL does not support -C or -CC without -E\n");
  EXPECT_EQ(value, -1);
  reset_driver();
  testing::internal::CaptureStderr();
  // The notice takes the text up to the end of the line, so only "x" on the next line becomes a
  // word and the result stays 0.
  EXPECT_EQ(expand_words("%nhello there\nx", &value), (words{"x"}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "hello there\n");
  EXPECT_EQ(value, 0);
}

TEST(SpecLanguage, TemporaryNamesFollowTheirUniqueness) {
  struct {
    const char* spec;
    words expected;
  } cases[] = {
      {"%g.s %g.s", {"T1.s", "T1.s"}},
      {"%u.s %u.s", {"T1.s", "T2.s"}},
      {"%u.s %U.s %u.s %U.s", {"T1.s", "T1.s", "T2.s", "T2.s"}},
      {"%g.s %u.s %m.s %|.s", {"T1.s", "T2.s", "T1.s", "T1.s"}},
      {"%u%O %d%w%u%O", {"T1.o", "T2.o"}},
      {"%j", {"/dev/null"}},
  };
  // %g gives the same name at each use, %u makes a new one each time and %U repeats the latest %u.
  // Without pipes %m and %| act like %g. Real names are random, so name_temps numbers them by
  // first appearance.
  for (const auto& c : cases) {
    reset_driver();
    words got = name_temps(expand_words(c.spec));
    EXPECT_EQ(got, c.expected) << c.spec;
  }
  // The names are made as empty files of mode 0600.
  reset_driver();
  // The file exists as soon as the name has been expanded, before any command could write to it.
  words made = expand_words("%g.s");
  struct stat st;
  ASSERT_EQ(stat(made[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
}

// Names of the driver's temporary files ("cc..."); other tests keep their own files beside.
words temp_directory_files() {
  words names;
  for (const auto& entry : std::filesystem::directory_iterator(test_temp_dir())) {
    std::string name = entry.path().filename().string();
    if (name.compare(0, 2, "cc") == 0) names.push_back(name);
  }
  return names;
}

TEST(SpecLanguage, TemporaryFilesGoAtTheEndWhateverWordsHoldTheirNames) {
  // Runs that end normally: the names stand alone or inside longer words.
  const char* finished[] = {"-MF%g.d", "-MF%u.d%u.d x%U.o,y", "%g.s %d%w%u%O"};
  for (const char* spec : finished) {
    reset_driver();
    expand_words(spec);
    // This check comes first because the one after removal would also pass if no file had ever
    // been made.
    EXPECT_FALSE(temp_directory_files().empty()) << spec;
    remove_temp_files();
    EXPECT_EQ(temp_directory_files(), words{}) << spec;
  }
  // Fatal errors after a name was made, some before its word ends.
  const char* fatal[] = {"-MF%g.d%{O*", "%u.a -MF%u.b%", "x%g.d%(loop)", "%g.s -MF%g.d%:nosuch(x)"};
  // The test does not call remove_temp_files here: the files must already be gone when the
  // exception arrives, including names that were still part of an unfinished word.
  for (const char* spec : fatal) {
    reset_driver();
    // Each level makes another temporary file before it enters itself again, so many files exist
    // by the time the nesting limit ends the run.
    define_spec("loop", "%u.e %(loop)");
    testing::internal::CaptureStderr();
    EXPECT_THROW(expand_words(spec), fatal_error) << spec;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(temp_directory_files(), words{}) << spec;
    // Overwritten so that the self-reference does not stay behind for later tests.
    define_spec("loop", "");
  }
}

TEST(SpecLanguage, TemporaryFileThatCannotBeMadeEndsTheRunAtOnce) {
  reset_driver();
  // A suffix of 300 characters exceeds the 255 bytes that common file systems allow for a name, so
  // creating the file fails whatever the permissions are.
  std::string spec = "%g." + std::string(300, 'x');
  testing::internal::CaptureStderr();
  EXPECT_THROW(expand_words(spec), fatal_error);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kpl: cannot create temporary file in " + test_temp_dir() + "/: File name too long\n");
}

TEST(SpecLanguage, SaveTempsKeepsNamesBesideTheInput) {
  reset_driver({"save-temps"}, "dir/foo.c");
  driver.save_temps = true;
  // The names come from the input's base name without its directory, so %g and %u no longer
  // differ: "dir/foo.c" gives "foo.i" and "foo.o".
  EXPECT_EQ(expand_words("%g.i %u%O %g.c"), (words{"foo.i", "foo.o", "foo.c"}));
  // "foo.c" is not the input "dir/foo.c", so it is kept as named.
  reset_driver({"save-temps"}, "foo.c");
  driver.save_temps = true;
  // Here base name and suffix would give "foo.c", the input itself, so a temporary name is used
  // although save_temps is on.
  words got = name_temps(expand_words("%g.c"));
  EXPECT_EQ(got, (words{"T1.c"}));   // the input itself is never overwritten
}

TEST(SpecLanguage, PipesJoinCommandsIntoOnePipeline) {
  reset_driver({"pipe"});
  driver.use_pipes = true;
  // The commands are only echoed, so kcomp and kasm need not exist; execution_count still goes up.
  driver.verbose_flag = driver.commands_not_run = true;
  testing::internal::CaptureStderr();
  // With pipes %| becomes "-" and %m becomes nothing. The "|" before the newline holds the first
  // command back until the second is complete, so the two count as one execution.
  expand_words("kcomp -o %|.s |\n kasm %m.s\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), " \"kcomp\" \"-o\" \"-\" |\n \"kasm\"\n");
  EXPECT_EQ(driver.execution_count, 1);

  // Without pipes the "|" is dropped and each line is its own command.
  reset_driver();
  driver.verbose_flag = driver.commands_not_run = true;
  testing::internal::CaptureStderr();
  // Each newline ends a command and takes its words along, which is why nothing is left to return.
  words rest = expand_words("kcomp -o %|.s |\n kasm %m.s\n");
  std::string echoed = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(rest.empty());
  EXPECT_EQ(driver.execution_count, 2);
  EXPECT_NE(echoed.find("\"kcomp\" \"-o\" \"" + test_temp_dir() + "/cc"), std::string::npos) << echoed;
}

TEST(SpecLanguage, EchoQuotesSpecialCharacters) {
  reset_driver();
  driver.verbose_flag = driver.commands_not_run = true;
  testing::internal::CaptureStderr();
  // Two levels of escaping meet here. The C++ literal yields e\\f, the spec language reads that as
  // one backslash, and the echo doubles it again inside the quotes, as it also puts a backslash
  // before the quote and the dollar sign.
  expand_words("prog a\"b c$d e\\\\f\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), " \"prog\" \"a\\\"b\" \"c\\$d\" \"e\\\\f\"\n");
  reset_driver();
  driver.verbose_flag = true;
  driver.commands_not_run = true;
  // With print_help set, an empty line comes before the echoed command.
  driver.print_help = true;
  testing::internal::CaptureStderr();
  expand_words("prog x\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n \"prog\" \"x\"\n");
}

TEST(SpecLanguage, CollectOptionsQuoteEachSwitchAndSkipRemovedOnes) {
  reset_driver({"o it's.o", "O2", "v"});
  // The removal outlasts this expansion, so the text built afterwards has no '-v'. In "it's.o" the
  // quote is closed, an escaped quote is added and the quoting is opened again, so that a shell
  // reads the original name.
  expand_words("%<v");
  EXPECT_EQ(collect_options_text(), "'-o' 'it'\\''s.o' '-O2'");
}

TEST(SpecLanguage, MalformedSpecsAreFatal) {
  const char* cases[] = {
      "abc %",                // "%" at the end
      "%{a",                  // no closing brace
      "%{a:x",                // no closing brace after a body
      "%{!a}",                // negation without ":"
      "%{.c}",                // suffix test without ":"
      "%{a&b:x}",             // "&" together with ":"
      "%{a:%*}",              // "%*" body on a test without "*"
      "%Wx",                  // "%W" without "{"
      "%x-z",                 // "%x" without "{"
      "%:bad!name(x)",        // bad function name
      "%:if-exists",          // no arguments
      "%:if-exists(x",        // unclosed arguments
      "%:no-such-function()",
      "%{}",
  };
  for (const char* spec : cases) {
    // Switches a and b are given so that the brace forms that name them find a match. Only the
    // exception is checked; the messages are captured and dropped.
    reset_driver({"a", "b"});
    testing::internal::CaptureStderr();
    EXPECT_THROW(expand_words(spec), fatal_error) << spec;
    testing::internal::GetCapturedStderr();
  }
}

TEST(SpecLanguage, SelfReferenceEndsWithAnErrorNotACrash) {
  reset_driver();
  // Every level needs another one to finish, so only the limit on nesting can end this expansion.
  define_spec("loop", "x %(loop)");
  testing::internal::CaptureStderr();
  EXPECT_THROW(expand_words("%(loop)"), fatal_error);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "kpl: spec nesting too deep\n");
  define_spec("loop", "");
}

// A body is expanded once for each switch it matches and a named spec at each use, so a spec of
// a few kilobytes can stand for an expansion of astronomical size; its expansion is bounded.
TEST(SpecLanguage, ExpansionPastItsBoundEndsTheRun) {
  const std::string bound_passed = "' expands to more than 8388608 characters\n";
  // Twelve nested bodies, each with a line of text of its own, expanded for every one of six
  // switches: 6^12 expansions of the innermost one.
  std::string nested;
  // Each level adds 13 + 300 + 3 = 316 characters, using the letters "a" to "l"; with the 12
  // closing braces the spec is 3804 characters long. The message shows its first 64: the 13 that
  // open the first body and 51 of the letter "a".
  for (int level = 0; level < 12; ++level)
    nested += "%{o*:-MF%g.d " + std::string(300, 'a' + level) + " %*";
  nested += std::string(12, '}');
  ASSERT_GT(nested.size(), 3600u);
  reset_driver({"o x1", "o x2", "o x3", "o x4", "o x5", "o x6"});
  testing::internal::CaptureStderr();
  EXPECT_THROW(expand_words(nested), fatal_error);
  // No named spec: its first 64 characters.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kpl: spec '%{o*:-MF%g.d " + std::string(51, 'a') + "..." + bound_passed);
  // The expansion had already made %g.d files; the fatal error has to take them away as well.
  EXPECT_EQ(temp_directory_files(), words{});

  // Forty named specs, each using the one before twice: 2^40 uses of the first.
  reset_driver();
  define_spec("twice0", "-DX");
  for (int k = 1; k <= 40; ++k) {
    std::string before = "%(twice" + std::to_string(k - 1) + ")";
    // Each spec doubles the one before, so the nesting is only 41 deep while the text grows to
    // 2^40 copies. It is the size bound and not the nesting limit that has to stop it.
    define_spec("twice" + std::to_string(k), before + " " + before);
  }
  testing::internal::CaptureStderr();
  EXPECT_THROW(expand_words("kasm %(twice40)\n"), fatal_error);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "kpl: spec 'twice40" + bound_passed);
  // Removes the forty specs defined here, so that later tests start from the usual store.
  reset_spec_store();

  // A command line of twenty thousand switches, each emitted twice, stays well inside it.
  words switches, expected;
  // Each emitted word has at most 29 characters, so 40000 of them come to about 1.16 million, well
  // below 8388608.
  for (int i = 0; i < 20000; ++i) switches.push_back("I/usr/include/directory" + std::to_string(i));
  for (const std::string& sw : switches) expected.push_back("-" + sw);
  // The two brace forms are expanded one after the other, so all the -I words come before the
  // first -J word.
  for (const std::string& sw : switches) expected.push_back("-J" + sw.substr(1));
  reset_driver(switches);
  EXPECT_EQ(expand_words("%{I*} %{I*:-J%*}"), expected);
}

// The message names the outermost named spec being expanded when the bound was passed, by
// "%(name)", "%[name]" or an escape; with none, it shows the given spec's first line that is
// not empty, control characters as blanks, cut to 64 bytes between UTF-8 characters, "..."
// marking what is left out.
TEST(SpecLanguage, ExpansionBoundNamesTheSpecInOneLine) {
  // Four bodies for each of sixty switches: 60^4 expansions of a line of 32 characters.
  const std::string grow = "%{D*:%*%{D*:%*%{D*:%*%{D*:%*}}}}";
  words sixty;
  // Sixty switches give 60^4 = 12960000 innermost expansions, more than the bound even at one
  // character each.
  for (int i = 1; i <= 60; ++i) sixty.push_back("D" + std::to_string(i));
  std::string e_acute_40;
  // Each character takes two bytes. After the leading "x", 31 of them fill 63 bytes and the next
  // would straddle the limit of 64, so the expected cut keeps 62 bytes of this string.
  for (int i = 0; i < 40; ++i) e_acute_40 += "\xc3\xa9";
  const std::string bound_passed = "' expands to more than 8388608 characters\n";
  const std::string obsolete = "kpl: warning: use of obsolete %[ operator in specs\n";
  // The field shown is what stands between the quotes of the message, and said_before is output
  // that precedes it. In the row with z's, 32 + 1 + 31 characters make exactly 64, so a longer
  // tail gets "..." and the exact fit does not. A named spec that has already ended, like small,
  // is not the one reported.
  const struct {
    std::string spec;
    std::string shown;
    std::string said_before = "";
  } cases[] = {
      {"kasm %(outer) %i", "outer"},
      {"kasm %[outer] %i", "outer", obsolete},
      {"kasm %a %i", "asm"},
      {"%(small) " + grow, "%(small) " + grow},
      {"%(small) %(grows)", "grows"},
      {"kasm\t-x " + grow + "\r\x7f\n-y", "kasm -x " + grow + "  ..."},
      {"\n\n" + grow + "\n", grow},
      {grow + " " + std::string(40, 'z'), grow + " " + std::string(31, 'z') + "..."},
      {grow + " " + std::string(31, 'z'), grow + " " + std::string(31, 'z')},
      {"x" + e_acute_40 + grow, "x" + e_acute_40.substr(0, 62) + "..."},
  };
  for (const auto& c : cases) {
    reset_driver(sixty);
    // Defined after reset_driver, which installs the built-in specs. Replacing "asm" lets the
    // escape %a lead into outer, yet the message must name asm, the outermost.
    define_spec("grows", grow);
    define_spec("outer", "-o %(small) %(grows) -p");
    define_spec("small", "-s");
    define_spec("asm", "%(outer)");
    testing::internal::CaptureStderr();
    EXPECT_THROW(expand_words(c.spec), fatal_error) << c.spec;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              c.said_before + "kpl: spec '" + c.shown + bound_passed)
        << c.spec;
  }
  // The built-in "asm" was replaced above, and other tests expand %a, so the change must not
  // outlive this test.
  reset_spec_store();
}

TEST(SpecLanguage, LinkerOptionsAddedBySpecsAreKeptOnce) {
  reset_driver();
  // The duplicate given on the command line is kept as it is; only additions made by %x are
  // checked against the options already there.
  driver.linker_options = {"-a", "-a"};
  EXPECT_EQ(expand_words("%x{-a} %x{-b} %x{-b} %X"), (words{"-a", "-a", "-b"}));
  // Options given later, on the command line, count as there.
  driver.linker_options.push_back("-c");
  // The driver is not reset, so "-b" from the first expansion is still in the list. "-c" is
  // already present and adds nothing, while "-d" goes to the end.
  EXPECT_EQ(expand_words("%x{-c} %x{-d} %X"), (words{"-a", "-a", "-b", "-c", "-d"}));
  reset_driver();
  driver.linker_options = {"-b"};
  EXPECT_EQ(expand_words("%x{-a} %x{-b} %X"), (words{"-b", "-a"}));
}

TEST(SpecLanguage, MarkingValidatesEveryNamedSwitch) {
  reset_driver({"k", "Wall", "v", "mcpu=arm9", "x1", "zz"});
  // Marking depends on the switches a spec names and not on whether its conditions hold: nested
  // bodies, later alternatives, negated tests, %< and %W all count. The star forms cover "Wall",
  // "mcpu=arm9" and "x1".
  mark_spec_switches_valid("%{v:%{W*:a;k:b}} %{!mcpu*:c} %<x* %W{zz}");
  for (const switch_record& sw : driver.switches) EXPECT_TRUE(sw.validated) << sw.part1;
  reset_driver({"k"});
  // Neither part names a switch: ".k" tests the input's suffix, and after "%%", a literal percent
  // sign, "{k}" is plain text.
  mark_spec_switches_valid("%{.k:x} %%{k}");
  EXPECT_FALSE(driver.switches[0].validated);
}

TEST(SpecLanguage, SelfSpecAddsSwitches) {
  reset_driver();
  // Each word becomes a switch stored without its dash. A word that has none cannot be a switch
  // and ends the run.
  apply_self_spec("-fone -mtwo");
  ASSERT_EQ(driver.switches.size(), 2u);
  EXPECT_EQ(driver.switches[1].part1, "mtwo");
  testing::internal::CaptureStderr();
  EXPECT_THROW(apply_self_spec("nodash"), fatal_error);
  testing::internal::GetCapturedStderr();
}

}  // namespace
