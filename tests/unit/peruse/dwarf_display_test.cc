// DWARF display pieces that the command-line cases reach only in part: every operand form of
// location expressions, operands cut short by the expression's end, and the orderly stop on
// a value size no reader handles.
#include <gtest/gtest.h>

#include <vector>

#include "questry/peruse/dwarf_reader.h"
#include "questry/peruse/elf_read.h"
#include "tests/unit/peruse/capture.h"

namespace {

// Feeds hand-made byte sequences to the DWARF printers and to the bounded cursor that reads their
// operands. Printed text is collected with capture_stdout, while results such as the frame-base
// flag come back as return values. The byte order is held in the global fetch_value, so a test
// that decodes multi-byte values sets it first.
struct expression_case {
  std::vector<unsigned char> bytes;
  const char* text;
  bool needs_frame_base;
};

TEST(PeruseLocationExpression, OperandFormsAndTruncation) {
  fetch_value = fetch_be_value;
  // Eight-byte constants print as two 32-bit halves in the order read, so 00 00 00 01 ff ff ff ff
  // gives "1 4294967295". Signed LEB128 operands extend from bit 6: 0x6c is 108 - 128 = -20. In
  // the truncated row the separator is already out before the missing operand is noticed, which
  // leaves "DW_OP_deref; ".
  const expression_case cases[] = {
      {{0x03, 0x00, 0x01, 0x02, 0x03}, "DW_OP_addr: 10203", false},
      {{0x08, 0xff, 0x09, 0xff}, "DW_OP_const1u: 255; DW_OP_const1s: -1", false},
      {{0x0a, 0x80, 0x00, 0x0b, 0x80, 0x00}, "DW_OP_const2u: 32768; DW_OP_const2s: -32768", false},
      {{0x0e, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff}, "DW_OP_const8u: 1 4294967295", false},
      {{0x0f, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 2}, "DW_OP_const8s: -1 2", false},
      {{0x10, 0xe5, 0x8e, 0x26, 0x11, 0x7f}, "DW_OP_constu: 624485; DW_OP_consts: -1", false},
      {{0x12, 0x15, 0x03, 0x23, 0x10, 0x27}, "DW_OP_dup; DW_OP_pick: 3; DW_OP_plus_uconst: 16; DW_OP_xor", false},
      {{0x28, 0xff, 0xfe, 0x2f, 0x00, 0x02}, "DW_OP_bra: -2; DW_OP_skip: 2", false},
      {{0x30, 0x4f, 0x50, 0x6f}, "DW_OP_lit0; DW_OP_lit31; DW_OP_reg0; DW_OP_reg31", false},
      {{0x7d, 0x7c, 0x92, 0x0d, 0x08}, "DW_OP_breg13: -4; DW_OP_bregx: 13 8", false},
      {{0x90, 0x20, 0x91, 0x6c, 0x93, 0x04}, "DW_OP_regx: 32; DW_OP_fbreg: -20; DW_OP_piece: 4", true},
      {{0x94, 0x04, 0x96, 0x97, 0x9a, 0xe0}, "DW_OP_deref_size: 4; DW_OP_nop; DW_OP_push_object_address; DW_OP_call_ref; DW_OP_GNU_push_tls_address", false},
      {{0x98, 0x00, 0x10, 0x99, 0x00, 0x00, 0x00, 0x20}, "DW_OP_call2: <110>; DW_OP_call4: <120>", false},
      {{0x06, 0x01, 0x06}, "DW_OP_deref; (Unknown location op)", false},
      {{0xe1, 0x06}, "(User defined location op)", false},
      // Operands cut short by the expression's end print nothing for that operation.
      {{0x06, 0x0c, 0x00, 0x01}, "DW_OP_deref; ", false},
      {{0x10, 0x80}, "", false},
  };
  for (const expression_case& c : cases) {
    bool needs = false;
    std::string text = capture_stdout([&] {
      // The 4 is the address size. The final 0x100 is added to call operands, so an operand of
      // 0x10 prints as <110>.
      needs = print_location_expression(c.bytes.data(), 4, c.bytes.size(), 0x100);
    });
    EXPECT_EQ(text, c.text);
    // Of the rows, only the one containing DW_OP_fbreg (0x91) expects true.
    EXPECT_EQ(needs, c.needs_frame_base) << c.text;
  }
}

TEST(PeruseLocationExpression, DataBlockKeepsItsTrailingBlank) {
  const unsigned char bytes[] = {0x91, 0x6c};
  EXPECT_EQ(capture_stdout([&] { print_data_block(bytes, 2); }), " 2 byte block: 91 6c ");
}

TEST(PeruseDwarfCursor, ReadsStopAtTheEnd) {
  fetch_value = fetch_le_value;
  const unsigned char bytes[] = {0x34, 0x12, 0x80, 0x80, 'a', 'b'};
  dwarf_cursor in(bytes, bytes + sizeof bytes);
  EXPECT_EQ(in.fixed(2), 0x1234u);
  EXPECT_TRUE(in.ok);
  in.uleb();  // continuation bytes run into the text: a complete number of 3 bytes
  EXPECT_TRUE(in.ok);
  // The two-byte value and the three-byte number leave just 'b', so the search for a terminator
  // meets the end. The cursor then clears ok and has nothing left.
  in.string();  // no terminator before the end
  EXPECT_FALSE(in.ok);
  EXPECT_EQ(in.left(), 0u);
  dwarf_cursor short_read(bytes, bytes + 3);
  // Three bytes cannot supply four: the read returns 0 and clears ok. Zero alone is not proof of
  // failure, so callers need to look at ok.
  EXPECT_EQ(short_read.fixed(4), 0u);
  EXPECT_FALSE(short_read.ok);
}

TEST(PeruseDwarfNames, KnownAndUnknownCodes) {
  EXPECT_STREQ(dwarf_tag_name(0x4102), "DW_TAG_function_template");
  EXPECT_STREQ(dwarf_tag_name(0x42), "Unknown TAG value: 42");
  EXPECT_STREQ(dwarf_form_name(0x16), "DW_FORM_indirect");
  EXPECT_STREQ(dwarf_form_name(0x17), "Unknown FORM value: 17");
  EXPECT_STREQ(dwarf_attribute_name(0x3210), "DW_AT_upc_threads_scaled");
  EXPECT_STREQ(dwarf_attribute_name(0x5a), "Unknown AT value: 5a");
}

TEST(PeruseDwarfCursorDeathTest, UnhandledSizeStopsTheTool) {
  const unsigned char bytes[8] = {};
  // The statement runs in a child process, so the exit with status 1 does not end the test
  // program. Eight bytes are available, which makes the size 3 the cause and not a lack of data.
  EXPECT_EXIT(
      {
        dwarf_cursor in(bytes, bytes + sizeof bytes);
        in.fixed(3);
      },
      testing::ExitedWithCode(1), "Unhandled data length: 3");
}

}  // namespace
