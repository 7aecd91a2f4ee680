// The top of the 32-bit address space in the text formats: data records that pass it are
// refused where they are read, sections that pass it where they are written, and a section
// that ends exactly at the top is written so that it reads back.

#include <gtest/gtest.h>

#include "tests/unit/mox/formats/formats_test_support.h"

namespace {

using formats_test::read_section;
using formats_test::section_input;

class AddressTop : public ::testing::Test {
 protected:
  formats_test::in_scratch_directory here;
};

const std::string eight_bytes = "\x01\x02\x03\x04\x05\x06\x07\x08";

TEST_F(AddressTop, RecordsPastTheTopAreRefusedNamingTheirLine) {
  struct bad {
    const char* what;
    const char* target;
    std::string text;
    std::string message;  // after the file name
  };
  const bad cases[] = {
      {"an S3 record of 16 bytes at 0xfffffffc", "srec",
       "S00600004844521B\n"
       "S315FFFFFFFC0102030405060708090A0B0C0D0E0F1069\nS70500000000FA\n",
       ":2: data record runs past address 0xffffffff in S-record file"},
      {"16 bytes at 0xfff8 over the linear base 0xffff0000", "ihex",
       ":02000004FFFFFC\n:10FFF8000102030405060708090A0B0C0D0E0F1071\n:00000001FF\n",
       ":2: data record runs past address 0xffffffff in Intel Hex file"},
      {"9 bytes, one past the top", "ihex",
       ":02000004FFFFFC\n\n:09FFF800010203040506070809D3\n",
       ":3: data record runs past address 0xffffffff in Intel Hex file"},
      {"a segment base and a linear base that add up past the top", "ihex",
       ":020000021000EC\n:02000004FFFFFC\n:01FFF00011FF\n",
       ":3: data record runs past address 0xffffffff in Intel Hex file"},
  };
  for (const bad& c : cases) {
    SCOPED_TRACE(c.what);
    formats_test::message_capture capture;
    formats_test::write_file("in", c.text);
    EXPECT_FALSE(formats_test::recognized_by("in", c.target));
    EXPECT_EQ(mox_get_error(), MOX_ERROR_BAD_VALUE);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0], "in" + c.message);
  }
}

TEST_F(AddressTop, RecordsThatEndAtTheTopAreRead) {
  struct reading {
    const char* what;
    const char* target;
    std::string text;
    std::vector<read_section> sections;
  };
  const reading cases[] = {
      // Without wrapping, the section ends at 0x100000000, not at 0: the record at 0 starts
      // a section of its own.
      {"S3 records at the top and at 0", "srec",
       "S30DFFFFFFF80102030405060708D9\nS30900000000AABBCCDDE8\n",
       {{".sec1", 0xfffffff8, eight_bytes}, {".sec2", 0, "\xaa\xbb\xcc\xdd"}}},
      {"Intel hex at the top", "ihex", ":02000004FFFFFC\n:08FFF8000102030405060708DD\n",
       {{".sec1", 0xfffffff8, eight_bytes}}},
  };
  for (const reading& c : cases) {
    SCOPED_TRACE(c.what);
    formats_test::write_file("in", c.text);
    mox_descriptor* d = formats_test::open_object("in", c.target);
    ASSERT_NE(d, nullptr) << mox_error_message(mox_get_error());
    EXPECT_EQ(formats_test::sections_of(d), c.sections);
    mox_close(d);
  }
}

TEST_F(AddressTop, WritersRefuseSectionsPastTheTop) {
  struct refusal {
    const char* target;
    section_input section;
    const char* result;  // what write_object gives back
    const char* message;
  };
  const refusal cases[] = {
      {"srec", {".cross", 0xfffffffc, std::string(16, 'x')}, "<write failed>",
       "out: section `.cross' ends at 0x10000000c, past the top of the 32-bit address space"},
      {"symbolsrec", {".cross", 0xffffff00, std::string(0x101, 'x')}, "<write failed>",
       "out: section `.cross' ends at 0x100000001, past the top of the 32-bit address space"},
      {"ihex", {".cross", 0xfffffffc, std::string(16, 'x')}, "<write failed>",
       "out: section `.cross' ends at 0x10000000c, past the top of the 32-bit address space"},
      // The Tektronix writer refuses when it writes the ranges out.
      {"tekhex", {".cross", 0xfffffffc, std::string(16, 'x')}, "<close failed>",
       "out: section `.cross' ends at 0x10000000c, past the top of the 32-bit address space"},
      // A range without bytes is still written as a section record.
      {"tekhex", {".bss", 0xfffffff0, std::string(0x20, '\0'), SEC_ALLOC}, "<close failed>",
       "out: section `.bss' ends at 0x100000010, past the top of the 32-bit address space"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.target);
    formats_test::message_capture capture;
    EXPECT_EQ(formats_test::write_object("out", c.target, {c.section}), c.result);
    EXPECT_EQ(mox_get_error(), MOX_ERROR_NONREPRESENTABLE_SECTION);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0], c.message);
  }
}

TEST_F(AddressTop, SectionEndingAtTheTopIsWrittenSoThatItReadsBack) {
  struct writing {
    const char* target;
    std::string expected;
  };
  const writing cases[] = {
      {"srec", "S00600006F7574A1\r\nS30DFFFFFFF80102030405060708D9\r\nS70500000000FA\r\n"},
      {"ihex", ":02000004FFFFFC\r\n:08FFF8000102030405060708DD\r\n:00000001FF\r\n"},
      // The end of the section is 0x100000000: nine digits.
      {"tekhex",
       "%4E6AC8FFFFFFE00000000000000000000000000000000000000000000000000102030405060708\n"
       "%1E3684.top18FFFFFFF89100000000\n%0781010\n"},
  };
  for (const writing& c : cases) {
    SCOPED_TRACE(c.target);
    std::string text = formats_test::write_object("out", c.target, {{".top", 0xfffffff8, eight_bytes}});
    EXPECT_EQ(text, c.expected);
    formats_test::write_file("in", text);
    mox_descriptor* d = formats_test::open_object("in", c.target);
    ASSERT_NE(d, nullptr) << mox_error_message(mox_get_error());
    EXPECT_EQ(formats_test::image_of(d),
              (std::vector<read_section>{{"", 0xfffffff8, eight_bytes}}));
    mox_close(d);
  }
}

TEST_F(AddressTop, TektronixRangesAndDataBeyondTheTopAreRefused) {
  // The end as the writer puts it is read back; one byte further is no range of a 32-bit
  // address space, nor is a start at the top. Nor are data bytes that run past it or start
  // beyond it: they would wrap to address 0.
  const char* refused[] = {"%1E3694.top18FFFFFFF89100000001\n%0781010\n",
                           "%1F3FA4.top191000000009100000000\n%0781010\n",
                           "%2E6938FFFFFFFC00000000000000000000000000000000\n%0781010\n",
                           "%11612910000000000\n%0781010\n"};
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    formats_test::write_file("in", text);
    EXPECT_FALSE(formats_test::recognized_by("in", "tekhex"));
  }
}

}  // namespace
