// The IEEE-695 writer's output, byte for byte where the layout matters: a unit's lists and
// its BB10 block of section ranges, the blocks for uncovered section parts, arrays,
// typedefs of builtins, tags defined once, line numbers, long names, and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ieee_test_support.h"

namespace {

using namespace ieee_test;

bool contains(const std::vector<uint8_t>& data, const bytes& part) {
  return std::search(data.begin(), data.end(), part.b.begin(), part.b.end()) != data.end();
}

size_t count(const std::vector<uint8_t>& data, const bytes& part) {
  size_t n = 0;
  for (auto it = data.begin();
       (it = std::search(it, data.end(), part.b.begin(), part.b.end())) != data.end(); ++it)
    ++n;
  return n;
}

// BB10 of a unit or of the uncovered parts: size 0, the name, an empty name, 0, the tool.
bytes tool_block(const std::string& name) {
  return bytes().bb(10, name).id("").num(0).id("Oxa recast");
}

// BB11 for a range of a section, with its BE.
bytes section_block(uint32_t type, uint32_t index, uint32_t low, uint32_t length) {
  return bytes().bb(11, "").num(type).num(index).num(low).be().num(length);
}

TEST(IeeeWrite, OneUnitLaidOutAsSpecified) {
  handle_ptr owner = new_handle();
  debug_info_handle* h = owner.get();
  debug_set_filename(h, "dir/a.c");
  debug_type int_t = debug_name_type(h, "int", debug_make_int_type(h, 4, false));
  debug_record_variable(h, "g", int_t, DEBUG_GLOBAL, 0x1000);
  debug_record_function(h, "f", int_t, true, 0x100);
  debug_record_variable(h, "l", int_t, DEBUG_LOCAL, 8);
  debug_end_function(h, 0x110);
  debug_record_line(h, 7, 0x100);

  write_result r = write(h, {{".text", SEC_ALLOC | SEC_CODE, 0x100, 0x10},
                             {".data", SEC_ALLOC | SEC_DATA, 0x1000, 4}});
  ASSERT_TRUE(r.ok) << r.messages;
  bytes expected;
  // Local types: BB1, the function's own type (name index 34, type 256), BE. Name index 32
  // goes to the unit, 33 to the variable g.
  expected.bb(1, "a").nn(34, "f").ty(256, 34).num('x').num(64).num(0).num(0).num(16).num(0)
      .num(0).be();
  // Variables: BB3, g (builtin 16, attribute 8), the function with its block address and
  // its local (attribute 1), the block's end address less one, BE.
  expected.bb(3, "a").nn(33, "g").atn(33, 16, 8).asn(33, 0x1000);
  expected.bb(4, "f").num(0).num(256).num(0x100).nn(35, "l").atn(35, 16, 1).num(8).be()
      .num(0x10f).be();
  // Line numbers: BB5 of the unit's file with its name index, one line, BE.
  expected.bb(5, "dir/a.c").nn(36, "").atn(36, 0, 7).num(7).num(0).asn(36, 0x100).be();
  // The unit's sections: the code range and the data range.
  expected.append(tool_block("a"))
      .append(section_block(1, 1, 0x100, 0x10))
      .append(section_block(2, 2, 0x1000, 4))
      .be();
  EXPECT_EQ(r.data, expected.b);
}

// With no units there is still a section: the uncovered parts of every section of non-zero
// size, each typed by its flags.
TEST(IeeeWrite, NoUnitsDescribesEverySection) {
  handle_ptr owner = new_handle();
  write_result r = write(owner.get(), {{".text", SEC_ALLOC | SEC_CODE, 0, 0x20},
                                       {".rodata", SEC_ALLOC | SEC_READONLY, 0x100, 8},
                                       {".empty", SEC_ALLOC, 0x200, 0},
                                       {".bss", SEC_ALLOC, 0x300, 0x10}});
  ASSERT_TRUE(r.ok) << r.messages;
  bytes expected = tool_block("out")
                       .append(section_block(1, 1, 0, 0x20))
                       .append(section_block(3, 2, 0x100, 8))
                       .append(section_block(2, 4, 0x300, 0x10))
                       .be();
  EXPECT_EQ(r.data, expected.b);

  // Without sections and units there is nothing to write and no section.
  r = write(owner.get(), {});
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.has_section);
}

// Gaps of 100 and 300 bytes between the ranges of three units: only the larger one is
// described, and then the rest of the section after the last range.
TEST(IeeeWrite, UncoveredPartsOfASection) {
  handle_ptr owner = new_handle();
  debug_info_handle* h = owner.get();
  const char* units[] = {"a.c", "b.c", "c.c"};
  const mox_vma addresses[] = {0, 104, 408};
  for (int i = 0; i < 3; ++i) {
    debug_set_filename(h, units[i]);
    debug_record_variable(h, "v", debug_make_int_type(h, 4, false), DEBUG_GLOBAL, addresses[i]);
  }
  write_result r = write(h, {{".data", SEC_ALLOC | SEC_DATA, 0, 0x1000}});
  ASSERT_TRUE(r.ok) << r.messages;
  bytes tail = tool_block("out")
                   .append(section_block(2, 1, 108, 300))
                   .append(section_block(2, 1, 412, 0x1000 - 412))
                   .be();
  ASSERT_GE(r.data.size(), tail.size());
  EXPECT_TRUE(std::equal(tail.b.begin(), tail.b.end(), r.data.end() - tail.size()));
  // Each unit describes its own range.
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(contains(r.data, section_block(2, 1, addresses[i], 4))) << units[i];
}

TEST(IeeeWrite, ArraysTypedefsAndTags) {
  handle_ptr owner = new_handle();
  debug_info_handle* h = owner.get();
  debug_set_filename(h, "a.c");
  debug_type int_t = debug_make_int_type(h, 4, false);
  debug_name_type(h, "int", int_t);  // a builtin by its own name: nothing written
  debug_type range = debug_make_range_type(h, int_t, 0, 9);
  debug_record_variable(h, "z", debug_make_array_type(h, int_t, range, 0, 9, false),
                        DEBUG_GLOBAL, 0x1000);
  debug_record_variable(h, "c", debug_make_array_type(h, int_t, range, 1, 9, false),
                        DEBUG_GLOBAL, 0x3000);
  auto struct_s = [&] {
    return debug_tag_type(
        h, "S",
        debug_make_struct_type(h, true, 4,
                               debug_copy_array<debug_field>(
                                   h, {debug_make_field(h, "m", int_t, 0, 0,
                                                        DEBUG_VISIBILITY_PUBLIC)})));
  };
  struct_s();
  debug_set_filename(h, "b.c");
  struct_s();  // the same struct again: its definition is among the global types already

  write_result r = write(h, {{".data", SEC_ALLOC | SEC_DATA, 0x1000, 0x3000}});
  ASSERT_TRUE(r.ok) << r.messages;
  // Each array follows its range type (256 and 258), the element being builtin 6; 'Z' gives
  // the element count, 'C' the lower bound and the count past the upper one.
  EXPECT_TRUE(contains(r.data, bytes().ty(257, 34).num('Z').num(6).num(10)));
  EXPECT_TRUE(contains(r.data, bytes().ty(259, 37).num('C').num(6).num(1).num(10)));
  // The array of 10 four-byte elements spans 40 bytes.
  EXPECT_TRUE(contains(r.data, section_block(2, 1, 0x1000, 40)));
  // No TY names "int"; S is defined once.
  EXPECT_FALSE(contains(r.data, bytes().id("int").byte(0xf2)));
  EXPECT_EQ(count(r.data, bytes().byte(0xf0).byte(0).id("S")), 0u);
  EXPECT_EQ(count(r.data, bytes().id("S").byte(0xf2)), 1u);
}

// A typedef that its own definition refers to, as read from a ".debug" section: the inner
// reference comes before the typedef has an index, and the writer writes it as builtin 0.
TEST(IeeeWrite, TypedefMetInsideItsOwnDefinition) {
  struct row {
    const char* what;
    bytes input;
    const char* read_back;
  };
  const row rows[] = {
      {"a typedef of itself",
       bytes().bb(2, "").nn(32, "T").ty(256, 32).num('T').num(256).be(),
       "typedef T = void\n"},
      {"a typedef of a pointer to an untagged struct holding the typedef",
       bytes()
           .bb(2, "")
           .nn(32, "P")
           .nn(33, "")
           .ty(256, 32).num('T').num(257)
           .ty(257, 33).num('P').num(258)
           .ty(258, 33).num('S').num(4).id("next").num(256).num(0)
           .be(),
       "typedef P = *struct size=4{next:void@0/0 v0;}\n"},
  };
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.what);
    parse_result read = parse(rw.input.b);
    ASSERT_TRUE(read.ok) << read.messages;
    write_result written = write(read.handle.get(), {});
    ASSERT_TRUE(written.ok) << written.messages;
    EXPECT_EQ(written.messages, "");
    parse_result again = parse(written.data);
    ASSERT_TRUE(again.ok) << again.messages;
    EXPECT_EQ(summary(again.handle.get()), rw.read_back);
  }
}

TEST(IeeeWrite, LineNumbersKeepTheLastOfAnAddress) {
  handle_ptr owner = new_handle();
  debug_info_handle* h = owner.get();
  debug_set_filename(h, "a.c");
  debug_record_line(h, 1, 0x100);
  debug_record_line(h, 2, 0x100);
  debug_start_source(h, "b.h");
  debug_record_line(h, 3, 0x104);
  write_result r = write(h, {});
  ASSERT_TRUE(r.ok) << r.messages;
  bytes lines = bytes()
                    .bb(5, "a.c")
                    .nn(33, "")
                    .atn(33, 0, 7)
                    .num(2)
                    .num(0)
                    .asn(33, 0x100)
                    .bb(5, "b.h")
                    .nn(34, "")
                    .atn(34, 0, 7)
                    .num(3)
                    .num(0)
                    .asn(34, 0x104)
                    .be()
                    .be();
  EXPECT_TRUE(contains(r.data, lines));
}

TEST(IeeeWrite, NameLengths) {
  handle_ptr owner = new_handle();
  debug_info_handle* h = owner.get();
  debug_set_filename(h, "a.c");
  std::string name(200, 'v');
  debug_record_variable(h, name.c_str(), debug_make_int_type(h, 1, true), DEBUG_LOCAL, 4);
  write_result r = write(h, {});
  ASSERT_TRUE(r.ok) << r.messages;
  EXPECT_TRUE(contains(r.data, bytes().raw({0xf0, 33, 0xde, 200})));

  std::string huge(70000, 'v');
  debug_record_variable(h, huge.c_str(), debug_make_int_type(h, 1, true), DEBUG_LOCAL, 4);
  r = write(h, {});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.messages, "IEEE string length overflow: 70000\n");
}

TEST(IeeeWrite, TypesTheFormatCannotHold) {
  struct row {
    debug_type (*make)(debug_info_handle*);
    const char* message;
  };
  const row rows[] = {
      {[](debug_info_handle* h) { return debug_make_int_type(h, 3, false); },
       "IEEE unsupported integer type size 3\n"},
      {[](debug_info_handle* h) { return debug_make_bool_type(h, 16); },
       "IEEE unsupported integer type size 16\n"},
      {[](debug_info_handle* h) { return debug_make_float_type(h, 6); },
       "IEEE unsupported float type size 6\n"},
      {[](debug_info_handle* h) { return debug_make_complex_type(h, 2); },
       "IEEE unsupported complex type size 2\n"},
  };
  for (const row& rw : rows) {
    handle_ptr owner = new_handle();
    debug_info_handle* h = owner.get();
    debug_set_filename(h, "a.c");
    debug_record_variable(h, "v", rw.make(h), DEBUG_GLOBAL, 0);
    write_result r = write(h, {});
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.has_section);
    EXPECT_EQ(r.messages, rw.message);
  }
}

TEST(IeeeWrite, ASectionThatCannotBeMade) {
  handle_ptr owner = new_handle();
  write_result r = write(owner.get(), {{".text", SEC_ALLOC | SEC_CODE, 0, 4}}, "elf32-big", true);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.messages.rfind(r.path + ": mox_make_section: ", 0), 0u) << r.messages;
}

}  // namespace
