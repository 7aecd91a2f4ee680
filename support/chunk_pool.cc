// Chunk pool allocation and release.
#include "support/chunk_pool.h"

#include <cstdlib>

#include "support/large_pages.h"

namespace {

// What the C library's allocator adds to each block, at most: a chunk whose size is a power
// of two less this fills whole pages when it is mapped on its own.
constexpr size_t allocator_overhead = 32;

char* chunk_data(chunk_pool_chunk* item) {
  return reinterpret_cast<char*>(item) + chunk_pool_header_size;
}

char* chunk_end(chunk_pool_chunk* chunk) { return reinterpret_cast<char*>(chunk) + chunk->size; }

bool is_large(const chunk_pool_chunk* item) { return item->marker != nullptr; }

chunk_pool_chunk* newest_normal_chunk(chunk_pool_chunk* item) {
  while (item && is_large(item)) item = item->previous;
  return item;
}

// Chunks of whole large pages are mapped on their own (map_large_pages), so that all their
// memory takes large pages and none of it shares a large page with other blocks; the others
// come from the C library's allocator.
bool is_mapped(const chunk_pool_chunk* item) {
  return item->size != 0 && item->size % large_page_size == 0;
}

void free_item(chunk_pool_chunk* item) {
  if (is_mapped(item)) unmap_large_pages(item, item->size);
  else std::free(item);
}

// A normal chunk of `size` bytes made after `previous`, or null.
chunk_pool_chunk* new_chunk(size_t size, chunk_pool_chunk* previous) {
  void* memory = nullptr;
  if (size % large_page_size == 0) {
    memory = map_large_pages(size);
    // Where no mapping can be had, an ordinary block, a little smaller, serves.
    if (memory == nullptr) size -= allocator_overhead;
  }
  if (memory == nullptr) memory = std::malloc(size);
  if (memory == nullptr) return nullptr;
  auto* chunk = static_cast<chunk_pool_chunk*>(memory);
  chunk->previous = previous;
  chunk->marker = nullptr;
  chunk->size = size;
  return chunk;
}

}  // namespace

size_t chunk_pool_next_chunk_size(size_t size) {
  if (size >= chunk_pool_max_chunk_size / 2) return chunk_pool_max_chunk_size;
  size_t next = 1;
  while (next < 2 * size) next *= 2;
  return next >= large_page_size ? next : next - allocator_overhead;
}

chunk_pool* chunk_pool_create(size_t chunk_size) {
  if (chunk_size < chunk_pool_min_chunk_size) chunk_size = chunk_pool_min_chunk_size;
  if (chunk_size > chunk_pool_max_chunk_size) chunk_size = chunk_pool_max_chunk_size;
  chunk_pool* pool = static_cast<chunk_pool*>(std::malloc(sizeof(chunk_pool)));
  if (!pool) return nullptr;
  pool->chunk_size = chunk_size;
  chunk_pool_chunk* first = new_chunk(chunk_size, nullptr);
  if (!first) {
    std::free(pool);
    return nullptr;
  }
  pool->newest = first;
  pool->current = first;
  pool->next_free = chunk_data(first);
  pool->left = chunk_size - chunk_pool_header_size;
  return pool;
}

void* chunk_pool_alloc_more(chunk_pool* pool, size_t rounded) {
  if (rounded <= pool->left) {
    void* block = pool->next_free;
    pool->next_free += rounded;
    pool->left -= rounded;
    return block;
  }
  if (rounded >= chunk_pool_large_size || rounded > pool->chunk_size - chunk_pool_header_size) {
    // The current chunk goes on serving small requests.
    chunk_pool_chunk* large =
        static_cast<chunk_pool_chunk*>(std::malloc(rounded + chunk_pool_header_size));
    if (!large) return nullptr;
    large->previous = pool->newest;
    large->marker = pool->next_free;
    large->size = 0;
    pool->newest = large;
    return chunk_data(large);
  }
  // A pool that keeps asking for more gets bigger chunks; when memory is short, the first
  // chunk's size is enough for this request.
  chunk_pool_chunk* chunk =
      new_chunk(chunk_pool_next_chunk_size(pool->current->size), pool->newest);
  if (!chunk) chunk = new_chunk(pool->chunk_size, pool->newest);
  if (!chunk) return nullptr;
  pool->newest = chunk;
  pool->current = chunk;
  pool->next_free = chunk_data(chunk) + rounded;
  pool->left = chunk->size - chunk_pool_header_size - rounded;
  return chunk_data(chunk);
}

void chunk_pool_free(chunk_pool* pool) {
  if (!pool) return;
  chunk_pool_chunk* item = pool->newest;
  while (item) {
    chunk_pool_chunk* previous = item->previous;
    free_item(item);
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
        at < reinterpret_cast<uintptr_t>(chunk_end(item))) {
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
      free_item(item);
      item = previous;
    }
    pool->newest = owner->previous;
    pool->next_free = owner->marker;
    free_item(owner);
    pool->current = newest_normal_chunk(pool->newest);
    pool->left = static_cast<size_t>(chunk_end(pool->current) - pool->next_free);
    return;
  }

  // Everything up to and including the oldest newer chunk goes; after it come only the large
  // blocks made while `owner` was current, of which those made before the block stay.
  chunk_pool_chunk* item = pool->newest;
  if (oldest_newer_chunk) {
    for (;;) {
      chunk_pool_chunk* previous = item->previous;
      bool last = item == oldest_newer_chunk;
      free_item(item);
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
      free_item(item);
    }
    item = previous;
  }
  if (kept_oldest) {
    kept_oldest->previous = owner;
    pool->newest = kept_newest;
  } else {
    pool->newest = owner;
  }
  pool->current = owner;
  pool->next_free = static_cast<char*>(block);
  pool->left = static_cast<size_t>(chunk_end(owner) - pool->next_free);
}
