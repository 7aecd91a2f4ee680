// The bucket count of ".hash" from the fixed list and by cost, and ".dynamic" growing one
// entry at a time without losing what it holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mox/elf/link/elf_link.h"
#include "mox/elf/link/elf_link_dynamic_internal.h"
#include "mox/mox.h"
#include "mox/targets.h"
#include "tests/unit/mox/memory_output.h"

namespace {

TEST(HashBuckets, FixedListTakesTheFirstSizeWhoseSuccessorExceedsTheCount) {
  const struct {
    size_t names;
    uint32_t buckets;
  } rows[] = {{0, 1},     {2, 1},     {3, 3},     {16, 3},     {17, 17},     {36, 17},
              {37, 37},   {520, 263}, {521, 521}, {32770, 16411}, {32771, 32771},
              {100000, 32771}};
  for (const auto& r : rows) {
    std::vector<uint32_t> hashes(r.names, 7);
    EXPECT_EQ(elf_link_bucket_count(hashes, false, 4), r.buckets) << r.names << " names";
  }
}

TEST(HashBuckets, OptimisedCountIsTheCheapestTheSmallerOnTies) {
  // Two names: sizes 1..3. Cost = (4 * (2 + 2) + sum of squared chain lengths) * 1:
  // size 1: 16 + 4 = 20; size 2 (hashes 0, 1 apart): 16 + 2 = 18; size 3: 18 again.
  EXPECT_EQ(elf_link_bucket_count({0, 1}, true, 4), 2u);
  // Hashes 0 and 2 share the bucket of size 2 (cost 20) but not of size 3 (18).
  EXPECT_EQ(elf_link_bucket_count({0, 2}, true, 4), 3u);
  // One name: only size 1. No names: an empty range, still one bucket.
  EXPECT_EQ(elf_link_bucket_count({5}, true, 4), 1u);
  EXPECT_EQ(elf_link_bucket_count({}, true, 4), 1u);
  // Eight names from 2 (n / 4) up: with 8 distinct hashes 0..7 size 8 spreads them all.
  std::vector<uint32_t> eight = {0, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(elf_link_bucket_count(eight, true, 4), 8u);
}

TEST(DynamicEntries, AppendedEntriesKeepTheirOrderAsTheSectionGrows) {
  MemoryOutput output(&elf32_bigarm_vec);
  MemoryOutput input(&elf32_bigarm_vec, "in.o");
  mox_init_format(output.d, MOX_FORMAT_OBJECT);
  mox_init_format(input.d, MOX_FORMAT_OBJECT);
  mox_link_info info{};
  info.output = output.d;
  info.hash = output.d->target->new_link_table(*output.d);
  info.input_descriptors = input.d;
  ASSERT_TRUE(_mox_elf_link_create_dynamic(*input.d, &info));
  mox_section* dynamic = mox_get_section_by_name(input.d, ".dynamic");
  ASSERT_NE(dynamic, nullptr);
  for (uint32_t i = 0; i < 100; i++) ASSERT_TRUE(_mox_elf_link_append_dt_entry(&info, 1000 + i, i));
  ASSERT_EQ(dynamic->size, 800u);
  for (uint32_t i = 0; i < 100; i++) {
    EXPECT_EQ(mox_get_32_big(dynamic->contents + 8 * i), 1000 + i);
    EXPECT_EQ(mox_get_32_big(dynamic->contents + 8 * i + 4), i);
  }
  output.d->target->free_link_table(info.hash);
}

}  // namespace
