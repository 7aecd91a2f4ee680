// Temporary directory choice, unique names and the files made there. The directory is chosen
// once per process, so every case that depends on it runs in a child of its own.
#include "support/temp_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/alloc.h"
#include "tests/unit/support/child_process.h"

namespace {

// Gives each test a new directory of its own, whose path in dir_ has no trailing slash, and
// removes it afterwards. Cases that depend on the chosen temporary directory set their environment
// inside a child and hand results back as printed text and an exit status, which the parent then
// checks against dir_ and the files left on disk.
class TempFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/oxa-temp-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // Entries of a directory with mode 0500 cannot be unlinked by an ordinary user, so write
    // permission comes back before rm runs. Where a test made no such directory, chmod fails and
    // the result is ignored.
    chmod((dir_ + "/locked").c_str(), 0700);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string dir_;
};

// Null removes the variable, while an empty string leaves it set but empty; the "TEMP last" row
// relies on that difference.
void set_or_unset(const char* name, const char* value) {
  if (value) setenv(name, value, 1);
  else unsetenv(name);
}

}  // namespace

TEST_F(TempFileTest, DirectoryChoice) {
  const std::string missing = dir_ + "/missing";
  const std::string file = dir_ + "/file";
  const std::string locked = dir_ + "/locked";
  const std::string with_slash = dir_ + "/";
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
  // Root may write despite mode 0500, so the expected result of the "unwritable" row depends on
  // this probe.
  const bool permissions_apply = access(locked.c_str(), W_OK) != 0;
  ASSERT_EQ(access("/tmp", R_OK | W_OK | X_OK), 0) << "the fallback rows need /tmp";

  // The expected text includes the slash that is appended to the chosen value, which is why a
  // value already ending in one yields two. The pointers borrow from strings that must outlive the
  // loop.
  struct Row {
    const char* name;
    const char* tmpdir;
    const char* tmp;
    const char* temp;
    std::string expected;
  } rows[] = {
      {"none set", nullptr, nullptr, nullptr, "/tmp/"},
      {"TMPDIR", dir_.c_str(), missing.c_str(), nullptr, dir_ + "/"},
      {"TMP after a missing TMPDIR", missing.c_str(), dir_.c_str(), nullptr, dir_ + "/"},
      {"TEMP last", "", missing.c_str(), dir_.c_str(), dir_ + "/"},
      {"a file is no directory", file.c_str(), nullptr, nullptr, "/tmp/"},
      {"trailing slash kept", with_slash.c_str(), nullptr, nullptr, dir_ + "//"},
      {"unwritable", locked.c_str(), nullptr, dir_.c_str(), permissions_apply ? dir_ + "/" : locked + "/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    child_result r = run_in_child([&] {
      set_or_unset("TMPDIR", row.tmpdir);
      set_or_unset("TMP", row.tmp);
      set_or_unset("TEMP", row.temp);
      const char* first = temp_directory();
      // The choice is made once: later changes of the environment do not matter.
      setenv("TMPDIR", "/", 1);
      // Compares pointers, not text, so the second call must return the very same string. A
      // mismatch adds a line to the output, which makes the parent's comparison fail.
      if (temp_directory() != first) std::fputs("not cached\n", stdout);
      std::fputs(first, stdout);
    });
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, row.expected);
  }
}

TEST_F(TempFileTest, CreatedFilesArePrivateAndUnique) {
  child_result r = run_in_child([&] {
    setenv("TMPDIR", dir_.c_str(), 1);
    umask(0);  // the mode must come from the creation itself
    char* a = create_temp_file(".o");
    char* b = create_temp_file(nullptr);
    int fd = -1;
    char* c = create_temp_file_open(".s", &fd);
    if (write(fd, "x", 1) != 1) std::abort();
    close(fd);
    std::printf("%s\n%s\n%s\n", a, b, c);
    std::free(a);
    std::free(b);
    std::free(c);
  });
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::string names[3];
  size_t start = 0;
  // Each name ends at a newline, and the next search starts one past it.
  for (std::string& name : names) {
    size_t end = r.out.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    name = r.out.substr(start, end - start);
    start = end + 1;
  }
  const std::string prefix = dir_ + "/cc";
  const char* suffixes[3] = {".o", "", ".s"};
  const char* letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    // With a 20-character dir_, the prefix has 23 characters and the ".o" name 23 + 6 + 2 = 31.
    // This must be fatal, since the substr and index operations below rely on the length.
    ASSERT_EQ(names[i].size(), prefix.size() + 6 + std::strlen(suffixes[i]));
    EXPECT_EQ(names[i].compare(0, prefix.size(), prefix), 0);
    EXPECT_EQ(names[i].substr(prefix.size() + 6), suffixes[i]);
    for (size_t k = prefix.size(); k < prefix.size() + 6; ++k)
      EXPECT_NE(std::strchr(letters, names[i][k]), nullptr);
    struct stat st;
    ASSERT_EQ(lstat(names[i].c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, i == 2 ? 1 : 0);
  }
  // The second name has no suffix, so the first is cut to its stem before comparing.
  EXPECT_NE(names[0].substr(0, prefix.size() + 6), names[1]);
}

TEST_F(TempFileTest, FailureStopsWithAMessage) {
  const std::string gone = dir_ + "/gone";
  ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
  child_result r = run_in_child([&] {
    set_alloc_program_name("prog");
    setenv("TMPDIR", gone.c_str(), 1);
    // This call fixes the choice while the directory still exists. Without it, the later creation
    // would find the directory missing and fall back to another one.
    temp_directory();
    rmdir(gone.c_str());
    create_temp_file(".c");
  });
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "prog: cannot create a temporary file in " + gone +
                       "/: No such file or directory\n");
}

TEST_F(TempFileTest, UniqueFileTemplates) {
  struct Row {
    std::string path;
    // Counts the characters after the six X. For "aXXXXXX.o" with 1, the six before the suffix are
    // "XXXXX.", so the template is refused.
    int suffix_length;
  } refused[] = {
      {dir_ + "/aXXXXX", 0},        // five X only
      {dir_ + "/XXXXXX.o", 0},      // not just before the suffix
      {dir_ + "/aXXXXXX.o", 1},
      {"XXXXX", 0},
      {"XXXXXX", 1},                // suffix reaches into the X
      {dir_ + "/XXXXXX", -1},
  };
  for (Row& row : refused) {
    SCOPED_TRACE(row.path);
    std::string before = row.path;
    // A refused template must stay unchanged, unlike the failed creation at the end of this test,
    // which empties it.
    EXPECT_EQ(create_unique_file(row.path.data(), row.suffix_length), -1);
    EXPECT_EQ(row.path, before);
  }

  std::string path = dir_ + "/fileXXXXXX.tmp";
  std::string same = path;
  int fd = create_unique_file(path.data(), 4);
  ASSERT_GE(fd, 0);
  // The same template is used again while the first file exists, so a different name has to be
  // found.
  int fd2 = create_unique_file(same.data(), 4);
  ASSERT_GE(fd2, 0);
  EXPECT_NE(path, same);
  // The last ten characters are the six replaced ones and the four of ".tmp".
  EXPECT_NE(path.substr(path.size() - 10, 6), "XXXXXX");
  EXPECT_EQ(path.substr(path.size() - 4), ".tmp");
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  close(fd);
  close(fd2);

  // No name can be made in a missing directory: the path is emptied.
  std::string missing = dir_ + "/missing/ccXXXXXX";
  EXPECT_EQ(create_unique_file(missing.data(), 0), -1);
  EXPECT_EQ(errno, ENOENT);
  // The string object keeps its old length when its buffer is cut short, so the first character is
  // tested instead of empty().
  EXPECT_EQ(missing.c_str()[0], '\0');
}
