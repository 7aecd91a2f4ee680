// The table of distinct entries of a mergeable-section group: the entry hash, lookup with the
// alignment rule (a copy of too small an alignment is replaced by a new one), and entering
// new entries in insertion order.

#include <cstdint>
#include <cstring>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/link/merge.h"

namespace {

// A group starts with this many buckets; nothing depends on bucket order, so they grow with
// the entries and lookups stay short however many strings a link brings.
constexpr uint32_t first_bucket_count = 16699;
constexpr uint32_t growth_load = 4;

inline void mix(uint32_t& h, uint32_t c) {
  h += c + (c << 17);
  h ^= h >> 2;
}

// The hash and length of the entry at `p`; false when no whole entry (string with its
// terminator, or constant) lies within `limit` bytes.
bool entry_hash(const mox_merge_hash* hash, const uint8_t* p, mox_size limit, uint32_t* out_hash,
                uint32_t* out_length) {
  uint32_t h = 0;
  uint32_t size = hash->entry_size;
  if (!hash->strings) {
    if (limit < size) return false;
    for (uint32_t i = 0; i < size; i++) mix(h, p[i]);
    *out_length = size;
  } else if (size == 1) {
    const void* end = memchr(p, '\0', limit);
    if (end == nullptr) return false;
    auto length = static_cast<uint32_t>(static_cast<const uint8_t*>(end) - p);
    for (uint32_t i = 0; i < length; i++) mix(h, p[i]);
    h += length + (length << 17);
    h ^= h >> 2;
    *out_length = length + 1;
  } else {
    // Characters of `size` bytes up to the first one that is all zero.
    uint32_t characters = 0;
    mox_size at = 0;
    for (;;) {
      if (limit - at < size) return false;
      const uint8_t* c = p + at;
      uint32_t i = 0;
      while (i < size && c[i] == 0) i++;
      if (i == size) break;
      for (i = 0; i < size; i++) mix(h, c[i]);
      at += size;
      characters++;
    }
    h += characters + (characters << 17);
    h ^= h >> 2;
    *out_length = at + size;
  }
  *out_hash = h;
  return true;
}

void grow(mox_merge_hash* hash) {
  if (hash->bucket_count > (UINT32_MAX >> 4)) return;
  uint32_t count = hash->bucket_count * 2 + 1;
  auto* buckets = static_cast<mox_merge_hash_entry**>(
      mox_alloc_zeroed_array(hash->owner, count, sizeof(mox_merge_hash_entry*)));
  // Without memory the table keeps its size; it still works, only slower.
  if (buckets == nullptr) return;
  for (uint32_t i = 0; i < hash->bucket_count; i++) {
    mox_merge_hash_entry* e = hash->buckets[i];
    while (e != nullptr) {
      mox_merge_hash_entry* next = e->chain;
      uint32_t at = e->hash % count;
      e->chain = buckets[at];
      buckets[at] = e;
      e = next;
    }
  }
  hash->buckets = buckets;
  hash->bucket_count = count;
}

}  // namespace

mox_merge_hash* _mox_merge_hash_create(mox_descriptor* owner, uint32_t entry_size,
                                       bool strings) {
  auto* hash = mox_alloc_object<mox_merge_hash>(owner);
  if (hash == nullptr) return nullptr;
  hash->buckets = static_cast<mox_merge_hash_entry**>(
      mox_alloc_zeroed_array(owner, first_bucket_count, sizeof(mox_merge_hash_entry*)));
  if (hash->buckets == nullptr) return nullptr;
  hash->bucket_count = first_bucket_count;
  hash->entry_size = entry_size;
  hash->strings = strings;
  hash->owner = owner;
  return hash;
}

mox_merge_hash_entry* _mox_merge_hash_find(mox_merge_hash* hash, const uint8_t* bytes,
                                           mox_size length_limit, uint32_t alignment,
                                           bool create, mox_merge_section_info* section_info) {
  uint32_t h, length;
  if (!entry_hash(hash, bytes, length_limit, &h, &length)) {
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return nullptr;
  }
  mox_merge_hash_entry** bucket = &hash->buckets[h % hash->bucket_count];
  for (mox_merge_hash_entry* e = *bucket; e != nullptr; e = e->chain) {
    if (e->hash != h || e->length != length || memcmp(e->key, bytes, length) != 0) continue;
    if (e->alignment >= alignment) return e;
    // A copy placed with less alignment cannot serve: the new, stricter one replaces it.
    if (create) {
      e->length = 0;
      e->alignment = 0;
    }
    break;
  }
  if (!create) return nullptr;

  auto* e = mox_alloc_object<mox_merge_hash_entry>(hash->owner);
  if (e == nullptr) return nullptr;
  e->key = bytes;
  e->hash = h;
  e->length = length;
  e->alignment = alignment;
  e->section_info = section_info;
  e->chain = *bucket;
  *bucket = e;
  if (hash->last != nullptr)
    hash->last->next = e;
  else
    hash->first = e;
  hash->last = e;
  hash->entry_count++;
  if (hash->entry_count / growth_load > hash->bucket_count) grow(hash);
  return e;
}
