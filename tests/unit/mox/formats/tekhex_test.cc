// Tektronix extended hex: the record encodings, data, section and symbol records read back,
// bad records, writes at an offset and the speed of large images.

#include <gtest/gtest.h>

#include "tests/unit/cpu_seconds.h"
#include "tests/unit/mox/formats/formats_test_support.h"

namespace {

using formats_test::read_section;
using formats_test::section_input;

class Tekhex : public ::testing::Test {
 protected:
  std::string write(const std::vector<section_input>& sections, mox_symbol** symbols = nullptr,
                    uint32_t count = 0) {
    return formats_test::write_object("out.tek", "tekhex", sections, 0, symbols,
                                      count);
  }
  mox_descriptor* read(const std::string& text) {
    formats_test::write_file("in.tek", text);
    return formats_test::open_object("in.tek", "tekhex");
  }
  std::vector<mox_symbol*> symbols_of(mox_descriptor* d) {
    std::vector<mox_symbol*> symbols(d->target->symbol_table_bound(*d) / sizeof(mox_symbol*));
    int32_t count = d->target->read_symbol_table(*d, symbols.data());
    symbols.resize(count < 0 ? 0 : count);
    return symbols;
  }
  formats_test::in_scratch_directory here;
};

TEST_F(Tekhex, EndRecordAloneIsAFile) {
  mox_descriptor* d = read("%0781010");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->section_count, 0u);
  EXPECT_EQ(d->symbol_count, 0u);
  mox_close(d);
}

TEST_F(Tekhex, WrittenRecords) {
  // Section records: name, entry 1, start and end numbers; the end record last.
  EXPECT_EQ(write({{".text", 0x1000, std::string(0x40, '\0')}}),
            "%163255.text14100041040\n%0781010\n");
  // Numbers use the fewest digits: 0 is 10, 5 is 15.
  EXPECT_EQ(write({{"z", 0, "", SEC_ALLOC | SEC_LOAD}, {"f", 5, "", SEC_ALLOC | SEC_LOAD}}),
            "%0C3541z11010\n%0C34A1f11515\n%0781010\n");
  EXPECT_EQ(write({{"n", 0x12345678, "", SEC_ALLOC}}),
            "%1A39D1n1812345678812345678\n%0781010\n");
  // A section that is neither loaded nor allocated (a comment) is left out: no data, no range.
  EXPECT_EQ(write({{".comment", 0, "abc", SEC_CONTENTS}, {"z", 0, "", SEC_ALLOC | SEC_LOAD}}),
            "%0C3541z11010\n%0781010\n");
  // A 20-character name keeps 16 characters behind the length digit 0.
  std::string text = write({{"abcdefghijklmnopqrst", 0, "", SEC_ALLOC}});
  EXPECT_EQ(text.substr(6, 17), "0abcdefghijklmnop");
}

TEST_F(Tekhex, ZeroBytesReadBackAsZero) {
  std::string text = write({{".data", 0x2000, std::string("\x01\x00\x00\x02", 4)}});
  // One data record covers the 32-byte block 0x2000-0x201F.
  EXPECT_EQ(text.substr(0, text.find('\n') + 1),
            "%4A61D420000100000200000000000000000000000000000000000000000000000000000000\n");
  mox_descriptor* d = read(text);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(formats_test::sections_of(d),
            (std::vector<read_section>{{".data", 0x2000, std::string("\x01\x00\x00\x02", 4)}}));
  mox_close(d);
}

TEST_F(Tekhex, SymbolsAndSectionsReadBack) {
  mox_descriptor* holder = mox_open_for_writing("holder", "tekhex");
  mox_section text_section{};
  text_section.name = ".text";
  text_section.vma = 0x1000;
  text_section.flags = SEC_CODE | SEC_ALLOC | SEC_LOAD;
  mox_symbol main_symbol{holder, "main", 0x10, SYM_GLOBAL, &text_section, {nullptr}};
  mox_symbol local{holder, "helper", 0x20, SYM_LOCAL, &text_section, {nullptr}};
  mox_symbol absolute{holder, "limit", 0x40, SYM_GLOBAL, mox_absolute_section(), {nullptr}};
  mox_symbol weak{holder, "weak", 0, SYM_WEAK, &text_section, {nullptr}};
  mox_symbol* symbols[] = {&main_symbol, &local, &absolute, &weak, nullptr};
  std::string code(0x40, 'c');
  std::string text = write({{".text", 0x1000, code}}, symbols, 4);
  mox_close_without_writing(holder);

  mox_descriptor* d = read(text);
  ASSERT_NE(d, nullptr) << text;
  EXPECT_TRUE(d->flags & FILE_HAS_SYMBOLS);
  std::vector<mox_symbol*> back = symbols_of(d);
  ASSERT_EQ(back.size(), 3u);  // the weak symbol has no code in this format
  EXPECT_STREQ(back[0]->name, "main");
  EXPECT_EQ(back[0]->value, 0x10u);
  EXPECT_EQ(back[0]->flags, SYM_GLOBAL);
  EXPECT_STREQ(back[0]->section->name, ".text");
  EXPECT_STREQ(back[1]->name, "helper");
  EXPECT_EQ(back[1]->flags, SYM_LOCAL);
  EXPECT_STREQ(back[2]->name, "limit");
  EXPECT_STREQ(back[2]->section->name, "*ABS*");
  EXPECT_EQ(back[2]->value, 0x40u);
  mox_section* s = mox_get_section_by_name(d, ".text");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->vma, 0x1000u);
  EXPECT_EQ(s->size, 0x40u);
  mox_close(d);
}

// Refused before the first record, so that nothing of the sections before them is written.
TEST_F(Tekhex, CommonAndUndefinedSymbolsCannotBeWritten) {
  mox_descriptor* holder = mox_open_for_writing("holder", "tekhex");
  mox_symbol defined{holder, "main", 0, SYM_GLOBAL, mox_absolute_section(), {nullptr}};
  mox_symbol undefined{holder, "ext", 0, 0, mox_undefined_section(), {nullptr}};
  mox_symbol common{holder, "shared", 4, SYM_GLOBAL, mox_common_section(), {nullptr}};
  for (mox_symbol* refused : {&undefined, &common}) {
    mox_symbol* symbols[] = {&defined, refused, nullptr};
    EXPECT_EQ(write({{".text", 0x1000, std::string(0x40, 'c')}}, symbols, 2), "<close failed>");
    EXPECT_EQ(mox_get_error(), MOX_ERROR_WRONG_FORMAT);
    EXPECT_EQ(formats_test::read_file("out.tek"), "") << refused->name;
  }
  mox_close_without_writing(holder);
}

TEST_F(Tekhex, BadRecordsEndReadingInOrder) {
  const char* cases[] = {
      "%0781010\n%0436\n",                 // length below 5
      "%1A39D1n18123456",                  // the file ends inside the record
      "%1A3951n1812345678812345670\n",     // end below start
      "%093501z11\n",                        // number past the record
      "%0C362Fz11010\n",                     // name past the record
      "%096211G01\n",                        // digit count that is no digit
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    formats_test::write_file("in.tek", text);
    EXPECT_FALSE(formats_test::recognized_by("in.tek", "tekhex"));
    EXPECT_EQ(mox_get_error(), MOX_ERROR_WRONG_FORMAT);
  }
  // An entry of no known kind ends its record; reading goes on.
  mox_descriptor* d = read("%0C3581z51010\n%0C34A1f11515\n");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->section_count, 2u);
  mox_close(d);
}

TEST_F(Tekhex, WritesAtTheOffsetGiven) {
  mox_descriptor* d = mox_open_for_writing("out.tek", "tekhex");
  ASSERT_TRUE(mox_init_format(d, MOX_FORMAT_OBJECT));
  mox_section* s = mox_make_section_with_flags(d, ".data", SEC_ALLOC | SEC_LOAD | SEC_CONTENTS);
  s->vma = 0x100;
  mox_set_section_size(d, s, 8);
  ASSERT_TRUE(mox_set_section_contents(d, s, "\x11\x22", 4, 2));
  ASSERT_TRUE(mox_set_section_contents(d, s, "\x33", 0, 1));
  ASSERT_TRUE(mox_close(d));
  d = formats_test::open_object("out.tek", "tekhex");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(formats_test::sections_of(d),
            (std::vector<read_section>{{".data", 0x100, std::string("\x33\0\0\0\x11\x22\0\0", 8)}}));
  char two[2];
  ASSERT_TRUE(mox_get_section_contents(d, mox_get_section_by_name(d, ".data"), two, 4, 2));
  EXPECT_EQ(std::string(two, 2), "\x11\x22");
  mox_close(d);
}

TEST_F(Tekhex, MegabyteImagesConvertQuickly) {
  std::string image(2 << 20, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 31) | 1);
  const double begin = cpu_seconds();
  mox_descriptor* d = read(write({{".img", 0x40000000, image}}));
  ASSERT_NE(d, nullptr);
  std::vector<read_section> back = formats_test::sections_of(d);
  const double seconds = cpu_seconds() - begin;
  ASSERT_EQ(back.size(), 1u);
  EXPECT_TRUE(back[0].bytes == image);
  mox_close(d);
  EXPECT_LT(seconds, 10.0);
}

}  // namespace
