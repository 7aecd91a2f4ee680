// Raw binary: a file read as one ".data" section with its three symbols, only when named,
// and loadable sections laid out by load address when written.

#include <gtest/gtest.h>

#include "mox/formats/binary.h"
#include "tests/unit/mox/formats/formats_test_support.h"

namespace {

using formats_test::section_input;

// Reads raw files as objects and writes objects as raw files, comparing sections, symbols and
// bytes with what the format should give. Reading needs the target to be named; writing places the
// contents of loadable sections by their load addresses. The tests work in scratch directories,
// but the current directory and the architecture setting belong to the whole process, so the tests
// that change them put them back.
class Binary : public ::testing::Test {
 protected:
  formats_test::scratch_directory dir;
};

TEST_F(Binary, FileIsOneSectionWithThreeSymbols) {
  struct reading {
    const char* name;
    std::string bytes;
    // The slash and the dot of the file name turn into underscores: "dir/logo.raw" gives
    // "dir_logo_raw".
    const char* prefix;  // symbol names before start/end/size
  };
  const reading cases[] = {
      {"a.bin", "0123456789", "_binary_a_bin_"},
      {"dir/logo.raw", "", "_binary_dir_logo_raw_"},
  };
  // The name as given, directory included, names the symbols.
  std::filesystem::path old_directory = std::filesystem::current_path();
  // Lets the files be opened by short relative names; with a full path the scratch directory would
  // become part of the symbol names.
  std::filesystem::current_path(dir.file(""));
  std::filesystem::create_directory("dir");
  for (const reading& c : cases) {
    SCOPED_TRACE(c.name);
    formats_test::write_file(c.name, c.bytes);
    mox_descriptor* d = formats_test::open_object(c.name, "binary");
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->section_count, 1u);
    mox_section* data = d->first_section;
    EXPECT_STREQ(data->name, ".data");
    EXPECT_EQ(data->flags, SEC_ALLOC | SEC_LOAD | SEC_DATA | SEC_CONTENTS);
    EXPECT_EQ(data->vma, 0u);
    EXPECT_EQ(data->size, c.bytes.size());
    EXPECT_EQ(formats_test::sections_of(d)[0].bytes, c.bytes);

    // The bound is in bytes and has room for a closing null pointer: four slots for three symbols,
    // while the read below returns 3.
    std::vector<mox_symbol*> symbols(d->target->symbol_table_bound(*d) / sizeof(mox_symbol*));
    ASSERT_EQ(symbols.size(), 4u);
    ASSERT_EQ(d->target->read_symbol_table(*d, symbols.data()), 3);
    EXPECT_EQ(std::string(symbols[0]->name), std::string(c.prefix) + "start");
    EXPECT_EQ(std::string(symbols[1]->name), std::string(c.prefix) + "end");
    EXPECT_EQ(std::string(symbols[2]->name), std::string(c.prefix) + "size");
    EXPECT_EQ(symbols[0]->value, 0u);
    EXPECT_EQ(symbols[1]->value, c.bytes.size());
    EXPECT_EQ(symbols[2]->value, c.bytes.size());
    EXPECT_EQ(symbols[0]->section, data);
    EXPECT_EQ(symbols[1]->section, data);
    // The end and the size have equal values here, but the end belongs to the section while the
    // size is a plain number, tied to no section.
    EXPECT_TRUE(mox_is_absolute_section(symbols[2]->section));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(symbols[i]->flags, SYM_GLOBAL);
    EXPECT_EQ(symbols[3], nullptr);
    mox_close(d);
  }
  std::filesystem::current_path(old_directory);
}

TEST_F(Binary, NeverTakenWithoutBeingNamed) {
  formats_test::write_file(dir.file("raw"), "no format at all");
  mox_descriptor* d = mox_open_for_reading(dir.file("raw").c_str(), nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->target_is_default);
  // The recognizer is called directly as well, to show that it refuses a defaulted target by
  // itself, before the general search is tried.
  EXPECT_EQ(binary_vec.recognize.object(*d), nullptr);
  EXPECT_EQ(mox_get_error(), MOX_ERROR_WRONG_FORMAT);
  EXPECT_FALSE(mox_recognize(d, MOX_FORMAT_OBJECT));
  mox_close_without_writing(d);
}

TEST_F(Binary, SectionsLaidOutByLoadAddress) {
  std::string out = formats_test::write_object(
      dir.file("out.bin"), "binary",
      {{".b", 0x8010, "BBBB"},
       {".a", 0x8000, "AAAA"},
       {".comment", 0, "not loaded", SEC_CONTENTS},
       {".bss", 0x7000, std::string(16, '\0'), SEC_ALLOC}});
  // The lowest loaded address, 0x8000, becomes offset 0, so .b at 0x8010 starts at 16: four bytes
  // of .a, twelve zeros, then .b. If .bss at 0x7000 or .comment at 0 counted, the file would start
  // lower and be much longer.
  EXPECT_EQ(out, std::string("AAAA") + std::string(12, '\0') + "BBBB");
}

TEST_F(Binary, EmptyWriteDoesNotFixTheLayout) {
  mox_descriptor* d = mox_open_for_writing(dir.file("out.bin").c_str(), "binary");
  ASSERT_TRUE(mox_init_format(d, MOX_FORMAT_OBJECT));
  mox_section* a = mox_make_section_with_flags(d, ".a", SEC_ALLOC | SEC_LOAD | SEC_CONTENTS);
  mox_section* b = mox_make_section_with_flags(d, ".b", SEC_ALLOC | SEC_LOAD | SEC_CONTENTS);
  a->lma = 0x100;
  b->lma = 0x102;
  mox_set_section_size(d, a, 2);
  mox_set_section_size(d, b, 2);
  // Writes no bytes, and the writes that follow must still land by load address: .a at offset 0
  // and .b at 0x102 - 0x100 = 2, although .b is written first.
  ASSERT_TRUE(mox_set_section_contents(d, a, "", 0, 0));
  ASSERT_TRUE(mox_set_section_contents(d, b, "bb", 0, 2));
  ASSERT_TRUE(mox_set_section_contents(d, a, "aa", 0, 2));
  ASSERT_TRUE(mox_close(d));
  EXPECT_EQ(formats_test::read_file(dir.file("out.bin")), "aabb");
}

TEST_F(Binary, ArchitectureSettingAppliesToRawInput) {
  std::string raw = dir.file("raw");
  formats_test::write_file(raw, "x");
  mox_descriptor* d = formats_test::open_object(raw.c_str(), "binary");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(mox_get_architecture(d), MOX_ARCH_UNKNOWN);
  mox_close(d);
  // The ARM records may be left out of a build, and then there is nothing to select.
  if (mox_lookup_architecture(MOX_ARCH_ARM, 0) == nullptr) GTEST_SKIP() << "no ARM records";
  mox_binary_architecture = MOX_ARCH_ARM;
  d = formats_test::open_object(raw.c_str(), "binary");
  // Put back before the checks, so that a failed one cannot leave the setting on for later tests.
  mox_binary_architecture = 0;
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(mox_get_architecture(d), MOX_ARCH_ARM);
  mox_close(d);
}

}  // namespace
