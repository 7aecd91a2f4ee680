// Output string tables: entries and copied texts in the library hash table's pool, shared
// strings found through an index of their own.
#include "mox/string_table.h"

#include <cstdlib>
#include <cstring>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/file_io.h"
#include "mox/heap.h"
#include "mox/large_pages.h"
#include "mox/target.h"

namespace {

// Entries are cut from pool blocks that start at this many and double up to the largest, so
// that a small table stays small and a big one takes few blocks.
constexpr size_t first_entry_block = 32;
constexpr size_t largest_entry_block = 262144;
// Slots of the index when the first hashed string comes.
constexpr size_t first_slot_count = 64;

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

// A fresh entry for `key`, from the current block of spare entries.
mox_string_table_entry* make_entry(mox_string_table* table, const char* key) {
  if (table->spare_count == 0) {
    size_t count = table->next_block_entries;
    size_t bytes = count * sizeof(mox_string_table_entry);
    void* block = mox_hash_allocate(&table->table, bytes);
    if (block == nullptr) return nullptr;
    mox_advise_large_pages(block, bytes);
    table->spare_entries = static_cast<mox_string_table_entry*>(block);
    table->spare_count = count;
    if (count < largest_entry_block) table->next_block_entries = count * 2;
  }
  mox_string_table_entry* entry = table->spare_entries++;
  table->spare_count--;
  new_string_entry(&entry->head, &table->table, key);
  entry->head.chain = nullptr;
  entry->head.key = key;
  return entry;
}

// The index's hash: eight bytes at a time, then a final mix so that the low bits, which pick
// the slot, depend on every byte.
uint64_t text_hash(const char* text, size_t length) {
  constexpr uint64_t multiplier = 0x9e3779b97f4a7c15ull;
  uint64_t hash = (length + 1) * multiplier;
  size_t i = 0;
  for (; length - i >= 8; i += 8) {
    uint64_t word;
    memcpy(&word, text + i, 8);
    hash = (hash ^ word) * multiplier;
    hash ^= hash >> 29;
  }
  uint64_t word = 0;
  memcpy(&word, text + i, length - i);
  hash = (hash ^ word) * multiplier;
  hash ^= hash >> 32;
  hash *= 0xd6e8feb86659fd93ull;
  hash ^= hash >> 32;
  return hash;
}

// Moves the index to `count` slots (a power of two above twice the used slots).
bool resize_index(mox_string_table* table, size_t count) {
  auto* slots = static_cast<mox_string_table_slot*>(
      mox_malloc_zeroed_array(count, sizeof(mox_string_table_slot)));
  if (slots == nullptr) return false;
  mox_advise_large_pages(slots, count * sizeof(mox_string_table_slot));
  size_t mask = count - 1;
  for (size_t i = 0; i < table->slot_count; i++) {
    const mox_string_table_slot& old = table->slots[i];
    if (old.entry == nullptr) continue;
    size_t at = old.hash & mask;
    while (slots[at].entry != nullptr) at = (at + 1) & mask;
    slots[at] = old;
  }
  free(table->slots);
  table->slots = slots;
  table->slot_count = count;
  return true;
}

// Slot count that keeps `used` strings at most half full, or 0 when that cannot be had.
size_t slots_for(size_t used) {
  size_t count = first_slot_count;
  while (count / 2 < used) {
    if (count > SIZE_MAX / 4 / sizeof(mox_string_table_slot)) return 0;
    count *= 2;
  }
  return count;
}

bool make_room(mox_string_table* table, size_t more) {
  if (more > SIZE_MAX / 2 - table->used_slots) {
    mox_set_error(MOX_ERROR_MEMORY_EXHAUSTED);
    return false;
  }
  size_t needed = slots_for(table->used_slots + more);
  if (needed == 0) {
    mox_set_error(MOX_ERROR_MEMORY_EXHAUSTED);
    return false;
  }
  return needed <= table->slot_count || resize_index(table, needed);
}

// The entry already holding `text`, or a new one entered in the index (null on failure).
mox_string_table_entry* find_or_add(mox_string_table* table, const char* text, size_t length,
                                    bool copy) {
  if (!make_room(table, 1)) return nullptr;
  uint64_t hash = text_hash(text, length);
  size_t mask = table->slot_count - 1;
  size_t at = hash & mask;
  for (; table->slots[at].entry != nullptr; at = (at + 1) & mask) {
    const mox_string_table_slot& slot = table->slots[at];
    if (slot.hash == hash && strcmp(slot.entry->head.key, text) == 0) return slot.entry;
  }
  if (copy) {
    auto* stored = static_cast<char*>(mox_hash_allocate(&table->table, length + 1));
    if (stored == nullptr) return nullptr;
    memcpy(stored, text, length + 1);
    text = stored;
  }
  mox_string_table_entry* entry = make_entry(table, text);
  if (entry == nullptr) return nullptr;
  // The entry is in no bucket chain; its head keeps the low half of the index's hash.
  entry->head.hash = static_cast<uint32_t>(hash);
  table->slots[at] = {hash, entry};
  table->used_slots++;
  return entry;
}

mox_string_table* new_table(bool length_prefixed) {
  auto* table = static_cast<mox_string_table*>(mox_malloc(sizeof(mox_string_table)));
  if (table == nullptr) return nullptr;
  // The hash table serves as the pool of entries and texts; its buckets stay empty, so one
  // is enough.
  if (!mox_hash_table_init_sized(&table->table, new_string_entry, sizeof(mox_string_table_entry),
                                 1)) {
    free(table);
    return nullptr;
  }
  table->total_size = 0;
  table->first = nullptr;
  table->last = nullptr;
  table->length_prefixed = length_prefixed;
  table->slots = nullptr;
  table->slot_count = 0;
  table->used_slots = 0;
  table->spare_entries = nullptr;
  table->spare_count = 0;
  table->next_block_entries = first_entry_block;
  return table;
}

}  // namespace

mox_string_table* _mox_string_table_init() { return new_table(false); }

mox_string_table* _mox_string_table_init_length_prefixed() { return new_table(true); }

void _mox_string_table_free(mox_string_table* table) {
  if (table == nullptr) return;
  mox_hash_table_free(&table->table);
  free(table->slots);
  free(table);
}

bool _mox_string_table_reserve(mox_string_table* table, size_t count) {
  return make_room(table, count);
}

uint32_t _mox_string_table_add(mox_string_table* table, const char* text, bool hash, bool copy) {
  size_t length = strlen(text);
  mox_string_table_entry* entry;
  if (hash) {
    entry = find_or_add(table, text, length, copy);
    if (entry == nullptr) return mox_string_table_no_offset;
    if (entry->offset != mox_string_table_no_offset) return entry->offset;
  } else {
    if (copy) {
      auto* stored = static_cast<char*>(mox_hash_allocate(&table->table, length + 1));
      if (stored == nullptr) return mox_string_table_no_offset;
      memcpy(stored, text, length + 1);
      text = stored;
    }
    entry = make_entry(table, text);
    if (entry == nullptr) return mox_string_table_no_offset;
  }

  // The written table is addressed by 32-bit offsets: refuse a string that would not fit.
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
