// LEB128 decoding (with its end bound) and the base-2 logarithm.
#include "mox/number.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Leb128Case {
  const char* what;
  std::vector<uint8_t> bytes;
  uint32_t unsigned_value;
  int32_t signed_value;
  unsigned length;
  bool truncated;
};

TEST(Leb128, DecodesWithinTheEndBound) {
  const Leb128Case cases[] = {
      {"624485", {0xe5, 0x8e, 0x26}, 624485, 624485, 3, false},
      {"-123456", {0xc0, 0xbb, 0x78}, 0x1e1dc0, -123456, 3, false},
      {"one byte, stops early", {0x02, 0x80, 0x01}, 2, 2, 1, false},
      {"negative one byte", {0x7f}, 0x7f, -1, 1, false},
      {"redundant padding", {0x80, 0x80, 0x00}, 0, 0, 3, false},
      {"0xffffffff", {0xff, 0xff, 0xff, 0xff, 0x0f}, 0xffffffffu, -1, 5, false},
      // Groups at bit 32 and beyond are dropped, and with 32 bits taken nothing is extended.
      {"beyond 32 bits", {0x81, 0x80, 0x80, 0x80, 0x7f}, 0xf0000001u, -268435455, 5, false},
      {"far beyond 32 bits", {0x85, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x40},
       5, 5, 10, false},
      // Fewer than 32 bits taken: bit 6 of the last byte extends.
      {"28 bits, negative", {0x80, 0x80, 0x80, 0x40}, 0x08000000u, -134217728, 4, false},
      {"truncated", {0xe5, 0x8e}, 0x0765, 0x0765, 2, true},
      {"empty", {}, 0, 0, 0, true},
  };
  for (const Leb128Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Decode from a heap copy of exactly the case's bytes, so reading past the end would be
    // caught by the address checker.
    std::vector<uint8_t> bytes = c.bytes;
    const uint8_t* begin = bytes.data();
    const uint8_t* end = begin + bytes.size();
    unsigned length = 99;
    bool truncated = !c.truncated;
    EXPECT_EQ(mox_read_unsigned_leb128(nullptr, begin, end, &length, &truncated),
              c.unsigned_value);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(truncated, c.truncated);
    length = 99;
    truncated = !c.truncated;
    EXPECT_EQ(mox_read_signed_leb128(nullptr, begin, end, &length, &truncated), c.signed_value);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(truncated, c.truncated);
  }
}

TEST(FloorLog2, LargestPowerNotAbove) {
  const struct {
    uint32_t x;
    unsigned expected;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {1023, 9}, {1024, 10}, {0xffffffffu, 31}};
  for (const auto& c : cases) EXPECT_EQ(mox_floor_log2(c.x), c.expected) << c.x;
}

}  // namespace
