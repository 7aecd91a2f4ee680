// Chunk pool: chunk capacity, large blocks, and giving back everything after a block.
#include "support/chunk_pool.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/large_pages.h"
#include "tests/unit/support/child_process.h"

namespace {

char* alloc(chunk_pool* pool, size_t size) {
  char* block = static_cast<char*>(chunk_pool_alloc(pool, size));
  EXPECT_NE(block, nullptr);
  if (block) std::memset(block, 0xa5, size);  // the sanitizer checks every byte is ours
  return block;
}

// Uses up the current chunk, so that the next request that is not tiny cannot fit.
void fill_current_chunk(chunk_pool* pool) {
  if (pool->left) alloc(pool, pool->left);
  ASSERT_EQ(pool->left, 0u);
}

}  // namespace

TEST(ChunkPool, FirstChunkCapacity) {
  chunk_pool* pool = chunk_pool_create();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->left, chunk_pool_usable_size);
  const size_t count = chunk_pool_usable_size / chunk_pool_alignment;
  char* first = alloc(pool, 1);
  for (size_t i = 1; i < count; ++i)
    ASSERT_EQ(alloc(pool, chunk_pool_alignment), first + i * chunk_pool_alignment);
  EXPECT_EQ(pool->left, 0u);
  chunk_pool_chunk* first_chunk = pool->newest;
  char* next = alloc(pool, 1);
  EXPECT_NE(pool->newest, first_chunk);
  EXPECT_EQ(pool->newest->previous, first_chunk);
  // The second chunk is the next size up.
  EXPECT_EQ(pool->left, chunk_pool_next_chunk_size(chunk_pool_chunk_size) -
                            chunk_pool_header_size - chunk_pool_alignment);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(next) % chunk_pool_alignment, 0u);
  chunk_pool_free(pool);
}

TEST(ChunkPool, RoundingAndImpossibleSizes) {
  chunk_pool* pool = chunk_pool_create();
  char* a = alloc(pool, 0);
  char* b = alloc(pool, 5);
  char* c = alloc(pool, 8);
  EXPECT_EQ(b, a + 8);
  EXPECT_EQ(c, b + 8);
  char* before = pool->next_free;
  chunk_pool_chunk* newest = pool->newest;
  // Sizes whose rounding or header would wrap are refused and change nothing.
  EXPECT_EQ(chunk_pool_alloc(pool, SIZE_MAX), nullptr);
  EXPECT_EQ(chunk_pool_alloc(pool, SIZE_MAX - chunk_pool_header_size), nullptr);
  EXPECT_EQ(pool->next_free, before);
  EXPECT_EQ(pool->newest, newest);
  chunk_pool_free(pool);
}

TEST(ChunkPool, LargeRequestsGetBlocksOfTheirOwn) {
  chunk_pool* pool = chunk_pool_create();
  alloc(pool, chunk_pool_usable_size - 101);
  ASSERT_EQ(pool->left, 96u);  // the request was rounded up to the alignment
  chunk_pool_chunk* chunk = pool->newest;
  char* cursor = pool->next_free;
  char* large = alloc(pool, 600);
  EXPECT_EQ(pool->newest->marker, cursor);
  EXPECT_EQ(pool->newest->previous, chunk);
  EXPECT_EQ(large, reinterpret_cast<char*>(pool->newest) + chunk_pool_header_size);
  // The current chunk goes on serving small requests.
  EXPECT_EQ(alloc(pool, 8), cursor);
  // A small request that does not fit opens a new chunk behind the large block.
  chunk_pool_chunk* large_item = pool->newest;
  alloc(pool, 200);
  EXPECT_EQ(pool->newest->previous, large_item);
  EXPECT_EQ(pool->newest->marker, nullptr);
  chunk_pool_free(pool);
}

TEST(ChunkPool, ReleaseToASmallBlock) {
  chunk_pool* pool = chunk_pool_create();
  char* a = alloc(pool, 24);
  char* b = alloc(pool, 40);
  chunk_pool_release_to(pool, a);
  EXPECT_EQ(alloc(pool, 24), a);
  EXPECT_EQ(alloc(pool, 40), b);

  // Across chunks: everything newer than the chunk that holds the block goes, and the
  // requests that fitted in that chunk get their addresses again.
  chunk_pool_chunk* first = pool->newest;
  char* mark = alloc(pool, 16);
  const size_t in_first = pool->left / 64;
  char* blocks[3000];
  for (char*& block : blocks) block = alloc(pool, 64);
  alloc(pool, 1000);
  alloc(pool, 8);
  EXPECT_NE(pool->newest, first);
  chunk_pool_release_to(pool, mark);
  EXPECT_EQ(pool->newest, first);
  EXPECT_EQ(alloc(pool, 16), mark);
  for (size_t i = 0; i < in_first; ++i) ASSERT_EQ(alloc(pool, 64), blocks[i]);
  chunk_pool_free(pool);
}

TEST(ChunkPool, ReleaseKeepsLargeBlocksMadeBeforeTheBlock) {
  chunk_pool* pool = chunk_pool_create();
  alloc(pool, chunk_pool_usable_size - 128);
  char* early = alloc(pool, 600);  // made before the block: stays
  chunk_pool_chunk* early_item = pool->newest;
  char* block = alloc(pool, 32);
  alloc(pool, 700);  // made after the block: goes
  alloc(pool, 16);
  chunk_pool_release_to(pool, block);
  EXPECT_EQ(pool->newest, early_item);
  EXPECT_EQ(pool->next_free, block);
  EXPECT_EQ(alloc(pool, 32), block);
  std::memset(early, 0x5a, 600);  // still ours
  chunk_pool_free(pool);
}

TEST(ChunkPool, ReleaseToALargeBlock) {
  chunk_pool* pool = chunk_pool_create();
  char* a = alloc(pool, chunk_pool_usable_size - 1024);
  chunk_pool_chunk* chunk = pool->newest;
  char* large = alloc(pool, 2000);
  char* small = alloc(pool, 16);
  EXPECT_EQ(small, a + chunk_pool_usable_size - 1024);
  // A new chunk and a large block after it go too.
  fill_current_chunk(pool);
  alloc(pool, 8);
  alloc(pool, 5000);
  EXPECT_NE(pool->newest->previous, chunk);
  chunk_pool_release_to(pool, large);
  EXPECT_EQ(pool->newest, chunk);
  EXPECT_EQ(pool->next_free, small);
  EXPECT_EQ(pool->left, 1024u);
  EXPECT_EQ(alloc(pool, 16), small);
  chunk_pool_free(pool);
}

TEST(ChunkPool, ForeignBlockAborts) {
  child_result r = run_in_child([] {
    chunk_pool* pool = chunk_pool_create();
    int elsewhere;
    chunk_pool_release_to(pool, &elsewhere);
  });
  EXPECT_EQ(r.signal, SIGABRT);
  // Inside a large block but not at its start.
  r = run_in_child([] {
    chunk_pool* pool = chunk_pool_create();
    fill_current_chunk(pool);
    char* large = static_cast<char*>(chunk_pool_alloc(pool, 1000));
    chunk_pool_release_to(pool, large + 8);
  });
  EXPECT_EQ(r.signal, SIGABRT);
}

TEST(ChunkPool, SmallChunkPool) {
  // A pool of small chunks: requests a chunk cannot hold get blocks of their own even below
  // the usual large size, and giving back works within the smaller chunks.
  chunk_pool* pool = chunk_pool_create(304);
  const size_t usable = 304 - chunk_pool_header_size;
  EXPECT_EQ(pool->left, usable);
  chunk_pool_chunk* first = pool->newest;
  char* mark = alloc(pool, 16);
  alloc(pool, 400);  // over a chunk, under the usual large size: a block of its own
  EXPECT_NE(pool->newest, first);
  EXPECT_EQ(pool->left, usable - 16);
  fill_current_chunk(pool);
  char* next = alloc(pool, 8);  // a second chunk, the next size up
  EXPECT_EQ(pool->left, chunk_pool_next_chunk_size(304) - chunk_pool_header_size - 8);
  std::memset(next, 0, 8);
  chunk_pool_release_to(pool, mark);
  EXPECT_EQ(pool->newest, first);
  EXPECT_EQ(pool->left, usable);
  EXPECT_EQ(alloc(pool, 16), mark);
  chunk_pool_free(pool);

  // Sizes below the least chunk are raised to it.
  pool = chunk_pool_create(16);
  EXPECT_EQ(pool->chunk_size, chunk_pool_min_chunk_size);
  chunk_pool_free(pool);
}

TEST(ChunkPool, NextChunkSizes) {
  // About twice the last, a power of two less the allocator's header, then whole large pages,
  // up to the bound.
  constexpr size_t mb = size_t{1} << 20;
  struct {
    size_t size, next;
  } const rows[] = {
      {chunk_pool_min_chunk_size, 480},
      {2048, 4064},
      {chunk_pool_chunk_size, 8160},
      {8160, 16352},
      {mb - 32, 2 * mb},
      {2 * mb, 4 * mb},
      {8 * mb, chunk_pool_max_chunk_size},
      {chunk_pool_max_chunk_size, chunk_pool_max_chunk_size},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(chunk_pool_next_chunk_size(row.size), row.next) << row.size;
  }
}

TEST(ChunkPool, ChunksGrowAsThePoolFills) {
  chunk_pool* pool = chunk_pool_create();
  size_t expected = chunk_pool_chunk_size;
  char* first_block = alloc(pool, 16);
  for (int k = 0; k < 12; ++k) {
    ASSERT_EQ(pool->newest->size, expected);
    // Every byte of the chunk is the caller's, up to its end (the sanitizer sees the writes).
    fill_current_chunk(pool);
    char* opening = alloc(pool, 64);
    EXPECT_EQ(opening, reinterpret_cast<char*>(pool->newest) + chunk_pool_header_size);
    expected = chunk_pool_next_chunk_size(expected);
    EXPECT_EQ(pool->left, expected - chunk_pool_header_size - 64);
    // Chunks of whole large pages begin at one.
    if (expected % large_page_size == 0) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(pool->newest) % large_page_size, 0u);
    }
  }
  EXPECT_EQ(pool->newest->size, chunk_pool_max_chunk_size);

  // Back into the first chunk: the next chunk is the second size again, and what is left is
  // measured to the end of the chunk that holds the block, not of the newest one.
  chunk_pool_release_to(pool, first_block);
  EXPECT_EQ(pool->newest->size, chunk_pool_chunk_size);
  EXPECT_EQ(pool->left, chunk_pool_usable_size);
  EXPECT_EQ(alloc(pool, 16), first_block);
  fill_current_chunk(pool);
  alloc(pool, 8);
  EXPECT_EQ(pool->newest->size, chunk_pool_next_chunk_size(chunk_pool_chunk_size));
  chunk_pool_free(pool);
}

TEST(ChunkPool, ReleaseToALargeBlockInAGrownChunk) {
  chunk_pool* pool = chunk_pool_create(chunk_pool_min_chunk_size);
  for (int k = 0; k < 4; ++k) {
    fill_current_chunk(pool);
    alloc(pool, 8);
  }
  chunk_pool_chunk* grown = pool->newest;
  ASSERT_GT(grown->size, chunk_pool_min_chunk_size);
  char* before = pool->next_free;
  const size_t left = pool->left;
  char* large = alloc(pool, 600);  // over the first chunk's room: a block of its own
  alloc(pool, 24);
  alloc(pool, 700);
  chunk_pool_release_to(pool, large);
  EXPECT_EQ(pool->newest, grown);
  EXPECT_EQ(pool->next_free, before);
  EXPECT_EQ(pool->left, left);
  fill_current_chunk(pool);
  chunk_pool_free(pool);
}
