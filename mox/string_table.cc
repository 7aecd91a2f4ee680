// Output string tables: texts and offsets in insertion order, shared strings found through an
// open-addressing index, copied texts in blocks of the table's own.
#include "mox/string_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/file_io.h"
#include "mox/heap.h"
#include "mox/target.h"
#include "support/large_pages.h"

namespace {

// Strings of a new table, and the index's share of used slots (in percent).
constexpr uint32_t first_capacity = 16;
constexpr size_t max_load_percent = 70;
constexpr size_t first_slot_count = 16;
// Copied texts go to blocks that start at this size and double up to the largest.
constexpr size_t first_block_size = 256;
constexpr size_t largest_block_size = size_t{1} << 20;
// Emission gathers this many bytes before each write.
constexpr size_t emit_buffer_size = 65536;

// The index's hash: eight bytes at a time, then a final mix so that the high bits, which pick
// the slot, depend on every byte.
uint32_t text_hash(const char* text, size_t length) {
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
  return static_cast<uint32_t>(hash);
}

// The slot where the search for `hash` starts: the hash scaled to the slot count.
size_t home_slot(uint32_t hash, size_t slot_count) {
  return static_cast<size_t>((static_cast<uint64_t>(hash) * slot_count) >> 32);
}

size_t next_slot(size_t at, size_t slot_count) { return at + 1 == slot_count ? 0 : at + 1; }

// Moves the index to `count` slots.
bool resize_index(mox_string_table* table, size_t count) {
  auto* slots = static_cast<mox_string_table_slot*>(
      mox_malloc_zeroed_array(count, sizeof(mox_string_table_slot)));
  if (slots == nullptr) return false;
  advise_large_pages(slots, count * sizeof(mox_string_table_slot));
  for (size_t i = 0; i < table->slot_count; i++) {
    const mox_string_table_slot& old = table->slots[i];
    if (old.position_plus_one == 0) continue;
    size_t at = home_slot(old.hash, count);
    while (slots[at].position_plus_one != 0) at = next_slot(at, count);
    slots[at] = old;
  }
  free(table->slots);
  table->slots = slots;
  table->slot_count = count;
  // The limit keeps the index at most `max_load_percent` full and at least one slot empty.
  table->slot_limit = std::min(count / 100 * max_load_percent +
                                   count % 100 * max_load_percent / 100, count - 1);
  return true;
}

// Slots for `used` hashed strings at the index's load, or 0 when that cannot be had.
size_t slots_for(size_t used) {
  if (used > SIZE_MAX / 100 / sizeof(mox_string_table_slot)) return 0;
  return used * 100 / max_load_percent + 1;
}

bool make_index_room(mox_string_table* table, size_t more) {
  if (table->used_slots <= table->slot_limit && more <= table->slot_limit - table->used_slots) {
    return true;
  }
  if (more > SIZE_MAX / 4 - table->used_slots) {
    mox_set_error(MOX_ERROR_MEMORY_EXHAUSTED);
    return false;
  }
  size_t least = slots_for(table->used_slots + more);
  if (least == 0) {
    mox_set_error(MOX_ERROR_MEMORY_EXHAUSTED);
    return false;
  }
  // Growing by half again at least keeps the rehashing linear over many additions.
  size_t grown = table->slot_count + table->slot_count / 2;
  return resize_index(table, std::max({least, grown, first_slot_count}));
}

bool make_string_room(mox_string_table* table, size_t more) {
  if (more <= table->capacity - table->count) return true;
  if (more > UINT32_MAX - table->count) {
    mox_set_error(MOX_ERROR_MEMORY_EXHAUSTED);
    return false;
  }
  uint64_t wanted = std::max<uint64_t>(uint64_t{table->count} + more, uint64_t{table->capacity} * 2);
  auto capacity = static_cast<uint32_t>(std::min<uint64_t>(wanted, UINT32_MAX));
  auto* texts = static_cast<const char**>(
      mox_realloc_array(table->texts, capacity, sizeof(const char*)));
  if (texts == nullptr) return false;
  table->texts = texts;
  auto* offsets = static_cast<uint32_t*>(mox_realloc_array(table->offsets, capacity, 4));
  if (offsets == nullptr) return false;
  table->offsets = offsets;
  table->capacity = capacity;
  return true;
}

// A copy of `text` (length bytes and its NUL) in the table's blocks, or null.
const char* copy_text(mox_string_table* table, const char* text, size_t length) {
  mox_string_table_block* block = table->blocks;
  if (block == nullptr || block->size - block->used <= length) {
    size_t size = block == nullptr ? first_block_size : std::min(block->size * 2, largest_block_size);
    if (size <= length) size = length + 1;
    if (size > SIZE_MAX - sizeof(mox_string_table_block)) {
      mox_set_error(MOX_ERROR_MEMORY_EXHAUSTED);
      return nullptr;
    }
    auto* fresh = static_cast<mox_string_table_block*>(
        mox_malloc(sizeof(mox_string_table_block) + size));
    if (fresh == nullptr) return nullptr;
    *fresh = {block, 0, size};
    table->blocks = block = fresh;
  }
  char* stored = reinterpret_cast<char*>(block + 1) + block->used;
  memcpy(stored, text, length + 1);
  block->used += length + 1;
  return stored;
}

mox_string_table* new_table(bool length_prefixed) {
  auto* table = static_cast<mox_string_table*>(mox_malloc(sizeof(mox_string_table)));
  if (table == nullptr) return nullptr;
  *table = {};
  table->length_prefixed = length_prefixed;
  if (!make_string_room(table, first_capacity)) {
    _mox_string_table_free(table);
    return nullptr;
  }
  return table;
}

}  // namespace

mox_string_table* _mox_string_table_init() { return new_table(false); }

mox_string_table* _mox_string_table_init_length_prefixed() { return new_table(true); }

void _mox_string_table_free(mox_string_table* table) {
  if (table == nullptr) return;
  for (mox_string_table_block* block = table->blocks; block != nullptr;) {
    mox_string_table_block* previous = block->previous;
    free(block);
    block = previous;
  }
  free(table->texts);
  free(table->offsets);
  free(table->slots);
  free(table);
}

bool _mox_string_table_reserve(mox_string_table* table, size_t count) {
  return make_string_room(table, count) && make_index_room(table, count);
}

namespace {

// Adds a string: shared through the index when `key` is given, else always new.
uint32_t add(mox_string_table* table, const char* text, size_t length, const mox_string_key* key,
             bool copy) {
  mox_string_table_slot* slot = nullptr;
  if (key != nullptr) {
    if (!make_index_room(table, 1)) return mox_string_table_no_offset;
    size_t at = home_slot(key->hash, table->slot_count);
    for (; table->slots[at].position_plus_one != 0; at = next_slot(at, table->slot_count)) {
      const mox_string_table_slot& candidate = table->slots[at];
      uint32_t position = candidate.position_plus_one - 1;
      if (candidate.hash == key->hash && strcmp(table->texts[position], text) == 0) {
        return table->offsets[position];
      }
    }
    slot = &table->slots[at];
  }

  // The written table is addressed by 32-bit offsets: refuse a string that would not fit.
  size_t extra = table->length_prefixed ? 2 : 0;
  if (length > UINT32_MAX - 1 - extra || length + 1 + extra > UINT32_MAX - table->total_size) {
    mox_set_error(MOX_ERROR_FILE_TOO_BIG);
    return mox_string_table_no_offset;
  }
  if (!make_string_room(table, 1)) return mox_string_table_no_offset;
  if (copy) {
    text = copy_text(table, text, length);
    if (text == nullptr) return mox_string_table_no_offset;
  }
  uint32_t position = table->count++;
  uint32_t offset = table->total_size + static_cast<uint32_t>(extra);
  table->texts[position] = text;
  table->offsets[position] = offset;
  table->total_size += static_cast<uint32_t>(length + 1 + extra);
  if (slot != nullptr) {
    *slot = {key->hash, position + 1};
    table->used_slots++;
  }
  return offset;
}

}  // namespace

uint32_t _mox_string_table_add(mox_string_table* table, const char* text, bool hash, bool copy) {
  if (!hash) return add(table, text, strlen(text), nullptr, copy);
  mox_string_key key = _mox_string_table_key(table, text);
  return add(table, text, key.length, &key, copy);
}

mox_string_key _mox_string_table_key(const mox_string_table* table, const char* text) {
  size_t length = strlen(text);
  mox_string_key key = {text, length, text_hash(text, length)};
  if (table->slot_count != 0) __builtin_prefetch(&table->slots[home_slot(key.hash, table->slot_count)]);
  return key;
}

uint32_t _mox_string_table_add_key(mox_string_table* table, const mox_string_key& key,
                                   bool copy) {
  return add(table, key.text, key.length, &key, copy);
}

uint32_t _mox_string_table_size(const mox_string_table* table) { return table->total_size; }

bool _mox_string_table_emit(mox_descriptor* d, const mox_string_table* table) {
  // Many short strings are gathered into one write; a string longer than the buffer goes
  // out on its own.
  std::unique_ptr<char[]> buffer(new char[emit_buffer_size]);
  size_t held = 0;
  auto flush = [&]() {
    bool ok = held == 0 || mox_write(buffer.get(), static_cast<int64_t>(held), d) ==
                               static_cast<int64_t>(held);
    held = 0;
    return ok;
  };
  size_t extra = table->length_prefixed ? 2 : 0;
  for (uint32_t i = 0; i < table->count; i++) {
    const char* text = table->texts[i];
    // Each string's size (with its NUL) is the distance to the next string's length bytes.
    uint32_t end = i + 1 < table->count ? table->offsets[i + 1] - static_cast<uint32_t>(extra)
                                        : table->total_size;
    size_t size = end - table->offsets[i];
    if (held + extra + size > emit_buffer_size && !flush()) return false;
    if (extra != 0) {
      d->target->data.put_16(static_cast<mox_vma>(size), buffer.get() + held);
      held += extra;
    }
    if (size > emit_buffer_size - held) {
      if (!flush() || mox_write(text, static_cast<int64_t>(size), d) != static_cast<int64_t>(size)) {
        return false;
      }
      continue;
    }
    memcpy(buffer.get() + held, text, size);
    held += size;
  }
  return flush();
}
