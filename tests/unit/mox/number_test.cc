// LEB128 decoding (with its end bound) and the base-2 logarithm.
#include "mox/number.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/targets.h"

namespace {

// One row feeds both decoders, so a single byte string pins the unsigned and signed results
// together with the shared length and truncation outcome.
struct Leb128Case {
  const char* what;
  std::vector<uint8_t> bytes;
  uint32_t unsigned_value;
  // Equals the unsigned value unless bit 6 of the last group extends the sign: c0 bb 78 gathers 21
  // bits, 0x1e1dc0 = 1973696, and subtracting 2^21 = 2097152 gives -123456.
  int32_t signed_value;
  // Bytes consumed, not bytes supplied: 02 80 01 ends at its first byte, whose top bit is clear,
  // so the length is 1.
  unsigned length;
  // True when the end bound comes before a byte with a clear top bit. The groups read so far still
  // count: e5 8e gives 0x65 + (0x0e << 7) = 0x765.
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
    // No row expects 99, so a decoder that leaves the length unwritten fails the check.
    unsigned length = 99;
    // Starts as the opposite of the expected flag, so the decoder has to store false as well as
    // true.
    bool truncated = !c.truncated;
    EXPECT_EQ(mox_read_unsigned_leb128(nullptr, begin, end, &length, &truncated),
              c.unsigned_value);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(truncated, c.truncated);
    // Both outputs are spoiled again; otherwise the signed decoder could pass on what the unsigned
    // one left behind.
    length = 99;
    truncated = !c.truncated;
    EXPECT_EQ(mox_read_signed_leb128(nullptr, begin, end, &length, &truncated), c.signed_value);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(truncated, c.truncated);
  }
}

// Zero has no logarithm and is pinned to 0, the same as 1. The result rounds down: 1023 gives 9,
// since 512 <= 1023 < 1024.
TEST(FloorLog2, LargestPowerNotAbove) {
  const struct {
    uint32_t x;
    unsigned expected;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {1023, 9}, {1024, 10}, {0xffffffffu, 31}};
  for (const auto& c : cases) EXPECT_EQ(mox_floor_log2(c.x), c.expected) << c.x;
}

}  // namespace

namespace {

TEST(EndianMatch, DifferentDataOrdersAreReportedForTheInput) {
  const struct {
    const mox_target_vector* input;
    const mox_target_vector* output;
    const char* message;  // null: the orders agree
  } cases[] = {
      {&elf32_big_vec, &elf32_bigarm_vec, nullptr},
      {&elf32_big_vec, &binary_vec, nullptr},  // unknown order never conflicts
      {&srec_vec, &elf32_little_vec, nullptr},
      {&elf32_big_vec, &elf32_little_vec,
       "MOX: lib.a(in.o): compiled for a big endian system and target is little endian\n"},
      {&elf32_littlearm_vec, &elf32_bigarm_vec,
       "MOX: lib.a(in.o): compiled for a little endian system and target is big endian\n"},
  };
  for (const auto& c : cases) {
    mox_descriptor archive{};
    archive.file_name = "lib.a";
    mox_descriptor input{};
    input.file_name = "in.o";
    // The link to the archive is what makes the expected name "lib.a(in.o)" rather than plain
    // "in.o".
    input.containing_archive = &archive;
    input.target = c.input;
    mox_descriptor output{};
    output.file_name = "out.o";
    output.target = c.output;

    // The error outlives a call, so without this reset the last row could pass on the wrong-format
    // error set by the row before it.
    mox_set_error(MOX_ERROR_NONE);
    testing::internal::CaptureStderr();
    bool matched = _mox_check_endian_match(&input, &output);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(matched, c.message == nullptr) << c.input->name << " -> " << c.output->name;
    // A null message also means nothing may be printed; it is swapped for "" because a std::string
    // cannot be compared with a null pointer.
    EXPECT_EQ(printed, c.message != nullptr ? c.message : "");
    EXPECT_EQ(mox_get_error(), c.message != nullptr ? MOX_ERROR_WRONG_FORMAT : MOX_ERROR_NONE);
  }
}

}  // namespace
