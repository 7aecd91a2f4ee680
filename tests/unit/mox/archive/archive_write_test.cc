// Writing ar archives: the bytes of an archive with an index and a long name against the
// test generator's rendering of the same members, reading it back, and the refusals.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "tests/unit/mox/formats/formats_test_support.h"

namespace {

using formats_test::member_data;

int64_t fixed_now() { return 1000000000; }
long fixed_uid() { return 42; }
long fixed_gid() { return 7; }

class ArchiveWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = mox_archive_identity_source;
    mox_archive_identity_source = {fixed_now, fixed_uid, fixed_gid};
  }
  void TearDown() override { mox_archive_identity_source = saved; }

  // A member file on disk, opened for reading as a member-to-be of archive_vector().
  mox_descriptor* member(const std::string& name, const std::string& bytes) {
    names.push_back(std::make_unique<std::string>(dir.file(name)));
    formats_test::write_file(*names.back(), bytes);
    mox_descriptor* d = mox_open_for_reading(names.back()->c_str(), "srec");
    d->target = &formats_test::archive_vector();
    return d;
  }
  // What the generator writes for a member file as it is on disk now.
  std::string member_json(const std::string& name, const std::string& bytes) {
    struct stat status;
    stat(dir.file(name).c_str(), &status);
    char mode[16];
    snprintf(mode, sizeof mode, "%lo", static_cast<unsigned long>(status.st_mode));
    std::string escaped;
    for (char c : bytes) {
      if (c == '\r') escaped += "\\r";
      else if (c == '\n') escaped += "\\n";
      else escaped.push_back(c);
    }
    return "{\"name\": \"" + name + "\", \"data\": \"" + escaped + "\", \"date\": " +
           std::to_string(status.st_mtime) + ", \"uid\": " + std::to_string(status.st_uid) +
           ", \"gid\": " + std::to_string(status.st_gid) + ", \"mode\": \"" + mode + "\"}";
  }
  bool write_archive(const std::string& path, mox_descriptor* first, bool index) {
    mox_descriptor* archive = mox_open_for_writing(path.c_str(), "srec");
    archive->target = &formats_test::archive_vector();
    if (!mox_init_format(archive, MOX_FORMAT_ARCHIVE)) return false;
    archive->has_index = index;
    archive->first_member = first;
    return mox_close(archive);
  }

  formats_test::scratch_directory dir;
  std::vector<std::unique_ptr<std::string>> names;
  mox_archive_identity saved;
};

TEST_F(ArchiveWrite, IndexAndLongNamesByteForByte) {
  const std::string plain = "S1040000AA51\r\nS9030000FC\r\n";
  const std::string listed = "$$ x\r\n  alpha $10\r\n  beta $20\r\n$$ \r\nS1040000AA51\r\n";
  mox_descriptor* first = member("first.srec", plain);
  mox_descriptor* second = member("second.srec", listed);
  mox_descriptor* long_one = member("a-very-long-member-name.o", "odd");
  mox_descriptor* last = member("exactly15chars.", "x");
  first->next_member = second;
  second->next_member = long_one;
  long_one->next_member = last;
  std::string path = dir.file("out.a");
  ASSERT_TRUE(write_archive(path, first, true)) << mox_error_message(mox_get_error());

  // Both symbols are defined in the second member: the index points them at its header.
  std::string json = "{\"index\": {\"form\": \"counted\", \"date\": 1000000000, \"symbols\": "
                     "[[\"alpha\", 1], [\"beta\", 1]]}, \"members\": [" +
                     member_json("first.srec", plain) + ", " +
                     member_json("second.srec", listed) + ", " +
                     member_json("a-very-long-member-name.o", "odd") + ", " +
                     member_json("exactly15chars.", "x") + "]}";
  std::string expected_path = dir.file("expected.a");
  ASSERT_TRUE(formats_test::make_archive(json, expected_path));
  std::string written = formats_test::read_file(path);
  EXPECT_EQ(written, formats_test::read_file(expected_path));
  // The long name sits in the "//" member; its header refers to offset 0.
  EXPECT_NE(written.find("a-very-long-member-name.o/\n"), std::string::npos);
  EXPECT_NE(written.find("/0              "), std::string::npos);

  for (mox_descriptor* m = first; m != nullptr;) {
    mox_descriptor* next = m->next_member;
    mox_close(m);
    m = next;
  }

  mox_descriptor* archive = formats_test::open_archive(path.c_str());
  ASSERT_NE(archive, nullptr);
  std::vector<std::pair<std::string, std::string>> back;
  for (mox_descriptor* m = mox_next_archive_member(archive, nullptr); m != nullptr;
       m = mox_next_archive_member(archive, m)) {
    back.emplace_back(m->file_name, member_data(m));
  }
  EXPECT_EQ(back, (std::vector<std::pair<std::string, std::string>>{
                      {"first.srec", plain},
                      {"second.srec", listed},
                      {"a-very-long-member-name.o", "odd"},
                      {"exactly15chars.", "x"}}));
  mox_archive_data* data = mox_archive_data_of(archive);
  ASSERT_EQ(data->index_count, 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_STREQ(archive->target->member_at_index(*archive, i)->file_name, "second.srec");
  }
  mox_close(archive);
}

TEST_F(ArchiveWrite, NoIndexWithoutObjects) {
  mox_descriptor* a = member("notes.txt", "just text");
  std::string path = dir.file("out.a");
  ASSERT_TRUE(write_archive(path, a, true));
  mox_close(a);
  std::string written = formats_test::read_file(path);
  EXPECT_EQ(written.substr(0, 18), "!<arch>\nnotes.txt/");
}

TEST_F(ArchiveWrite, MemoryMemberHeaders) {
  // A member built in memory gets the clock, the process's identity and mode 644.
  mox_descriptor* m = _mox_new_descriptor();
  m->target = &formats_test::archive_vector();
  m->file_name = "mem.bin";
  ASSERT_TRUE(mox_make_writable(m));
  mox_write("12345", 5, m);
  m->direction = MOX_DIRECTION_READ;
  std::string path = dir.file("out.a");
  ASSERT_TRUE(write_archive(path, m, false));
  mox_close_without_writing(m);
  EXPECT_EQ(formats_test::read_file(path),
            "!<arch>\nmem.bin/        1000000000  42    7     644     5         `\n12345\n");
}

// A member whose file cannot be read while the index is built (its descriptor now writes
// only) fails the writing with the system's error, and the archive names it: its symbols are
// not left out of the index in silence. A failure of the archive's own writing names none.
TEST_F(ArchiveWrite, AMemberThatCannotBeReadFailsTheWritingAndIsNamed) {
  const std::string plain = "S1040000AA51\r\nS9030000FC\r\n";
  const std::string listed = "$$ x\r\n  alpha $10\r\n  beta $20\r\n$$ \r\nS1040000AA51\r\n";
  mox_descriptor* first = member("first.srec", plain);
  mox_descriptor* second = member("second.srec", listed);
  first->next_member = second;
  int write_only = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(write_only, 0);
  ASSERT_GE(dup2(write_only, fileno(*std::get_if<FILE*>(&second->stream))), 0);
  close(write_only);

  std::string path = dir.file("out.a");
  mox_descriptor* archive = mox_open_for_writing(path.c_str(), "srec");
  archive->target = &formats_test::archive_vector();
  ASSERT_TRUE(mox_init_format(archive, MOX_FORMAT_ARCHIVE));
  archive->has_index = true;
  archive->first_member = first;
  EXPECT_FALSE(mox_close(archive));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_SYSTEM_CALL);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(mox_archive_unreadable_member(archive), second);
  archive->target->release_format_data(*archive);
  mox_close_without_writing(archive);
  mox_close(first);
  mox_close_without_writing(second);

  // A member still open for writing is refused by the archive itself.
  std::string writing_path = dir.file("w.srec");
  mox_descriptor* writing = mox_open_for_writing(writing_path.c_str(), "srec");
  archive = mox_open_for_writing(path.c_str(), "srec");
  archive->target = &formats_test::archive_vector();
  ASSERT_TRUE(mox_init_format(archive, MOX_FORMAT_ARCHIVE));
  archive->first_member = writing;
  EXPECT_FALSE(mox_close(archive));
  EXPECT_EQ(mox_archive_unreadable_member(archive), nullptr);
  archive->target->release_format_data(*archive);
  mox_close_without_writing(archive);
  mox_close_without_writing(writing);
}

TEST_F(ArchiveWrite, Refusals) {
  // A member still open for writing.
  std::string member_path = dir.file("w.srec");
  mox_descriptor* writing = mox_open_for_writing(member_path.c_str(), "srec");
  std::string path = dir.file("out.a");
  EXPECT_FALSE(write_archive(path, writing, false));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_INVALID_OPERATION);
  mox_close_without_writing(writing);

  // The S-record vector itself has no long-name operation: writing fails there.
  mox_descriptor* a = member("a.srec", "S9030000FC\r\n");
  mox_descriptor* archive = mox_open_for_writing(path.c_str(), "srec");
  ASSERT_TRUE(mox_init_format(archive, MOX_FORMAT_ARCHIVE));
  archive->first_member = a;
  EXPECT_FALSE(mox_close(archive));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_INVALID_OPERATION);
  mox_close_without_writing(archive);
  mox_close(a);

  // A member whose file is gone.
  mox_descriptor* gone = member("gone.srec", "S9030000FC\r\n");
  unlink(dir.file("gone.srec").c_str());
  EXPECT_FALSE(write_archive(path, gone, false));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_SYSTEM_CALL);
  mox_close_without_writing(gone);
}

}  // namespace
