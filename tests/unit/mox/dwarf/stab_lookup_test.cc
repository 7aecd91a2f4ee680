// Line lookup through hand-built ".stab"/".stabstr" sections (compilers no longer emit stabs):
// functions, lines, include files, directory/file pairs, compilation units with their own
// string blocks, the lookup cache, and damaged input.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/unit/mox/core_test_support.h"
#include "mox/dwarf/stabs.h"
#include "mox/mox.h"
#include "mox/reloc/reloc.h"

namespace {

constexpr uint8_t N_UNDF = 0x00, N_FUN = 0x24, N_SLINE = 0x44, N_SO = 0x64, N_SOL = 0x84;

// Builds the two sections: strings are added once and referred to by offset from the start
// of the current compilation unit's string block.
struct stabs_builder {
  std::string stabs;
  std::string strings;
  size_t unit_base = 0;

  uint32_t text(const std::string& s) {
    uint32_t offset = static_cast<uint32_t>(strings.size() - unit_base);
    strings += s;
    strings.push_back('\0');
    return offset;
  }
  void entry(uint32_t strx, uint8_t type, uint16_t desc, uint32_t value) {
    uint8_t bytes[12];
    mox_put_32_big(strx, bytes);
    bytes[4] = type;
    bytes[5] = 0;
    mox_put_16_big(desc, bytes + 6);
    mox_put_32_big(value, bytes + 8);
    stabs.append(reinterpret_cast<char*>(bytes), 12);
  }
  // Starts a compilation unit whose strings begin here; `unit_size` is patched at the end.
  size_t begin_unit() {
    unit_base = strings.size();
    strings.push_back('\0');  // offset 0 of every unit is the empty name
    entry(0, N_UNDF, 0, 0);
    return stabs.size() - 12;
  }
  void end_unit(size_t header) {
    mox_put_32_big(static_cast<uint32_t>(strings.size() - unit_base),
                   reinterpret_cast<uint8_t*>(stabs.data()) + header + 8);
  }
};

// Unit 1: /src/ + main.c with main (lines 10, 11) and foo (line 20, then inc.h line 21).
// Unit 2: lib.c (no directory) with bar (line 5).
stabs_builder sample() {
  stabs_builder b;
  size_t unit = b.begin_unit();
  b.entry(b.text("/src/"), N_SO, 0, 0x1000);
  b.entry(b.text("main.c"), N_SO, 0, 0x1000);
  b.entry(b.text("main:F1"), N_FUN, 0, 0x1000);
  b.entry(0, N_SLINE, 10, 0x0);
  b.entry(0, N_SLINE, 11, 0x8);
  b.entry(b.text("foo:F1"), N_FUN, 0, 0x1020);
  b.entry(0, N_SLINE, 20, 0x0);
  b.entry(b.text("inc.h"), N_SOL, 0, 0x1022);
  b.entry(0, N_SLINE, 21, 0x4);
  b.entry(0, N_SO, 0, 0x1040);
  b.end_unit(unit);
  unit = b.begin_unit();
  b.entry(b.text("lib.c"), N_SO, 0, 0x2000);
  b.entry(b.text("bar:F2"), N_FUN, 0, 0x2000);
  b.entry(0, N_SLINE, 5, 0x0);
  b.entry(0, N_SO, 0, 0x2010);
  b.end_unit(unit);
  return b;
}

struct lookup_result {
  bool ok;
  bool found;
  std::string file;
  std::string function;
  unsigned line;
};

class StabLookup : public ::testing::Test {
 protected:
  void load(const std::string& stabs, const std::string& strings) {
    d = core_test::memory_descriptor(&binary_vec, "");
    d->file_name = "prog";
    core_test::memory_section(d, ".stab", stabs);
    core_test::memory_section(d, ".stabstr", strings);
    text = mox_make_section_with_flags(d, ".text", SEC_CODE);
  }
  void TearDown() override { mox_close_without_writing(d); }

  lookup_result at(mox_vma address) {
    bool found = true;
    const char* file = nullptr;
    const char* function = reinterpret_cast<const char*>(1);
    unsigned line = 99;
    bool ok = _mox_stab_section_nearest_line(d, nullptr, text, address, &found, &file, &function,
                                             &line, &cache);
    return {ok, found, file ? file : "<null>", function ? function : "<null>", line};
  }

  mox_descriptor* d = nullptr;
  mox_section* text = nullptr;
  mox_stab_line_info* cache = nullptr;
};

void expect(const lookup_result& got, const lookup_result& want) {
  EXPECT_EQ(got.ok, want.ok);
  EXPECT_EQ(got.found, want.found);
  EXPECT_EQ(got.file, want.file);
  EXPECT_EQ(got.function, want.function);
  EXPECT_EQ(got.line, want.line);
}

TEST_F(StabLookup, FunctionsLinesAndFiles) {
  stabs_builder b = sample();
  load(b.stabs, b.strings);
  const struct {
    mox_vma address;
    lookup_result want;
  } cases[] = {
      {0x1004, {true, true, "/src/main.c", "main", 10}},
      {0x1008, {true, true, "/src/main.c", "main", 11}},
      {0x101c, {true, true, "/src/main.c", "main", 11}},
      {0x1020, {true, true, "/src/main.c", "foo", 20}},
      {0x1024, {true, true, "/src/inc.h", "foo", 21}},
      {0x2004, {true, true, "lib.c", "bar", 5}},
      {0x1004, {true, true, "/src/main.c", "main", 10}},  // back again, off the cache
      {0x0ff0, {true, false, "prog", "<null>", 0}},       // before the first function
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    expect(at(c.address), c.want);
  }
}

TEST_F(StabLookup, SectionAddressIsAdded) {
  stabs_builder b = sample();
  load(b.stabs, b.strings);
  text->vma = 0x1000;
  expect(at(0x8), {true, true, "/src/main.c", "main", 11});
}

TEST_F(StabLookup, FileWithoutFunctions) {
  stabs_builder b;
  size_t unit = b.begin_unit();
  b.entry(b.text("data.c"), N_SO, 0, 0x3000);
  b.entry(0, N_SLINE, 7, 0x3004);
  b.entry(0, N_SO, 0, 0x3100);
  b.end_unit(unit);
  load(b.stabs, b.strings);
  expect(at(0x3008), {true, true, "data.c", "<null>", 7});
}

TEST_F(StabLookup, NoStabsMeansNothingFound) {
  d = core_test::memory_descriptor(&binary_vec, "");
  d->file_name = "prog";
  text = mox_make_section_with_flags(d, ".text", SEC_CODE);
  expect(at(0x1000), {true, false, "prog", "<null>", 0});
  expect(at(0x1000), {true, false, "prog", "<null>", 0});
}

TEST_F(StabLookup, DamagedInputIsContained) {
  stabs_builder b = sample();
  // A function whose name lies far outside the strings reads as unnamed, a stray N_SOL points
  // nowhere, and the section ends in a partial entry.
  b.entry(0x7ffffff0, N_FUN, 0, 0x5000);
  b.entry(0xfffffff0, N_SOL, 0, 0x5000);
  b.stabs += "12345";
  load(b.stabs, b.strings);
  expect(at(0x1008), {true, true, "/src/main.c", "main", 11});
  lookup_result far = at(0x6000);
  EXPECT_TRUE(far.ok);
}

TEST_F(StabLookup, UnitSizeBeyondTheStringsIsIgnored) {
  stabs_builder b = sample();
  // The first unit claims more strings than there are; the unit that follows it keeps
  // reading from the same base instead of running off the end.
  mox_put_32_big(0xffffff00, reinterpret_cast<uint8_t*>(b.stabs.data()) + 8);
  load(b.stabs, b.strings);
  expect(at(0x1004), {true, true, "/src/main.c", "main", 10});
  lookup_result second = at(0x2004);
  EXPECT_TRUE(second.ok);
  EXPECT_TRUE(second.found);
  EXPECT_EQ(second.line, 5u);
}

// Relocations of ".stab" for a relocatable file: the stand-in vector hands out whatever the
// test puts in `stab_relocs`.
std::vector<mox_reloc> stab_relocs;

int64_t stab_reloc_bound(mox_descriptor&, mox_section&) {
  return static_cast<int64_t>((stab_relocs.size() + 1) * sizeof(mox_reloc*));
}
int32_t stab_read_relocs(mox_descriptor&, mox_section&, mox_reloc** array, mox_symbol**) {
  for (size_t i = 0; i < stab_relocs.size(); ++i) array[i] = &stab_relocs[i];
  array[stab_relocs.size()] = nullptr;
  return static_cast<int32_t>(stab_relocs.size());
}

constexpr mox_reloc_howto abs32 = {2, 0, 2, 32, false, 0, MOX_OVERFLOW_BITFIELD, nullptr,
                                   "R_ABS32", true, 0xffffffff, 0xffffffff, false};
constexpr mox_reloc_howto pc24 = {1, 2, 2, 24, true, 0, MOX_OVERFLOW_SIGNED, nullptr,
                                  "R_PC24", true, 0x00ffffff, 0x00ffffff, true};
constexpr mox_reloc_howto none = {0, 0, 3, 0, false, 0, MOX_OVERFLOW_NONE, nullptr, "R_NONE",
                                  false, 0, 0, false};

class RelocatedStabs : public StabLookup {
 protected:
  void SetUp() override {
    relocating = binary_vec;
    relocating.reloc_table_bound = stab_reloc_bound;
    relocating.read_relocs = stab_read_relocs;
    // Function and file addresses are section-relative in a relocatable file.
    stabs_builder b;
    size_t unit = b.begin_unit();
    b.entry(b.text("r.c"), N_SO, 0, 0);
    b.entry(b.text("f:F1"), N_FUN, 0, 0x10);
    b.entry(0, N_SLINE, 3, 0);
    b.entry(0, N_SLINE, 4, 4);
    b.entry(0, N_SO, 0, 0x40);
    b.end_unit(unit);
    load(b.stabs, b.strings);
    d->target = &relocating;
    text->vma = 0x8000;
    symbol = {d, ".text", 0x100, SYM_SECTION, text, {nullptr}};
    symbol_pointer = &symbol;
  }
  void TearDown() override {
    stab_relocs.clear();
    StabLookup::TearDown();
  }
  mox_reloc at_value_of(int entry, const mox_reloc_howto* howto) {
    return {&symbol_pointer, static_cast<mox_vma>(12 * entry + 8), 0, howto};
  }

  mox_target_vector relocating = binary_vec;
  mox_symbol symbol{};
  mox_symbol* symbol_pointer = nullptr;
};

TEST_F(RelocatedStabs, AbsoluteRelocationsMoveFunctionsAndFiles) {
  // Entry 1 is the N_SO, entry 2 the N_FUN (entry 0 starts the unit).
  stab_relocs = {at_value_of(1, &abs32), at_value_of(2, &abs32), at_value_of(2, &none),
                 {&symbol_pointer, 0xfffffffe, 0, &abs32}};  // outside: left alone
  // f is at 0x10 + 0x8000 (section) + 0x100 (symbol) = 0x8110.
  expect(at(0x114), {true, true, "r.c", "f", 4});
  expect(at(0x100), {true, false, "prog", "<null>", 0});  // before f
}

TEST_F(RelocatedStabs, OtherRelocationKindsAreRefused) {
  stab_relocs = {at_value_of(2, &pc24)};
  core_test::handler_capture capture;
  lookup_result got = at(0x114);
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(mox_get_error(), MOX_ERROR_INVALID_OPERATION);
  ASSERT_EQ(capture.formats().size(), 1u);
  EXPECT_EQ(capture.formats()[0], "Unsupported .stab relocation");
}

}  // namespace
