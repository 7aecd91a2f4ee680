// Heap helpers: exhaustion becomes the library error instead of ending the program.
#include "mox/heap.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "mox/error.h"

namespace {

// The product of count and size must fit in 32 bits: 0x10000 * 0xffff is 0xffff0000 and passes,
// 0x10000 * 0x10000 is one past the range. 0x20000 * 0x20000 is 0x400000000, which would look like
// 0 if cut to 32 bits. The error is cleared before each refusal so that an earlier one cannot
// satisfy the check.
TEST(Heap, ArrayFormsKeepTheThirtyTwoBitLimit) {
  mox_set_error(MOX_ERROR_NONE);
  EXPECT_EQ(mox_malloc_array(0x20000, 0x20000), nullptr);
  EXPECT_EQ(mox_get_error(), MOX_ERROR_MEMORY_EXHAUSTED);

  mox_set_error(MOX_ERROR_NONE);
  EXPECT_EQ(mox_malloc_zeroed_array(0x100000000ull, 1), nullptr);
  EXPECT_EQ(mox_get_error(), MOX_ERROR_MEMORY_EXHAUSTED);

  void* block = mox_malloc(8);
  ASSERT_NE(block, nullptr);
  mox_set_error(MOX_ERROR_NONE);
  EXPECT_EQ(mox_realloc_array(block, 0x10000, 0x10001), nullptr);
  EXPECT_EQ(mox_get_error(), MOX_ERROR_MEMORY_EXHAUSTED);
  free(block);  // a refused resize leaves the block alone

  EXPECT_TRUE(mox_array_size_ok(0xffff, 0xffff));
  EXPECT_TRUE(mox_array_size_ok(0x10000, 0xffff));
  EXPECT_TRUE(mox_array_size_ok(0x10000000, 0));
  EXPECT_FALSE(mox_array_size_ok(0x10000, 0x10000));
}

TEST(Heap, FailedAllocationSetsMemoryExhausted) {
  mox_set_error(MOX_ERROR_NONE);
  EXPECT_EQ(mox_malloc(SIZE_MAX - 16), nullptr);
  EXPECT_EQ(mox_get_error(), MOX_ERROR_MEMORY_EXHAUSTED);

  auto* zeroed = static_cast<unsigned char*>(mox_malloc_zeroed_array(16, 4));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 64; i++) EXPECT_EQ(zeroed[i], 0);
  auto* grown = static_cast<unsigned char*>(mox_realloc(zeroed, 128));
  ASSERT_NE(grown, nullptr);
  // Byte 63 is the last of the original 16 * 4 bytes, so the resize kept the old contents.
  EXPECT_EQ(grown[63], 0);
  free(grown);

  void* fresh = mox_realloc(nullptr, 4);
  EXPECT_NE(fresh, nullptr);
  free(fresh);
}

}  // namespace
