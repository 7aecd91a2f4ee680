// Output string tables: unique strings get byte offsets in insertion order and are written
// out in that order, optionally each behind a 2-byte length.
//
// Nothing ever walks a string table in bucket order, so shared strings are found through an
// open-addressing index on a 64-bit hash of their own rather than through the chains of the
// library hash table, whose 32-bit hash gives many equal values for names that differ only
// in their digits. The hash table still owns every entry and copied text, so freeing stays
// one pool release.
#pragma once

#include <cstdint>

#include "mox/hash_table.h"

struct mox_descriptor;

struct mox_string_table_entry {
  mox_hash_entry head;
  uint32_t offset;  // byte offset in the written table; 0xffffffff until placed
  mox_string_table_entry* next_in_order;
};

// One slot of the index: a placed string and its 64-bit hash; an empty slot has no entry.
struct mox_string_table_slot {
  uint64_t hash;
  mox_string_table_entry* entry;
};

struct mox_string_table {
  mox_hash_table table;
  uint32_t total_size;  // bytes the strings take when written
  mox_string_table_entry* first;
  mox_string_table_entry* last;
  bool length_prefixed;
  // Index of the strings added with hashing: `slot_count` is a power of two (or 0 before the
  // first hashed string), at most half of the slots are used.
  mox_string_table_slot* slots;
  size_t slot_count;
  size_t used_slots;
  // Entries are cut from larger blocks of the pool, one block per many strings.
  mox_string_table_entry* spare_entries;
  size_t spare_count;
  size_t next_block_entries;
};

inline constexpr uint32_t mox_string_table_no_offset = 0xffffffff;

mox_string_table* _mox_string_table_init();
mox_string_table* _mox_string_table_init_length_prefixed();
void _mox_string_table_free(mox_string_table* table);

// Offset of `text` in the table, or 0xffffffff on failure. With `hash`, equal texts share
// one copy; without it every call adds a new string. With `copy` the text is copied into the
// table, else the caller keeps it alive until the table is written.
uint32_t _mox_string_table_add(mox_string_table* table, const char* text, bool hash, bool copy);

uint32_t _mox_string_table_size(const mox_string_table* table);

// Makes room in the index for `count` more hashed strings, so that a caller that knows how
// many it will add avoids rehashing on the way. Only a matter of speed: false (and nothing
// changed) when memory runs short.
bool _mox_string_table_reserve(mox_string_table* table, size_t count);

// Writes every string in insertion order at the descriptor's position; false on a short
// write.
bool _mox_string_table_emit(mox_descriptor* d, const mox_string_table* table);
