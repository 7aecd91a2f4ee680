// The ARM e_flags word: printing, setting, copying into an output and the merge checks of
// EABI versions and old-ABI conventions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mox/elf/arm/arm_attributes.h"
#include "mox/elf/arm/arm_flags.h"
#include "tests/unit/mox/elf/arm/arm_test_support.h"

namespace {

// Drives the functions that print, set, copy and merge the flags word on in-memory descriptors,
// and compares the resulting word, return value and reported messages with expected ones. An input
// gets its word written straight into its header through the reference returned here. An output
// that must count as already decided goes through elf32_arm_set_file_flags first, because copy and
// merge treat a fresh output differently. Message capture starts after that preparation, so only
// the call under test is heard.
uint32_t& e_flags(mox_descriptor* d) { return elf_data(*d)->header.flags; }

// Prints into a growing memory stream and returns the text from the flags line onward, so that
// rows can be compared as whole strings.
std::string printed(uint32_t flags) {
  arm_test::memory_descriptor m;
  e_flags(m.d) = flags;
  char* text = nullptr;
  size_t length = 0;
  FILE* stream = open_memstream(&text, &length);
  EXPECT_TRUE(elf32_arm_print_file_flags(*m.d, stream));
  // Closing flushes the stream and brings text and length up to date; neither may be read before
  // this.
  fclose(stream);
  std::string out(text, length);
  // The stream's buffer is malloc'd and belongs to the caller, and the string above already holds
  // its own copy.
  free(text);
  // Only the flags line: generic details, if any, come before it.
  size_t at = out.find("private flags = ");
  // Without the marker the whole output is returned, so a failed comparison shows what was printed
  // instead.
  return at == std::string::npos ? out : out.substr(at);
}

TEST(ArmFlags, Printing) {
  struct row {
    uint32_t flags;
    const char* text;
  };
  // The top byte is the EABI version and decides how the lower bits read. Bit 0x4 prints as
  // interworking in version 0 but as a sorted symbol table in versions 1 and 2, and 0x200 is
  // software FP in version 0 but unrecognised in version 5. In 0x208, 0x200 gives software FP and
  // 0x8 gives APCS-26.
  const row rows[] = {
      {0x4800000, "private flags = 4800000: [Version4 EABI] [BE8]\n"},
      {0x208, "private flags = 208: [APCS-26] [FPA float format] [software FP]\n"},
      {0x2000020, "private flags = 2000020: [Version2 EABI] [unsorted symbol table]"
                  "<Unrecognised flag bits set>\n"},
      {0x05000200, "private flags = 5000200: [Version5 EABI]<Unrecognised flag bits set>\n"},
      {0x05000000, "private flags = 5000000: [Version5 EABI]\n"},
      {0x05400000, "private flags = 5400000: [Version5 EABI] [LE8]\n"},
      {0x0200001c, "private flags = 200001c: [Version2 EABI] [sorted symbol table]"
                   " [dynamic symbols use segment index] [mapping symbols precede others]\n"},
      {0x01000004, "private flags = 1000004: [Version1 EABI] [sorted symbol table]\n"},
      {0x03000000, "private flags = 3000000: [Version3 EABI]\n"},
      {0x07000003, "private flags = 7000003: <EABI version unrecognised> [relocatable executable]"
                   " [has entry point]\n"},
      {0x0, "private flags = 0: [APCS-32] [FPA float format]\n"},
      {0xfbc, "private flags = fbc: [interworking enabled] [APCS-26] [VFP float format]"
              " [floats passed in float registers] [position independent] [new ABI] [old ABI]"
              " [software FP]\n"},
      {0x800, "private flags = 800: [APCS-32] [Maverick float format]\n"},
      {0x1000, "private flags = 1000: [APCS-32] [FPA float format]<Unrecognised flag bits set>\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.flags);
    EXPECT_EQ(printed(r.flags), r.text);
  }
}

// The steps share one descriptor and depend on their order: the word goes from 0x4 to 0x0 and then
// stays there.
TEST(ArmFlags, Setting) {
  arm_test::memory_descriptor m;
  EXPECT_TRUE(elf32_arm_set_file_flags(*m.d, 0x4));
  EXPECT_EQ(e_flags(m.d), 0x4u);
  {
    elf_test::captured_messages messages;
    EXPECT_TRUE(elf32_arm_set_file_flags(*m.d, 0x0));
    EXPECT_EQ(e_flags(m.d), 0x0u);
    EXPECT_TRUE(messages.saw(
        "Warning: Clearing the interworking flag of %B due to outside request"));
  }
  {
    elf_test::captured_messages messages;
    EXPECT_TRUE(elf32_arm_set_file_flags(*m.d, 0x4));
    // A refused bit is not a failure: the call returns true, warns and leaves the word at zero.
    EXPECT_EQ(e_flags(m.d), 0x0u);
    EXPECT_TRUE(messages.saw("Warning: Not setting interworking flag of %B since it has "
                             "already been specified as non-interworking"));
  }
  {
    elf_test::captured_messages messages;
    EXPECT_TRUE(elf32_arm_set_file_flags(*m.d, 0x05000000));  // ignored silently
    EXPECT_EQ(e_flags(m.d), 0x0u);
    EXPECT_TRUE(messages.list().empty());
  }
}

TEST(ArmFlags, Copying) {
  {
    // A fresh output takes the flags verbatim, with the input's OS ABI byte.
    arm_test::memory_descriptor in, out;
    e_flags(in.d) = 0x5000002;
    elf_data(*in.d)->header.ident[7] = 0x61;
    elf32_arm_add_int_attribute(*in.d, 6, 4);
    ASSERT_TRUE(elf32_arm_copy_file_flags(*in.d, *out.d));
    EXPECT_EQ(e_flags(out.d), 0x05000002u);
    EXPECT_TRUE(elf_data(*out.d)->flags_set);
    EXPECT_EQ(elf_data(*out.d)->header.ident[7], 0x61);
    EXPECT_EQ(elf32_arm_int_attribute(*out.d, 6), 4u);
    // 1 format byte, 4 length bytes, 6 for "aeabi" with its terminator, 1 file tag, 4 length
    // bytes, then 1 byte each for tag 6 and its value 4: 18.
    EXPECT_EQ(elf32_arm_attributes_section_size(*out.d), 18u);  // the copy is writable
  }
  {
    // Old ABI interworking into an output marked without it: dropped, no warning.
    arm_test::memory_descriptor in, out;
    e_flags(in.d) = 0x4;
    // Setting zero still matters: it marks the word as decided, whereas a fresh output would take
    // 0x4 verbatim.
    ASSERT_TRUE(elf32_arm_set_file_flags(*out.d, 0x0));
    elf_test::captured_messages messages;
    ASSERT_TRUE(elf32_arm_copy_file_flags(*in.d, *out.d));
    EXPECT_EQ(e_flags(out.d), 0x0u);
    EXPECT_TRUE(messages.list().empty());
  }
  {
    arm_test::memory_descriptor in, out;
    e_flags(in.d) = 0x20;
    // The reverse case: the output claims interworking and the input lacks it, so the output loses
    // the claim, this time with a warning.
    ASSERT_TRUE(elf32_arm_set_file_flags(*out.d, 0x4));
    elf_test::captured_messages messages;
    ASSERT_TRUE(elf32_arm_copy_file_flags(*in.d, *out.d));
    EXPECT_EQ(e_flags(out.d), 0x0u);  // 0x20 dropped too
    EXPECT_TRUE(messages.saw("Warning: Clearing the interworking flag of %B because "
                             "non-interworking code in %B has been linked with it"));
  }
  // APCS-26 (0x8) and floats in float registers (0x10) change the calling convention, so a
  // mismatch fails the copy, unlike interworking.
  for (uint32_t bit : {0x8u, 0x10u}) {
    arm_test::memory_descriptor in, out;
    e_flags(in.d) = bit;
    ASSERT_TRUE(elf32_arm_set_file_flags(*out.d, 0x0));
    EXPECT_FALSE(elf32_arm_copy_file_flags(*in.d, *out.d));
    EXPECT_EQ(e_flags(out.d), 0x0u);
  }
}

// An input whose first section is loaded code, so that its flags are checked.
void give_code(mox_descriptor* d) {
  mox_section* s = mox_make_section_with_flags(d, ".text", SEC_LOAD | SEC_CODE | SEC_CONTENTS |
                                                               SEC_ALLOC);
  // ASSERT_NE needs a function returning void, and a failure leaves only this helper; the calling
  // test carries on.
  ASSERT_NE(s, nullptr);
}

TEST(ArmFlags, MergingVersionsAndOldAbiChecks) {
  struct row {
    uint32_t in, out;
    bool ok;
    // Expected format strings with %B and %d left unexpanded, compared exactly and in order.
    std::vector<std::string> messages;
  };
  // Versions 4 and 5 mix in either direction, but 3 into 4 fails. The 0x410 into 0x200 row differs
  // in 0x10, 0x400 and 0x200 and expects three errors, so checking must not stop at the first
  // mismatch.
  const std::vector<row> rows = {
      {0x05000000, 0x04000000, true, {}},
      {0x04000000, 0x05000000, true, {}},
      {0x03000000, 0x04000000, false,
       {"ERROR: Source object %B has EABI version %d, but target %B has EABI version %d"}},
      {0x8, 0x0, false, {"ERROR: %B is compiled for APCS-%d, whereas target %B uses APCS-%d"}},
      {0x410, 0x200, false,
       {"ERROR: %B passes floats in float registers, whereas %B passes them in integer "
        "registers",
        "ERROR: %B uses VFP instructions, whereas %B does not",
        "ERROR: %B uses hardware FP, whereas %B uses software FP"}},
      {0x4, 0x0, true, {"Warning: %B supports interworking, whereas %B does not"}},
      {0x800, 0x0, false, {"ERROR: %B uses Maverick instructions, whereas %B does not"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.in) + " into " + std::to_string(r.out));
    arm_test::memory_descriptor in, out;
    give_code(in.d);
    e_flags(in.d) = r.in;
    ASSERT_TRUE(elf32_arm_set_file_flags(*out.d, r.out));
    elf_test::captured_messages messages;
    EXPECT_EQ(elf32_arm_merge_file_flags(*in.d, *out.d), r.ok);
    EXPECT_EQ(messages.list(), r.messages);
    // The output keeps its own word whether the merge succeeds or fails: version 5 merged into
    // version 4 stays version 4.
    EXPECT_EQ(e_flags(out.d), r.out);
  }
}

TEST(ArmFlags, MergingIntoAFreshOutputTakesTheInputsFlagsAndMachine) {
  arm_test::memory_descriptor in, out;
  e_flags(in.d) = 0x05000000;
  ASSERT_TRUE(in.d->target->set_architecture(*in.d, MOX_ARCH_ARM, 9));
  // Machine 0 here against 9 in the input shows that the merge hands over the machine along with
  // the flags.
  ASSERT_TRUE(out.d->target->set_architecture(*out.d, MOX_ARCH_ARM, 0));
  ASSERT_TRUE(elf32_arm_merge_file_flags(*in.d, *out.d));
  EXPECT_EQ(e_flags(out.d), 0x05000000u);
  EXPECT_TRUE(elf_data(*out.d)->flags_set);
  EXPECT_EQ(mox_get_machine(out.d), 9u);
  // Byte orders must agree.
  arm_test::memory_descriptor little(&elf32_littlearm_vec);
  EXPECT_FALSE(elf32_arm_merge_file_flags(*little.d, *out.d));
}

}  // namespace
