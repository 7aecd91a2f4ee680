// File access: the open-file cache with more files than streams, reopening at the saved
// position and only the same file, in-memory and callback backing, and member positions.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/unit/mox/core_test_support.h"
#include "tests/unit/support/child_process.h"
#include "mox/mox.h"

namespace {

using core_test::scratch_directory;
using core_test::write_file;

// Drives descriptors through opening, reading, seeking, writing and closing, and checks the
// stream, position and error each step leaves behind. At most ten cached streams are open at once,
// so a test takes a file's stream away by opening ten others, then uses the first file again to
// force a reopening. That cache is shared by the tests, which therefore have to close what they
// open. A null result from stream_of means that the cache closed the file or that the descriptor
// has no C stream at all. Memory, callback and archive member descriptors go through the same
// calls with other backing.
FILE* stream_of(mox_descriptor* d) {
  FILE** stream = std::get_if<FILE*>(&d->stream);
  return stream ? *stream : nullptr;
}

// The result is as long as what was really read, so a short read shows as a shorter string and a
// failed one as an empty string. A failed seek gives a marker that differs from the expected
// contents.
std::string read_at(mox_descriptor* d, mox_file_offset offset, int64_t count) {
  std::string bytes(static_cast<size_t>(count), '\0');
  if (mox_seek(d, offset, SEEK_SET) != 0) return "<seek failed>";
  int64_t got = mox_read(bytes.data(), count, d);
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

class FileCache : public ::testing::Test {
 protected:
  // A descriptor left open by an earlier test would take one of the ten streams and change which
  // file is closed next, so both ends of a test check for zero.
  void SetUp() override { ASSERT_EQ(mox_cache_open_count(), 0); }
  void TearDown() override { EXPECT_EQ(mox_cache_open_count(), 0); }
  scratch_directory dir;
};

TEST_F(FileCache, ElevenFilesShareTenStreams) {
  std::vector<std::string> names;
  std::vector<mox_descriptor*> ds;
  for (int i = 0; i < 12; ++i) {
    names.push_back(dir.file("f" + std::to_string(i)));
    write_file(names.back(), "file" + std::to_string(i) + "-contents");
  }
  for (int i = 0; i < 11; ++i) {
    ds.push_back(mox_open_for_reading(names[i].c_str(), "binary"));
    ASSERT_NE(ds.back(), nullptr);
    // Read before the others are opened, so that file 0 is still the least recently used when the
    // eleventh open needs a stream.
    if (i == 0) {
      EXPECT_EQ(read_at(ds[0], 2, 3), "le0");  // leaves the position at 5
    }
  }
  EXPECT_EQ(mox_cache_open_count(), 10);
  EXPECT_EQ(stream_of(ds[0]), nullptr);  // the least recently used went
  EXPECT_TRUE(ds[0]->mtime_known);

  // Reading on from the closed one reopens it where it was and closes the next oldest.
  char next[3];
  // There is no seek before this read: offset 5 of "file0-contents" has to come from the position
  // saved when the stream was closed.
  ASSERT_EQ(mox_read(next, 3, ds[0]), 3);
  EXPECT_EQ(std::string(next, 3), "-co");
  EXPECT_NE(stream_of(ds[0]), nullptr);
  EXPECT_EQ(stream_of(ds[1]), nullptr);
  EXPECT_EQ(mox_cache_open_count(), 10);

  // Every file still reads correctly, in any order.
  for (int i = 10; i >= 0; --i) {
    // Five bytes reach only the first digit of the number: file 10 starts with "file10", so
    // "file1" is expected for it as well as for file 1.
    EXPECT_EQ(read_at(ds[i], 0, 5), "file" + std::to_string(i).substr(0, 1)) << i;
    EXPECT_LE(mox_cache_open_count(), 10);
  }
  for (mox_descriptor* d : ds) EXPECT_TRUE(mox_close(d));
}

TEST_F(FileCache, CallerStreamIsNeverClosedByTheCache) {
  std::string first = dir.file("caller");
  write_file(first, "caller-stream");
  FILE* own = fopen(first.c_str(), "r");
  mox_descriptor* held = mox_open_stream_for_reading(first.c_str(), "binary", own);
  ASSERT_NE(held, nullptr);
  EXPECT_FALSE(held->cacheable);
  std::vector<mox_descriptor*> ds;
  // Twelve opens are more than the cache holds. The caller's stream is the oldest, so it would be
  // the first to go if the cache counted it.
  for (int i = 0; i < 12; ++i) {
    std::string name = dir.file("g" + std::to_string(i));
    write_file(name, "x");
    ds.push_back(mox_open_for_reading(name.c_str(), "binary"));
  }
  EXPECT_EQ(stream_of(held), own);
  EXPECT_EQ(read_at(held, 7, 6), "stream");
  for (mox_descriptor* d : ds) mox_close(d);
  EXPECT_TRUE(mox_close(held));  // closes the caller's stream with it
}

TEST_F(FileCache, ReplacedFileIsNotReopened) {
  std::string name = dir.file("victim");
  write_file(name, "original");
  mox_descriptor* d = mox_open_for_reading(name.c_str(), "binary");
  std::vector<mox_descriptor*> others;
  // Ten more files fill the ten streams, which leaves none for the first.
  for (int i = 0; i < 10; ++i) {
    std::string other = dir.file("o" + std::to_string(i));
    write_file(other, "y");
    others.push_back(mox_open_for_reading(other.c_str(), "binary"));
  }
  ASSERT_EQ(stream_of(d), nullptr);
  // Someone puts another file in its place.
  std::string swap = dir.file("swap");
  // The replacement has the same name and the same eight-byte length as the original, so neither
  // of these can give it away.
  write_file(swap, "impostor");
  ASSERT_EQ(rename(swap.c_str(), name.c_str()), 0);

  core_test::handler_capture capture;
  char buffer[8];
  EXPECT_EQ(mox_read(buffer, 8, d), 0);
  ASSERT_EQ(capture.formats().size(), 1u);
  // The capture keeps the format string before its arguments are filled in, hence the bare %B and
  // %s.
  EXPECT_EQ(capture.formats()[0], "reopening %B: %s\n");
  EXPECT_EQ(mox_get_error(), MOX_ERROR_SYSTEM_CALL);
  for (mox_descriptor* o : others) mox_close(o);
  mox_close(d);
}

TEST_F(FileCache, OutputReopensForUpdateAndIsNeverRecreated) {
  std::string name = dir.file("out");
  mox_descriptor* out = mox_open_for_writing(name.c_str(), "binary");
  ASSERT_NE(out, nullptr);
  out->format = MOX_FORMAT_OBJECT;
  ASSERT_EQ(mox_write("hello ", 6, out), 6);
  std::vector<mox_descriptor*> others;
  for (int i = 0; i < 10; ++i) {
    std::string other = dir.file("p" + std::to_string(i));
    write_file(other, "z");
    others.push_back(mox_open_for_reading(other.c_str(), "binary"));
  }
  ASSERT_EQ(stream_of(out), nullptr);
  // Goes on at offset 6 after the reopening. Opening the file as a new output would have emptied
  // it and lost "hello ".
  ASSERT_EQ(mox_write("world", 5, out), 5);
  for (mox_descriptor* o : others) mox_close(o);
  ASSERT_TRUE(mox_close(out));
  EXPECT_EQ(core_test::read_file(name), "hello world");

  // An output that vanished while closed is an error, not a fresh empty file.
  out = mox_open_for_writing(name.c_str(), "binary");
  out->format = MOX_FORMAT_OBJECT;
  ASSERT_EQ(mox_write("abc", 3, out), 3);
  // The pointers left in the vector belong to closed descriptors; each is replaced here by a new
  // one for the same file.
  for (int i = 0; i < 10; ++i) others[i] = mox_open_for_reading(dir.file("p" + std::to_string(i)).c_str(), "binary");
  ASSERT_EQ(stream_of(out), nullptr);
  unlink(name.c_str());
  core_test::handler_capture capture;
  // Cleared so that the value checked below can only come from the failing write.
  errno = 0;
  EXPECT_NE(mox_write("def", 3, out), 3);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(mox_get_error(), MOX_ERROR_SYSTEM_CALL);
  // The name must still be missing: a reopening that created the file would make this succeed.
  EXPECT_EQ(access(name.c_str(), F_OK), -1);
  for (mox_descriptor* o : others) mox_close(o);
  mox_close_without_writing(out);
}

TEST_F(FileCache, SizeOfAFileOnlyReadIsTakenOnce) {
  // Readers check many ranges against the size; a file cut short meanwhile still gives short
  // reads, not garbage. An output's size follows its writes.
  std::string name = dir.file("sized");
  write_file(name, std::string(100, 's'));
  mox_descriptor* d = mox_open_for_reading(name.c_str(), "binary");
  ASSERT_NE(d, nullptr);
  // This call fixes the size at 100, and the same question after the cut must get the same answer.
  EXPECT_EQ(mox_get_file_size(d), 100);
  ASSERT_EQ(truncate(name.c_str(), 40), 0);
  EXPECT_EQ(mox_get_file_size(d), 100);
  // Bytes 30 to 49 are asked for, but the file now ends at 40, so ten come back.
  EXPECT_EQ(read_at(d, 30, 20), std::string(10, 's'));
  EXPECT_TRUE(mox_close(d));

  mox_descriptor* out = mox_open_for_writing(dir.file("grown").c_str(), "binary");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(mox_get_file_size(out), 0);
  ASSERT_EQ(mox_write("12345", 5, out), 5);
  // The five bytes may still be in the stream's buffer; the flush puts them in the file before its
  // size is asked for again.
  ASSERT_EQ(fflush(stream_of(out)), 0);
  EXPECT_EQ(mox_get_file_size(out), 5);
  EXPECT_TRUE(mox_close_without_writing(out));
}

// A file size limit stands in for a full disk, in a child whose limit and ignored SIGXFSZ
// stay its own. A write past the limit fails with the system's reason ("File too large"),
// and so does the close that cannot write the last buffered bytes; the owning close then
// says the descriptor is gone.
TEST(FullDisk, WriteAndLastFlushPastAFileSizeLimitFail) {
  scratch_directory dir;
  std::string name = dir.file("limited");
  child_result result = run_in_child([&] {
    // Writes a line and goes on, so one run shows every failed check. The parent expects the
    // child's standard error to be empty.
    auto check = [](bool good, const char* what) {
      if (!good) std::fprintf(stderr, "%s\n", what);
    };
    // By default this signal ends the process at the first write past the limit; ignored, the
    // write fails with EFBIG instead.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {10, 10};
    // Exit statuses 2, 3 and 4 tell which step of the set-up failed.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    mox_descriptor* d = mox_open_for_writing(name.c_str(), "binary");
    if (d == nullptr) _exit(3);
    d->format = MOX_FORMAT_OBJECT;
    // Larger than any stream buffer, so the write itself meets the limit.
    std::string block(1 << 20, 'f');
    errno = 0;
    mox_set_error(MOX_ERROR_NONE);
    check(mox_write(block.data(), static_cast<int64_t>(block.size()), d) !=
              static_cast<int64_t>(block.size()),
          "the long write succeeded");
    check(errno == EFBIG, "the long write's reason is not EFBIG");
    check(mox_get_error() == MOX_ERROR_SYSTEM_CALL, "the long write's error");
    mox_close_without_writing(d);

    mox_descriptor_ptr out(mox_open_for_writing(name.c_str(), "binary"));
    if (out == nullptr) _exit(4);
    out->format = MOX_FORMAT_OBJECT;
    // Thirteen bytes fit in the stream's buffer, so this write succeeds although the file may only
    // hold ten. The failure appears when the close flushes them.
    check(mox_write("0123456789abc", 13, out.get()) == 13, "the buffered write failed");
    errno = 0;
    mox_set_error(MOX_ERROR_NONE);
    // This form of the close takes the owning pointer itself and leaves it null even when it
    // fails, so the descriptor cannot be closed a second time.
    check(!mox_close(out), "the close succeeded");
    check(errno == EFBIG, "the close's reason is not EFBIG");
    check(mox_get_error() == MOX_ERROR_SYSTEM_CALL, "the close's error");
    check(out == nullptr, "the closed descriptor is still held");
    check(mox_cache_open_count() == 0, "a stream is still open");
  });
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
}

TEST(MemoryFiles, ReadPastTheEndAndSeeks) {
  mox_descriptor* d = core_test::memory_descriptor(&binary_vec, std::string(100, 'm'));
  char buffer[10];
  ASSERT_EQ(mox_seek(d, 95, SEEK_SET), 0);
  mox_set_error(MOX_ERROR_NONE);
  // Only 5 of the 10 bytes lie between 95 and the end at 100. They are delivered, and the error
  // code still says that the read was cut short.
  EXPECT_EQ(mox_read(buffer, 10, d), 5);
  EXPECT_EQ(mox_get_error(), MOX_ERROR_FILE_TRUNCATED);
  EXPECT_EQ(mox_tell(d), 100);
  EXPECT_EQ(mox_read(buffer, 10, d), 0);

  // A reader cannot seek past its end: the position stays at the end.
  EXPECT_EQ(mox_seek(d, 300, SEEK_SET), -1);
  EXPECT_EQ(mox_get_error(), MOX_ERROR_FILE_TRUNCATED);
  EXPECT_EQ(d->position, 100);
  EXPECT_EQ(mox_get_file_size(d), 100);
  mox_close_without_writing(d);

  // A writer grows to the new position.
  d = _mox_new_descriptor();
  d->target = &binary_vec;
  ASSERT_TRUE(mox_make_writable(d));
  ASSERT_EQ(mox_seek(d, 300, SEEK_SET), 0);
  auto* memory = std::get<mox_memory_buffer*>(d->stream);
  EXPECT_EQ(memory->byte_count, 300u);
  // The capacity must exceed the 300 bytes in use by at least 84, so the three written next fit
  // without growing the buffer.
  EXPECT_GE(memory->capacity, 384u);
  ASSERT_EQ(mox_write("end", 3, d), 3);
  EXPECT_EQ(memory->byte_count, 303u);
  // Byte 150 lies in the gap that the seek skipped over, which must read as zero.
  EXPECT_EQ(memory->buffer[150], 0);
  // From 303, ten back is 293.
  EXPECT_EQ(mox_seek(d, -10, SEEK_CUR), 0);
  EXPECT_EQ(mox_tell(d), 293);
  // A descriptor that is already writable is refused.
  EXPECT_FALSE(mox_make_writable(d));
  mox_close_without_writing(d);
}

struct callback_source {
  std::string bytes;
  bool closed = false;
};

// The argument given to the open becomes the handle that the read and close callbacks receive, so
// the test keeps ownership of the source and can look at it after the close.
void* open_source(mox_descriptor*, void* arg) { return arg; }
int64_t read_source(mox_descriptor*, void* handle, void* destination, int64_t count,
                    mox_file_offset offset) {
  auto* source = static_cast<callback_source*>(handle);
  // Also protects the subtraction below: with an offset past the end it would wrap, and memcpy
  // would get a huge count.
  if (offset >= static_cast<mox_file_offset>(source->bytes.size())) return 0;
  int64_t n = std::min<int64_t>(count, source->bytes.size() - offset);
  memcpy(destination, source->bytes.data() + offset, n);
  return n;
}
int close_source(mox_descriptor*, void* handle) {
  static_cast<callback_source*>(handle)->closed = true;
  return 0;
}

TEST(CallbackFiles, ReadSeekAndClose) {
  callback_source source{"callback-bytes"};
  mox_descriptor* d = mox_open_with_callbacks("cb", "binary", open_source, &source, read_source,
                                              close_source);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(read_at(d, 9, 5), "bytes");
  // The read before ended at 14, so five back is 9, where "bytes" starts.
  EXPECT_EQ(mox_seek(d, -5, SEEK_CUR), 0);
  EXPECT_EQ(mox_tell(d), 9);
  // Goes straight to the I/O table: seeking from the end is refused for this backing.
  EXPECT_EQ(d->io->seek(d, 0, SEEK_END), -1);
  struct stat status;
  EXPECT_EQ(mox_stat(d, &status), 0);
  // No callback supplies a size, so the status says 0 and not the 14 bytes of the source.
  EXPECT_EQ(status.st_size, 0);
  EXPECT_NE(mox_write("x", 1, d), 1);
  EXPECT_TRUE(mox_close_without_writing(d));
  EXPECT_TRUE(source.closed);

  // An open callback that returns null makes the whole open fail.
  auto refuse = [](mox_descriptor*, void*) -> void* { return nullptr; };
  EXPECT_EQ(mox_open_with_callbacks("cb", "binary", refuse, nullptr, read_source, nullptr),
            nullptr);
}

TEST(Members, SeekAddsTheOrigin) {
  scratch_directory dir;
  std::string name = dir.file("lib");
  write_file(name, "HEADER--member-data");
  mox_descriptor* archive = mox_open_for_reading(name.c_str(), "binary");
  ASSERT_NE(archive, nullptr);
  archive->format = MOX_FORMAT_ARCHIVE;
  mox_descriptor* member = _mox_new_member_descriptor(archive);
  ASSERT_NE(member, nullptr);
  // Length of "HEADER--", the part of the file before the member's data.
  member->origin = 8;
  member->file_name = "m.o";
  EXPECT_EQ(member->target, archive->target);
  EXPECT_EQ(member->direction, MOX_DIRECTION_READ);
  EXPECT_EQ(read_at(member, 0, 6), "member");
  EXPECT_EQ(mox_tell(member), 6);
  // The member reads through the archive's stream: its own position 6 is 8 + 6 = 14 there.
  EXPECT_EQ(_mox_stream_tell(stream_of(archive)), 14);
  EXPECT_EQ(read_at(member, 7, 4), "data");
  // The member goes first, since it depends on the archive's stream.
  mox_close_without_writing(member);
  mox_close(archive);
}

}  // namespace
