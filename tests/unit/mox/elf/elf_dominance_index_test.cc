// The index that answers the least or greatest id among the points at or below a corner:
// every question answers what a comparison of each point picks, for points that share
// coordinates, repeat, or reach the ends of the number range, in two and five coordinates,
// also once points have left the index.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "mox/elf/elf_dominance_index.h"

namespace {

template <size_t D>
using point = typename elf_dominance_index<D>::point;

// The least and greatest id a comparison of every point that counts picks; false when none
// lies below.
template <size_t D>
bool picked(const std::vector<point<D>>& points, const std::vector<bool>& removed,
            const point<D>& corner, uint32_t* least, uint32_t* greatest) {
  bool found = false;
  for (uint32_t id = 0; id < points.size(); id++) {
    if (removed[id]) continue;
    bool below = true;
    for (size_t k = 0; k < D; k++) below = below && points[id][k] <= corner[k];
    if (!below) continue;
    if (!found) *least = id;
    *greatest = id;
    found = true;
  }
  return found;
}

// Random points and corners, from `values` different coordinates so that they repeat, each
// asked both ways; between questions, with `removals`, a random point leaves now and then.
template <size_t D>
void check_random(uint32_t seed, size_t count, int64_t values, bool removals = false) {
  std::mt19937_64 random(seed);
  const int64_t extremes[] = {std::numeric_limits<int64_t>::min(),
                              std::numeric_limits<int64_t>::max()};
  auto coordinate = [&]() -> int64_t {
    const uint64_t pick = random() % (values + 2);
    return pick < 2 ? extremes[pick] : static_cast<int64_t>(pick) - values / 2;
  };
  std::vector<point<D>> points(count);
  elf_dominance_index<D> index;
  for (uint32_t id = 0; id < count; id++) {
    for (int64_t& c : points[id]) c = coordinate();
    index.add(points[id], id);
  }
  index.finish();
  std::vector<bool> removed(count, false);
  for (int question = 0; question < 400; question++) {
    if (removals && count != 0 && question % 2 == 0) {
      const auto id = static_cast<uint32_t>(random() % count);
      ASSERT_EQ(index.remove(id), !removed[id]) << "seed " << seed;
      removed[id] = true;
    }
    point<D> corner;
    for (int64_t& c : corner) c = coordinate();
    uint32_t least = 0, greatest = 0, got_least = 0, got_greatest = 0;
    const bool found = picked<D>(points, removed, corner, &least, &greatest);
    ASSERT_EQ(index.least(corner, &got_least), found) << "seed " << seed;
    ASSERT_EQ(index.greatest(corner, &got_greatest), found) << "seed " << seed;
    if (!found) continue;
    EXPECT_EQ(got_least, least) << "seed " << seed;
    EXPECT_EQ(got_greatest, greatest) << "seed " << seed;
  }
}

TEST(ElfDominanceIndex, AnswersWhatAComparisonOfEveryPointPicks) {
  for (uint32_t seed = 1; seed <= 40; seed++) {
    const size_t count = seed % 5 == 0 ? seed / 5 : 50 + seed * 7;  // a few small ones too
    check_random<2>(seed, count, seed % 2 == 0 ? 6 : 1000);
    check_random<5>(seed, count, seed % 2 == 0 ? 4 : 1000);
  }
}

TEST(ElfDominanceIndex, AnswersWithoutThePointsThatLeft) {
  for (uint32_t seed = 1; seed <= 40; seed++) {
    const size_t count = seed % 5 == 0 ? seed / 5 : 20 + seed * 3;  // most leave in the end
    check_random<2>(seed, count, seed % 2 == 0 ? 6 : 1000, true);
    check_random<5>(seed, count, seed % 2 == 0 ? 4 : 1000, true);
  }
}

TEST(ElfDominanceIndex, AnEmptyIndexFindsNothing) {
  elf_dominance_index<2> index;
  index.finish();
  uint32_t id = 7;
  EXPECT_FALSE(index.least({0, 0}, &id));
  EXPECT_FALSE(index.greatest({std::numeric_limits<int64_t>::max(), 0}, &id));
  EXPECT_EQ(id, 7u);
  EXPECT_FALSE(index.remove(0));
}

}  // namespace
