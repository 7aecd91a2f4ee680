// Word splitting, vector copies and "@file" expansion.
#include "support/argv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

Words to_words(char** vector) {
  Words words;
  for (char** s = vector; *s; ++s) words.push_back(*s);
  return words;
}

}  // namespace

TEST(Split, QuotingAndSeparators) {
  struct Row {
    const char* text;
    Words words;
  } rows[] = {
      {"a 'b c' \"d e\" f\\ g", {"a", "b c", "d e", "f g"}},
      {"", {""}},
      {"   ", {""}},
      {"\nx", {"", "x"}},
      {" \n", {""}},
      {"  a  ", {"a"}},
      {"a\rb\vc\fd\ne\tf", {"a", "b", "c", "d", "e", "f"}},
      {"a\n\n \t b", {"a", "b"}},
      // A backslash escapes also inside quotes; quotes of the other kind are ordinary.
      {"'a\\'b'", {"a'b"}},
      {"\"a\\\"b\"", {"a\"b"}},
      {"\"it's\" 'say \"hi\"'", {"it's", "say \"hi\""}},
      {"x'' '' y", {"x", "", "y"}},
      {"a'b\nc'd", {"ab\ncd"}},
      {"a\\\nb", {"a\nb"}},
      {"\\\\", {"\\"}},
      {"end\\", {"end"}},
      {"'open quote", {"open quote"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    char** vector = split_into_arguments(row.text);
    ASSERT_NE(vector, nullptr);
    EXPECT_EQ(to_words(vector), row.words);
    free_argument_vector(vector);
  }
  EXPECT_EQ(split_into_arguments(nullptr), nullptr);
}

TEST(Split, ManyWordsGrowTheVector) {
  std::string text;
  Words expected;
  for (int i = 0; i < 100; ++i) {
    expected.push_back("w" + std::to_string(i));
    text += expected.back() + " ";
  }
  char** vector = split_into_arguments(text.c_str());
  EXPECT_EQ(to_words(vector), expected);
  free_argument_vector(vector);
}

TEST(Vector, DuplicateAndFree) {
  EXPECT_EQ(duplicate_argument_vector(nullptr), nullptr);
  free_argument_vector(nullptr);
  char a[] = "one", b[] = "";
  char* original[] = {a, b, nullptr};
  char** copy = duplicate_argument_vector(original);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(to_words(copy), (Words{"one", ""}));
  EXPECT_NE(copy[0], a);
  free_argument_vector(copy);
}

class AtFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/oxa-atfile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    chmod(path("locked").c_str(), 0600);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string path(const std::string& name) { return dir_ + "/" + name; }
  void write(const std::string& name, const std::string& text) {
    FILE* f = std::fopen(path(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  // "@name" arguments name files of the scratch directory.
  Words expand(const Words& arguments) {
    std::vector<std::string> storage;
    for (const std::string& a : arguments)
      storage.push_back(a.size() > 1 && a[0] == '@' ? "@" + path(a.substr(1)) : a);
    std::vector<char*> vector;
    for (std::string& s : storage) vector.push_back(s.data());
    vector.push_back(nullptr);
    int count = static_cast<int>(arguments.size());
    char** argv = vector.data();
    expand_at_file_arguments(&count, &argv);
    Words result = to_words(argv);
    EXPECT_EQ(static_cast<size_t>(count), result.size());
    // Paths of the scratch directory come back in the short form.
    for (std::string& w : result)
      if (w.rfind("@" + dir_ + "/", 0) == 0) w = "@" + w.substr(dir_.size() + 2);
    if (argv != vector.data()) free_argument_vector(argv);
    return result;
  }
  std::string dir_;
};

TEST_F(AtFileTest, Expansion) {
  write("lines", "one\ntwo\n");
  write("empty", "");
  write("blanks", "  \t ");
  write("cut", "a '' b");
  write("quoted", "'x y' \"z\"");
  write("outer", "p @" + path("inner") + " q");
  write("inner", "r s");
  write("leading_newline", "\nword");
  ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);
  struct Row {
    const char* name;
    Words in;
    Words out;
  } rows[] = {
      {"two lines", {"prog", "x", "@lines", "y"}, {"prog", "x", "one", "two", "y"}},
      {"empty file", {"prog", "x", "@empty", "y"}, {"prog", "x", "y"}},
      {"blanks only", {"prog", "@blanks", "y"}, {"prog", "y"}},
      {"empty word cuts", {"prog", "@cut", "y"}, {"prog", "a", "y"}},
      {"quoted words", {"prog", "@quoted"}, {"prog", "x y", "z"}},
      {"missing file", {"prog", "@missing", "y"}, {"prog", "@missing", "y"}},
      {"lone at", {"prog", "@", "y"}, {"prog", "@", "y"}},
      {"nested", {"prog", "@outer", "t"}, {"prog", "p", "r", "s", "q", "t"}},
      {"program name", {"@lines", "x"}, {"@lines", "x"}},
      {"twice", {"prog", "@lines", "@lines"}, {"prog", "one", "two", "one", "two"}},
      // A directory opens but cannot be read as text: it stays like an unreadable file.
      {"directory", {"prog", "@dir"}, {"prog", "@dir"}},
      // The first word of this file is the empty text before the newline.
      {"leading newline", {"prog", "@leading_newline", "y"}, {"prog", "y"}},
      {"nothing", {"prog"}, {"prog"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(expand(row.in), row.out);
  }
}

TEST_F(AtFileTest, UnreadableFileStays) {
  write("locked", "secret");
  chmod(path("locked").c_str(), 0);
  if (access(path("locked").c_str(), R_OK) == 0) GTEST_SKIP() << "permissions do not apply";
  EXPECT_EQ(expand({"prog", "@locked"}), (Words{"prog", "@locked"}));
}

TEST_F(AtFileTest, SelfInclusionStopsAtTheLimit) {
  write("self", "w @" + path("self"));
  Words out = expand({"prog", "@self", "end"});
  ASSERT_EQ(out.size(), static_cast<size_t>(at_file_expansion_limit) + 3);
  EXPECT_EQ(out[1], "w");
  EXPECT_EQ(out[at_file_expansion_limit], "w");
  EXPECT_EQ(out[at_file_expansion_limit + 1], "@self");
  EXPECT_EQ(out.back(), "end");

  // Two files naming each other end the same way, with every "@" word left after the limit.
  write("ping", "@" + path("pong"));
  write("pong", "@" + path("ping"));
  EXPECT_EQ(expand({"prog", "@ping", "@lines"}), (Words{"prog", "@ping", "@lines"}));
}
