// Chunk pool: many small blocks cut from chunks and freed all together, with large requests
// in blocks of their own and a way to give back everything since a given block. A pool that
// keeps filling makes each new chunk about twice the last, up to a bound, so that a pool of
// hundreds of megabytes is a few dozen allocations, and its big chunks take large pages.
#pragma once

#include <cstddef>
#include <cstdint>

// Header at the start of every chunk and every separately allocated large block.
struct chunk_pool_chunk {
  chunk_pool_chunk* previous;  // item made before this one, null for the first chunk
  char* marker;                // 0 for a chunk; for a large block, next_free when it was made
  size_t size;                 // bytes of a chunk, its header included; 0 for a large block
};

struct chunk_pool {
  char* next_free;           // next free byte of the current chunk
  size_t left;               // bytes left in the current chunk
  chunk_pool_chunk* newest;  // most recent chunk or large block
  size_t chunk_size;         // bytes of the first chunk, its header included
  chunk_pool_chunk* current; // the chunk small requests are cut from
};

// The usual chunk size; a pool that holds a few small records may ask for less.
inline constexpr size_t chunk_pool_chunk_size = 4064;
// The least chunk size a pool accepts.
inline constexpr size_t chunk_pool_min_chunk_size = 256;
// Chunks grow no larger than this.
inline constexpr size_t chunk_pool_max_chunk_size = size_t{16} << 20;
inline constexpr size_t chunk_pool_header_size = sizeof(chunk_pool_chunk);
// Usable bytes of a chunk of the usual size.
inline constexpr size_t chunk_pool_usable_size = chunk_pool_chunk_size - chunk_pool_header_size;
// Requests of this size or more (after rounding) that do not fit get a block of their own, as
// do those larger than a chunk of the pool could hold.
inline constexpr size_t chunk_pool_large_size = 512;
// Blocks are aligned for pointers and 64-bit values.
inline constexpr size_t chunk_pool_alignment = 8;

// A pool with its first chunk, or null when memory runs out. `chunk_size` (raised to
// chunk_pool_min_chunk_size, at most chunk_pool_max_chunk_size) is the size of the first
// chunk.
chunk_pool* chunk_pool_create(size_t chunk_size = chunk_pool_chunk_size);

// Size of the chunk that follows one of `size` bytes: about twice as many bytes, a power of
// two less the allocator's own header, so that a chunk fills whole pages, or from a large page
// on whole large pages (such chunks are aligned to them and take them); at most
// chunk_pool_max_chunk_size.
size_t chunk_pool_next_chunk_size(size_t size);

// Slow path of chunk_pool_alloc: `rounded` does not fit in the current chunk.
void* chunk_pool_alloc_more(chunk_pool* pool, size_t rounded);

// A block of at least `size` bytes, or null (the pool is then unchanged).
inline void* chunk_pool_alloc(chunk_pool* pool, size_t size) {
  if (size == 0) size = 1;
  if (size > SIZE_MAX - chunk_pool_alignment - chunk_pool_header_size) return nullptr;
  size_t rounded = (size + chunk_pool_alignment - 1) & ~(chunk_pool_alignment - 1);
  if (rounded <= pool->left) {
    void* block = pool->next_free;
    pool->next_free += rounded;
    pool->left -= rounded;
    return block;
  }
  return chunk_pool_alloc_more(pool, rounded);
}

// Frees every chunk and large block, then the pool record. A null pool does nothing.
void chunk_pool_free(chunk_pool* pool);

// Gives back everything allocated after `block`, `block` included, so that the same requests
// made again return the same addresses. A block the pool never gave out aborts the program.
void chunk_pool_release_to(chunk_pool* pool, void* block);
