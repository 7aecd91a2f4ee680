// Tail-sharing string tables: strings get stable indexes while added, reference counts say
// which are still wanted, finalisation decides the byte offsets, the table is written once.

#include "mox/elf/elf_string_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mox/error.h"
#include "mox/file_io.h"
#include "mox/heap.h"

namespace {

elf_string_table_entry* entry_of(mox_hash_entry* e) {
  return reinterpret_cast<elf_string_table_entry*>(e);
}

// Strings compared from their last character backwards over the shorter length; when equal
// so far, the shorter first. Lengths here exclude the NUL.
bool tail_before(const elf_string_table_entry* a, const elf_string_table_entry* b) {
  const auto* sa = reinterpret_cast<const unsigned char*>(a->head.key) + a->length;
  const auto* sb = reinterpret_cast<const unsigned char*>(b->head.key) + b->length;
  int32_t n = std::min(a->length, b->length);
  for (int32_t i = 1; i <= n; i++) {
    if (sa[-i] != sb[-i]) return sa[-i] < sb[-i];
  }
  return a->length < b->length;
}

// An entry with its last eight characters packed for sorting: the last character in the top
// byte, zeros before the start of a shorter string. Two keys that differ order their strings
// as tail_before does, so the strings themselves, all over memory, are read only on a tie.
struct tail_key {
  uint64_t last;
  elf_string_table_entry* entry;
};

tail_key make_tail_key(elf_string_table_entry* e) {
  const auto* end = reinterpret_cast<const unsigned char*>(e->head.key) + e->length;
  const int32_t n = std::min<int32_t>(e->length, 8);
  uint64_t last = 0;
  for (int32_t i = 1; i <= n; i++) last |= static_cast<uint64_t>(end[-i]) << (64 - 8 * i);
  return {last, e};
}

bool key_before(const tail_key& a, const tail_key& b) {
  if (a.last != b.last) return a.last < b.last;
  return tail_before(a.entry, b.entry);
}

}  // namespace

mox_hash_entry* elf_string_table_new_entry(mox_hash_entry* entry, mox_hash_table* table,
                                           const char* key) {
  if (entry == nullptr) {
    entry = static_cast<mox_hash_entry*>(mox_hash_allocate(table, sizeof(elf_string_table_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = mox_hash_new_entry(entry, table, key);
  if (entry != nullptr) {
    elf_string_table_entry* e = entry_of(entry);
    e->length = 0;
    e->reference_count = 0;
    e->u.index = 0xffffffff;
  }
  return entry;
}

elf_string_table* elf_string_table_create() {
  auto* t = static_cast<elf_string_table*>(mox_malloc_zeroed(sizeof(elf_string_table)));
  if (t == nullptr) return nullptr;
  // Entries are written by index, never in bucket order, so the table may start small (most
  // outputs name a handful of sections) and grow.
  if (!mox_hash_table_init_sized(&t->table, elf_string_table_new_entry,
                                 sizeof(elf_string_table_entry), 251)) {
    free(t);
    return nullptr;
  }
  mox_hash_table_set_growable(&t->table);
  t->count = 1;
  t->capacity = 64;
  t->size = 0;
  t->entries = static_cast<elf_string_table_entry**>(
      mox_malloc_zeroed_array(t->capacity, sizeof(elf_string_table_entry*)));
  if (t->entries == nullptr) {
    mox_hash_table_free(&t->table);
    free(t);
    return nullptr;
  }
  return t;
}

void elf_string_table_reserve(elf_string_table* t, uint32_t count) {
  mox_hash_table_reserve(&t->table, count);
  if (count <= t->capacity - t->count) return;
  const uint64_t wanted = uint64_t{t->count} + count;
  if (wanted > UINT32_MAX) return;
  // Plain realloc: a hint that cannot be met leaves no error code behind.
  auto* grown = static_cast<elf_string_table_entry**>(
      realloc(t->entries, static_cast<size_t>(wanted) * sizeof(elf_string_table_entry*)));
  if (grown == nullptr) return;  // the table grows as strings come instead
  t->entries = grown;
  t->capacity = static_cast<uint32_t>(wanted);
}

void elf_string_table_free(elf_string_table* t) {
  if (t == nullptr) return;
  mox_hash_table_free(&t->table);
  free(t->entries);
  free(t);
}

int64_t elf_string_table_add(elf_string_table* t, const char* string, bool copy) {
  if (*string == '\0') return 0;
  MOX_ASSERT(t->size == 0);
  mox_hash_entry* found = mox_hash_lookup(&t->table, string, true, copy);
  if (found == nullptr) return -1;
  elf_string_table_entry* e = entry_of(found);
  e->reference_count++;
  if (e->length == 0) {
    size_t length = strlen(string) + 1;
    if (length > 0x7fffffff) {
      MOX_ASSERT(false);
      return -1;
    }
    e->length = static_cast<int32_t>(length);
    if (t->count == t->capacity) {
      auto* grown = static_cast<elf_string_table_entry**>(
          mox_realloc_array(t->entries, t->capacity * 2u, sizeof(elf_string_table_entry*)));
      if (grown == nullptr) return -1;
      t->entries = grown;
      t->capacity *= 2;
    }
    e->u.index = t->count;
    t->entries[t->count] = e;
    t->count++;
  }
  return e->u.index;
}

void elf_string_table_addref(elf_string_table* t, int64_t index) {
  if (index == 0 || index == -1) return;
  if (t->size != 0 || index < 0 || index >= t->count) {
    MOX_ASSERT(false);
    return;
  }
  t->entries[index]->reference_count++;
}

void elf_string_table_delref(elf_string_table* t, int64_t index) {
  if (index == 0 || index == -1) return;
  if (t->size != 0 || index < 0 || index >= t->count) {
    MOX_ASSERT(false);
    return;
  }
  elf_string_table_entry* e = t->entries[index];
  MOX_ASSERT(e->reference_count > 0);
  if (e->reference_count > 0) e->reference_count--;
}

void elf_string_table_clear_refs(elf_string_table* t) {
  for (uint32_t i = 1; i < t->count; i++) t->entries[i]->reference_count = 0;
}

uint32_t elf_string_table_size(const elf_string_table* t) {
  return t->size != 0 ? t->size : t->count;
}

uint32_t elf_string_table_offset(elf_string_table* t, int64_t index) {
  if (index == 0) return 0;
  if (index < 0 || index >= t->count || t->size == 0) {
    MOX_ASSERT(false);
    return 0;
  }
  elf_string_table_entry* e = t->entries[index];
  MOX_ASSERT(e->reference_count > 0);
  if (e->reference_count > 0) e->reference_count--;
  return e->u.offset;
}

void elf_string_table_finalize(elf_string_table* t) {
  std::vector<tail_key> sorted;
  sorted.reserve(t->count);
  for (uint32_t i = 1; i < t->count; i++) {
    elf_string_table_entry* e = t->entries[i];
    if (e->reference_count > 0) {
      e->length--;
      sorted.push_back(make_tail_key(e));
    } else {
      e->length = 0;
    }
  }
  std::sort(sorted.begin(), sorted.end(), key_before);

  if (!sorted.empty()) {
    elf_string_table_entry* host = sorted.back().entry;
    host->length++;
    for (size_t k = sorted.size() - 1; k-- > 0;) {
      elf_string_table_entry* e = sorted[k].entry;
      int32_t own = e->length;  // without NUL
      e->length++;
      int32_t host_chars = host->length - 1;
      if (own < host_chars &&
          memcmp(e->head.key, host->head.key + (host_chars - own), own) == 0) {
        e->u.host = host;
        e->length = -e->length;
      } else {
        host = e;
      }
    }
  }

  uint32_t offset = 1;
  for (uint32_t i = 1; i < t->count; i++) {
    elf_string_table_entry* e = t->entries[i];
    if (e->reference_count > 0 && e->length > 0) {
      e->u.offset = offset;
      offset += static_cast<uint32_t>(e->length);
    }
  }
  t->size = offset;
  for (uint32_t i = 1; i < t->count; i++) {
    elf_string_table_entry* e = t->entries[i];
    if (e->reference_count > 0 && e->length < 0) {
      elf_string_table_entry* host = e->u.host;
      e->u.offset = host->u.offset + static_cast<uint32_t>(host->length) +
                    static_cast<uint32_t>(e->length);
    }
  }
}

bool elf_string_table_write(mox_descriptor* output, elf_string_table* t) {
  uint32_t written = 1;
  if (mox_write("", 1, output) != 1) return false;
  for (uint32_t i = 1; i < t->count; i++) {
    elf_string_table_entry* e = t->entries[i];
    MOX_ASSERT(e->reference_count == 0);
    if (e->length <= 0) continue;
    if (mox_write(e->head.key, e->length, output) != e->length) return false;
    written += static_cast<uint32_t>(e->length);
  }
  MOX_ASSERT(written == t->size);
  return true;
}
