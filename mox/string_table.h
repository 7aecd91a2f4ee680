// Output string tables: unique strings get byte offsets in insertion order and are written
// out in that order, optionally each behind a 2-byte length.
//
// A table of a million names is the output's symbol string table, so each string costs
// little here: a pointer to its text (the caller's own text when it is not to be copied, else
// a copy in the table's blocks) and its offset, in insertion order. Nothing ever walks a
// string table in bucket order, so shared strings are found through an open-addressing index
// of its own rather than through library hash-table chains; which strings share an offset,
// and every offset, are as the chained table would give them.
#pragma once

#include <cstddef>
#include <cstdint>

struct mox_descriptor;

// One slot of the index: a hashed string's position in insertion order + 1 (0: an empty
// slot) and its hash.
struct mox_string_table_slot {
  uint32_t hash;
  uint32_t position_plus_one;
};

// A block of copied texts, whose bytes follow the record; blocks are chained newest first.
struct mox_string_table_block {
  mox_string_table_block* previous;
  size_t used;
  size_t size;
};

struct mox_string_table {
  // The strings in insertion order: their texts and their offsets in the written table.
  const char** texts;
  uint32_t* offsets;
  uint32_t count;
  uint32_t capacity;
  uint32_t total_size;  // bytes the strings take when written
  bool length_prefixed;
  // Index of the strings added with hashing; it grows once `used_slots` reaches `slot_limit`.
  mox_string_table_slot* slots;
  size_t slot_count;
  size_t used_slots;
  size_t slot_limit;
  // Copies of the texts added with `copy`.
  mox_string_table_block* blocks;
};

inline constexpr uint32_t mox_string_table_no_offset = 0xffffffff;

mox_string_table* _mox_string_table_init();
mox_string_table* _mox_string_table_init_length_prefixed();
void _mox_string_table_free(mox_string_table* table);

// Offset of `text` in the table, or 0xffffffff on failure. With `hash`, equal texts share
// one copy; without it every call adds a new string. With `copy` the text is copied into the
// table, else the caller keeps it alive and unchanged until the table is written.
uint32_t _mox_string_table_add(mox_string_table* table, const char* text, bool hash, bool copy);

uint32_t _mox_string_table_size(const mox_string_table* table);

// Makes room for `count` more strings, so that a caller that knows how many it will add
// avoids growing the table on the way. Only a matter of speed: false (and nothing changed)
// when memory runs short.
bool _mox_string_table_reserve(mox_string_table* table, size_t count);

// A text about to be added with hashing, with its length and hash worked out ahead. A
// caller adding many strings makes the key of a string a few strings before adding it: the
// string's place in the index is fetched into the cache meanwhile.
struct mox_string_key {
  const char* text;
  size_t length;
  uint32_t hash;
};
mox_string_key _mox_string_table_key(const mox_string_table* table, const char* text);
// _mox_string_table_add with hashing, for a key made from this table as it is now or before.
uint32_t _mox_string_table_add_key(mox_string_table* table, const mox_string_key& key, bool copy);

// Writes every string in insertion order at the descriptor's position; false on a short
// write.
bool _mox_string_table_emit(mox_descriptor* d, const mox_string_table* table);
