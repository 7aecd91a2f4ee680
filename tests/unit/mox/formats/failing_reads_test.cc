// The text-format readers when a read or a seek of their file fails: each read and each seek
// that a clean reading makes is failed in turn, in a reading of its own. The failure must end
// recognition with the system-call error (not "wrong format"), or fail the section it was
// reading with that error; whatever is read otherwise is the bytes the file was made from, and
// no message or assertion report comes out of the readers.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/mox/formats/formats_test_support.h"

namespace {

using formats_test::read_section;
using formats_test::section_input;

// A file in memory behind a C stream whose n-th read or n-th seek fails with EIO (0: none).
struct failing_file {
  std::string bytes;
  size_t position = 0;
  int fail_read = 0;
  int fail_seek = 0;
  int reads = 0;
  int seeks = 0;
};

ssize_t file_read(void* cookie, char* buffer, size_t size) {
  auto* f = static_cast<failing_file*>(cookie);
  if (++f->reads == f->fail_read) {
    errno = EIO;
    return -1;
  }
  size_t left = f->position < f->bytes.size() ? f->bytes.size() - f->position : 0;
  size_t n = size < left ? size : left;
  std::memcpy(buffer, f->bytes.data() + f->position, n);
  f->position += n;
  return static_cast<ssize_t>(n);
}

int file_seek(void* cookie, off64_t* offset, int whence) {
  auto* f = static_cast<failing_file*>(cookie);
  if (++f->seeks == f->fail_seek) {
    errno = EIO;
    return -1;
  }
  off64_t base = whence == SEEK_SET ? 0
                 : whence == SEEK_CUR ? static_cast<off64_t>(f->position)
                                      : static_cast<off64_t>(f->bytes.size());
  if (base + *offset < 0) {
    errno = EINVAL;
    return -1;
  }
  f->position = static_cast<size_t>(base + *offset);
  *offset = static_cast<off64_t>(f->position);
  return 0;
}

int file_close(void*) { return 0; }

// How one reading ended: the sections read (a section that could not be read has no bytes
// and the error code it failed with), or the error code recognition failed with.
struct reading {
  bool recognized = false;
  mox_error_code error = MOX_ERROR_NONE;
  std::vector<read_section> sections;
  std::vector<mox_error_code> section_errors;
  std::vector<std::string> messages;
};

reading read_through(failing_file& file, const char* target) {
  reading result;
  formats_test::message_capture capture;
  file.position = 0;
  file.reads = file.seeks = 0;
  FILE* stream = fopencookie(&file, "r", {file_read, nullptr, file_seek, file_close});
  if (stream == nullptr) {
    ADD_FAILURE() << "fopencookie";
    return result;
  }
  mox_descriptor* d = mox_open_stream_for_reading("in", target, stream);
  if (d == nullptr) {
    fclose(stream);
    ADD_FAILURE() << "open";
    return result;
  }
  result.recognized = mox_recognize(d, MOX_FORMAT_OBJECT);
  if (!result.recognized) {
    result.error = mox_get_error();
  } else {
    for (mox_section* s = d->first_section; s != nullptr; s = s->next) {
      std::string bytes(s->size, '\0');
      mox_error_code code = MOX_ERROR_NONE;
      if (!mox_get_section_contents(d, s, bytes.data(), 0, s->size)) {
        code = mox_get_error();
        bytes.clear();
      }
      result.sections.push_back({s->name, s->vma, bytes});
      result.section_errors.push_back(code);
    }
  }
  mox_close_without_writing(d);
  result.messages = formats_test::message_capture::messages();
  return result;
}

// Bytes that differ from one address to the next, so that a section read from the wrong
// records shows.
std::string pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed) & 0xff);
  return bytes;
}

class FailingReads : public ::testing::TestWithParam<const char*> {
 protected:
  formats_test::in_scratch_directory here;
};

TEST_P(FailingReads, EndWithTheSystemCallErrorOrReadTheFileAsMade) {
  const char* target = GetParam();
  // Two sections, the first large enough that reading it takes several reads of the stream.
  const std::vector<section_input> made = {{".sec1", 0x1000, pattern(40000, 1)},
                                           {".sec2", 0x30000, pattern(300, 5)}};
  const char* written_as = std::strcmp(target, "symbolsrec") == 0 ? "srec" : target;
  std::string text = formats_test::write_object("made", written_as, made);
  ASSERT_EQ(text.find('<'), std::string::npos) << text;
  if (std::strcmp(target, "symbolsrec") == 0) text = "$$ made\r\n  start $1000\r\n$$ \r\n" + text;

  failing_file file{text};
  reading clean = read_through(file, target);
  ASSERT_TRUE(clean.recognized) << mox_error_message(clean.error);
  ASSERT_EQ(clean.sections.size(), 2u);
  for (size_t i = 0; i < made.size(); ++i) {
    EXPECT_EQ(clean.sections[i].vma, made[i].lma);
    EXPECT_TRUE(clean.sections[i].bytes == made[i].bytes) << "section " << i;
  }
  const int reads = file.reads;
  const int seeks = file.seeks;
  ASSERT_GT(reads, 2);

  for (int which = 0; which < 2; ++which) {
    const int calls = which == 0 ? reads : seeks;
    for (int n = 1; n <= calls; ++n) {
      SCOPED_TRACE(std::string(which == 0 ? "read " : "seek ") + std::to_string(n));
      file.fail_read = which == 0 ? n : 0;
      file.fail_seek = which == 1 ? n : 0;
      reading faulty = read_through(file, target);
      EXPECT_EQ(faulty.messages, std::vector<std::string>());
      if (!faulty.recognized) {
        EXPECT_EQ(faulty.error, MOX_ERROR_SYSTEM_CALL) << mox_error_message(faulty.error);
        continue;
      }
      ASSERT_EQ(faulty.sections.size(), clean.sections.size());
      for (size_t i = 0; i < clean.sections.size(); ++i) {
        if (faulty.section_errors[i] != MOX_ERROR_NONE) {
          EXPECT_EQ(faulty.section_errors[i], MOX_ERROR_SYSTEM_CALL) << "section " << i;
        } else {
          EXPECT_TRUE(faulty.sections[i] == clean.sections[i]) << "section " << i;
        }
      }
    }
  }
}

// A file cut short after it was scanned: its sections' bytes are not there to read. Reading
// them fails, and nothing is made up for them (a reader that kept them from the scan gives
// them as they were made).
TEST_P(FailingReads, AFileCutShortAfterTheScanFailsItsSections) {
  const char* target = GetParam();
  const std::vector<section_input> made = {{".sec1", 0x1000, pattern(4000, 3)}};
  const char* written_as = std::strcmp(target, "symbolsrec") == 0 ? "srec" : target;
  std::string text = formats_test::write_object("made", written_as, made);
  if (std::strcmp(target, "symbolsrec") == 0) text = "$$ made\r\n  start $1000\r\n$$ \r\n" + text;
  failing_file file{text};
  formats_test::message_capture capture;
  FILE* stream = fopencookie(&file, "r", {file_read, nullptr, file_seek, file_close});
  ASSERT_NE(stream, nullptr);
  mox_descriptor* d = mox_open_stream_for_reading("in", target, stream);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(mox_recognize(d, MOX_FORMAT_OBJECT)) << mox_error_message(mox_get_error());
  ASSERT_NE(d->first_section, nullptr);
  file.bytes.resize(file.bytes.size() / 2);
  std::string bytes(d->first_section->size, '\0');
  if (mox_get_section_contents(d, d->first_section, bytes.data(), 0, bytes.size()))
    EXPECT_TRUE(bytes == made[0].bytes);
  else
    EXPECT_NE(mox_get_error(), MOX_ERROR_NONE);
  for (const std::string& message : formats_test::message_capture::messages())
    EXPECT_EQ(message.find("assertion"), std::string::npos) << message;
  mox_close_without_writing(d);
}

INSTANTIATE_TEST_SUITE_P(TextFormats, FailingReads,
                         ::testing::Values("srec", "symbolsrec", "ihex", "tekhex"));

}  // namespace
