// The library's chained string hash table on a chunk pool.
#include "mox/hash_table.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "mox/error.h"
#include "support/chunk_pool.h"

uint32_t mox_hash_default_size = 4051;

namespace {

constexpr uint32_t allowed_sizes[] = {251, 509, 1021, 2039, 4051, 8599, 16699, 32749};

// A growable table enlarges once it averages this many entries per bucket. Two keeps the
// chains of a table of a million link names short enough that a lookup touches few entries
// beyond the one it wants (each is a cache miss); the buckets cost 4 bytes a name or less.
constexpr uint32_t growth_load = 2;

uint32_t bucket_of(const mox_hash_table* table, uint32_t hash) {
  // A table made with no buckets still has one slot behind it; never divide by zero.
  return table->bucket_count == 0 ? 0 : hash % table->bucket_count;
}

// The bucket array lives apart from the pool, so that a growing table can give back the
// arrays it has outgrown.
mox_hash_entry** allocate_buckets(uint32_t count) {
  return static_cast<mox_hash_entry**>(
      calloc(count == 0 ? 1 : static_cast<size_t>(count), sizeof(mox_hash_entry*)));
}

// Rehashes into a larger bucket array of `new_count` buckets. Each old chain is walked head
// to tail and appended at the tails of the new chains, so entries with the same key (always
// in one chain) keep their order.
void rehash(mox_hash_table* table, uint32_t new_count) {
  mox_hash_entry** new_buckets = allocate_buckets(new_count);
  if (new_buckets == nullptr) return;  // keep the smaller table; it still works
  // Made at the first entry: a table readied before its first entry needs none.
  std::vector<mox_hash_entry*> tails;
  for (uint32_t i = 0; i < table->bucket_count; i++) {
    mox_hash_entry* entry = table->buckets[i];
    if (entry != nullptr && tails.empty()) tails.assign(new_count, nullptr);
    while (entry != nullptr) {
      mox_hash_entry* next = entry->chain;
      uint32_t index = entry->hash % new_count;
      entry->chain = nullptr;
      if (tails[index] == nullptr)
        new_buckets[index] = entry;
      else
        tails[index]->chain = entry;
      tails[index] = entry;
      entry = next;
    }
  }
  free(table->buckets);
  table->buckets = new_buckets;
  table->bucket_count = new_count;
}

void grow(mox_hash_table* table) {
  if (table->bucket_count > UINT32_MAX / 2 - 1) return;
  rehash(table, table->bucket_count * 2 + 1);
}

}  // namespace

bool mox_hash_table_init_sized(mox_hash_table* table, mox_hash_new_entry_fn new_entry,
                               uint32_t entry_size, uint32_t bucket_count,
                               size_t pool_chunk_size) {
  chunk_pool* pool = chunk_pool_create(pool_chunk_size == 0 ? chunk_pool_chunk_size
                                                            : pool_chunk_size);
  if (pool == nullptr) {
    mox_set_error(MOX_ERROR_MEMORY_EXHAUSTED);
    return false;
  }
  mox_hash_entry** buckets = allocate_buckets(bucket_count);
  if (buckets == nullptr) {
    chunk_pool_free(pool);
    mox_set_error(MOX_ERROR_MEMORY_EXHAUSTED);
    return false;
  }
  table->buckets = buckets;
  table->bucket_count = bucket_count;
  table->entry_size = entry_size;
  table->new_entry_fn = new_entry;
  table->pool = pool;
  table->entry_count = 0;
  table->growable = false;
  return true;
}

bool mox_hash_table_init(mox_hash_table* table, mox_hash_new_entry_fn new_entry,
                         uint32_t entry_size) {
  return mox_hash_table_init_sized(table, new_entry, entry_size, mox_hash_default_size);
}

void mox_hash_table_set_growable(mox_hash_table* table) { table->growable = true; }

void mox_hash_table_reserve(mox_hash_table* table, uint32_t count) {
  if (!table->growable) return;
  const uint32_t wanted =
      count > UINT32_MAX - table->entry_count ? UINT32_MAX : table->entry_count + count;
  // The sizes growth would reach, one step past the last that is too small.
  uint32_t new_count = table->bucket_count;
  while (new_count < wanted && new_count <= UINT32_MAX / 2 - 1) new_count = new_count * 2 + 1;
  if (new_count != table->bucket_count) rehash(table, new_count);
}

void mox_hash_table_free(mox_hash_table* table) {
  chunk_pool_free(table->pool);
  table->pool = nullptr;
  free(table->buckets);
  table->buckets = nullptr;
}

uint32_t mox_hash_string(const char* key, size_t* length_out) {
  uint32_t hash = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(key);
  size_t length = 0;
  for (; p[length] != '\0'; length++) {
    uint32_t c = p[length];
    hash += c + (c << 17);
    hash ^= hash >> 2;
  }
  uint32_t c = static_cast<uint32_t>(length);
  hash += c + (c << 17);
  hash ^= hash >> 2;
  if (length_out != nullptr) *length_out = length;
  return hash;
}

mox_hash_entry* mox_hash_lookup(mox_hash_table* table, const char* key, bool create, bool copy) {
  return mox_hash_lookup_hashed(table, key, mox_hash_string(key, nullptr), create, copy);
}

mox_hash_entry* mox_hash_lookup_hashed(mox_hash_table* table, const char* key, uint32_t hash,
                                       bool create, bool copy) {
  uint32_t index = bucket_of(table, hash);
  for (mox_hash_entry* entry = table->buckets[index]; entry != nullptr; entry = entry->chain) {
    if (entry->hash == hash && strcmp(entry->key, key) == 0) return entry;
  }
  if (!create) return nullptr;

  mox_hash_entry* entry = table->new_entry_fn(nullptr, table, key);
  if (entry == nullptr) return nullptr;
  if (copy) {
    const size_t length = strlen(key);
    auto* stored = static_cast<char*>(chunk_pool_alloc(table->pool, length + 1));
    if (stored == nullptr) {
      mox_set_error(MOX_ERROR_MEMORY_EXHAUSTED);
      return nullptr;
    }
    memcpy(stored, key, length + 1);
    key = stored;
  }
  entry->key = key;
  entry->hash = hash;
  entry->chain = table->buckets[index];
  table->buckets[index] = entry;
  table->entry_count++;
  if (table->growable && table->entry_count / growth_load > table->bucket_count) grow(table);
  return entry;
}

void mox_hash_replace(mox_hash_table* table, mox_hash_entry* old_entry,
                      mox_hash_entry* new_entry) {
  mox_hash_entry** link = &table->buckets[bucket_of(table, old_entry->hash)];
  for (; *link != nullptr; link = &(*link)->chain) {
    if (*link == old_entry) {
      new_entry->chain = old_entry->chain;
      *link = new_entry;
      return;
    }
  }
  _mox_internal_error(__FILE__, __LINE__, "mox_hash_replace");
}

void* mox_hash_allocate(mox_hash_table* table, size_t size) {
  void* block = chunk_pool_alloc(table->pool, size);
  if (block == nullptr && size != 0) mox_set_error(MOX_ERROR_MEMORY_EXHAUSTED);
  return block;
}

mox_hash_entry* mox_hash_new_entry(mox_hash_entry* entry, mox_hash_table* table, const char*) {
  if (entry == nullptr)
    entry = static_cast<mox_hash_entry*>(mox_hash_allocate(table, sizeof(mox_hash_entry)));
  return entry;
}

void mox_hash_traverse(mox_hash_table* table, bool (*function)(mox_hash_entry* entry, void* data),
                       void* data) {
  mox_hash_traverse_ahead(table, function, nullptr, data);
}

void mox_hash_traverse_ahead(mox_hash_table* table,
                             bool (*function)(mox_hash_entry* entry, void* data),
                             void (*ahead)(const mox_hash_entry* entry, void* data), void* data) {
  // Entries made during the walk must not move the others to new buckets under it: a growable
  // table stays as it is until the walk ends.
  const bool growable = table->growable;
  table->growable = false;
  // The entries of a large table lie all over memory: the first entry of a bucket some way
  // on is fetched ahead, and the key of one half as far on, which has come in meanwhile.
  constexpr uint32_t distance = 16;
  for (uint32_t i = 0; i < table->bucket_count; i++) {
    if (table->bucket_count - i > distance) {
      if (mox_hash_entry* later = table->buckets[i + distance]) __builtin_prefetch(later);
      if (mox_hash_entry* nearer = table->buckets[i + distance / 2]) {
        __builtin_prefetch(nearer->key);
        if (ahead != nullptr) ahead(nearer, data);
      }
    }
    mox_hash_entry* entry = table->buckets[i];
    while (entry != nullptr) {
      mox_hash_entry* next = entry->chain;
      if (!function(entry, data)) {
        table->growable = growable;
        return;
      }
      entry = next;
    }
  }
  table->growable = growable;
}

uint32_t mox_hash_set_default_size(uint32_t size) {
  uint32_t chosen = allowed_sizes[sizeof allowed_sizes / sizeof allowed_sizes[0] - 1];
  for (uint32_t allowed : allowed_sizes) {
    if (allowed >= size) {
      chosen = allowed;
      break;
    }
  }
  mox_hash_default_size = chosen;
  return chosen;
}
