// Byte access in both orders and the generic bit-width forms.
#include "mox/byte_order.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/unit/mox/memory_output.h"
#include "mox/targets.h"

namespace {

// Checks fixed-width reads and writes in both byte orders, then the forms that take a bit count
// and an order flag, and last a writer that goes through a descriptor. Most reads share this
// array: its bytes are all different and ascending, so a swapped, skipped or repeated byte changes
// the expected number.
const uint8_t kBytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

TEST(ByteOrder, GetsAssembleInTheirOrder) {
  EXPECT_EQ(mox_get_32_big(kBytes), 0x01020304u);
  EXPECT_EQ(mox_get_32_little(kBytes), 0x04030201u);
  EXPECT_EQ(mox_get_16_big(kBytes), 0x0102u);
  EXPECT_EQ(mox_get_16_little(kBytes), 0x0201u);
  EXPECT_EQ(mox_get_64_big(kBytes), 0x0102030405060708ull);
  EXPECT_EQ(mox_get_64_little(kBytes), 0x0807060504030201ull);
  // Unaligned addresses are fine.
  EXPECT_EQ(mox_get_32_big(kBytes + 1), 0x02030405u);
  EXPECT_EQ(mox_get_32_little(kBytes + 3), 0x07060504u);
}

// The byte that holds the sign depends on the order. Bytes ff 80 read little-endian are 0x80ff,
// which is 33023 - 65536 = -32513; read big-endian they are 0xff80, or -128.
TEST(ByteOrder, SignedGetsExtendFromTheFieldsTopBit) {
  const uint8_t ff80[] = {0xff, 0x80};
  EXPECT_EQ(mox_get_signed_16_little(ff80), -32513);
  // The cast shows the sign filling the upper 16 bits, where the unsigned read below leaves them
  // zero.
  EXPECT_EQ(static_cast<uint32_t>(mox_get_signed_16_little(ff80)), 0xffff80ffu);
  EXPECT_EQ(mox_get_16_little(ff80), 0x80ffu);
  EXPECT_EQ(mox_get_signed_16_big(ff80), -128);
  EXPECT_EQ(mox_get_16_big(ff80), 0xff80u);

  const uint8_t negative32[] = {0xff, 0xff, 0xff, 0xfe};
  EXPECT_EQ(mox_get_signed_32_big(negative32), -2);
  // Here the last byte is the top one: 0xfeffffff is -0x01000001.
  EXPECT_EQ(mox_get_signed_32_little(negative32), -16777217);
  const uint8_t negative64[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x80};
  EXPECT_EQ(mox_get_signed_64_big(negative64), -128);
  EXPECT_EQ(mox_get_signed_64_little(negative64), INT64_MIN + 0x00ffffffffffffff);
}

TEST(ByteOrder, PutsStoreTheLowBitsAndRoundTrip) {
  struct Case {
    const mox_swap_set* set;
    uint8_t expected32[4];
    uint8_t expected16[2];
  };
  const Case cases[] = {
      {&mox_swap_big, {0x89, 0xab, 0xcd, 0xef}, {0xcd, 0xef}},
      {&mox_swap_little, {0xef, 0xcd, 0xab, 0x89}, {0xef, 0xcd}},
  };
  for (const Case& c : cases) {
    uint8_t buffer[10];
    // The 0xaa filler shows up a store that spills over its field. Offset 1 leaves a guard byte on
    // each side of the four and makes the address odd.
    memset(buffer, 0xaa, sizeof buffer);
    c.set->put_32(0x89abcdef, buffer + 1);
    EXPECT_EQ(memcmp(buffer + 1, c.expected32, 4), 0);
    EXPECT_EQ(buffer[0], 0xaa);
    EXPECT_EQ(buffer[5], 0xaa);
    EXPECT_EQ(c.set->get_32(buffer + 1), 0x89abcdefu);

    memset(buffer, 0xaa, sizeof buffer);
    c.set->put_16(0x1234cdef, buffer);  // only the low 16 bits are stored
    EXPECT_EQ(memcmp(buffer, c.expected16, 2), 0);
    EXPECT_EQ(buffer[2], 0xaa);

    // Eight bytes from offset 1 end at buffer[8], so buffer[9] still holds the filler from the
    // second memset.
    c.set->put_64(0x0123456789abcdefull, buffer + 1);
    EXPECT_EQ(c.set->get_64(buffer + 1), 0x0123456789abcdefull);
    EXPECT_EQ(buffer[9], 0xaa);
  }
}

TEST(ByteOrder, GenericBitWidths) {
  uint8_t buffer[8] = {};
  mox_put_bits(0x1234, buffer, 16, true);
  EXPECT_EQ(buffer[0], 0x12);
  EXPECT_EQ(buffer[1], 0x34);
  mox_put_bits(0x1234, buffer, 16, false);
  EXPECT_EQ(buffer[0], 0x34);
  EXPECT_EQ(buffer[1], 0x12);

  // No fixed-width getter here covers three bytes.
  const uint8_t three[] = {0x01, 0x02, 0x03};
  EXPECT_EQ(mox_get_bits(three, 24, true), 0x010203u);
  EXPECT_EQ(mox_get_bits(three, 24, false), 0x030201u);
  EXPECT_EQ(mox_get_bits(kBytes, 64, true), mox_get_64_big(kBytes));
}

TEST(ByteOrder, WriteBig32AtThePosition) {
  // Whatever the target's own order, this writer stores big-endian.
  MemoryOutput out(&elf32_little_vec);
  EXPECT_TRUE(mox_write_big_32(out.d, 0x01020304));
  // The second value must land after the first, so each write has to advance the position.
  EXPECT_TRUE(mox_write_big_32(out.d, 0xfffffffe));
  EXPECT_EQ(out.bytes(), (std::vector<uint8_t>{1, 2, 3, 4, 0xff, 0xff, 0xff, 0xfe}));
}

TEST(ByteOrderDeathTest, WidthThatIsNotWholeBytesIsAnInternalError) {
  uint8_t buffer[8] = {};
  EXPECT_EXIT(mox_put_bits(0x1234, buffer, 12, true), testing::ExitedWithCode(1),
              "internal error");
  // 72 is a multiple of 8 but exceeds 64 bits, so it is refused too. EXPECT_EXIT runs each call in
  // a child process, which lets the test outlive the exit.
  EXPECT_EXIT(mox_get_bits(buffer, 72, false), testing::ExitedWithCode(1), "internal error");
}

}  // namespace
