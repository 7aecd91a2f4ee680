// Opening and closing: directories, safe creation of outputs (what an output's name leads to
// and what is refused), outputs on a caller's file descriptor, the execute bits of an
// executable output, descriptor memory and file flags.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/unit/mox/core_test_support.h"
#include "mox/mox.h"

namespace {

using core_test::inode_of;
using core_test::read_file;
using core_test::scratch_directory;
using core_test::write_file;

TEST(Open, DirectoryIsNotAFormatAndAllocatesNothing) {
  scratch_directory dir;
  mox_descriptor* probe = _mox_new_descriptor();
  uint32_t next_id = probe->id + 1;
  mox_close_without_writing(probe);
  EXPECT_EQ(mox_open_for_reading(dir.path().c_str(), nullptr), nullptr);
  EXPECT_EQ(mox_get_error(), MOX_ERROR_FORMAT_NOT_RECOGNIZED);
  probe = _mox_new_descriptor();
  EXPECT_EQ(probe->id, next_id);
  mox_close_without_writing(probe);
}

TEST(Open, MissingFileAndUnknownTarget) {
  scratch_directory dir;
  write_file(dir.file("f"), "x");
  EXPECT_EQ(mox_open_for_reading(dir.file("none").c_str(), nullptr), nullptr);
  EXPECT_EQ(mox_get_error(), MOX_ERROR_SYSTEM_CALL);
  EXPECT_EQ(mox_open_for_reading(dir.file("f").c_str(), "no-such"), nullptr);
  EXPECT_EQ(mox_get_error(), MOX_ERROR_INVALID_TARGET);
  EXPECT_EQ(mox_cache_open_count(), 0);
}

TEST(Open, ReadOnlyFileDescriptor) {
  scratch_directory dir;
  write_file(dir.file("f"), "by-descriptor");
  int fd = open(dir.file("f").c_str(), O_RDONLY);
  mox_descriptor* d = mox_fdopenr(dir.file("f").c_str(), "binary", fd);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->direction, MOX_DIRECTION_READ);
  EXPECT_FALSE(d->cacheable);
  char buffer[2];
  EXPECT_EQ(mox_read(buffer, 2, d), 2);
  EXPECT_TRUE(mox_close(d));
  EXPECT_EQ(mox_fdopenr("bad", "binary", -1), nullptr);
  EXPECT_EQ(mox_get_error(), MOX_ERROR_SYSTEM_CALL);
}

// Opens `path` for writing, writes `bytes` and closes.
bool write_output(const std::string& path, const std::string& bytes, mox_flags flags = 0) {
  mox_descriptor* d = mox_open_for_writing(path.c_str(), "binary");
  if (d == nullptr) return false;
  d->format = MOX_FORMAT_OBJECT;
  d->flags = flags;
  mox_write(bytes.data(), static_cast<int64_t>(bytes.size()), d);
  return mox_close(d);
}

TEST(Output, ReplacesNonEmptyFilesWritesThroughTheRest) {
  scratch_directory dir;
  std::string full = dir.file("full");
  write_file(full, "old contents");
  ino_t old_inode = inode_of(full);
  std::string hard_link = dir.file("link");
  ASSERT_EQ(link(full.c_str(), hard_link.c_str()), 0);
  ASSERT_TRUE(write_output(full, "new"));
  EXPECT_EQ(read_file(full), "new");
  EXPECT_NE(inode_of(full), old_inode);
  EXPECT_EQ(read_file(hard_link), "old contents");  // the other name keeps the old file

  std::string empty = dir.file("empty");
  write_file(empty, "");
  ino_t empty_inode = inode_of(empty);
  ASSERT_TRUE(write_output(empty, "filled"));
  EXPECT_EQ(inode_of(empty), empty_inode);
  EXPECT_EQ(read_file(empty), "filled");

  struct stat status;
  // A symbolic link to an empty file is written through and stays a link.
  std::string target = dir.file("target");
  write_file(target, "");
  std::string to_empty = dir.file("to-empty");
  ASSERT_EQ(symlink(target.c_str(), to_empty.c_str()), 0);
  ASSERT_TRUE(write_output(to_empty, "data"));
  EXPECT_EQ(read_file(target), "data");
  ASSERT_EQ(lstat(to_empty.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));

  // So is one to a non-empty file, emptied first: a link given as an output is never
  // replaced, whatever it leads to.
  std::string to_full = dir.file("to-full");
  ASSERT_EQ(symlink(target.c_str(), to_full.c_str()), 0);
  ino_t target_inode = inode_of(target);
  ASSERT_TRUE(write_output(to_full, "own"));
  EXPECT_EQ(read_file(target), "own");
  EXPECT_EQ(inode_of(target), target_inode);
  ASSERT_EQ(lstat(to_full.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));

  // Nothing is created through a link that leads nowhere.
  std::string dangling = dir.file("dangling");
  ASSERT_EQ(symlink(dir.file("nowhere").c_str(), dangling.c_str()), 0);
  EXPECT_FALSE(write_output(dangling, "x"));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_SYSTEM_CALL);
  EXPECT_EQ(access(dir.file("nowhere").c_str(), F_OK), -1);
  ASSERT_EQ(lstat(dangling.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
}

// Outputs are written at positions: a FIFO, at the name or behind a link, is refused before
// it is opened (one without a reader would hold the open forever), and stays as it was.
TEST(Output, FifoIsRefusedWithoutWaiting) {
  scratch_directory dir;
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string to_fifo = dir.file("to-fifo");
  ASSERT_EQ(symlink(fifo.c_str(), to_fifo.c_str()), 0);
  for (const std::string& name : {fifo, to_fifo}) {
    errno = 0;
    EXPECT_EQ(mox_open_for_writing(name.c_str(), "binary"), nullptr) << name;
    EXPECT_EQ(errno, ESPIPE) << name;
    EXPECT_EQ(mox_get_error(), MOX_ERROR_SYSTEM_CALL);
  }
  struct stat status;
  ASSERT_EQ(lstat(fifo.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  ASSERT_EQ(lstat(to_fifo.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
}

// An old output that cannot be removed is reported with the removal's reason, not with the
// later exclusive open's "File exists". The superuser may remove it anyway.
TEST(Output, OldFileThatCannotBeRemovedGivesTheReason) {
  if (geteuid() == 0) GTEST_SKIP() << "the superuser removes files from read-only directories";
  scratch_directory dir;
  std::string old = dir.file("old");
  write_file(old, "old contents");
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  errno = 0;
  EXPECT_EQ(mox_open_for_writing(old.c_str(), "binary"), nullptr);
  EXPECT_EQ(errno, EACCES);
  chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(read_file(old), "old contents");
}

// A device is written as it is: never removed or replaced, its mode untouched even by an
// executable output, and never closed by the cache to be reopened by name.
TEST(Output, DeviceIsWrittenThrough) {
  struct stat before;
  ASSERT_EQ(stat("/dev/null", &before), 0);
  mox_descriptor* d = mox_open_for_writing("/dev/null", "binary");
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->cacheable);
  d->format = MOX_FORMAT_OBJECT;
  EXPECT_TRUE(mox_set_file_flags(d, FILE_EXECUTABLE));
  EXPECT_EQ(mox_write("gone", 4, d), 4);
  EXPECT_TRUE(mox_close(d));
  struct stat after;
  ASSERT_EQ(stat("/dev/null", &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
}

mode_t mode_after_executable_close(mode_t mask, mode_t initial) {
  scratch_directory dir;
  std::string path = dir.file("prog");
  mode_t old = umask(mask);
  mox_descriptor* d = mox_open_for_writing(path.c_str(), "binary");
  d->format = MOX_FORMAT_OBJECT;
  chmod(path.c_str(), initial);
  EXPECT_TRUE(mox_set_file_flags(d, FILE_EXECUTABLE));
  EXPECT_TRUE(mox_close(d));
  umask(old);
  struct stat status;
  stat(path.c_str(), &status);
  return status.st_mode & 07777;
}

TEST(Output, ExecutableGetsTheExecuteBitsTheUmaskAllows) {
  EXPECT_EQ(mode_after_executable_close(022, 0644), 0755u);
  EXPECT_EQ(mode_after_executable_close(077, 0644), 0744u);
  EXPECT_EQ(mode_after_executable_close(022, 04644), 0755u);  // set-id bits go
}

TEST(Output, OnACallersDescriptor) {
  scratch_directory dir;
  std::string path = dir.file("tmpXXXXXX");
  int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0);
  mox_descriptor* d = mox_open_fd_for_writing(path.c_str(), "binary", fd);
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->cacheable);
  EXPECT_EQ(d->direction, MOX_DIRECTION_WRITE);
  d->format = MOX_FORMAT_OBJECT;
  EXPECT_EQ(mox_write("temp", 4, d), 4);
  EXPECT_TRUE(mox_close(d));
  EXPECT_EQ(read_file(path), "temp");

  int read_only = open(path.c_str(), O_RDONLY);
  EXPECT_EQ(mox_open_fd_for_writing(path.c_str(), "binary", read_only), nullptr);
  close(read_only);
}

TEST(Output, CloseKeepsTheDescriptorWhenWritingFails) {
  scratch_directory dir;
  std::string path = dir.file("o");
  mox_descriptor_ptr d(mox_open_for_writing(path.c_str(), "binary"));
  ASSERT_NE(d, nullptr);
  // Raw binary cannot write an archive.
  d->format = MOX_FORMAT_ARCHIVE;
  EXPECT_FALSE(mox_close(d));
  EXPECT_NE(d, nullptr);
  d->format = MOX_FORMAT_OBJECT;
  EXPECT_TRUE(mox_close(d));
  EXPECT_EQ(d, nullptr);
}

TEST(Memory, PoolBlocksAndArrayLimits) {
  mox_descriptor* d = _mox_new_descriptor();
  void* a = mox_alloc(d, 0);
  void* b = mox_alloc(d, 0);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(mox_alloc_array(d, 0x10000, 0x10000), nullptr);
  EXPECT_EQ(mox_get_error(), MOX_ERROR_MEMORY_EXHAUSTED);
  EXPECT_NE(mox_alloc_array(d, 0x10000, 0), nullptr);
  auto* zeros = static_cast<uint8_t*>(mox_alloc_zeroed_array(d, 100, 3));
  ASSERT_NE(zeros, nullptr);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(zeros[i], 0);
  void* before = mox_alloc(d, 16);
  mox_alloc(d, 5000);
  mox_release(d, before);
  EXPECT_EQ(mox_alloc(d, 16), before);
  mox_close_without_writing(d);
}

TEST(Settings, FileFlagsAndStartAddress) {
  mox_descriptor* d = core_test::bare_descriptor(&binary_vec, MOX_DIRECTION_WRITE);
  d->format = MOX_FORMAT_UNKNOWN;
  EXPECT_FALSE(mox_set_file_flags(d, FILE_EXECUTABLE));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_WRONG_FORMAT);
  d->format = MOX_FORMAT_OBJECT;
  EXPECT_TRUE(mox_set_file_flags(d, FILE_EXECUTABLE));
  // Flags outside what the format allows are stored, and refused.
  EXPECT_FALSE(mox_set_file_flags(d, FILE_HAS_SYMBOLS | FILE_EXECUTABLE));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_INVALID_OPERATION);
  EXPECT_EQ(d->flags, FILE_HAS_SYMBOLS | FILE_EXECUTABLE);
  d->direction = MOX_DIRECTION_READ;
  EXPECT_FALSE(mox_set_file_flags(d, 0));
  EXPECT_TRUE(mox_set_start_address(d, 0x8000));
  EXPECT_EQ(d->start_address, 0x8000u);
  EXPECT_EQ(mox_get_address_size(d), -1);
  mox_close_without_writing(d);
}

TEST(Settings, ParseVmaSaturatesAt32Bits) {
  const char* end = nullptr;
  EXPECT_EQ(mox_parse_vma("0x1000", &end, 0), 0x1000u);
  EXPECT_STREQ(end, "");
  EXPECT_EQ(mox_parse_vma("0x100000000", nullptr, 0), 0xffffffffu);
  EXPECT_EQ(mox_parse_vma("ff z", &end, 16), 0xffu);
  EXPECT_STREQ(end, " z");
  EXPECT_EQ(mox_parse_vma("-1", nullptr, 0), 0xffffffffu);
  EXPECT_EQ(mox_parse_vma("zz", &end, 10), 0u);
  // A one-digit number is read whole; a lone minus converts nothing.
  const char* four = "4";
  EXPECT_EQ(mox_parse_vma(four, &end, 0), 4u);
  EXPECT_EQ(end, four + 1);
  const char* minus = "-";
  EXPECT_EQ(mox_parse_vma(minus, &end, 0), 0u);
  EXPECT_EQ(end, minus);
}

TEST(MemoryOutput, MadeReadableAgain) {
  mox_descriptor* d = _mox_new_descriptor();
  d->target = &binary_vec;
  ASSERT_TRUE(mox_make_writable(d));
  d->format = MOX_FORMAT_OBJECT;
  mox_make_section_with_flags(d, ".data", SEC_CONTENTS);
  EXPECT_EQ(mox_write("raw", 3, d), 3);
  EXPECT_TRUE(mox_make_readable(d));
  EXPECT_EQ(d->direction, MOX_DIRECTION_READ);
  EXPECT_EQ(d->flags, FILE_IN_MEMORY);
  EXPECT_EQ(d->section_count, 0u);
  EXPECT_EQ(mox_get_section_by_name(d, ".data"), nullptr);
  EXPECT_FALSE(mox_make_readable(d));
  mox_close_without_writing(d);
}

}  // namespace
