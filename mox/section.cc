// Sections: the four standard sections, creation under the naming policies, lookup by name,
// iteration in creation order, and the reading and writing of section contents.
//
// A descriptor's sections live in its section table (entries are the hash head followed by
// the section) and in a list in creation order. The table may enlarge its bucket array as
// it fills; entries with the same name always share one chain and keep their order there.

#include "mox/section.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/file_io.h"
#include "mox/heap.h"
#include "mox/symbol.h"
#include "mox/target.h"

namespace {

constexpr mox_symbol make_standard_symbol(int id, const char* name) {
  return mox_symbol{nullptr, name, 0, SYM_SECTION, &mox_standard_sections[id], {nullptr}};
}

// The section symbols of the standard sections.
constinit mox_symbol standard_symbols[4] = {
    make_standard_symbol(MOX_COMMON_SECTION_ID, "*COM*"),
    make_standard_symbol(MOX_UNDEFINED_SECTION_ID, "*UND*"),
    make_standard_symbol(MOX_ABSOLUTE_SECTION_ID, "*ABS*"),
    make_standard_symbol(MOX_INDIRECT_SECTION_ID, "*IND*"),
};

constexpr mox_section make_standard_section(int id, const char* name, mox_flags flags) {
  mox_section s{};
  s.name = name;
  s.id = id;
  s.index = 0;
  s.flags = flags;
  s.gc_keep = 1;
  s.output_section = &mox_standard_sections[id];
  s.owner = nullptr;
  s.symbol = &standard_symbols[id];
  s.symbol_ref = &mox_standard_sections[id].symbol;
  return s;
}

// First id of a created section; 0 to 3 are the standard sections.
constexpr int32_t first_section_id = 16;
int32_t next_section_id = first_section_id;

const char* const standard_names[4] = {"*COM*", "*UND*", "*ABS*", "*IND*"};

mox_section* standard_section_named(const char* name) {
  for (int i = 0; i < 4; ++i) {
    if (strcmp(name, standard_names[i]) == 0) return &mox_standard_sections[i];
  }
  return nullptr;
}

mox_section_hash_entry* entry_of(mox_hash_entry* entry) {
  return reinterpret_cast<mox_section_hash_entry*>(entry);
}

// Takes an entry whose section could not be made back out of its chain, so that no lookup
// ever finds a half-made section.
void unlink_entry(mox_hash_table* table, mox_hash_entry* entry) {
  mox_hash_entry** link = &table->buckets[entry->hash % table->bucket_count];
  while (*link != nullptr && *link != entry) link = &(*link)->chain;
  if (*link == entry) {
    *link = entry->chain;
    if (table->entry_count > 0) table->entry_count--;
  }
}

// Completes a section whose entry is in place and zeroed; null when a target hook refuses.
mox_section* init_section(mox_descriptor* d, mox_section* s) {
  s->id = next_section_id;
  s->index = static_cast<int32_t>(d->section_count);
  s->owner = d;
  mox_symbol* symbol = d->target->new_symbol(*d);
  if (symbol == nullptr) return nullptr;
  symbol->name = s->name;
  symbol->value = 0;
  symbol->flags = SYM_SECTION;
  symbol->section = s;
  s->symbol = symbol;
  s->symbol_ref = &s->symbol;
  if (!d->target->on_new_section(*d, *s)) return nullptr;

  ++next_section_id;
  ++d->section_count;
  s->prev = d->last_section;
  s->next = nullptr;
  if (d->last_section != nullptr) {
    d->last_section->next = s;
  } else {
    d->first_section = s;
  }
  d->last_section = s;
  return s;
}

bool refuse_after_output_started(const mox_descriptor* d) {
  if (!d->output_started) return false;
  mox_set_error(MOX_ERROR_INVALID_OPERATION);
  return true;
}

// Creates the section of a fresh entry, or takes the entry out again on failure.
mox_section* make_in_entry(mox_descriptor* d, mox_hash_entry* entry, const char* name,
                           mox_flags flags) {
  mox_section* s = &entry_of(entry)->section;
  s->name = name;
  s->flags = flags;
  if (init_section(d, s) == nullptr) {
    unlink_entry(&d->sections, entry);
    return nullptr;
  }
  return s;
}

mox_size read_limit(const mox_section* s) { return s->raw_size != 0 ? s->raw_size : s->size; }

// offset .. offset + count lies within [0, limit], without overflowing.
bool range_ok(mox_file_offset offset, mox_size count, mox_size limit) {
  return offset >= 0 && count <= limit && offset <= static_cast<mox_file_offset>(limit - count);
}

}  // namespace

constinit mox_section mox_standard_sections[4] = {
    make_standard_section(MOX_COMMON_SECTION_ID, "*COM*", SEC_COMMON),
    make_standard_section(MOX_UNDEFINED_SECTION_ID, "*UND*", SEC_NO_FLAGS),
    make_standard_section(MOX_ABSOLUTE_SECTION_ID, "*ABS*", SEC_NO_FLAGS),
    make_standard_section(MOX_INDIRECT_SECTION_ID, "*IND*", SEC_NO_FLAGS),
};

void _mox_reset_section_ids_for_testing() { next_section_id = first_section_id; }

mox_hash_entry* _mox_section_hash_new_entry(mox_hash_entry* entry, mox_hash_table* table,
                                            const char* key) {
  if (entry == nullptr) {
    entry = static_cast<mox_hash_entry*>(mox_hash_allocate(table, sizeof(mox_section_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = mox_hash_new_entry(entry, table, key);
  if (entry != nullptr) memset(&entry_of(entry)->section, 0, sizeof(mox_section));
  return entry;
}

// ---- creation ----

mox_section* mox_get_or_make_section(mox_descriptor* d, const char* name) {
  if (refuse_after_output_started(d)) return nullptr;
  if (mox_section* standard = standard_section_named(name)) return standard;
  mox_hash_entry* entry = mox_hash_lookup(&d->sections, name, true, false);
  if (entry == nullptr) return nullptr;
  mox_section* s = &entry_of(entry)->section;
  if (s->name != nullptr) return s;
  return make_in_entry(d, entry, name, SEC_NO_FLAGS);
}

mox_section* mox_make_section_with_flags(mox_descriptor* d, const char* name, mox_flags flags) {
  if (refuse_after_output_started(d)) return nullptr;
  if (standard_section_named(name) != nullptr) return nullptr;
  mox_hash_entry* entry = mox_hash_lookup(&d->sections, name, true, false);
  if (entry == nullptr) return nullptr;
  if (entry_of(entry)->section.name != nullptr) return nullptr;
  return make_in_entry(d, entry, name, flags);
}

mox_section* mox_make_section(mox_descriptor* d, const char* name) {
  return mox_make_section_with_flags(d, name, SEC_NO_FLAGS);
}

mox_section* mox_make_section_anyway_with_flags(mox_descriptor* d, const char* name,
                                                mox_flags flags) {
  if (refuse_after_output_started(d)) return nullptr;
  mox_hash_table* table = &d->sections;
  mox_hash_entry* first = mox_hash_lookup(table, name, true, false);
  if (first == nullptr) return nullptr;
  if (entry_of(first)->section.name == nullptr) return make_in_entry(d, first, name, flags);

  // Another section of this name exists: the new entry goes directly after the first one,
  // so that lookup by name keeps finding the first.
  mox_hash_entry* entry = table->new_entry_fn(nullptr, table, name);
  if (entry == nullptr) return nullptr;
  entry->key = first->key;
  entry->hash = first->hash;
  entry->chain = first->chain;
  first->chain = entry;
  table->entry_count++;
  return make_in_entry(d, entry, name, flags);
}

mox_section* mox_make_section_anyway(mox_descriptor* d, const char* name) {
  return mox_make_section_anyway_with_flags(d, name, SEC_NO_FLAGS);
}

void mox_reserve_sections(mox_descriptor* d, uint32_t count) {
  mox_hash_table_reserve(&d->sections, count);
}

void mox_prefetch_section_lookups(const mox_hash_table* table, const mox_section* s) {
  constexpr int near = 4;
  constexpr int far = 8;
  for (int k = 1; k <= far && s != nullptr; k++) {
    s = s->next;
    if (s != nullptr && (k == near || k == far)) {
      mox_hash_prefetch(table, mox_section_name_hash(s), k == near);
    }
  }
}

uint32_t mox_section_name_hash(const mox_section* s) {
  if (s->owner == nullptr) return mox_hash_string(s->name, nullptr);  // a standard section
  // A created section lives in its table's entry, right after the entry's head.
  const auto* entry = reinterpret_cast<const mox_section_hash_entry*>(
      reinterpret_cast<const char*>(s) - offsetof(mox_section_hash_entry, section));
  return entry->root.hash;
}

// ---- lookup and iteration ----

mox_section* mox_get_section_by_name(mox_descriptor* d, const char* name) {
  mox_hash_entry* entry = mox_hash_lookup(&d->sections, name, false, false);
  return entry != nullptr ? &entry_of(entry)->section : nullptr;
}

mox_section* mox_get_section_by_name_if(mox_descriptor* d, const char* name,
                                        mox_section_predicate predicate, void* data) {
  mox_hash_entry* first = mox_hash_lookup(&d->sections, name, false, false);
  if (first == nullptr) return nullptr;
  // Same-name entries share the first one's chain, but not in creation order once there
  // are three or more; put them in creation order before asking.
  std::vector<mox_section*> same_name;
  for (mox_hash_entry* e = first; e != nullptr; e = e->chain) {
    if (e->hash == first->hash && strcmp(e->key, name) == 0) {
      same_name.push_back(&entry_of(e)->section);
    }
  }
  std::stable_sort(same_name.begin(), same_name.end(),
                   [](const mox_section* a, const mox_section* b) { return a->index < b->index; });
  for (mox_section* s : same_name) {
    if (predicate(d, s, data)) return s;
  }
  return nullptr;
}

char* mox_get_unique_section_name(mox_descriptor* d, const char* templ, int* counter) {
  size_t length = strlen(templ);
  auto* name = static_cast<char*>(mox_malloc(length + 16));
  if (name == nullptr) return nullptr;
  memcpy(name, templ, length);
  int number = counter != nullptr ? *counter : 1;
  do {
    if (number > 999999) _mox_internal_error(__FILE__, __LINE__, "mox_get_unique_section_name");
    snprintf(name + length, 16, ".%d", number++);
  } while (mox_get_section_by_name(d, name) != nullptr);
  if (counter != nullptr) *counter = number;
  return name;
}

void mox_map_over_sections(mox_descriptor* d, mox_section_function function, void* data) {
  uint32_t visited = 0;
  for (mox_section* s = d->first_section; s != nullptr; s = s->next, ++visited) {
    function(d, s, data);
  }
  if (visited != d->section_count) _mox_internal_error(__FILE__, __LINE__, "mox_map_over_sections");
}

mox_section* mox_sections_find_if(mox_descriptor* d, mox_section_predicate predicate,
                                  void* data) {
  for (mox_section* s = d->first_section; s != nullptr; s = s->next) {
    if (predicate(d, s, data)) return s;
  }
  return nullptr;
}

void mox_clear_section_list(mox_descriptor* d) {
  d->first_section = nullptr;
  d->last_section = nullptr;
  d->section_count = 0;
  mox_hash_table* table = &d->sections;
  if (table->buckets != nullptr) {
    memset(table->buckets, 0,
           (table->bucket_count == 0 ? 1 : table->bucket_count) * sizeof(mox_hash_entry*));
  }
  table->entry_count = 0;
}

// ---- settings ----

bool mox_set_section_flags(mox_descriptor*, mox_section* s, mox_flags flags) {
  s->flags = flags;
  return true;
}

bool mox_set_section_size(mox_descriptor* d, mox_section* s, mox_size size) {
  if (refuse_after_output_started(d)) return false;
  s->size = size;
  return true;
}

// ---- contents ----

bool mox_get_section_contents(mox_descriptor* d, mox_section* s, void* destination,
                              mox_file_offset offset, mox_size count) {
  if (s->flags & SEC_READS_AS_ZERO) {
    memset(destination, 0, count);
    return true;
  }
  if (!range_ok(offset, count, read_limit(s))) {
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  if (count == 0) return true;
  if (!(s->flags & SEC_CONTENTS)) {
    memset(destination, 0, count);
    return true;
  }
  if ((s->flags & SEC_IN_MEMORY) && s->contents != nullptr) {
    memcpy(destination, s->contents + offset, count);
    return true;
  }
  return d->target->get_section_contents(*d, *s, destination, offset, count);
}

bool mox_set_section_contents(mox_descriptor* d, mox_section* s, const void* data,
                              mox_file_offset offset, mox_size count) {
  if (!(s->flags & SEC_CONTENTS)) {
    mox_set_error(MOX_ERROR_NO_CONTENTS);
    return false;
  }
  if (!range_ok(offset, count, s->size)) {
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  if (d->direction != MOX_DIRECTION_WRITE && d->direction != MOX_DIRECTION_BOTH) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return false;
  }
  if (s->contents != nullptr && count != 0 && data != s->contents + offset) {
    memmove(s->contents + offset, data, count);
  }
  if (!d->target->set_section_contents(*d, *s, data, offset, count)) return false;
  d->output_started = true;
  return true;
}

bool mox_malloc_and_get_section(mox_descriptor* d, mox_section* s, uint8_t** out) {
  *out = nullptr;
  mox_size length = read_limit(s);
  if (length == 0) return true;

  // A section read straight from the file cannot extend past the file's end; refuse before
  // allocating what a corrupt header claims.
  bool plain_file_range = (s->flags & SEC_CONTENTS) && !(s->flags & SEC_READS_AS_ZERO) &&
                          !((s->flags & SEC_IN_MEMORY) && s->contents != nullptr) &&
                          d->target->get_section_contents == _mox_generic_get_section_contents &&
                          ((d->flags & FILE_IN_MEMORY) || d->io == &mox_cache_io_table);
  if (plain_file_range) {
    int64_t file_size = mox_get_file_size(d);
    if (d->containing_archive != nullptr) file_size -= d->origin;
    if (s->file_position < 0 || s->file_position > file_size ||
        length > file_size - s->file_position) {
      mox_set_error(MOX_ERROR_FILE_TRUNCATED);
      return false;
    }
  }

  size_t allocation = s->size > s->raw_size ? s->size : s->raw_size;
  auto* buffer = static_cast<uint8_t*>(mox_malloc(allocation));
  if (buffer == nullptr) return false;
  *out = buffer;
  return mox_get_section_contents(d, s, buffer, 0, length);
}

// ---- slot fillers ----

bool _mox_generic_get_section_contents(mox_descriptor& d, mox_section& s, void* destination,
                                       mox_file_offset offset, mox_size count) {
  if (count == 0) return true;
  if (!range_ok(offset, count, read_limit(&s))) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return false;
  }
  if (s.file_position < 0 || s.file_position > INT64_MAX - offset) {
    mox_set_error(MOX_ERROR_FILE_TRUNCATED);
    return false;
  }
  if (mox_seek(&d, s.file_position + offset, SEEK_SET) != 0) return false;
  int64_t got = mox_read(destination, count, &d);
  if (got == count) return true;
  // The file ends inside the section: say so rather than leave an unrelated code behind.
  if (got >= 0) mox_set_error(MOX_ERROR_FILE_TRUNCATED);
  return false;
}

bool _mox_generic_set_section_contents(mox_descriptor& d, mox_section& s, const void* data,
                                       mox_file_offset offset, mox_size count) {
  if (count == 0) return true;
  if (s.file_position < 0 || offset < 0 || s.file_position > INT64_MAX - offset) {
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  if (mox_seek(&d, s.file_position + offset, SEEK_SET) != 0) return false;
  return mox_write(data, count, &d) == count;
}

bool _mox_generic_get_section_contents_in_window(mox_descriptor&, mox_section&, mox_window*,
                                                 mox_file_offset, mox_size) {
  // File windows do not exist in this system; reaching here is a library bug.
  _mox_internal_error(__FILE__, __LINE__, "_mox_generic_get_section_contents_in_window");
}
