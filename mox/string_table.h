// Output string tables: unique strings get byte offsets in insertion order and are written
// out in that order, optionally each behind a 2-byte length.
#pragma once

#include <cstdint>

#include "mox/hash_table.h"

struct mox_descriptor;

struct mox_string_table_entry {
  mox_hash_entry head;
  uint32_t offset;  // byte offset in the written table; 0xffffffff until placed
  mox_string_table_entry* next_in_order;
};

struct mox_string_table {
  mox_hash_table table;
  uint32_t total_size;  // bytes the strings take when written
  mox_string_table_entry* first;
  mox_string_table_entry* last;
  bool length_prefixed;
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

// Writes every string in insertion order at the descriptor's position; false on a short
// write.
bool _mox_string_table_emit(mox_descriptor* d, const mox_string_table* table);
