// The shared tool helpers: mode texts, number arguments, temporary names, file checks and
// archive member display names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "mox/descriptor.h"
#include "questry/common/archive_names.h"
#include "questry/common/file_checks.h"
#include "questry/common/file_mode.h"
#include "questry/common/messages.h"
#include "questry/common/vma_argument.h"

namespace {

// The set-id and sticky bits share a column with an execute bit. A small letter means that execute
// is set too, a capital that it is not: 04755 shows s for the owner and 04644 shows S, while 01777
// ends in t and 01770 in T.
TEST(FormatFileMode, Table) {
  struct row {
    mode_t mode;
    const char* text;
  };
  const row rows[] = {
      {S_IFREG | 0644, "-rw-r--r--"}, {S_IFDIR | 0755, "drwxr-xr-x"},
      {S_IFLNK | 0777, "lrwxrwxrwx"}, {S_IFIFO | 0600, "prw-------"},
      {S_IFCHR | 0620, "crw--w----"}, {S_IFBLK | 0660, "brw-rw----"},
      {S_IFSOCK | 0700, "srwx------"}, {S_IFREG | 04755, "-rwsr-xr-x"},
      {S_IFREG | 04644, "-rwSr--r--"}, {S_IFREG | 02710, "-rwx--s---"},
      {S_IFREG | 02600, "-rw---S---"}, {S_IFDIR | 01777, "drwxrwxrwt"},
      {S_IFDIR | 01770, "drwxrwx--T"},
  };
  for (const row& r : rows) {
    // Ten characters are compared, and the zero-filled eleventh byte ends the string even if the
    // formatter writes no terminator.
    char buffer[11] = {};
    format_file_mode(r.mode, buffer);
    EXPECT_STREQ(buffer, r.text) << std::oct << r.mode;
  }
}

// The prefix chooses the base, so 010 is eight. Results are kept to 32 bits: -1 becomes
// 0xffffffff, and 0x1ffffffff loses its bit 32. An empty argument counts as zero.
TEST(ParseVmaArgument, AcceptsCNotationWrapsAt32Bits) {
  program_name = "recast";
  EXPECT_EQ(parse_vma_argument("0x10", "--x"), 16u);
  EXPECT_EQ(parse_vma_argument("010", "--x"), 8u);
  EXPECT_EQ(parse_vma_argument("7", "--x"), 7u);
  EXPECT_EQ(parse_vma_argument("-1", "--x"), 0xffffffffu);
  EXPECT_EQ(parse_vma_argument("0x1ffffffff", "--x"), 0xffffffffu);
  EXPECT_EQ(parse_vma_argument("", "--x"), 0u);
}

// The whole text has to be used up by the number. In 09 the leading zero selects octal, where 9 is
// no digit, and in 1 followed by a space the space is left over. The message quotes the full
// argument after the option's name.
TEST(ParseVmaArgument, LeftoverCharactersAreFatal) {
  program_name = "recast";
  for (const char* text : {"12k", "-", "0x", "09", "1 ", "--1"}) {
    EXPECT_EXIT(parse_vma_argument(text, "--pad-to"), ::testing::ExitedWithCode(1),
                std::string("^recast: --pad-to: bad number: ") + text)
        << text;
  }
}

TEST(TemporaryNames, BesideThePathOrInTheCurrentDirectory) {
  char* beside = make_temporary_name("/tmp/some/dir/file.o");
  EXPECT_EQ(std::strncmp(beside, "/tmp/some/dir/st", 16), 0);
  EXPECT_EQ(std::strlen(beside), std::strlen("/tmp/some/dir/stXXXXXX"));
  // Six characters follow the 16-character prefix. The check fails only if they are still the
  // untouched XXXXXX, so a generated name may contain an X by chance.
  EXPECT_EQ(std::strchr(beside + 16, 'X') == nullptr || std::strcmp(beside + 16, "XXXXXX") != 0,
            true);
  std::free(beside);
  char* bare = make_temporary_name("file.o");
  EXPECT_EQ(std::strncmp(bare, "st", 2), 0);
  // Without a directory in the path the result is just st and six more characters.
  EXPECT_EQ(std::strlen(bare), 8u);
  std::free(bare);
}

TEST(TemporaryNames, FilesAreCreatedPrivatelyAndExclusively) {
  int fd = -1;
  char* name = make_temporary_file("/tmp/x", &fd);
  ASSERT_NE(name, nullptr);
  struct stat st;
  // Going through the descriptor checks the very file that was opened, not whatever the name leads
  // to.
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The caller owns three things here: the open descriptor, the file on disk and the allocated
  // name.
  close(fd);
  unlink(name);
  std::free(name);

  char* dir = make_temporary_directory("/tmp/x");
  ASSERT_NE(dir, nullptr);
  ASSERT_EQ(stat(dir, &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  rmdir(dir);
  std::free(dir);
}

TEST(RegularFileSize, MessagesAndSizes) {
  program_name = "recast";
  char dir[] = "/tmp/size_testXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string base = dir;
  std::string empty = base + "/empty", full = base + "/full", missing = base + "/missing";
  FILE* f = std::fopen(empty.c_str(), "w");
  std::fclose(f);
  f = std::fopen(full.c_str(), "w");
  std::fputs("12345", f);
  std::fclose(f);

  testing::internal::CaptureStderr();
  EXPECT_EQ(get_regular_file_size(empty.c_str()), 0);
  EXPECT_EQ(get_regular_file_size(full.c_str()), 5);
  // A reported failure is told apart from an empty file.
  EXPECT_EQ(get_regular_file_size(missing.c_str()), -1);
  // A directory also yields -1, but its message is a warning, unlike the one for a missing file.
  EXPECT_EQ(get_regular_file_size(dir), -1);
  // Only the two failures may print; the empty and the five-byte file must add nothing to this
  // text.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "recast: '" + missing + "': No such file\n" + "recast: Warning: '" + base +
                "' is not an ordinary file\n");
  // The files have to go first, because rmdir removes only an empty directory.
  unlink(empty.c_str());
  unlink(full.c_str());
  rmdir(dir);
}

TEST(ArchiveFilename, MemberAndPlainFile) {
  mox_descriptor archive{};
  archive.file_name = "lib.a";
  // Value initialization leaves containing_archive null unless it is set, as it is just below for
  // the member. That link decides between the lib.a(b.o) form and the plain file name.
  mox_descriptor member{};
  member.file_name = "b.o";
  member.containing_archive = &archive;
  EXPECT_STREQ(mox_get_archive_filename(&member), "lib.a(b.o)");
  EXPECT_STREQ(mox_get_archive_filename(&archive), "lib.a");
  // The buffer grows for a longer name.
  std::string long_name(500, 'm');
  member.file_name = long_name.c_str();
  EXPECT_EQ(std::string(mox_get_archive_filename(&member)), "lib.a(" + long_name + ")");
}

}  // namespace
