// Chunk pool allocation and release.
#include "support/chunk_pool.h"

#include <cstdlib>

namespace {

char* chunk_data(chunk_pool_chunk* item) {
  return reinterpret_cast<char*>(item) + chunk_pool_header_size;
}

char* chunk_end(const chunk_pool* pool, chunk_pool_chunk* chunk) {
  return reinterpret_cast<char*>(chunk) + pool->chunk_size;
}

size_t usable_size(const chunk_pool* pool) { return pool->chunk_size - chunk_pool_header_size; }

bool is_large(const chunk_pool_chunk* item) { return item->marker != nullptr; }

chunk_pool_chunk* newest_normal_chunk(chunk_pool_chunk* item) {
  while (item && is_large(item)) item = item->previous;
  return item;
}

}  // namespace

chunk_pool* chunk_pool_create(size_t chunk_size) {
  if (chunk_size < chunk_pool_min_chunk_size) chunk_size = chunk_pool_min_chunk_size;
  chunk_pool* pool = static_cast<chunk_pool*>(std::malloc(sizeof(chunk_pool)));
  if (!pool) return nullptr;
  pool->chunk_size = chunk_size;
  chunk_pool_chunk* first = static_cast<chunk_pool_chunk*>(std::malloc(chunk_size));
  if (!first) {
    std::free(pool);
    return nullptr;
  }
  first->previous = nullptr;
  first->marker = nullptr;
  pool->newest = first;
  pool->next_free = chunk_data(first);
  pool->left = usable_size(pool);
  return pool;
}

void* chunk_pool_alloc_more(chunk_pool* pool, size_t rounded) {
  if (rounded <= pool->left) {
    void* block = pool->next_free;
    pool->next_free += rounded;
    pool->left -= rounded;
    return block;
  }
  if (rounded >= chunk_pool_large_size || rounded > usable_size(pool)) {
    // The current chunk goes on serving small requests.
    chunk_pool_chunk* large =
        static_cast<chunk_pool_chunk*>(std::malloc(rounded + chunk_pool_header_size));
    if (!large) return nullptr;
    large->previous = pool->newest;
    large->marker = pool->next_free;
    pool->newest = large;
    return chunk_data(large);
  }
  chunk_pool_chunk* chunk = static_cast<chunk_pool_chunk*>(std::malloc(pool->chunk_size));
  if (!chunk) return nullptr;
  chunk->previous = pool->newest;
  chunk->marker = nullptr;
  pool->newest = chunk;
  pool->next_free = chunk_data(chunk) + rounded;
  pool->left = usable_size(pool) - rounded;
  return chunk_data(chunk);
}

void chunk_pool_free(chunk_pool* pool) {
  if (!pool) return;
  chunk_pool_chunk* item = pool->newest;
  while (item) {
    chunk_pool_chunk* previous = item->previous;
    std::free(item);
    item = previous;
  }
  std::free(pool);
}

void chunk_pool_release_to(chunk_pool* pool, void* block) {
  // Addresses of different allocations are compared as integers.
  const uintptr_t at = reinterpret_cast<uintptr_t>(block);

  // Find the item that holds the block, and the oldest normal chunk newer than it.
  chunk_pool_chunk* owner = nullptr;
  chunk_pool_chunk* oldest_newer_chunk = nullptr;
  for (chunk_pool_chunk* item = pool->newest; item; item = item->previous) {
    if (is_large(item)) {
      if (reinterpret_cast<uintptr_t>(chunk_data(item)) == at) {
        owner = item;
        break;
      }
      continue;
    }
    if (at > reinterpret_cast<uintptr_t>(item) &&
        at < reinterpret_cast<uintptr_t>(chunk_end(pool, item))) {
      owner = item;
      break;
    }
    oldest_newer_chunk = item;
  }
  if (!owner) std::abort();

  if (is_large(owner)) {
    // The large block and everything made after it go.
    chunk_pool_chunk* item = pool->newest;
    while (item != owner) {
      chunk_pool_chunk* previous = item->previous;
      std::free(item);
      item = previous;
    }
    pool->newest = owner->previous;
    pool->next_free = owner->marker;
    std::free(owner);
    chunk_pool_chunk* current = newest_normal_chunk(pool->newest);
    pool->left = static_cast<size_t>(chunk_end(pool, current) - pool->next_free);
    return;
  }

  // Everything up to and including the oldest newer chunk goes; after it come only the large
  // blocks made while `owner` was current, of which those made before the block stay.
  chunk_pool_chunk* item = pool->newest;
  if (oldest_newer_chunk) {
    for (;;) {
      chunk_pool_chunk* previous = item->previous;
      bool last = item == oldest_newer_chunk;
      std::free(item);
      item = previous;
      if (last) break;
    }
  }
  chunk_pool_chunk* kept_newest = nullptr;  // newest kept large block
  chunk_pool_chunk* kept_oldest = nullptr;  // oldest kept large block, linked to owner
  while (item != owner) {
    chunk_pool_chunk* previous = item->previous;
    if (reinterpret_cast<uintptr_t>(item->marker) <= at) {
      if (kept_oldest) kept_oldest->previous = item;
      else kept_newest = item;
      kept_oldest = item;
    } else {
      std::free(item);
    }
    item = previous;
  }
  if (kept_oldest) {
    kept_oldest->previous = owner;
    pool->newest = kept_newest;
  } else {
    pool->newest = owner;
  }
  pool->next_free = static_cast<char*>(block);
  pool->left = static_cast<size_t>(chunk_end(pool, owner) - pool->next_free);
}
