// S-record reading and writing: sections from runs of contiguous records, the symbol lines,
// bad input, the record types and lengths of written files, and round trips.

#include <gtest/gtest.h>

#include "mox/formats/srec.h"
#include "tests/unit/mox/formats/formats_test_support.h"

namespace {

using formats_test::read_section;
using formats_test::section_input;

// Tests of the S-record targets share this fixture, which keeps the files in a scratch directory
// and passes text and sections through the library. The writer takes its record length and the
// choice of S3 from global variables, so a test sets them before write() and TearDown() puts them
// back. Tests of bad input skip read() and call the named target's recogniser directly, to see its
// own error code and messages.
class Srec : public ::testing::Test {
 protected:
  // The two settings outlive a test, and the writer itself may change the length. The reset also
  // runs after a failed ASSERT, so the next test starts from 16-byte records and no forced S3.
  void TearDown() override {
    mox_srec_record_length = 16;
    mox_srec_force_s3 = 0;
  }
  // The fixed name "out.srec" ends up in the output, in the S0 record and in the first line of a
  // symbol listing, so changing it changes the expected texts.
  std::string write(const std::vector<section_input>& sections, mox_vma start = 0,
                    const char* target = "srec") {
    return formats_test::write_object("out.srec", target, sections, start);
  }
  // Returns null when the target does not recognise the text; otherwise the caller closes the
  // descriptor.
  mox_descriptor* read(const std::string& text, const char* target = "srec") {
    formats_test::write_file("in.srec", text);
    return formats_test::open_object("in.srec", target);
  }
  std::string bytes(int from, int to) {
    std::string b;
    for (int i = from; i < to; ++i) b.push_back(static_cast<char>(i));
    return b;
  }
  formats_test::in_scratch_directory here;
};

TEST_F(Srec, ContiguousRecordsFormOneSection) {
  struct reading {
    const char* what;
    std::string text;
    std::vector<read_section> sections;
    mox_vma start;
  };
  // The count byte covers address, data and checksum: in S1060000010203F3 it is 6, for 2 + 3 + 1,
  // so the run ends at address 3 and the record at 0003 continues it. S2 and S3 carry 3 and 4
  // address bytes. An S5 record ends the run even though the next address follows on, while S6 and
  // SF leave it open. Text after the end record would be a stray character if it were scanned.
  const reading cases[] = {
      {"runs, header, new run at a gap",
       "S00600004844521B\r\nS1060000010203F3\r\nS10500030405F2\r\nS1040010AAB1\r\nS9030000FC\r\n",
       {{".sec1", 0, "\x01\x02\x03\x04\x05"}, {".sec2", 0x10, "\xaa"}},
       0},
      {"a count record splits a run",
       "S1060000010203F3\nS5030002FA\nS10500030405F2\n",
       {{".sec1", 0, "\x01\x02\x03"}, {".sec2", 3, "\x04\x05"}},
       0},
      {"no end record: read to the end, start 0",
       "S2060100000102F5\nS3060200000003F1\n",
       {{".sec1", 0x10000, "\x01\x02"}, {".sec2", 0x2000000, "\x03"}},
       0},
      {"the end record stops the scan and sets the start",
       "S1040000AA51\r\nS9031234B6\r\nthis is never read",
       {{".sec1", 0, "\xaa"}},
       0x1234},
      {"S7 and S8 start addresses", "S804123456FB\n", {}, 0x123456},
      {"a record of a type without data is passed over inside a run",
       "S1060000010203F3\nS6030000FC\nSF00\nS10500030405F2\n",
       {{".sec1", 0, "\x01\x02\x03\x04\x05"}},
       0},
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

TEST_F(Srec, SymbolLinesOfTheSymbolVariant) {
  // A line that starts with spaces can hold several pairs of name and value. Values are
  // hexadecimal in either case, and the "$" before them may be absent, as in "other 7". The second
  // "$$" line ends the listing, and ordinary records follow.
  mox_descriptor* d = read(
      "$$ prog\r\n  start $100\r\n  main $1A2b\tother 7\r\n$$ \r\nS1040000AA51\r\nS9030000FC\r\n",
      "symbolsrec");
  ASSERT_NE(d, nullptr) << mox_error_message(mox_get_error());
  EXPECT_TRUE(d->flags & FILE_HAS_SYMBOLS);
  ASSERT_EQ(d->symbol_count, 3u);
  // The bound is in bytes and has to leave room for the null pointer after the last symbol, here a
  // fourth slot, which the returned count of 3 leaves out.
  std::vector<mox_symbol*> symbols(d->target->symbol_table_bound(*d) / sizeof(mox_symbol*));
  ASSERT_EQ(d->target->read_symbol_table(*d, symbols.data()), 3);
  EXPECT_STREQ(symbols[0]->name, "start");
  EXPECT_EQ(symbols[0]->value, 0x100u);
  EXPECT_STREQ(symbols[1]->name, "main");
  EXPECT_EQ(symbols[1]->value, 0x1a2bu);
  EXPECT_STREQ(symbols[2]->name, "other");
  EXPECT_EQ(symbols[2]->value, 7u);
  EXPECT_EQ(symbols[2]->flags, SYM_GLOBAL);
  EXPECT_TRUE(mox_is_absolute_section(symbols[2]->section));
  EXPECT_EQ(symbols[3], nullptr);
  EXPECT_EQ(formats_test::sections_of(d), (std::vector<read_section>{{".sec1", 0, "\xaa"}}));
  mox_close(d);

  // The plain variant wants an S first; the symbol variant "$$".
  formats_test::write_file("in.srec", "$$ x\nS9030000FC\n");
  // Asking one recogniser alone matters here, because a search through the other targets could
  // find one that takes the file.
  EXPECT_FALSE(formats_test::recognized_by("in.srec", "srec"));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_WRONG_FORMAT);
  formats_test::write_file("in.srec", "S9030000FC\n");
  EXPECT_FALSE(formats_test::recognized_by("in.srec", "symbolsrec"));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_WRONG_FORMAT);
}

TEST_F(Srec, BadInputIsRefused) {
  struct bad {
    const char* what;
    const char* target;
    std::string text;
    mox_error_code code;    // MOX_ERROR_NONE: no new code
    std::string message;    // after the file name; empty: none
  };
  const bad cases[] = {
      {"stray character", "srec", "S1040000AA51\nS1040001AA50\nX\n", MOX_ERROR_BAD_VALUE,
       ":3: Unexpected character `X' in S-record file\n"},
      {"control character", "srec", "S1040000AA51\n\x01", MOX_ERROR_BAD_VALUE,
       ":2: Unexpected character `\\001' in S-record file\n"},
      {"first bytes", "srec", "S1G40000AA51\n", MOX_ERROR_WRONG_FORMAT, ""},
      {"count digit", "srec", "S1040000AA51\nS1G40000AA51\n", MOX_ERROR_BAD_VALUE,
       ":2: Unexpected character `G' in S-record file\n"},
      {"data digit", "srec", "S1040000AZ51\n", MOX_ERROR_BAD_VALUE,
       ":1: Unexpected character `Z' in S-record file\n"},
      {"count below the address", "srec", "S1020000FD\n", MOX_ERROR_BAD_VALUE, ""},
      {"end record without an address", "srec", "S901FE\n", MOX_ERROR_BAD_VALUE, ""},
      {"end of input in a symbol line", "symbolsrec", "$$ x\n  name $12",
       MOX_ERROR_FILE_TRUNCATED, ""},
      {"bad character in a symbol line", "symbolsrec", "$$ x\n  name $12;\n",
       MOX_ERROR_BAD_VALUE, ":2: Unexpected character `;' in S-record file\n"},
      {"end of input in a $ line", "srec", "S1040000AA51\n$$ no newline",
       MOX_ERROR_FILE_TRUNCATED, ""},
      {"short record", "srec", "S1040000AA", MOX_ERROR_NONE, ""},
  };
  for (const bad& c : cases) {
    SCOPED_TRACE(c.what);
    formats_test::message_capture capture;
    // Clears the code of the case before, so that the short record can be seen to fail without
    // setting one.
    mox_set_error(MOX_ERROR_NONE);
    formats_test::write_file("in.srec", c.text);
    EXPECT_FALSE(formats_test::recognized_by("in.srec", c.target));
    EXPECT_EQ(mox_get_error(), c.code);
    if (c.message.empty()) {
      EXPECT_TRUE(capture.messages().empty());
    } else {
      ASSERT_EQ(capture.messages().size(), 1u);
      EXPECT_EQ(capture.messages()[0], std::string("in.srec") + c.message);
    }
  }
}

TEST_F(Srec, WrittenRecords) {
  struct writing {
    const char* what;
    std::vector<section_input> sections;
    mox_vma start;
    unsigned length;
    int force_s3;
    std::string expected;  // after the S0 record
  };
  // The count 0B is 11: two address bytes, the eight characters of the name and the checksum.
  const std::string s0 = "S00B00006F75742E73726563C1\r\n";  // "out.srec"
  // One record type serves the whole file, chosen by the highest data address: .b at 0x10008 needs
  // three address bytes, so .a at 0xfff8 is written as S2 too. The end record pairs with it, S9
  // with S1, S8 with S2 and S7 with S3, except that a start address of 0x12345 needs S8 even after
  // S1 data.
  const writing cases[] = {
      {"default length", {{".text", 0x1000, bytes(0, 20)}}, 0, 16, 0,
       "S1131000000102030405060708090A0B0C0D0E0F64\r\nS10710101011121392\r\nS9030000FC\r\n"},
      {"forced S3", {{".text", 0x1000, bytes(0, 16)}}, 0, 16, 1,
       "S31500001000000102030405060708090A0B0C0D0E0F62\r\nS70500000000FA\r\n"},
      {"data above 0xFFFF makes every record S2",
       {{".a", 0xfff8, bytes(0, 16)}, {".b", 0x10008, bytes(0, 4)}}, 0, 16, 0,
       "S21400FFF8000102030405060708090A0B0C0D0E0F7C\r\nS20801000800010203E8\r\n"
       "S804000000FB\r\n"},
      {"the end record grows to hold the start address", {{".a", 0x10, "\xaa"}}, 0x12345, 16,
       0, "S1040010AA41\r\nS80401234592\r\n"},
      {"length 0 writes one byte a record", {{".a", 0, "\x01\x02"}}, 0, 0, 0,
       "S104000001FA\r\nS104000102F8\r\nS9030000FC\r\n"},
      {"sections are written in address order",
       {{".high", 0x20, "\x02"}, {".low", 0x10, "\x01"}}, 0, 16, 0,
       "S104001001EA\r\nS104002002D9\r\nS9030000FC\r\n"},
      {"sections that are not loaded are left out",
       {{".a", 0x10, "\x01"}, {".note", 0, "xyz", SEC_CONTENTS}}, 0, 16, 0,
       "S104001001EA\r\nS9030000FC\r\n"},
  };
  for (const writing& c : cases) {
    SCOPED_TRACE(c.what);
    mox_srec_record_length = c.length;
    mox_srec_force_s3 = c.force_s3;
    std::string text = write(c.sections, c.start);
    // This has to stop the test: a marker such as "<open failed>" is shorter than the S0 record,
    // and the substr() below would throw on it.
    ASSERT_EQ(text.substr(0, s0.size()), s0);
    EXPECT_EQ(text.substr(s0.size()), c.expected);
  }
}

TEST_F(Srec, LongRecordsAreClampedPerType) {
  // The count byte holds at most 255, so an S1 record has room for 255 - 2 - 1 = 252 data bytes
  // and an S3 record for 255 - 4 - 1 = 250.
  mox_srec_record_length = 300;
  std::string text = write({{".a", 0, std::string(600, 'x')}});
  // The writer stores the reduced length back in the global variable, which is why 300 is set
  // again before the S3 half below.
  EXPECT_EQ(mox_srec_record_length, 252u);
  // S0, then 252 + 252 + 96 bytes.
  size_t first = text.find("\r\n") + 2;
  EXPECT_EQ(text.substr(first, 4), "S1FF");
  mox_descriptor* d = read(text);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(formats_test::sections_of(d),
            (std::vector<read_section>{{".sec1", 0, std::string(600, 'x')}}));
  mox_close(d);

  mox_srec_record_length = 300;
  mox_srec_force_s3 = 1;
  write({{".a", 0, std::string(600, 'x')}});
  EXPECT_EQ(mox_srec_record_length, 250u);
}

TEST_F(Srec, SymbolListingIsWrittenFirst) {
  // This descriptor serves just as the owner named in the symbols; they are written through
  // another one, which write_object() opens.
  mox_descriptor* holder = mox_open_for_writing("holder", "srec");
  ASSERT_NE(holder, nullptr);
  mox_section text_section{};
  text_section.name = ".text";
  text_section.lma = 0x100;
  // The section is its own output section, so "start" with value 0 is listed at the section's load
  // address, $100.
  text_section.output_section = &text_section;
  mox_symbol start{holder, "start", 0, SYM_GLOBAL, &text_section, {nullptr}};
  mox_symbol zero{holder, "zero", 0, SYM_GLOBAL, mox_absolute_section(), {nullptr}};
  // The local label and the debugging symbol must not appear in the listing, which leaves two of
  // the four symbols to be read back.
  mox_symbol label{holder, ".L1", 4, SYM_LOCAL, &text_section, {nullptr}};
  mox_symbol debug{holder, "dbg", 4, SYM_DEBUGGING, &text_section, {nullptr}};
  mox_symbol* symbols[] = {&start, &zero, &label, &debug, nullptr};
  std::string out = formats_test::write_object("out.srec", "symbolsrec",
                                               {{".text", 0x100, "\x01"}}, 0, symbols, 4);
  EXPECT_EQ(out.substr(0, out.find("S0")),
            "$$ out.srec\r\n  start $100\r\n  zero $0\r\n$$ \r\n");
  mox_close_without_writing(holder);

  mox_descriptor* d = read(out, "symbolsrec");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->symbol_count, 2u);
  mox_close(d);
}

TEST_F(Srec, RoundTripKeepsAddressesAndBytes) {
  std::string big;
  for (int i = 0; i < 70000; ++i) big.push_back(static_cast<char>(i * 7));
  // The last section lies near the top of the 32-bit range, so every data record has to be S3. The
  // first ends at 0x19170, and the gap up to 0x30000 is what separates it from the second when
  // read back.
  const std::vector<section_input> sections = {
      {".text", 0x8000, big}, {".data", 0x30000, bytes(1, 200)}, {".tail", 0xfffffff0, "end"}};
  std::string text = write(sections, 0x8000);
  mox_descriptor* d = read(text);
  ASSERT_NE(d, nullptr);
  // Unlike Intel hex, the format has no base records to split a run, so sections_of() can be
  // compared directly: 70000 bytes across 0x10000 stay one section. Names are not kept, and the
  // reader numbers the sections instead.
  EXPECT_EQ(formats_test::sections_of(d),
            (std::vector<read_section>{{".sec1", 0x8000, big},
                                       {".sec2", 0x30000, bytes(1, 200)},
                                       {".sec3", 0xfffffff0, "end"}}));
  EXPECT_EQ(d->start_address, 0x8000u);
  mox_close(d);
}

}  // namespace
