// The range cover that tells whether some segment holds a section: every question answers as
// a comparison of each range does, for ranges that share starts and ends, nest, are empty, or
// reach the ends of the number range.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "mox/elf/elf_range_cover.h"

namespace {

struct range {
  uint64_t start, end;
};

bool held(const std::vector<range>& ranges, uint64_t low, uint64_t high) {
  for (const range& r : ranges) {
    if (r.start <= low && r.end >= high) return true;
  }
  return false;
}

elf_range_cover covering(const std::vector<range>& ranges) {
  elf_range_cover cover;
  for (const range& r : ranges) cover.add(r.start, r.end);
  cover.finish();
  return cover;
}

TEST(ElfRangeCover, AnswersAsEveryRangeComparedInTurn) {
  constexpr uint64_t top = UINT64_MAX;
  struct question {
    uint64_t low, high;
  };
  const struct {
    const char* what;
    std::vector<range> ranges;
    std::vector<question> questions;
  } cases[] = {
      {"no ranges", {}, {{0, 0}, {0, top}}},
      {"one range, asked at and around its ends",
       {{0x100, 0x140}},
       {{0x100, 0x140}, {0x101, 0x140}, {0x100, 0x13f}, {0xff, 0x140}, {0x100, 0x141},
        {0x120, 0x120}, {0x140, 0x140}, {0x141, 0x141}}},
      // A wide range early and a short one after it: the reach of the ranges before a start
      // is the widest one's, not the last one's.
      {"a short range after a wide one",
       {{0x300, 0x310}, {0x100, 0x400}, {0x200, 0x210}},
       {{0x250, 0x260}, {0x305, 0x3ff}, {0x100, 0x400}, {0x50, 0x60}, {0x3ff, 0x401}}},
      {"equal starts and ends, and empty ranges among them",
       {{8, 8}, {8, 16}, {8, 16}, {16, 16}, {0, 0}},
       {{8, 16}, {8, 8}, {16, 16}, {0, 0}, {0, 16}, {9, 15}, {16, 17}, {1, 1}}},
      {"ranges that reach the ends of the numbers",
       {{top, top}, {0, 0}, {top - 1, top}},
       {{top, top}, {0, 0}, {top - 1, top}, {1, top - 1}, {0, top}}},
  };
  for (const auto& c : cases) {
    const elf_range_cover cover = covering(c.ranges);
    for (const question& q : c.questions) {
      EXPECT_EQ(cover.holds(q.low, q.high), held(c.ranges, q.low, q.high))
          << c.what << ": [0x" << std::hex << q.low << ", 0x" << q.high << "]";
    }
  }
}

// Many ranges of a small span, so that they nest, overlap and repeat, asked at random.
TEST(ElfRangeCover, AnswersAsEveryRangeComparedInTurnForManyRandomRanges) {
  std::mt19937_64 random(91);
  for (size_t count : {1u, 2u, 3u, 7u, 64u, 1000u}) {
    std::vector<range> ranges;
    for (size_t i = 0; i < count; i++) {
      const uint64_t start = random() % 200;
      ranges.push_back({start, start + random() % 40});
    }
    const elf_range_cover cover = covering(ranges);
    for (int k = 0; k < 400; k++) {
      const uint64_t low = random() % 240;
      const uint64_t high = low + random() % 30;
      ASSERT_EQ(cover.holds(low, high), held(ranges, low, high))
          << count << " ranges [" << low << ", " << high << "]";
    }
  }
}

}  // namespace
