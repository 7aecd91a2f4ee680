// The spec store, the specs-file reader and the compiler table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "driver/compiler_table.h"
#include "driver/driver_state.h"
#include "driver/spec_store.h"
#include "driver/specs_file.h"
#include "driver_test_support.h"

namespace {

// Binary mode keeps the bytes exactly as given, which the "\r\n" test relies on. The stream is a
// temporary, destroyed at the end of its statement, so the file is flushed and closed before the
// path is returned and read.
std::string write_file(const std::string& name, const std::string& text) {
  std::string path = test_temp_dir() + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Specs files change the store for the rest of the process; each test puts back what it
// changed.
struct saved_spec {
  // The constructor copies the value, so the object has to be made before the specs text is read.
  // The destructor assigns through the reference that spec_value returns, and it also runs when an
  // ASSERT leaves the test early.
  std::string name, value;
  explicit saved_spec(const char* n) : name(n), value(spec_value(n)) {}
  ~saved_spec() { spec_value(name.c_str()) = value; }
};

TEST(SpecStore, BuiltinValuesAreRewrittenOnce) {
  reset_driver();
  EXPECT_EQ(spec_value("libkpl"),
            "%{msoft-float:-lfloat} %{static|static-libkpl:-lkpl -lkpl_eh}%{!static:%{!static-libkpl:"
            "%{!shared-libkpl:-lkpl --as-needed -lkpl_s%M --no-as-needed}%{shared-libkpl:-lkpl_s%M"
            "%{!shared: -lkpl}}}}");
  const std::string& link = spec_value("link");
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(link.rfind("%{!static:--eh-frame-hdr} %{h*} ", 0), 0u);
  // The first "eh-frame-hdr" starts at offset 12 of the value and ends before 24. Searching from
  // 30 skips it, so finding nothing shows that the prefix was not added a second time.
  EXPECT_EQ(link.find("eh-frame-hdr", 30), std::string::npos);
  EXPECT_EQ(spec_value("asm_debug"), "%{gstabs*:--gstabs}%{!gstabs*:%{g*:--gdwarf2}}");
  EXPECT_EQ(spec_value("version"), "1.0");
  std::string libkpl_a;
  // The arguments are the shared, static and eh texts, in that order. The function appends to its
  // first argument, so the string has to start empty for the comparison to cover the whole result.
  append_libkpl_spec(libkpl_a, "-lkpl_s%M", "libkpl.a%s", "libkpl_eh.a%s");
  EXPECT_EQ(libkpl_a, "%{static|static-libkpl:libkpl.a%s libkpl_eh.a%s}%{!static:%{!static-libkpl:"
                      "%{!shared-libkpl:libkpl.a%s --as-needed -lkpl_s%M --no-as-needed}"
                      "%{shared-libkpl:-lkpl_s%M%{!shared: libkpl.a%s}}}}");
}

TEST(SpecStore, DefinitionsAppendReplaceAndCreate) {
  reset_driver();
  saved_spec cpp("cpp");
  std::string before = spec_value("cpp");
  // A value that starts with "+" is added to the old text, and the space after the plus is kept as
  // the separator. Without the plus, as in the next text, the old value is replaced.
  read_specs_text("*cpp:\n+ -DFOO\n\n", "t", false);
  EXPECT_EQ(spec_value("cpp"), before + " -DFOO");
  // The last definition has no blank line after it: the end of the text closes the value too, and
  // its final newline is not part of it.
  read_specs_text("*cpp:\n-DBAR\n\n*brand_new:\nvalue one\n", "t", false);
  EXPECT_EQ(spec_value("cpp"), "-DBAR");
  EXPECT_EQ(*lookup_spec("brand_new", 9), "value one");
}

TEST(SpecStore, BlankLinesSeparateDefinitionsAndAnEmptyValueIsAllowed) {
  reset_driver();
  // Extra blank lines after the value of blank_a are skipped. A blank line directly after the
  // blank_b header ends that definition at once, so the spec exists with an empty value and does
  // not take "*blank_c:" as its text.
  read_specs_text("*blank_a:\nx\n\n\n\n*blank_b:\n\n\n*blank_c:\ny\n", "t", false);
  EXPECT_EQ(*lookup_spec("blank_a", 7), "x");
  EXPECT_EQ(*lookup_spec("blank_b", 7), "");
  EXPECT_EQ(*lookup_spec("blank_c", 7), "y");
}

TEST(SpecStore, ValuesJoinContinuationsAndDropComments) {
  reset_driver();
  // A backslash with its newline vanishes, joining "a " and "b". The comment goes from "#" up to
  // its newline, leaving the space before it and the newline itself, hence "a b \nc".
  read_specs_text("# heading\n*joined:\na \\\nb # note\nc\n\n", "t", false);
  EXPECT_EQ(*lookup_spec("joined", 6), "a b \nc");
}

TEST(SpecStore, RenameKeepsTheOldTextReachable) {
  reset_driver();
  saved_spec cpp("cpp");
  std::string before = spec_value("cpp");
  // The rename comes first, so the definition that follows gives cpp a new value and leaves
  // old_cpp alone. The %(old_cpp) reference is stored as written, not expanded while reading.
  read_specs_text("%rename cpp old_cpp\n*cpp:\n%(old_cpp) -DNEW\n\n", "t", false);
  EXPECT_EQ(*lookup_spec("old_cpp", 7), before);
  EXPECT_EQ(spec_value("cpp"), "%(old_cpp) -DNEW");
  // Renaming a spec to itself leaves it as it is.
  read_specs_text("%rename cpp cpp\n", "t", false);
  EXPECT_EQ(spec_value("cpp"), "%(old_cpp) -DNEW");
  // The saved_spec object restores only cpp, so the name that the rename introduced is emptied by
  // hand.
  define_spec("old_cpp", "");
}

TEST(SpecStore, CarriageReturnsReadLikeNewlines) {
  reset_driver();
  std::string lf = write_file("lf.specs", "*crlf_test:\nA B\n\n*crlf_two:\nC\n");
  std::string crlf = write_file("crlf.specs", "*crlf_test:\r\nA B\r\n\r\n*crlf_two:\r\nC\r\n");
  load_specs_file(lf.c_str(), false);
  // These are copies, because both specs are emptied next. That way the second load has to supply
  // the values itself and cannot pass on what the first one left.
  std::string one = *lookup_spec("crlf_test", 9), two = *lookup_spec("crlf_two", 8);
  define_spec("crlf_test", "");
  define_spec("crlf_two", "");
  load_specs_file(crlf.c_str(), false);
  EXPECT_EQ(*lookup_spec("crlf_test", 9), one);
  EXPECT_EQ(*lookup_spec("crlf_two", 8), two);
  // Comparing the two files alone would also pass if both were read wrongly in the same way, so
  // one value is checked against its literal text.
  EXPECT_EQ(one, "A B");
}

TEST(SpecStore, SuffixRowsAndTheLinkCommand) {
  reset_driver();
  saved_spec dummy("cpp");
  // link_command_spec is a variable of its own, which saved_spec does not cover, so it is copied
  // here and put back at the end.
  std::string link = link_command_spec;
  // A header without "*" adds a compiler row for that suffix. Its value "@c" names another row,
  // and the lookup below follows it: "x.zz" yields the row whose suffix is "@c".
  read_specs_text(".zz:\n@c\n\n*link_command:\nmylink %o\n", "t", false);
  const compiler_row* row = find_compiler("x.zz", 4, nullptr);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->suffix, "@c");
  EXPECT_EQ(link_command_spec, "mylink %o");
  link_command_spec = link;
}

TEST(SpecStore, IncludesAreReadAndBounded) {
  reset_driver();
  std::string inner = write_file("inner.specs", "*from_include:\nyes\n");
  // The missing file is passed over because it is named by %include_noerr; a fatal error here
  // would throw and fail the test.
  read_specs_text("%include <" + inner + ">\n%include_noerr <" + test_temp_dir() + "/missing.specs>\n", "t", false);
  EXPECT_EQ(*lookup_spec("from_include", 12), "yes");
  // The path is put together before the file is written because the file has to contain its own
  // name. Each load then starts another, until the nesting limit raises the fatal error.
  std::string self = test_temp_dir() + "/self.specs";
  write_file("self.specs", "%include <" + self + ">\n");
  testing::internal::CaptureStderr();
  EXPECT_THROW(load_specs_file(self.c_str(), false), fatal_error);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("nested too deeply"), std::string::npos);
}

TEST(SpecStore, MalformedFilesAreFatalWithTheirOffset) {
  // Offsets count from the start of the text. In "%include foo" the 9 covers "%include " up to the
  // missing "<"; in "\n\nno colon here" the 15 is two newlines plus the 13 characters of the line.
  struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"%include foo\n", "kpl: specs %include syntax malformed after 9 characters\n"},
      {"%include <foo\n", "kpl: specs %include syntax malformed after 10 characters\n"},
      {"%rename 1x y\n", "kpl: specs %rename syntax malformed after 8 characters\n"},
      {"%rename cpp new junk\n", "kpl: specs %rename syntax malformed after 15 characters\n"},
      {"%rename nosuch other\n", "kpl: specs nosuch spec was not found to be renamed\n"},
      {"%rename cpp asm\n", "kpl: f.specs: attempt to rename spec 'cpp' to already defined spec 'asm'\n"},
      {"%frobnicate\n", "kpl: specs unknown % command after 0 characters\n"},
      {"\n\nno colon here\n", "kpl: specs file malformed after 15 characters\n"},
      {"*name:   \n", "kpl: specs file malformed after 10 characters\n"},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh driver, so a definition or failure in one row cannot affect
    // the message of the next.
    reset_driver();
    testing::internal::CaptureStderr();
    EXPECT_THROW(read_specs_text(c.text, "f.specs", false), fatal_error) << c.text;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.text;
  }
  // In a main specs file a "%" line is a definition like any other.
  reset_driver();
  // With the last argument false, the same line would be rejected as an unknown % command. Here it
  // adds a row with the suffix "%odd", which matches the end of "x%odd".
  read_specs_text("%odd:\nvalue\n", "main", true);
  const compiler_row* row = find_compiler("x%odd", 5, nullptr);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->spec, "value");
}

TEST(CompilerTable, RowsBySuffixAndLanguage) {
  reset_driver();
  // A suffix needs at least one character before it, so ".c" has no row, while "-" matches only as
  // the whole name. Rows starting with "@" are reached through another row or a language, not from
  // a file name. A language overrides the suffix: "a.o" with "c" gives "@c".
  struct {
    const char* name;
    const char* language;          // null: by suffix
    const char* expected_suffix;   // null: no row
  } cases[] = {
      {"a.c", nullptr, "@c"},
      {"a.cc", nullptr, ".cc"},
      {"a.cpp", nullptr, ".cpp"},
      {"a.f", nullptr, ".f"},
      {"a.s", nullptr, "@assembler"},
      {"a.S", nullptr, "@assembler-with-cpp"},
      {"a.o", nullptr, nullptr},
      {"-", nullptr, "-"},
      {"x-", nullptr, nullptr},
      {"x@c", nullptr, nullptr},
      {"a.o", "c", "@c"},
      {"a.c", "*", nullptr},
      {".c", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const compiler_row* row = find_compiler(c.name, std::strlen(c.name), c.language);
    if (!c.expected_suffix) {
      EXPECT_EQ(row, nullptr) << c.name;
    } else {
      ASSERT_NE(row, nullptr) << c.name;
      EXPECT_EQ(row->suffix, c.expected_suffix) << c.name;
    }
  }
  EXPECT_EQ(find_compiler("a.cc", 4, nullptr)->spec, "#C++");
  // A language given is looked up as it is: the empty one too, which is no choice by suffix.
  testing::internal::CaptureStderr();
  // The suffix ".c" would have found a row, so null shows that an unrecognized language does not
  // fall back to it.
  EXPECT_EQ(find_compiler("a.c", 3, "c++"), nullptr);
  EXPECT_EQ(find_compiler("a.c", 3, ""), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kpl: language c++ not recognized\nkpl: language  not recognized\n");
  // The count covers the whole table, so a row left behind by another test, such as ".zz" or
  // "%odd", would show up here.
  EXPECT_EQ(compilers.size(), 36u);
}

}  // namespace
