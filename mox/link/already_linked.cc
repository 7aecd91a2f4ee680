// The link-once sections already kept in a link run, by key, in one process-wide table; and
// the generic duplicate check (check_duplicate_section slot of the non-ELF vectors), which
// keeps the first section of a name and sends later ones nowhere.

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/link/final_link.h"
#include "mox/section.h"

namespace {

// Nothing walks this table in an order anybody relies on, so it starts at the usual 42
// buckets and grows with the number of keys.
constexpr uint32_t already_linked_buckets = 42;

mox_hash_table table;
bool table_ready = false;

mox_hash_entry* new_already_linked_entry(mox_hash_entry* entry, mox_hash_table* t,
                                         const char* key) {
  if (entry == nullptr) {
    entry = static_cast<mox_hash_entry*>(mox_hash_allocate(t, sizeof(mox_already_linked_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = mox_hash_new_entry(entry, t, key);
  if (entry != nullptr) reinterpret_cast<mox_already_linked_entry*>(entry)->first = nullptr;
  return entry;
}

}  // namespace

bool mox_already_linked_table_init() {
  if (table_ready) return true;
  if (!mox_hash_table_init_sized(&table, new_already_linked_entry,
                                 sizeof(mox_already_linked_entry), already_linked_buckets))
    return false;
  mox_hash_table_set_growable(&table);
  table_ready = true;
  return true;
}

mox_already_linked_entry* mox_already_linked_table_lookup(const char* name) {
  if (!mox_already_linked_table_init()) return nullptr;
  return reinterpret_cast<mox_already_linked_entry*>(mox_hash_lookup(&table, name, true, true));
}

bool mox_already_linked_table_insert(mox_already_linked_entry* entry, mox_section* section) {
  auto* node = static_cast<mox_already_linked_node*>(
      mox_hash_allocate(&table, sizeof(mox_already_linked_node)));
  if (node == nullptr) return false;
  node->section = section;
  node->next = entry->first;
  entry->first = node;
  return true;
}

namespace {

struct already_linked_walk {
  bool (*function)(mox_already_linked_entry* entry, void* data);
  void* data;
};

bool walk_one(mox_hash_entry* entry, void* data) {
  auto* walk = static_cast<already_linked_walk*>(data);
  return walk->function(reinterpret_cast<mox_already_linked_entry*>(entry), walk->data);
}

}  // namespace

void mox_already_linked_table_traverse(bool (*function)(mox_already_linked_entry* entry,
                                                        void* data),
                                       void* data) {
  if (!table_ready) return;
  already_linked_walk walk{function, data};
  mox_hash_traverse(&table, walk_one, &walk);
}

void mox_already_linked_table_free() {
  if (!table_ready) return;
  mox_hash_table_free(&table);
  table_ready = false;
}

void _mox_generic_section_already_linked(mox_descriptor& d, mox_section& s) {
  if (!(s.flags & SEC_LINK_ONCE)) return;
  mox_already_linked_entry* entry = mox_already_linked_table_lookup(s.name);
  // Without memory for the table the section is simply kept: a duplicate costs space, not
  // correctness.
  if (entry == nullptr) return;

  for (mox_already_linked_node* l = entry->first; l != nullptr; l = l->next) {
    // Group sections stand for their members and are not duplicates of a lone section. (The
    // comdat records that would also pass a section over exist only in COFF-family formats,
    // which this library does not have.)
    if (l->section->flags & SEC_GROUP) continue;

    switch (s.flags & SEC_ONCE_KIND_MASK) {
      case SEC_ONCE_WARN_DUPLICATE:
        mox_error_handler("%B: warning: ignoring duplicate section `%A'\n", &d, &s);
        break;
      case SEC_ONCE_WARN_SIZE:
      case SEC_ONCE_WARN_DUPLICATE | SEC_ONCE_WARN_SIZE:
        if (l->section->size != s.size)
          mox_error_handler("%B: warning: duplicate section `%A' has different size\n", &d, &s);
        break;
      default:
        break;
    }
    s.output_section = mox_absolute_section();
    s.kept_section = l->section;
    return;
  }
  mox_already_linked_table_insert(entry, &s);
}
