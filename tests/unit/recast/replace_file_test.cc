// Putting a finished temporary file in the place of another: by rename for a plain writable
// file, by writing the bytes through for links and files that must keep their inode.
#include "questry/recast/file_replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "questry/common/messages.h"

namespace {

class ReplaceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    program_name = "recast";
    char pattern[] = "/tmp/replace_testXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::string command = "chmod -R u+rwx '" + dir_ + "' && rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::string path(const std::string& name) { return dir_ + "/" + name; }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  std::string read(const std::string& name) {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The temporary file as the copy leaves it: new contents, open by descriptor.
  int temporary(const std::string& text) {
    write("st000001", text);
    int fd = open(path("st000001").c_str(), O_RDWR);
    EXPECT_GE(fd, 0);
    return fd;
  }
  int replace(int fd, const std::string& to, const struct stat* times, bool* kept) {
    return replace_file(path("st000001").c_str(), fd, path(to).c_str(), times, kept);
  }
  bool exists(const std::string& name) { return access(path(name).c_str(), F_OK) == 0; }
  struct stat info(const std::string& name) {
    struct stat st{};
    EXPECT_EQ(lstat(path(name).c_str(), &st), 0);
    return st;
  }

  std::string dir_;
};

TEST_F(ReplaceFile, RenameKeepsPermissionBits) {
  write("a.o", "old");
  chmod(path("a.o").c_str(), 0751);
  ino_t old_inode = info("a.o").st_ino;
  bool kept = true;
  EXPECT_EQ(replace(temporary("new"), "a.o", nullptr, &kept), 0);
  EXPECT_FALSE(kept);
  EXPECT_EQ(read("a.o"), "new");
  EXPECT_EQ(info("a.o").st_mode & 07777, 0751u);
  EXPECT_NE(info("a.o").st_ino, old_inode);
  EXPECT_FALSE(exists("st000001"));
}

TEST_F(ReplaceFile, HardLinkAndSymlinkAreWrittenThrough) {
  write("a.o", "old");
  ASSERT_EQ(link(path("a.o").c_str(), path("b.o").c_str()), 0);
  ino_t inode = info("a.o").st_ino;
  bool kept = true;
  EXPECT_EQ(replace(temporary("through the link"), "a.o", nullptr, &kept), 0);
  EXPECT_EQ(info("a.o").st_ino, inode);
  EXPECT_EQ(read("b.o"), "through the link");
  EXPECT_FALSE(exists("st000001"));

  ASSERT_EQ(symlink("a.o", path("s.o").c_str()), 0);
  EXPECT_EQ(replace(temporary("through the symlink"), "s.o", nullptr, &kept), 0);
  EXPECT_TRUE(S_ISLNK(info("s.o").st_mode));
  EXPECT_EQ(read("a.o"), "through the symlink");
  EXPECT_EQ(read("b.o"), "through the symlink");
  EXPECT_FALSE(exists("st000001"));

  // Shorter new contents leave nothing of the old ones behind them.
  EXPECT_EQ(replace(temporary("short"), "a.o", nullptr, &kept), 0);
  EXPECT_EQ(read("b.o"), "short");
  EXPECT_EQ(info("a.o").st_ino, inode);
  EXPECT_FALSE(exists("st000001"));
}

TEST_F(ReplaceFile, ReadOnlyFileKeepsItsInodeAndMode) {
  write("ro.o", "old");
  chmod(path("ro.o").c_str(), 0444);
  ino_t inode = info("ro.o").st_ino;
  bool kept = false;
  testing::internal::CaptureStderr();
  int result = replace(temporary("new"), "ro.o", nullptr, &kept);
  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_EQ(info("ro.o").st_ino, inode);
  EXPECT_EQ(info("ro.o").st_mode & 07777, 0444u);
  EXPECT_FALSE(exists("st000001"));
  EXPECT_FALSE(kept);
  if (geteuid() == 0) {
    // The superuser may write the file: the byte copy succeeds.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read("ro.o"), "new");
  } else {
    EXPECT_EQ(result, -1);
    EXPECT_EQ(read("ro.o"), "old");
    EXPECT_EQ(messages, "recast: unable to copy file '" + path("ro.o") +
                            "' reason: Permission denied\n");
  }
}

TEST_F(ReplaceFile, PreservedTimesSurviveBothWays) {
  struct timespec old_times[2] = {{1000000, 0}, {2000000, 0}};
  write("a.o", "old");
  utimensat(AT_FDCWD, path("a.o").c_str(), old_times, 0);
  struct stat before = info("a.o");

  // The rename way: the caller puts the times on the temporary file first.
  int fd = temporary("new");
  copy_file_times_fd(fd, "st000001", &before);
  bool kept = false;
  EXPECT_EQ(replace(fd, "a.o", &before, &kept), 0);
  EXPECT_EQ(info("a.o").st_mtime, 2000000);
  EXPECT_EQ(info("a.o").st_atime, 1000000);

  // The byte-copy way: the replaced file gets back the times it had before the run read it
  // (the read here moves its access time to now).
  ASSERT_EQ(link(path("a.o").c_str(), path("b.o").c_str()), 0);
  EXPECT_EQ(read("a.o"), "new");
  EXPECT_EQ(replace(temporary("newer"), "a.o", &before, &kept), 0);
  EXPECT_EQ(info("a.o").st_mtime, 2000000);
  EXPECT_EQ(info("a.o").st_atime, 1000000);
  EXPECT_EQ(read("b.o"), "newer");
}

TEST_F(ReplaceFile, FailedRenameRemovesTheTemporaryAndKeepsTheOld) {
  // A name in a directory that is gone cannot be renamed to: the old file does not
  // exist, so the rename way is taken and fails.
  bool kept = true;
  testing::internal::CaptureStderr();
  int result = replace(temporary("new"), "gone/a.o", nullptr, &kept);
  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(result, 0);
  EXPECT_FALSE(kept);
  EXPECT_FALSE(exists("st000001"));
  EXPECT_EQ(messages, "recast: unable to rename '" + path("gone/a.o") +
                          "' reason: No such file or directory\n");
}

}  // namespace
