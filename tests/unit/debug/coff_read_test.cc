// The COFF debugging reader on prepared symbol tables: every storage class it records, type
// words with their derived levels and tags (also tags that come later), functions with
// their line numbers and blocks, the "*globals*" unit, and the failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coff_test_file.h"
#include "ieee_test_support.h"
#include "questry/common/messages.h"
#include "questry/debug/debug_read.h"

namespace {

using coff_test::aux;
using coff_test::coff_file;

// The base type fills the low four bits and the derived level sits just above it, so
// pointer_to(T_STRUCT) is one pointer level over a struct. These helpers build a single level:
// nesting the calls would OR both levels into the same bits.
constexpr uint16_t pointer_to(uint16_t base) { return (DT_PTR << 4) | base; }
constexpr uint16_t function_of(uint16_t base) { return (DT_FCN << 4) | base; }
constexpr uint16_t array_of(uint16_t base) { return (DT_ARY << 4) | base; }

// The outcome of one read. On the dispatch path handle is null after a failure, so ok has to be
// checked before handle goes to ieee_test::summary; messages holds what was written to stderr
// meanwhile.
struct read_result {
  ieee_test::handle_ptr handle;
  bool ok;
  std::string messages;
};

// Reads the file's symbols, or the given ones, with the COFF reader or through the
// reader dispatch.
read_result read(coff_file& file, mox_symbol** symbols = nullptr, long count = 0,
                 bool dispatch = false) {
  // Some failure messages start with this name, hence the "test: " in the expected texts.
  program_name = "test";
  read_result r{nullptr, false, {}};
  if (symbols == nullptr) {
    symbols = file.symbols();
    count = file.count();
  }
  // The capture has to start before either reader runs and lasts until GetCapturedStderr; a return
  // in between would leave stderr captured for later tests.
  testing::internal::CaptureStderr();
  if (dispatch) {
    r.handle.reset(read_debugging_information(file.descriptor(), symbols, count));
    r.ok = r.handle != nullptr;
  } else {
    // This path fills a handle made beforehand, so handle stays set even after a failure, and ok
    // comes from the reader's own result.
    r.handle = ieee_test::new_handle();
    r.ok = coff_parse_debugging(file.descriptor(), symbols, count, r.handle.get());
  }
  r.messages = testing::internal::GetCapturedStderr();
  return r;
}

// Raw indexes count auxiliary entries as well as symbols: S is at 2 and its aux at 3, so its first
// member is at 4. The tag_index and end_index values and the file's 49 rest on this, so adding a
// row or an aux means renumbering the references to whatever follows it.
TEST(CoffRead, EveryStorageClassIntoTheRecord) {
  coff_file f;
  mox_section* text = f.section(".text", 0x1000);
  mox_section* data = f.section(".data", 0x2000);
  // Raw indexes in brackets; the file's value is the raw index of the first symbol after it.
  f.add({"a.c", C_FILE, 0, 49, nullptr, {}});                                         // [0]
  f.add({"myint", C_TPDEF, T_INT, 0, nullptr, {}});                                   // [1]
  // end_index is the raw index just past the tag's .eos and that symbol's aux: .eos is at 8, its
  // aux at 9, so 10.
  f.add({"S", C_STRTAG, T_STRUCT, 0, nullptr, {aux{.size = 8, .end_index = 10}}});    // [2]
  f.add({"a", C_MOS, T_INT, 0, nullptr, {}});                                         // [4]
  // The value of a C_MOS member counts bytes, so b at 4 appears as bit 32. The C_FIELD value below
  // is already in bits and its aux size is the width, which gives c as 40/3.
  f.add({"b", C_MOS, T_CHAR, 4, nullptr, {}});                                        // [5]
  f.add({"c", C_FIELD, T_UINT, 40, nullptr, {aux{.size = 3}}});                       // [6]
  f.add({".eos", C_EOS, 0, 8, nullptr, {aux{.tag_index = 2, .size = 8}}});            // [8]
  f.add({"E", C_ENTAG, T_ENUM, 0, nullptr, {aux{.size = 4, .end_index = 15}}});       // [10]
  f.add({"R", C_MOE, T_MOE, 0, nullptr, {}});                                         // [12]
  f.add({"G", C_MOE, T_MOE, 7, nullptr, {}});                                         // [13]
  f.add({".eos", C_EOS, 0, 4, nullptr, {}});                                          // [14]
  f.add({"g", C_EXT, T_INT, 0x10, data, {}});                                         // [15]
  f.add({"s", C_STAT, T_SHORT, 0x14, data, {}});                                      // [16]
  f.add({"ps", C_EXT, pointer_to(T_STRUCT), 0x18, data, {aux{.tag_index = 2}}});      // [17]
  f.add({"arr", C_EXT, array_of(T_INT), 0x20, data, {aux{.dimensions = {10}}}});      // [19]
  // Index 37 is T, defined further down, so the pointer is met before its tag and must still end
  // up as *tag T.
  f.add({"fwd", C_EXT, pointer_to(T_STRUCT), 0x48, data, {aux{.tag_index = 37}}});    // [21]
  // This symbol, like ext, h and lab near the end, must leave nothing in the summary.
  f.add({".text", C_STAT, T_NULL, 0, text, {}});                                      // [23]
  // The outer block's range comes from function_size: 0x1000 to 0x1000 + 0x20, that is 4096..4128.
  // The 0x1c of .ef does not set its end.
  f.add({"main", C_EXT, function_of(T_INT), 0, text, {aux{.function_size = 0x20}}});  // [24]
  // 17 is main's place among the added symbols, counted from 0 without aux entries, not its raw
  // index 24. Line numbers are relative to the line in .bf: 10 + 3 - 1 = 12, at 0x1000 + 4 = 4100.
  f.lines(17, {{3, 4}, {4, 8}});
  f.add({".bf", C_FCN, 0, 0, text, {aux{.line = 10}}});                               // [26]
  f.add({"argc", C_ARG, T_INT, 8, nullptr, {}});                                      // [28]
  f.add({"rp", C_REGPARM, T_CHAR, 2, nullptr, {}});                                   // [29]
  // This is -4 as an unsigned 32-bit value, which the summary prints as 4294967292.
  f.add({"x", C_AUTO, T_INT, 0xfffffffc, nullptr, {}});                               // [30]
  f.add({"r", C_REG, T_INT, 5, nullptr, {}});                                         // [31]
  // The same storage class as s above, but inside a function, so it is recorded with kind=3
  // instead of kind=2.
  f.add({"ls", C_STAT, T_INT, 0x50, data, {}});                                       // [32]
  f.add({".bb", C_BLOCK, 0, 4, text, {}});                                            // [33]
  f.add({"y", C_AUTO, T_LONG, 0xfffffff8, nullptr, {}});                              // [34]
  f.add({".eb", C_BLOCK, 0, 0x10, text, {}});                                         // [35]
  f.add({".ef", C_FCN, 0, 0x1c, text, {}});                                           // [36]
  f.add({"T", C_STRTAG, T_STRUCT, 0, nullptr, {aux{.size = 4, .end_index = 41}}});    // [37]
  f.add({"u", C_MOU, T_INT, 0, nullptr, {}});                                         // [39]
  f.add({".eos", C_EOS, 0, 4, nullptr, {}});                                          // [40]
  f.add({"U", C_UNTAG, T_UNION, 0, nullptr, {aux{.size = 4, .end_index = 46}}});      // [41]
  f.add({"i", C_MOU, T_INT, 0, nullptr, {}});                                         // [43]
  f.add({"f", C_MOU, T_FLOAT, 0, nullptr, {}});                                       // [44]
  f.add({".eos", C_EOS, 0, 4, nullptr, {}});                                          // [45]
  f.add({"ext", C_EXTDEF, T_INT, 0, nullptr, {}});                                    // [46]
  f.add({"h", C_HIDDEN, T_INT, 0, nullptr, {}});                                      // [47]
  f.add({"lab", C_LABEL, T_INT, 0x30, text, {}});                                     // [48]
  // Its index equals the file's value of 49, so it no longer belongs to a.c and opens the
  // "*globals*" unit.
  f.add({"late", C_EXT, T_INT, 0x60, data, {}});                                      // [49]

  read_result r = read(f);
  ASSERT_TRUE(r.ok) << r.messages;
  EXPECT_EQ(r.messages, "");
  // Symbols in a section have its address added, as g with 0x2000 + 0x10 = 8208; those without one
  // keep their value, as argc with 8. Tags and the typedef are listed ahead of the units, wherever
  // they stood in the table.
  EXPECT_EQ(ieee_test::summary(r.handle.get()),
            "tag E = enum{R=0,G=7,}\n"
            "tag S = struct size=8{a:int4s@0/0 v0;b:int1s@32/0 v0;c:int4u@40/3 v0;}\n"
            "tag T = struct size=4{u:int4s@0/0 v0;}\n"
            "tag U = union size=4{i:int4s@0/0 v0;f:float4@0/0 v0;}\n"
            "typedef myint = int4s\n"
            "unit a\n"
            "  var g kind=1 val=8208 : int4s\n"
            "  var s kind=2 val=8212 : int2s\n"
            "  var ps kind=1 val=8216 : *tag S\n"
            "  var arr kind=1 val=8224 : array(int4s 0..9)\n"
            "  var fwd kind=1 val=8264 : *tag T\n"
            "  function main global returns int4s parm argc kind=1 val=8 : int4s"
            " parm rp kind=2 val=2 : int1s\n"
            "    block 4096..4128\n"
            "      var x kind=4 val=4294967292 : int4s\n"
            "      var r kind=5 val=5 : int4s\n"
            "      var ls kind=3 val=8272 : int4s\n"
            "      block 4100..4112\n"
            "        var y kind=4 val=4294967288 : int4s\n"
            "  line a.c:12 @4100\n"
            "  line a.c:13 @4104\n"
            "unit *globals*\n"
            "  var late kind=1 val=8288 : int4s\n");
}

// The number in a message is a raw index: .bf right after the file reports 1, while v at 1 has an
// aux at 2, so .ef reports 3. The file value 0xffffffff lies beyond the indexes used here, so no
// symbol falls into the "*globals*" unit.
TEST(CoffRead, Failures) {
  struct row {
    const char* what;
    std::vector<coff_test::symbol_row> symbols;
    const char* expected;
  };
  const row rows[] = {
      {".bf without a function",
       {{"a.c", C_FILE, 0, 0xffffffff, nullptr, {}}, {".bf", C_FCN, 0, 0, nullptr, {}}},
       "test: 1: .bf without preceding function\n"},
      {".ef without a function",
       {{"a.c", C_FILE, 0, 0xffffffff, nullptr, {}},
        {"v", C_AUTO, T_INT, 0, nullptr, {aux{}}},
        {".ef", C_FCN, 0, 0, nullptr, {}}},
       "test: 3: unexpected .ef\n\n"},
      {"a block outside a function",
       {{"a.c", C_FILE, 0, 0xffffffff, nullptr, {}}, {".bb", C_BLOCK, 0, 0, nullptr, {}}},
       "debug_start_block: no current block\n"},
      {"a type before any file", {{"v", C_EXT, T_INT, 0, nullptr, {}}},
       "debug_name_type: no current file\n"},
  };
  for (const row& rw : rows) {
    // A new file for each row starts the raw indexes at 0 again, which the numbers in the expected
    // messages rely on.
    coff_file f;
    for (const coff_test::symbol_row& s : rw.symbols) f.add(s);
    read_result r = read(f);
    EXPECT_FALSE(r.ok) << rw.what;
    EXPECT_EQ(r.messages, rw.expected) << rw.what;
  }
}

// A derived level the layout can express but the format does not define.
TEST(CoffRead, BadTypeCode) {
  // The mask 0x70 gives the derived level three bits instead of the usual two. Type 0x44 then
  // splits into base 4 and level 0x40 >> 4 = 4, one more than the highest defined level, DT_ARY
  // with 3.
  coff_file f(mox_coff_type_layout{0xf, 0x70, 4, 3});
  f.add({"a.c", C_FILE, 0, 0xffffffff, nullptr, {}});
  f.add({"v", C_EXT, 0x44, 0, nullptr, {}});
  read_result r = read(f);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.messages, "test: parse_coff_type: Bad type code 0x44\n");
}

// A symbol that has no COFF entry: the accessors refuse it.
TEST(CoffRead, SymbolWithoutCoffEntry) {
  coff_file f;
  f.add({"a.c", C_FILE, 0, 0xffffffff, nullptr, {}});
  mox_symbol** symbols = f.symbols();
  mox_symbol plain{};
  plain.name = "plain";
  // The real file symbol comes first, so reading gets under way before it meets the plain one. The
  // count of 2 passed below leaves out the closing null.
  mox_symbol* list[] = {symbols[0], &plain, nullptr};
  read_result r = read(f, list, 2);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.messages, "test: mox_coff_get_syment failed: Invalid operation\n");
}

// Structs whose members are structs described in place nest as deep as the symbols go;
// past the limit the reading fails.
TEST(CoffRead, NestingIsBounded) {
  coff_file f;
  f.add({"a.c", C_FILE, 0, 0xffffffff, nullptr, {}});
  // An end_index of 1 << 30 lies far past the table, so no struct ends before the symbols do and
  // each m becomes a member of the one before it.
  f.add({"N", C_STRTAG, T_STRUCT, 0, nullptr, {aux{.size = 4, .end_index = 1 << 30}}});
  // Deriving the count from debug_depth_limit keeps the chain longer than the limit if that
  // constant changes.
  for (int i = 0; i < debug_depth_limit + 10; ++i)
    f.add({"m", C_MOS, T_STRUCT, 0, nullptr, {aux{.size = 4, .end_index = 1 << 30}}});
  read_result r = read(f);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.messages, "test: parse_coff_type: types nested too deeply\n");
}

// A tag index beyond the symbol table is no tag: the struct is read as described in place.
TEST(CoffRead, TagIndexBeyondTheTable) {
  coff_file f;
  f.add({"a.c", C_FILE, 0, 0xffffffff, nullptr, {}});
  // With the tag index out of range, the aux size of 4 still describes the struct, and as no
  // members follow, the result is a pointer to an empty one.
  f.add({"p", C_EXT, pointer_to(T_STRUCT), 0, nullptr, {aux{.tag_index = 999999, .size = 4}}});
  read_result r = read(f);
  ASSERT_TRUE(r.ok) << r.messages;
  EXPECT_EQ(ieee_test::summary(r.handle.get()), "unit a\n  var p kind=1 val=0 : *struct size=4{}\n");
}

// The dispatch hands the symbols of a COFF input without stabs to the COFF reader.
TEST(CoffRead, ThroughTheReaderDispatch) {
  coff_file f;
  mox_section* text = f.section(".text", 0x1000);
  f.add({"b.c", C_FILE, 0, 0xffffffff, nullptr, {}});
  f.add({"v", C_EXT, T_UINT, 4, text, {}});
  read_result r = read(f, nullptr, 0, true);
  // The messages are compared first so that they are reported even when ok is false; the assertion
  // after that keeps a null handle from reaching summary.
  EXPECT_EQ(r.messages, "");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(ieee_test::summary(r.handle.get()), "unit b\n  var v kind=1 val=4100 : int4u\n");
}

}  // namespace
