// String sections in which every string is stored once and a string that ends another one
// is not stored at all but points into the longer string. Used for the section-name table of
// every ELF output.
#pragma once

#include <cstdint>

#include "mox/hash_table.h"

struct mox_descriptor;

struct elf_string_table_entry {
  mox_hash_entry head;
  int32_t length;  // with the NUL; 0 unreferenced, negative for a tail inside another string
  uint32_t reference_count;
  union {
    uint32_t index;
    uint32_t offset;
    elf_string_table_entry* host;
  } u;
};

struct elf_string_table {
  mox_hash_table table;
  uint32_t count;
  uint32_t capacity;
  uint32_t size;  // final byte size; 0 until finalised
  elf_string_table_entry** entries;
};

elf_string_table* elf_string_table_create();
mox_hash_entry* elf_string_table_new_entry(mox_hash_entry* entry, mox_hash_table* table,
                                           const char* key);
void elf_string_table_free(elf_string_table* table);
// Readies the table for `count` more strings; only a hint.
void elf_string_table_reserve(elf_string_table* table, uint32_t count);
// Index of the string (0 for ""), or -1 on failure.
int64_t elf_string_table_add(elf_string_table* table, const char* string, bool copy);
void elf_string_table_addref(elf_string_table* table, int64_t index);
void elf_string_table_delref(elf_string_table* table, int64_t index);
void elf_string_table_clear_refs(elf_string_table* table);
uint32_t elf_string_table_size(const elf_string_table* table);
uint32_t elf_string_table_offset(elf_string_table* table, int64_t index);
void elf_string_table_finalize(elf_string_table* table);
bool elf_string_table_write(mox_descriptor* output, elf_string_table* table);
