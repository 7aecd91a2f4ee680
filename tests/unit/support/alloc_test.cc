// Allocation, exit, string, path and character-table helpers.
#include "support/alloc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "support/char_class.h"
#include "tests/unit/support/child_process.h"

// Impossible requests must reach our handler instead of stopping in the address sanitizer.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// The sanitizer notes a failed allocation on lines of its own; they are not ours.
std::string without_sanitizer_lines(const std::string& text) {
  std::string kept;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // Step past the newline, or to the end of the text when the last line has none. Either way the
    // position moves forward, so the loop ends.
    end = end == std::string::npos ? text.size() : end + 1;
    // A line shorter than two characters compares unequal and is kept, which matters for the blank
    // line that opens an out-of-memory message.
    if (text.compare(start, 2, "==") != 0) kept.append(text, start, end - start);
    start = end;
  }
  return kept;
}

// The heap growth in the message depends on the host; it must be a decimal number.
bool is_oom_message(const std::string& text, const std::string& head) {
  const std::string tail = " bytes\n";
  // The length test comes first: it leaves room for at least one digit between head and tail, and
  // keeps the subtraction for the tail's position from wrapping below zero.
  if (text.size() < head.size() + tail.size() + 1 || text.compare(0, head.size(), head) != 0 ||
      text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  for (size_t i = head.size(); i < text.size() - tail.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

}  // namespace

// The C library may answer a zero-sized request with null, which must not be taken for running out
// of memory. Reading z[0] further requires that the zeroed block has at least one byte.
TEST(Alloc, ZeroSizedRequestsGiveDistinctFreeableBlocks) {
  void* a = malloc_or_exit(0);
  void* b = malloc_or_exit(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  unsigned char* z = static_cast<unsigned char*>(calloc_or_exit(0, 16));
  EXPECT_EQ(z[0], 0);
  void* c = realloc_or_exit(nullptr, 0);
  // A block that came from a zero-sized request must be fit to grow like any other.
  c = realloc_or_exit(c, 64);
  std::free(a);
  std::free(b);
  std::free(z);
  std::free(c);
}

TEST(Alloc, StrdupCopiesTheText) {
  const char* text = "some text";
  char* copy = strdup_or_exit(text);
  EXPECT_STREQ(copy, text);
  EXPECT_NE(copy, text);
  std::free(copy);
}

// Keeps the block of a failing reallocation reachable until the child exits.
void* volatile realloc_block;

TEST(Alloc, OutOfMemoryMessageAndStatus) {
  // Half the address range is more than an allocator can supply, so each request below fails. With
  // a 64-bit size_t it is 9223372036854775807. That is odd, so the calloc row, which asks for huge
  // / 2 items of two bytes, has to expect 9223372036854775806 instead.
  const size_t huge = SIZE_MAX / 2;
  const std::string huge_text = std::to_string(huge);
  struct Row {
    const char* name;
    const char* program;  // null: never set
    std::function<void()> request;
    std::string size;
    // The message opens with a newline in each case; the name and colon follow only when a
    // non-empty name was set.
    const char* prefix;
  } rows[] = {
      {"malloc", "prog", [&] { malloc_or_exit(huge); }, huge_text, "\nprog: "},
      {"empty name", "", [&] { malloc_or_exit(huge); }, huge_text, "\n"},
      {"name never set", nullptr, [&] { malloc_or_exit(huge); }, huge_text, "\n"},
      {"calloc names the product", "prog", [&] { calloc_or_exit(huge / 2, 2); },
       std::to_string(huge / 2 * 2), "\nprog: "},
      {"realloc", "prog",
       [&] {
         realloc_block = malloc_or_exit(8);
         realloc_or_exit(realloc_block, huge);
       },
       huge_text, "\nprog: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each request ends its process, so each gets a child. The name is also set in there, which
    // keeps the earlier rows' names out of the row that expects none.
    child_result r = run_in_child([&] {
      if (row.program) set_alloc_program_name(row.program);
      row.request();
    });
    EXPECT_EQ(r.exit_status, 1);
    // The sanitizer's lines are removed before matching because the head must stand at the very
    // start of the text.
    std::string err = without_sanitizer_lines(r.err);
    EXPECT_TRUE(is_oom_message(err, std::string(row.prefix) + "out of memory allocating " +
                                        row.size + " bytes after a total of "))
        << err;
  }
}

TEST(Alloc, ExitRunsTheHookFirst) {
  child_result r = run_in_child([] {
    // The hook is installed in the first child only. The second child has none and must exit with
    // its status and print nothing.
    exit_hook = [] { std::fputs("hook ran\n", stderr); };
    exit_with_hook(7);
  });
  EXPECT_EQ(r.exit_status, 7);
  EXPECT_EQ(r.err, "hook ran\n");
  r = run_in_child([] { exit_with_hook(3); });
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.err, "");
}

TEST(Concat, NewTextsAndLengths) {
  // The null pointer ends the list, while an empty string is an ordinary argument that adds
  // nothing. The length counts 2 + 0 + 1 + 3 characters and leaves out the terminator.
  char* text = concat_strings("ab", "", "c", "def", nullptr);
  EXPECT_STREQ(text, "abcdef");
  EXPECT_EQ(concat_strings_length("ab", "", "c", "def", nullptr), 6u);
  // An empty list: the first argument ends it (the second only satisfies the compiler's
  // terminator check).
  EXPECT_EQ(concat_strings_length(nullptr, nullptr), 0u);
  char* empty = concat_strings(nullptr, nullptr);
  EXPECT_STREQ(empty, "");
  std::free(empty);
  // The old text may be one of the arguments: it is copied before it is freed.
  text = concat_strings_and_free(text, text, "/", text, nullptr);
  EXPECT_STREQ(text, "abcdef/abcdef");
  std::free(text);
  // The first argument is the old text, not part of the list, so a null there means that there is
  // nothing to free and does not end the list.
  char* fresh = concat_strings_and_free(nullptr, "x", nullptr);
  EXPECT_STREQ(fresh, "x");
  std::free(fresh);
}

TEST(Concat, IntoBuffersOfKnownSize) {
  char buffer[8];
  // Seven characters and the terminator fill the eight bytes exactly, the largest result that
  // fits. The function returns the buffer itself.
  EXPECT_EQ(concat_strings_into(buffer, sizeof buffer, "abc", "defg", nullptr), buffer);
  EXPECT_STREQ(buffer, "abcdefg");
  EXPECT_STREQ(concat_strings_into(buffer, sizeof buffer, nullptr, nullptr), "");

  char shared[16];
  // The shared form takes its buffer and size from these two globals, so both must be set before
  // the call.
  concat_target = shared;
  concat_target_size = sizeof shared;
  EXPECT_EQ(concat_strings_to_shared("/usr/", "lib/", nullptr), shared);
  EXPECT_STREQ(shared, "/usr/lib/");

  // One byte too many for the buffer is a caller bug, never an overrun.
  child_result r = run_in_child([] {
    // Eight characters and a terminator need nine bytes, so the call must abort. In the second
    // child, abcd needs five bytes and the shared buffer has four.
    char small[8];
    concat_strings_into(small, sizeof small, "abcd", "efgh", nullptr);
  });
  EXPECT_EQ(r.signal, SIGABRT);
  r = run_in_child([] {
    char small[4];
    concat_target = small;
    concat_target_size = sizeof small;
    concat_strings_to_shared("abcd", nullptr);
  });
  EXPECT_EQ(r.signal, SIGABRT);
}

TEST(Path, BaseName) {
  struct Row {
    const char* path;
    size_t offset;
  } rows[] = {{"a/b/c.o", 4}, {"c.o", 0}, {"/c.o", 1}, {"dir/", 4}, {"", 0}, {"a//b", 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    // This compares addresses, not texts: the result must point into the given path, just past its
    // last slash. For dir/ that is offset 4, the terminator, so the base name is empty.
    EXPECT_EQ(path_base_name(row.path), row.path + row.offset);
  }
}

class UnlinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array is needed because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/oxa-unlink-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // The removal is recursive because a test may leave entries behind, as the one below does with
  // its directory.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string path(const char* name) { return dir_ + "/" + name; }
  std::string dir_;
};

// A result of 0 means that the entry was removed and 1 that nothing was, be it a directory or a
// missing name. The checks use lstat since stat would follow a link and report a dangling one as
// absent even while it still exists.
TEST_F(UnlinkTest, RemovesOnlyFilesAndLinks) {
  FILE* f = std::fopen(path("file").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);
  ASSERT_EQ(symlink("missing", path("dangling").c_str()), 0);
  ASSERT_EQ(symlink("dir", path("dirlink").c_str()), 0);
  struct stat st;

  EXPECT_EQ(unlink_if_regular(path("file").c_str()), 0);
  EXPECT_NE(lstat(path("file").c_str(), &st), 0);
  EXPECT_EQ(unlink_if_regular(path("dir").c_str()), 1);
  EXPECT_EQ(lstat(path("dir").c_str(), &st), 0);
  EXPECT_EQ(unlink_if_regular(path("dangling").c_str()), 0);
  EXPECT_NE(lstat(path("dangling").c_str(), &st), 0);
  // A link to a directory goes; the directory stays.
  EXPECT_EQ(unlink_if_regular(path("dirlink").c_str()), 0);
  EXPECT_NE(lstat(path("dirlink").c_str(), &st), 0);
  EXPECT_EQ(lstat(path("dir").c_str(), &st), 0);
  EXPECT_EQ(unlink_if_regular(path("nothing").c_str()), 1);
}

TEST(CharClass, RepresentativeBytes) {
  struct Row {
    // An int keeps bytes from 0x80 up positive; as a signed char they would index before the
    // table.
    int c;
    unsigned bits;
  } rows[] = {
      {0, CHAR_CONTROL | CHAR_NVSPACE},
      {'\t', CHAR_BLANK | CHAR_CONTROL | CHAR_SPACE | CHAR_NVSPACE},
      {'\n', CHAR_CONTROL | CHAR_SPACE | CHAR_VSPACE},
      {'\v', CHAR_CONTROL | CHAR_SPACE | CHAR_NVSPACE},
      {'\r', CHAR_CONTROL | CHAR_SPACE | CHAR_VSPACE},
      {' ', CHAR_BLANK | CHAR_PRINT | CHAR_SPACE | CHAR_NVSPACE},
      {'_', CHAR_PRINT | CHAR_PUNCT | CHAR_IDENT_START},
      {'a', CHAR_LOWER | CHAR_PRINT | CHAR_XDIGIT | CHAR_IDENT_START},
      {'g', CHAR_LOWER | CHAR_PRINT | CHAR_IDENT_START},
      {'F', CHAR_UPPER | CHAR_PRINT | CHAR_XDIGIT | CHAR_IDENT_START},
      {'7', CHAR_DIGIT | CHAR_PRINT | CHAR_XDIGIT},
      {'~', CHAR_PRINT | CHAR_PUNCT},
      {0x7f, CHAR_CONTROL},
      {0x80, 0},
      {0xe9, 0},
      {0xff, 0},
  };
  // The rows pin down the less obvious classes: a newline is vertical space, but a vertical tab
  // counts as non-vertical, and the underscore is punctuation as well as an identifier start.
  // Bytes from 0x80 up in the rows have no class at all.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.c);
    EXPECT_EQ(char_class_table[row.c], row.bits);
  }
  // Every entry must keep to the low twelve bits.
  for (int c = 0; c < 256; ++c) EXPECT_EQ(char_class_table[c] & ~0xfffu, 0u);
}

TEST(CharClass, CaseMapsAndHexValues) {
  EXPECT_EQ(char_upper_table['a'], 'A');
  EXPECT_EQ(char_upper_table['z'], 'Z');
  EXPECT_EQ(char_upper_table['A'], 'A');
  EXPECT_EQ(char_lower_table['Q'], 'q');
  EXPECT_EQ(char_lower_table['['], '[');
  // In Latin-1, 0xe9 and 0xc9 are a lower and upper case pair, yet both stay as they are: letters
  // outside ASCII are not mapped.
  EXPECT_EQ(char_upper_table[0xe9], 0xe9);
  EXPECT_EQ(char_lower_table[0xc9], 0xc9);
  // The values are read only after this call, which prepares the table.
  init_hex_digit_values();
  EXPECT_EQ(hex_digit_values['0'], 0);
  EXPECT_EQ(hex_digit_values['9'], 9);
  EXPECT_EQ(hex_digit_values['a'], 10);
  EXPECT_EQ(hex_digit_values['F'], 15);
  // The value 99 marks a byte that is no hex digit; it lies well above 15, the largest digit
  // value. The byte 0xb0 is '0' with the top bit set, so it would wrongly give 0 if only seven
  // bits were looked at.
  EXPECT_EQ(hex_digit_values['g'], 99);
  EXPECT_EQ(hex_digit_values[0], 99);
  EXPECT_EQ(hex_digit_values[0xb0], 99);
}
