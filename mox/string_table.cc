// Output string tables on the library hash table.
#include "mox/string_table.h"

#include <cstdlib>
#include <cstring>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/file_io.h"
#include "mox/heap.h"
#include "mox/target.h"

namespace {

mox_hash_entry* new_string_entry(mox_hash_entry* entry, mox_hash_table* table, const char* key) {
  if (entry == nullptr) {
    entry = static_cast<mox_hash_entry*>(mox_hash_allocate(table, sizeof(mox_string_table_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = mox_hash_new_entry(entry, table, key);
  if (entry != nullptr) {
    auto* string_entry = reinterpret_cast<mox_string_table_entry*>(entry);
    string_entry->offset = mox_string_table_no_offset;
    string_entry->next_in_order = nullptr;
  }
  return entry;
}

mox_string_table* new_table(bool length_prefixed) {
  auto* table = static_cast<mox_string_table*>(mox_malloc(sizeof(mox_string_table)));
  if (table == nullptr) return nullptr;
  if (!mox_hash_table_init(&table->table, new_string_entry, sizeof(mox_string_table_entry))) {
    free(table);
    return nullptr;
  }
  // Strings are written in insertion order, so the bucket order is never seen.
  mox_hash_table_set_growable(&table->table);
  table->total_size = 0;
  table->first = nullptr;
  table->last = nullptr;
  table->length_prefixed = length_prefixed;
  return table;
}

}  // namespace

mox_string_table* _mox_string_table_init() { return new_table(false); }

mox_string_table* _mox_string_table_init_length_prefixed() { return new_table(true); }

void _mox_string_table_free(mox_string_table* table) {
  if (table == nullptr) return;
  mox_hash_table_free(&table->table);
  free(table);
}

uint32_t _mox_string_table_add(mox_string_table* table, const char* text, bool hash, bool copy) {
  mox_string_table_entry* entry;
  if (hash) {
    auto* found = mox_hash_lookup(&table->table, text, true, copy);
    if (found == nullptr) return mox_string_table_no_offset;
    entry = reinterpret_cast<mox_string_table_entry*>(found);
    if (entry->offset != mox_string_table_no_offset) return entry->offset;
  } else {
    auto* made = new_string_entry(nullptr, &table->table, text);
    if (made == nullptr) return mox_string_table_no_offset;
    entry = reinterpret_cast<mox_string_table_entry*>(made);
    if (copy) {
      size_t length = strlen(text);
      auto* stored = static_cast<char*>(mox_hash_allocate(&table->table, length + 1));
      if (stored == nullptr) return mox_string_table_no_offset;
      memcpy(stored, text, length + 1);
      text = stored;
    }
    entry->head.key = text;
  }

  // The written table is addressed by 32-bit offsets: refuse a string that would not fit.
  size_t length = strlen(entry->head.key);
  size_t extra = table->length_prefixed ? 2 : 0;
  if (length > UINT32_MAX - 1 - extra || length + 1 + extra > UINT32_MAX - table->total_size) {
    mox_set_error(MOX_ERROR_FILE_TOO_BIG);
    return mox_string_table_no_offset;
  }
  entry->offset = table->total_size + static_cast<uint32_t>(extra);
  table->total_size += static_cast<uint32_t>(length + 1 + extra);
  if (table->last == nullptr)
    table->first = entry;
  else
    table->last->next_in_order = entry;
  table->last = entry;
  return entry->offset;
}

uint32_t _mox_string_table_size(const mox_string_table* table) { return table->total_size; }

bool _mox_string_table_emit(mox_descriptor* d, const mox_string_table* table) {
  for (const mox_string_table_entry* entry = table->first; entry != nullptr;
       entry = entry->next_in_order) {
    const char* text = entry->head.key;
    int64_t size = static_cast<int64_t>(strlen(text)) + 1;
    if (table->length_prefixed) {
      uint8_t prefix[2];
      d->target->data.put_16(static_cast<mox_vma>(size), prefix);
      if (mox_write(prefix, 2, d) != 2) return false;
    }
    if (mox_write(text, size, d) != size) return false;
  }
  return true;
}
