// The number printers in both classes, the name-width rule and the time stamps.
#include <gtest/gtest.h>

#include "questry/peruse/elf_read.h"
#include "questry/peruse/options.h"
#include "questry/peruse/value_print.h"
#include "tests/unit/peruse/capture.h"

// The class flag decides how many bits count and whether they carry a sign: in 32-bit mode
// 0x100001234 loses its upper half and prints 1234, while in 64-bit mode PRINT_DEC reads
// 0xfffffffffffffffc as -4. PRINT_DEC5 pads to five columns and turns to hex at six digits, so
// 100000 gives 0x186a0 in the 32-bit class and 186a0 without the prefix in the 64-bit one.
TEST(PerusePrinting, AddressValuesByClassAndMode) {
  struct Row {
    bool is32;
    uint64_t value;
    print_mode mode;
    const char* text;
    // The printer's return value must equal the number of characters written, padding and prefix
    // included.
    int count;
  } rows[] = {
      {true, 0x1234, PRINT_HEX, "1234", 4},
      {true, 0x100001234ull, PRINT_HEX, "1234", 4},
      // An offset past 2 GiB, which a 32-bit file of up to 4 GiB may hold, has no sign.
      {true, 0x80000100u, PRINT_DEC, "2147483904", 10},
      {true, 0xffffffffu, PRINT_DEC, "4294967295", 10},
      {true, 42, PRINT_DEC5, "   42", 5},
      {true, 100000, PRINT_DEC5, "0x186a0", 7},
      {true, 0xffffffffu, PRINT_UNSIGNED, "4294967295", 10},
      {true, 0, PRINT_PREFIX_HEX, "0x0", 3},
      {true, 0xabc, PRINT_FULL_HEX, "0x00000abc", 10},
      {true, 0xabc, PRINT_LONG_HEX, "00000abc", 8},
      {false, 0x123456789ull, PRINT_HEX, "123456789", 9},
      {false, 0xfffffffffffffffcull, PRINT_DEC, "-4", 2},
      {false, 99999, PRINT_DEC5, "99999", 5},
      {false, 100000, PRINT_DEC5, "186a0", 5},
      {false, 0xfffffffffffffffcull, PRINT_UNSIGNED, "18446744073709551612", 20},
      {false, 0x10, PRINT_PREFIX_HEX, "0x10", 4},
      {false, 0x100000000ull, PRINT_FULL_HEX, "0x0000000100000000", 18},
      {false, 0xabc, PRINT_LONG_HEX, "0000000000000abc", 16},
  };
  for (const Row& row : rows) {
    is_32bit_elf = row.is32;
    int count = 0;
    EXPECT_EQ(capture_stdout([&] { count = print_address_value(row.value, row.mode); }), row.text);
    EXPECT_EQ(count, row.count) << row.text;
  }
  // The flag is a global that outlives the test, so the 32-bit setting is put back. A failed
  // EXPECT does not leave the function, so this line is still reached.
  is_32bit_elf = true;
}

// Both classes use only the low 32 bits in these rows, but the 64-bit class reads them as signed:
// 0xffffffff is 4294967295 in one and -1 in the other.
TEST(PerusePrinting, FieldsInDecimalSlotsByClass) {
  struct Row {
    bool is32;
    uint64_t value;
    long long shown;
  } rows[] = {
      {true, 7, 7},
      {true, 0x80000000u, 2147483648},
      {true, 0xffffffffu, 4294967295},
      {true, 0x1000000007ull, 7},  // only the 32 bits such a field holds
      {false, 7, 7},
      {false, 0x80000000u, -2147483648},
      {false, 0xffffffffu, -1},
  };
  for (const Row& row : rows) {
    is_32bit_elf = row.is32;
    EXPECT_EQ(field_decimal(row.value), row.shown) << row.value;
  }
  is_32bit_elf = true;
}

// A positive width cuts the name, a negative one pads it on the right and never cuts, so -2 leaves
// abcdef whole. Setting want_wide lifts the cut.
TEST(PerusePrinting, NameWidths) {
  want_wide = 0;
  EXPECT_EQ(capture_stdout([] { print_name_in_width(5, "abcdefgh"); }), "abcde");
  EXPECT_EQ(capture_stdout([] { print_name_in_width(-6, "abc"); }), "abc   ");
  EXPECT_EQ(capture_stdout([] { print_name_in_width(-2, "abcdef"); }), "abcdef");
  want_wide = 1;
  EXPECT_EQ(capture_stdout([] { print_name_in_width(5, "abcdefgh"); }), "abcdefgh");
  want_wide = 0;
}

TEST(PerusePrinting, TimeStampsAreLow32BitSeconds) {
  struct Row {
    bool is32;
    // The row 86400 + 3661 is one day, one hour, one minute and one second. For 0x1ffffffff only
    // 0xffffffff remains, which is 4294967295 unsigned and -1 signed, one second before 1970.
    uint64_t value;
    const char* text;
  } rows[] = {
      {true, 0, "1970-01-01T00:00:00"},
      {true, 86400 + 3661, "1970-01-02T01:01:01"},
      // A 32-bit file's stamp is an unsigned field: past 2038, not before 1970.
      {true, 0x80000000u, "2038-01-19T03:14:08"},
      {true, 0x1ffffffffull, "2106-02-07T06:28:15"},
      {false, 86400 + 3661, "1970-01-02T01:01:01"},
      // A 64-bit file keeps the original host's signed reading of the low 32 bits.
      {false, 0x1ffffffffull, "1969-12-31T23:59:59"},
  };
  for (const Row& row : rows) {
    is_32bit_elf = row.is32;
    EXPECT_STREQ(utc_time_text(row.value), row.text) << row.value;
  }
  is_32bit_elf = true;
}
