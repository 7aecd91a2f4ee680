// The link hash table: entries for global names, lookups (plain, following indirections,
// and through the wrap names), traversal, and the list of undefined symbols.

#include <cstdlib>
#include <cstring>
#include <string>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/heap.h"
#include "mox/link/link.h"
#include "mox/target.h"

bool _mox_link_hash_table_init(mox_link_hash_table* table, mox_descriptor* d,
                               mox_link_new_entry_fn new_entry, uint32_t entry_size) {
  table->creator = d->target;
  table->undefined_head = nullptr;
  table->undefined_tail = nullptr;
  table->kind = MOX_LINK_GENERIC_HASH_TABLE;
  table->name_index = mox_link_name_index{};
  return mox_hash_table_init(&table->table, new_entry, entry_size);
}

namespace {

// ---- the name index ----
// Lookups of a link table with many names would otherwise walk long bucket chains. The index
// lives in the table's pool (so it goes with the table however that is freed); an outgrown
// slot array stays there until then.

bool index_put(mox_link_name_index& index, mox_link_hash_entry* entry) {
  const uint32_t mask = index.capacity - 1;
  uint32_t at = entry->root.hash & mask;
  while (index.slots[at] != nullptr) at = (at + 1) & mask;
  index.slots[at] = entry;
  index.used++;
  return true;
}

bool index_grow(mox_link_hash_table* table) {
  mox_link_name_index& index = table->name_index;
  uint32_t capacity = index.capacity == 0 ? 1024 : index.capacity * 2;
  if (capacity == 0 || capacity > (1u << 30)) return false;
  auto** slots = static_cast<mox_link_hash_entry**>(
      mox_hash_allocate(&table->table, sizeof(mox_link_hash_entry*) * capacity));
  if (slots == nullptr) return false;
  memset(slots, 0, sizeof(mox_link_hash_entry*) * capacity);
  mox_link_name_index old = index;
  index.slots = slots;
  index.capacity = capacity;
  index.used = 0;
  if (old.capacity != 0) {
    for (uint32_t i = 0; i < old.capacity; i++) {
      if (old.slots[i] != nullptr) index_put(index, old.slots[i]);
    }
  } else {
    // Entries made before the index (none in the usual course) join it now.
    for (uint32_t b = 0; b < table->table.bucket_count; b++) {
      for (mox_hash_entry* e = table->table.buckets[b]; e != nullptr; e = e->chain) {
        index_put(index, reinterpret_cast<mox_link_hash_entry*>(e));
      }
    }
  }
  return true;
}

mox_link_hash_entry* index_find(const mox_link_name_index& index, const char* name,
                                uint32_t hash) {
  const uint32_t mask = index.capacity - 1;
  for (uint32_t at = hash & mask; index.slots[at] != nullptr; at = (at + 1) & mask) {
    mox_link_hash_entry* e = index.slots[at];
    if (e->root.hash == hash && strcmp(e->root.key, name) == 0) return e;
  }
  return nullptr;
}

// The lookup of the library hash table, through the index: an entry made here goes to the
// head of its bucket exactly as there.
mox_link_hash_entry* indexed_lookup(mox_link_hash_table* table, const char* name, bool create,
                                    bool copy) {
  // A growable table (the one relocating a single object builds) keeps its chains short by
  // itself.
  if (table->table.growable) {
    return reinterpret_cast<mox_link_hash_entry*>(
        mox_hash_lookup(&table->table, name, create, copy));
  }
  mox_link_name_index& index = table->name_index;
  if (index.capacity == 0 && !index_grow(table)) return nullptr;
  size_t length;
  uint32_t hash = mox_hash_string(name, &length);
  mox_link_hash_entry* found = index_find(index, name, hash);
  if (found != nullptr || !create) return found;
  mox_hash_table& t = table->table;
  mox_hash_entry* entry = t.new_entry_fn(nullptr, &t, name);
  if (entry == nullptr) return nullptr;
  const char* key = name;
  if (copy) {
    auto* stored = static_cast<char*>(mox_hash_allocate(&t, length + 1));
    if (stored == nullptr) return nullptr;
    memcpy(stored, name, length + 1);
    key = stored;
  }
  entry->key = key;
  entry->hash = hash;
  uint32_t bucket = t.bucket_count == 0 ? 0 : hash % t.bucket_count;
  entry->chain = t.buckets[bucket];
  t.buckets[bucket] = entry;
  t.entry_count++;
  if ((index.used + 1) * 4 > index.capacity * 3 && !index_grow(table)) {
    mox_set_error(MOX_ERROR_MEMORY_EXHAUSTED);
    return nullptr;
  }
  index_put(index, reinterpret_cast<mox_link_hash_entry*>(entry));
  return reinterpret_cast<mox_link_hash_entry*>(entry);
}

}  // namespace

void _mox_link_hash_replace(mox_link_hash_table* table, mox_link_hash_entry* old_entry,
                            mox_link_hash_entry* new_entry) {
  mox_hash_replace(&table->table, &old_entry->root, &new_entry->root);
  mox_link_name_index& index = table->name_index;
  if (index.capacity == 0) return;
  const uint32_t mask = index.capacity - 1;
  for (uint32_t at = old_entry->root.hash & mask; index.slots[at] != nullptr;
       at = (at + 1) & mask) {
    if (index.slots[at] == old_entry) {
      index.slots[at] = new_entry;
      return;
    }
  }
}

mox_hash_entry* _mox_link_hash_new_entry(mox_hash_entry* entry, mox_hash_table* table,
                                         const char* name) {
  if (entry == nullptr) {
    entry = static_cast<mox_hash_entry*>(mox_hash_allocate(table, sizeof(mox_link_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = mox_hash_new_entry(entry, table, name);
  if (entry == nullptr) return nullptr;
  auto* h = reinterpret_cast<mox_link_hash_entry*>(entry);
  h->type = MOX_LINK_HASH_NEW;
  h->next_undefined = nullptr;
  memset(&h->u, 0, sizeof h->u);
  return entry;
}

mox_hash_entry* _mox_generic_link_hash_new_entry(mox_hash_entry* entry, mox_hash_table* table,
                                                 const char* name) {
  if (entry == nullptr) {
    entry = static_cast<mox_hash_entry*>(
        mox_hash_allocate(table, sizeof(mox_generic_link_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = _mox_link_hash_new_entry(entry, table, name);
  if (entry == nullptr) return nullptr;
  auto* h = reinterpret_cast<mox_generic_link_hash_entry*>(entry);
  h->written = false;
  h->sym = nullptr;
  return entry;
}

mox_link_hash_table* _mox_generic_link_hash_table_create(mox_descriptor& d) {
  auto* table =
      static_cast<mox_generic_link_hash_table*>(mox_malloc(sizeof(mox_generic_link_hash_table)));
  if (table == nullptr) return nullptr;
  if (!_mox_link_hash_table_init(&table->root, &d, _mox_generic_link_hash_new_entry,
                                 sizeof(mox_generic_link_hash_entry))) {
    free(table);
    return nullptr;
  }
  return &table->root;
}

void _mox_generic_link_hash_table_free(mox_link_hash_table* table) {
  if (table == nullptr) return;
  mox_hash_table_free(&table->table);
  free(reinterpret_cast<mox_generic_link_hash_table*>(table));
}

mox_link_hash_entry* mox_link_hash_lookup(mox_link_hash_table* table, const char* name,
                                          bool create, bool copy, bool follow) {
  mox_link_hash_entry* h = indexed_lookup(table, name, create, copy);
  if (h == nullptr || !follow) return h;
  // Indirections can chain through every entry once at most; a longer walk is a loop that
  // symbol addition could not see when the chain was made.
  uint64_t steps = 0;
  while (h->type == MOX_LINK_HASH_INDIRECT || h->type == MOX_LINK_HASH_WARNING) {
    h = h->type == MOX_LINK_HASH_INDIRECT ? h->u.indirect.target : h->u.warning.real;
    if (h == nullptr || ++steps > uint64_t{table->table.entry_count} + 1) {
      mox_set_error(MOX_ERROR_BAD_VALUE);
      return nullptr;
    }
  }
  return h;
}

mox_link_hash_entry* mox_wrapped_link_hash_lookup(mox_descriptor* d, mox_link_info* info,
                                                  const char* name, bool create, bool copy,
                                                  bool follow) {
  if (info->wrap_hash == nullptr)
    return mox_link_hash_lookup(info->hash, name, create, copy, follow);

  static constexpr char wrap_prefix[] = "__wrap_";
  static constexpr char real_prefix[] = "__real_";
  constexpr size_t real_length = sizeof real_prefix - 1;

  const char* rest = name;
  std::string prefix;
  if (*rest != '\0' && (*rest == d->target->symbol_leading_char || *rest == info->wrap_char)) {
    prefix.assign(1, *rest);
    rest++;
  }
  if (mox_hash_lookup(info->wrap_hash, rest, false, false) != nullptr) {
    std::string wrapped = prefix + wrap_prefix + rest;
    return mox_link_hash_lookup(info->hash, wrapped.c_str(), create, true, follow);
  }
  if (strncmp(rest, real_prefix, real_length) == 0 &&
      mox_hash_lookup(info->wrap_hash, rest + real_length, false, false) != nullptr) {
    std::string real = prefix + (rest + real_length);
    return mox_link_hash_lookup(info->hash, real.c_str(), create, true, follow);
  }
  return mox_link_hash_lookup(info->hash, name, create, copy, follow);
}

namespace {

struct traversal {
  bool (*function)(mox_link_hash_entry* entry, void* data);
  void* data;
};

bool traverse_one(mox_hash_entry* entry, void* data) {
  auto* t = static_cast<traversal*>(data);
  return t->function(reinterpret_cast<mox_link_hash_entry*>(entry), t->data);
}

}  // namespace

void mox_link_hash_traverse(mox_link_hash_table* table,
                            bool (*function)(mox_link_hash_entry* entry, void* data),
                            void* data) {
  traversal t{function, data};
  mox_hash_traverse(&table->table, traverse_one, &t);
}

void _mox_link_add_to_undefined_list(mox_link_hash_table* table, mox_link_hash_entry* entry) {
  bool listed = entry->next_undefined != nullptr || table->undefined_tail == entry;
  if (listed) {
    _mox_assertion_failed(__FILE__, __LINE__);
    // An entry pointing at itself only carries the referenced mark; one that is really on the
    // list stays where it is, since appending it again would close the list into a loop.
    if (entry->next_undefined != entry) return;
    if (table->undefined_tail == entry) return;
    entry->next_undefined = nullptr;
  }
  if (table->undefined_tail != nullptr)
    table->undefined_tail->next_undefined = entry;
  else
    table->undefined_head = entry;
  table->undefined_tail = entry;
}

void mox_link_tidy_undefined_list(mox_link_hash_table* table) {
  mox_link_hash_entry* previous = nullptr;
  mox_link_hash_entry** link = &table->undefined_head;
  while (*link != nullptr) {
    mox_link_hash_entry* h = *link;
    if (h->type == MOX_LINK_HASH_NEW || h->type == MOX_LINK_HASH_UNDEFINED_WEAK) {
      *link = h->next_undefined;
      h->next_undefined = nullptr;
      if (h == table->undefined_tail) {
        table->undefined_tail = previous;
        break;
      }
    } else {
      previous = h;
      link = &h->next_undefined;
    }
  }
}
