// Chained string hash table whose entries and copied keys come from one chunk pool owned by
// the table, beside one bucket array, so a table is released in one step.
//
// Entry types extend mox_hash_entry through a chain of constructors: a constructor given
// null allocates its own type from the table (mox_hash_allocate), lets the constructor of the
// type it extends initialise the head, then fills its own fields.
#pragma once

#include <cstddef>
#include <cstdint>

struct chunk_pool;
struct mox_hash_table;

struct mox_hash_entry {
  mox_hash_entry* chain;  // next entry of the same bucket
  const char* key;
  uint32_t hash;          // full hash of the key
};

using mox_hash_new_entry_fn = mox_hash_entry* (*)(mox_hash_entry* entry, mox_hash_table* table,
                                                   const char* key);

struct mox_hash_table {
  mox_hash_entry** buckets;
  uint32_t bucket_count;
  uint32_t entry_size;
  mox_hash_new_entry_fn new_entry_fn;
  chunk_pool* pool;
  // Entries entered through mox_hash_lookup; drives growth of growable tables.
  uint32_t entry_count;
  // A table nobody walks in bucket order may grow its bucket array as it fills.
  bool growable;
};

// Bucket count of a table made without an explicit one, initially 4051.
extern uint32_t mox_hash_default_size;

// `pool_chunk_size` sets the size of the pool's chunks (0: the usual size); a table that
// mostly holds a few entries, such as a small file's sections, asks for less.
bool mox_hash_table_init_sized(mox_hash_table* table, mox_hash_new_entry_fn new_entry,
                               uint32_t entry_size, uint32_t bucket_count,
                               size_t pool_chunk_size = 0);
bool mox_hash_table_init(mox_hash_table* table, mox_hash_new_entry_fn new_entry,
                         uint32_t entry_size);
// Lets the table enlarge its bucket array once the chains grow long. Only for tables whose
// users need no particular bucket order (mox_hash_traverse): growth changes the order of
// later walks, though never during one; entries with equal keys keep their relative order.
void mox_hash_table_set_growable(mox_hash_table* table);
// Gives a growable table, in one step, the buckets it would grow to while `count` more
// entries come, and about one bucket an entry: a caller that knows how many names are on
// their way saves the rehashing of every step and walks shorter chains. Other tables stay.
void mox_hash_table_reserve(mox_hash_table* table, uint32_t count);
void mox_hash_table_free(mox_hash_table* table);

// The hash of every library table: unsigned 32-bit, over the bytes and then the length.
uint32_t mox_hash_string(const char* key, size_t* length_out);

// Brings the bucket of a key's hash into the cache ahead of its lookup, and with `chain` the
// first entry of that bucket too (which pays once the bucket itself is in): a loop that looks
// up many names prefetches the buckets of names a few steps ahead and their chains of nearer
// ones, so that a large table's lookups do not wait on memory one after the other.
inline void mox_hash_prefetch(const mox_hash_table* table, uint32_t hash, bool chain) {
  if (table->bucket_count == 0) return;
  mox_hash_entry* const* bucket = &table->buckets[hash % table->bucket_count];
  if (chain) {
    if (*bucket != nullptr) __builtin_prefetch(*bucket);
  } else {
    __builtin_prefetch(bucket);
  }
}

// Finds `key`; with `create`, makes a missing entry (its key copied into the pool when `copy`)
// at the head of its bucket. Null when absent and not created, or on failure.
mox_hash_entry* mox_hash_lookup(mox_hash_table* table, const char* key, bool create, bool copy);
// The same for a caller that has the key's hash (mox_hash_string) already.
mox_hash_entry* mox_hash_lookup_hashed(mox_hash_table* table, const char* key, uint32_t hash,
                                       bool create, bool copy);

// Puts `new_entry` in `old_entry`'s place in its bucket chain (internal error when absent).
void mox_hash_replace(mox_hash_table* table, mox_hash_entry* old_entry, mox_hash_entry* new_entry);

// Block from the table's pool; null (with "Memory exhausted") on failure.
void* mox_hash_allocate(mox_hash_table* table, size_t size);

// The base constructor: allocates a bare head when given null.
mox_hash_entry* mox_hash_new_entry(mox_hash_entry* entry, mox_hash_table* table, const char* key);

// Calls `function` for each entry, bucket by bucket and along each chain, until it answers
// false.
void mox_hash_traverse(mox_hash_table* table, bool (*function)(mox_hash_entry* entry, void* data),
                       void* data);
// The same, calling `ahead` (when given) a few buckets before `function` reaches them with the
// first entry of each bucket, already on its way into the cache, so that the caller can fetch
// what it will read of that entry.
void mox_hash_traverse_ahead(mox_hash_table* table,
                             bool (*function)(mox_hash_entry* entry, void* data),
                             void (*ahead)(const mox_hash_entry* entry, void* data), void* data);

// Makes the first allowed size not below `size` the default bucket count, and returns it.
uint32_t mox_hash_set_default_size(uint32_t size);
