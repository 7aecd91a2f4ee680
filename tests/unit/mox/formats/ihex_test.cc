// Intel hex reading and writing: sections, base and start records, checksums and the
// messages for bad records, record splitting at 16 bytes and 64 KiB boundaries, round trips
// and the speed of large images.

#include <gtest/gtest.h>

#include "tests/unit/cpu_seconds.h"
#include "tests/unit/mox/formats/formats_test_support.h"

namespace {

using formats_test::read_section;
using formats_test::section_input;

// Each test writes or parses hex files in a fresh scratch directory and compares the outcome with
// literal text or section lists. Text goes through read(), which stores it and has the "ihex"
// target recognise it; sections go through write(), which returns the finished file's text, so a
// round trip feeds one into the other. The file names are fixed and relative because the expected
// messages begin with "in.hex".
class Ihex : public ::testing::Test {
 protected:
  // A failure comes back as text such as "<write failed>", so the comparison with the expected
  // records fails and shows which step went wrong.
  std::string write(const std::vector<section_input>& sections, mox_vma start = 0) {
    return formats_test::write_object("out.hex", "ihex", sections, start);
  }
  // The caller closes the descriptor. On null, mox_get_error() still gives the code of the failed
  // recognition, because open_object() restores it after closing the file.
  mox_descriptor* read(const std::string& text) {
    formats_test::write_file("in.hex", text);
    return formats_test::open_object("in.hex", "ihex");
  }
  // The range is half open: bytes(1, 9) gives the eight bytes 1 to 8.
  static std::string bytes(int from, int to) {
    std::string b;
    for (int i = from; i < to; ++i) b.push_back(static_cast<char>(i));
    return b;
  }
  formats_test::in_scratch_directory here;
};

TEST_F(Ihex, RecordsBecomeSections) {
  struct reading {
    const char* what;
    std::string text;
    std::vector<read_section> sections;
    mox_vma start;
  };
  // A base is scaled and added to a record's 16-bit address: segment 0x1000 times 16 gives
  // 0x10000, and linear 0x0012 shifted left by 16 plus 0x3456 gives 0x123456. In the case with two
  // start records, type 3 gives 0x0001 * 16 + 0x000A = 0x1A and the 2-byte type 5 adds 0x0001 <<
  // 16, which makes 0x1001A.
  const reading cases[] = {
      {"one record and the end", ":0400100001020304E2\r\n:00000001FF\r\n",
       {{".sec1", 0x10, "\x01\x02\x03\x04"}}, 0},
      {"contiguous records join; a segment base starts a new section",
       ":0400100001020304E2\n:0400140005060708CE\n:020000021000EC\n:010000009966\n",
       {{".sec1", 0x10, bytes(1, 9)}, {".sec2", 0x10000, "\x99"}}, 0},
      {"linear base, lower case digits, no end record",
       ":020000040012e8\n:01345600aacb\n",
       {{".sec1", 0x123456, "\xaa"}}, 0},
      {"start records add up; the end record's address is not used then",
       ":040000030001000Aee\n:020000050001f8\n:00123401b9\n", {}, 0x1001a},
      {"a 4-byte linear start sets the start", ":0400000500100000E7\n:00000001FF\n", {},
       0x100000},
      {"the end record's address when no start was given", ":00123401B9\n", {}, 0x1234},
  };
  for (const reading& c : cases) {
    SCOPED_TRACE(c.what);
    mox_descriptor* d = read(c.text);
    ASSERT_NE(d, nullptr) << mox_error_message(mox_get_error());
    EXPECT_EQ(formats_test::sections_of(d), c.sections);
    EXPECT_EQ(d->start_address, c.start);
    mox_close(d);
  }
}

TEST_F(Ihex, BadRecordsAreReported) {
  struct bad {
    const char* what;
    std::string text;
    mox_error_code code;  // MOX_ERROR_NONE: no new code
    std::string message;  // after the file name; empty: none
  };
  const bad cases[] = {
      {"checksum", ":0400100001020304E2\n\n:0400140005060708CF\n", MOX_ERROR_BAD_VALUE,
       ":3: bad checksum in Intel Hex file (expected 206, found 207)"},
      {"stray character", ":0400100001020304E2\n;\n", MOX_ERROR_BAD_VALUE,
       ":2: unexpected character `;' in Intel Hex file"},
      {"digit in the data", ":0400100001020G04E2\n", MOX_ERROR_BAD_VALUE,
       ":1: unexpected character `G' in Intel Hex file"},
      {"segment record length", ":03000002100000EB\n", MOX_ERROR_BAD_VALUE,
       ":1: bad extended address record length in Intel Hex file"},
      {"start record length", ":020000030000FB\n", MOX_ERROR_BAD_VALUE,
       ":1: bad extended start address length in Intel Hex file"},
      {"linear record length", ":0100000400FB\n", MOX_ERROR_BAD_VALUE,
       ":1: bad extended linear address record length in Intel Hex file"},
      {"linear start length", ":03000005000000F8\n:00000001FF\n", MOX_ERROR_BAD_VALUE,
       ":1: bad extended linear start address length in Intel Hex file"},
      {"linear start without bytes", ":0400100001020304E2\n:00000005FB\n:00000006FA\n", MOX_ERROR_BAD_VALUE,
       ":2: bad extended linear start address length in Intel Hex file"},
      {"short record", ":0400100001020304", MOX_ERROR_NONE, ""},
  };
  for (const bad& c : cases) {
    SCOPED_TRACE(c.what);
    formats_test::message_capture capture;
    // Without this reset, a code left by an earlier case could pass for one set by the short
    // record, which must set none.
    mox_set_error(MOX_ERROR_NONE);
    formats_test::write_file("in.hex", c.text);
    EXPECT_FALSE(formats_test::recognized_by("in.hex", "ihex"));
    EXPECT_EQ(mox_get_error(), c.code);
    if (c.message.empty()) {
      EXPECT_TRUE(capture.messages().empty());
    } else {
      ASSERT_EQ(capture.messages().size(), 1u);
      EXPECT_EQ(capture.messages()[0], std::string("in.hex") + c.message);
    }
  }
  // A type above 5 is refused by the first look at the file, a later one by the scan.
  formats_test::write_file("in.hex", ":00000006FA\n");
  EXPECT_FALSE(formats_test::recognized_by("in.hex", "ihex"));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_WRONG_FORMAT);
  // The captures of the loop ended with their iterations, so the scan's message needs a new one,
  // which also starts with an empty list.
  formats_test::message_capture capture;
  formats_test::write_file("in.hex", ":0400100001020304E2\n:00000006FA\n");
  EXPECT_FALSE(formats_test::recognized_by("in.hex", "ihex"));
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_EQ(capture.messages()[0],
            std::string("in.hex") + ":2: unrecognized ihex type 6 in Intel Hex file");
}

TEST_F(Ihex, WrittenRecords) {
  struct writing {
    const char* what;
    std::vector<section_input> sections;
    mox_vma start;
    std::string expected;
  };
  // Addresses up to 0xFFFFF use a segment base: 0x12345 becomes base 0x1000 and offset 0x2345.
  // Higher ones use a linear base: 0x123456 becomes 0x0012 and 0x3456. The two would add up in a
  // reader, so the one in force is set to zero before the other kind is written. Start addresses
  // divide at the same limit, with type 3 for 0x8000 and type 5 for 0x100000, and a start of 0
  // gives no record.
  const writing cases[] = {
      {"16-byte records", {{".text", 0x1000, bytes(0, 40)}}, 0,
       ":10100000000102030405060708090A0B0C0D0E0F68\r\n"
       ":10101000101112131415161718191A1B1C1D1E1F58\r\n"
       ":081020002021222324252627AC\r\n:00000001FF\r\n"},
      {"segment base", {{".a", 0x12345, "\x01"}}, 0,
       ":020000021000EC\r\n:012345000196\r\n:00000001FF\r\n"},
      {"linear base", {{".a", 0x123456, "\x01"}}, 0,
       ":020000040012E8\r\n:013456000174\r\n:00000001FF\r\n"},
      {"a segment base is cleared before a linear base",
       {{".a", 0x12345, "\x01"}, {".b", 0x123456, "\x01"}}, 0,
       ":020000021000EC\r\n:012345000196\r\n:020000020000FC\r\n:020000040012E8\r\n"
       ":013456000174\r\n:00000001FF\r\n"},
      {"split at a 64 KiB boundary", {{".a", 0xfffc, bytes(1, 9)}}, 0,
       ":04FFFC0001020304F7\r\n:020000021000EC\r\n:0400000005060708E2\r\n:00000001FF\r\n"},
      {"an overlapping section leads back below the linear base of the one before",
       {{".a", 0xffff0, bytes(0, 32)}, {".b", 0xffff8, "\x99"}}, 0,
       ":02000002F0000C\r\n:10FFF000000102030405060708090A0B0C0D0E0F89\r\n"
       ":020000020000FC\r\n:020000040010EA\r\n:10000000101112131415161718191A1B1C1D1E1F78\r\n"
       ":020000040000FA\r\n:02000002F0000C\r\n:01FFF800996F\r\n:00000001FF\r\n"},
      {"segment start address", {}, 0x8000, ":040000030000800079\r\n:00000001FF\r\n"},
      {"linear start address", {}, 0x100000, ":0400000500100000E7\r\n:00000001FF\r\n"},
      {"address order, unloaded sections left out",
       {{".b", 0x20, "\x02"}, {".a", 0x10, "\x01"}, {".c", 0, "x", SEC_CONTENTS}}, 0,
       ":0100100001EE\r\n:0100200002DD\r\n:00000001FF\r\n"},
  };
  for (const writing& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(write(c.sections, c.start), c.expected);
  }
}

TEST_F(Ihex, RoundTripAcrossBases) {
  std::string big;
  for (int i = 0; i < 200000; ++i) big.push_back(static_cast<char>(i * 13 + 1));
  // The middle section runs from 0xf0000 to 0x120d40, so it crosses 0x100000, where the writer
  // changes from segment to linear bases.
  const std::vector<section_input> sections = {
      {".low", 0x100, bytes(0, 100)}, {".seg", 0xf0000, big}, {".high", 0x80000000, "top"}};
  mox_descriptor* d = read(write(sections, 0x80000000));
  ASSERT_NE(d, nullptr) << mox_error_message(mox_get_error());
  // Base records end sections: the bytes come back as the same runs.
  EXPECT_EQ(formats_test::image_of(d),
            (std::vector<read_section>{{"", 0x100, bytes(0, 100)},
                                       {"", 0xf0000, big},
                                       {"", 0x80000000, "top"}}));
  // The first piece of the middle section ends at 0x100000, where a new base record begins the
  // next section, so it holds exactly 64 KiB.
  EXPECT_EQ(mox_get_section_by_name(d, ".sec2")->size, 0x10000u);
  EXPECT_EQ(d->start_address, 0x80000000u);
  mox_close(d);
}

TEST_F(Ihex, MegabyteImagesConvertQuickly) {
  std::string image(4 << 20, '\0');
  // Mixing in the higher bits makes neighbouring 512-byte blocks differ, so a block that is lost
  // or swapped with its neighbour shows up.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i ^ (i >> 9));
  const double begin = cpu_seconds();
  mox_descriptor* d = read(write({{".img", 0x20000000, image}}));
  ASSERT_NE(d, nullptr);
  // The time taken includes writing, reading and joining the sections again, as the image comes
  // back in pieces split at the base records.
  std::vector<read_section> back = formats_test::image_of(d);
  const double seconds = cpu_seconds() - begin;
  ASSERT_EQ(back.size(), 1u);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both 4 MiB strings.
  EXPECT_TRUE(back[0].bytes == image);
  mox_close(d);
  // Generous for sanitizer builds; a reader doing a library call per character is far slower.
  EXPECT_LT(seconds, 10.0);
}

}  // namespace
