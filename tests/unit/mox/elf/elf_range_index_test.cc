// The range index that finds the sections a segment holds: every question answers the
// ranges a plain comparison of each range picks, for ranges that share starts and ends, are
// empty, or reach the ends of the number range.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "mox/elf/elf_range_index.h"

namespace {

struct range {
  uint64_t start, end;
};

// The ids a comparison of every range with the question picks, ascending.
std::vector<uint32_t> picked(const std::vector<range>& ranges, uint64_t low, uint64_t high) {
  std::vector<uint32_t> ids;
  for (uint32_t id = 0; id < ranges.size(); id++) {
    const range& r = ranges[id];
    if (r.start >= low && r.end <= high) ids.push_back(id);
  }
  return ids;
}

std::vector<uint32_t> answered(const elf_range_index& index, uint64_t low, uint64_t high) {
  std::vector<uint32_t> ids;
  index.collect(low, high, ids);
  std::sort(ids.begin(), ids.end());
  return ids;
}

elf_range_index indexed(const std::vector<range>& ranges) {
  elf_range_index index;
  for (uint32_t id = 0; id < ranges.size(); id++) index.add(ranges[id].start, ranges[id].end, id);
  index.finish();
  return index;
}

TEST(ElfRangeIndex, AnswersAsEveryRangeComparedInTurn) {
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
       {{0x100, 0x140}, {0x101, 0x140}, {0x100, 0x13f}, {0xff, 0x141}, {0x120, 0x120}}},
      {"segments a section apart, each with its section",
       {{0x100, 0x140}, {0x200, 0x240}, {0x300, 0x340}, {0x400, 0x440}, {0x500, 0x540}},
       {{0x200, 0x240}, {0x100, 0x540}, {0x1c0, 0x3c0}, {0x340, 0x400}}},
      {"equal starts and ends, and empty ranges among them",
       {{8, 8}, {8, 16}, {8, 16}, {0, 16}, {16, 16}, {8, 24}, {0, 0}},
       {{8, 16}, {8, 8}, {16, 16}, {0, 0}, {0, 24}, {9, 15}}},
      {"ranges that reach the ends of the numbers",
       {{0, top}, {top, top}, {0, 0}, {top - 1, top}},
       {{0, top}, {top, top}, {0, 0}, {top - 1, top}, {1, top - 1}}},
  };
  for (const auto& c : cases) {
    const elf_range_index index = indexed(c.ranges);
    for (const question& q : c.questions) {
      EXPECT_EQ(answered(index, q.low, q.high), picked(c.ranges, q.low, q.high))
          << c.what << ": [0x" << std::hex << q.low << ", 0x" << q.high << "]";
    }
  }
}

// Many ranges of a small span, so that they nest, overlap and repeat, asked at random.
TEST(ElfRangeIndex, AnswersAsEveryRangeComparedInTurnForManyRandomRanges) {
  std::mt19937_64 random(77);
  for (size_t count : {1u, 2u, 3u, 7u, 64u, 100u, 1000u}) {
    std::vector<range> ranges;
    for (size_t i = 0; i < count; i++) {
      const uint64_t start = random() % 200;
      ranges.push_back({start, start + random() % 40});
    }
    const elf_range_index index = indexed(ranges);
    for (int k = 0; k < 200; k++) {
      const uint64_t low = random() % 240;
      const uint64_t high = low + random() % 120;
      ASSERT_EQ(answered(index, low, high), picked(ranges, low, high))
          << count << " ranges [" << low << ", " << high << "]";
    }
  }
}

}  // namespace
