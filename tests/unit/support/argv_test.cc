// Word splitting, vector copies and "@file" expansion.
#include "support/argv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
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
  // What the strict form says went wrong: the file, in the short form, and the error number.
  struct Failure {
    std::string name;
    int error;
  };
  // "@name" arguments name files of the scratch directory. With `failure`, the strict form
  // runs, and a null `failure` after the call means it expanded everything.
  Words expand(const Words& arguments, std::unique_ptr<Failure>* failure = nullptr) {
    std::vector<std::string> storage;
    for (const std::string& a : arguments)
      storage.push_back(a.size() > 1 && a[0] == '@' && a[1] != '/' ? "@" + path(a.substr(1)) : a);
    std::vector<char*> vector;
    for (std::string& s : storage) vector.push_back(s.data());
    vector.push_back(nullptr);
    int count = static_cast<int>(arguments.size());
    char** argv = vector.data();
    if (failure) {
      at_file_failure reported{nullptr, -1};
      failure->reset();
      if (!expand_at_file_arguments_strictly(&count, &argv, &reported))
        *failure = std::make_unique<Failure>(Failure{short_form(reported.name), reported.error});
    } else {
      expand_at_file_arguments(&count, &argv);
    }
    Words result = to_words(argv);
    EXPECT_EQ(static_cast<size_t>(count), result.size());
    for (std::string& w : result)
      if (w[0] == '@') w = "@" + short_form(w.substr(1));
    if (argv != vector.data()) free_argument_vector(argv);
    return result;
  }
  // Paths of the scratch directory come back in the short form.
  std::string short_form(const std::string& name) {
    return name.rfind(dir_ + "/", 0) == 0 ? name.substr(dir_.size() + 1) : name;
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

// The strict form expands what the plain one expands, the same way; where the plain one leaves
// an "@" argument in place, it stops there and says which file and why.
TEST_F(AtFileTest, StrictExpansionStopsAtAFileThatCannotBeRead) {
  write("lines", "one\ntwo\n");
  write("empty", "");
  write("outer", "p @" + path("inner") + " q");
  write("inner", "r s");
  write("dangling", "p @" + path("gone") + " q");
  ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  ASSERT_EQ(::write(pipe_ends[1], "-S", 2), 2);
  ASSERT_EQ(close(pipe_ends[1]), 0);
  const std::string pipe_name = "/dev/fd/" + std::to_string(pipe_ends[0]);
  struct Row {
    const char* name;
    Words in;
    Words out;            // the vector after the call
    const char* file;     // the file named by the failure, null when everything expanded
    int error;
  } rows[] = {
      {"readable files", {"prog", "@lines", "@empty", "@outer", "y"},
       {"prog", "one", "two", "p", "r", "s", "q", "y"}, nullptr, 0},
      {"missing file", {"prog", "x", "@missing", "y"}, {"prog", "x", "@missing", "y"}, "missing",
       ENOENT},
      {"lone at", {"prog", "@", "y"}, {"prog", "@", "y"}, "", ENOENT},
      {"directory", {"prog", "@dir"}, {"prog", "@dir"}, "dir", EISDIR},
      // The reader takes a file whose length it can seek to.
      {"pipe", {"prog", ("@" + pipe_name).c_str(), "y"}, {"prog", "@" + pipe_name, "y"},
       pipe_name.c_str(), ESPIPE},
      // Expanded as far as the first failure; nothing after it is looked at.
      {"after a readable file", {"prog", "@lines", "@missing", "@lines"},
       {"prog", "one", "two", "@missing", "@lines"}, "missing", ENOENT},
      {"named by another file", {"prog", "@dangling", "y"}, {"prog", "p", "@gone", "q", "y"},
       "gone", ENOENT},
      {"program name", {"@missing", "x"}, {"@missing", "x"}, nullptr, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<Failure> failure;
    EXPECT_EQ(expand(row.in, &failure), row.out);
    if (row.file == nullptr) {
      EXPECT_EQ(failure, nullptr);
      // What expands comes out as the plain form gives it.
      EXPECT_EQ(expand(row.in), row.out);
      continue;
    }
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->name, row.file);
    EXPECT_EQ(failure->error, row.error);
  }
  close(pipe_ends[0]);
}

TEST_F(AtFileTest, StrictExpansionRefusesAnUnreadableFile) {
  write("locked", "secret");
  chmod(path("locked").c_str(), 0);
  if (access(path("locked").c_str(), R_OK) == 0) GTEST_SKIP() << "permissions do not apply";
  std::unique_ptr<Failure> failure;
  EXPECT_EQ(expand({"prog", "@locked"}, &failure), (Words{"prog", "@locked"}));
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->name, "locked");
  EXPECT_EQ(failure->error, EACCES);
}

// Past the limit, the "@" argument met next is the failure, with no error number of its own.
TEST_F(AtFileTest, StrictExpansionStopsAtTheLimit) {
  write("self", "w @" + path("self"));
  std::unique_ptr<Failure> failure;
  Words out = expand({"prog", "@self", "end"}, &failure);
  ASSERT_EQ(out.size(), static_cast<size_t>(at_file_expansion_limit) + 3);
  EXPECT_EQ(out[at_file_expansion_limit], "w");
  EXPECT_EQ(out[at_file_expansion_limit + 1], "@self");
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->name, "self");
  EXPECT_EQ(failure->error, 0);

  write("lines", "one");
  std::string many;
  for (int i = 0; i < at_file_expansion_limit; ++i) many += "@" + path("lines") + " ";
  write("many", many);
  out = expand({"prog", "@many", "@lines"}, &failure);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->name, "lines");
  EXPECT_EQ(failure->error, 0);
  // "many" was the first expansion, its 1999 first words the others.
  EXPECT_EQ(out.size(), static_cast<size_t>(at_file_expansion_limit) + 2);
  EXPECT_EQ(out[at_file_expansion_limit - 1], "one");
  EXPECT_EQ(out[at_file_expansion_limit], "@lines");
}
