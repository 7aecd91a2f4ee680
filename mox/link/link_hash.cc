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

// Builds and searches the table of global names a link works on, and threads the entries given to
// it onto a list of undefined symbols. The init function installs an entry constructor, which
// lookups use to make entries, and the constructors are layered so that each fills in its own
// part. A lookup may follow indirect and warning entries to the real one; the wrapped form
// rewrites the name first and then uses the plain lookup. The undefined list runs through the
// entries themselves, and the head and tail in the table must change together with it.
bool _mox_link_hash_table_init(mox_link_hash_table* table, mox_descriptor* d,
                               mox_link_new_entry_fn new_entry, uint32_t entry_size) {
  table->creator = d->target;
  table->undefined_head = nullptr;
  table->undefined_tail = nullptr;
  // _mox_generic_reloc_link_order tests this kind before it reads the fields of a generic entry,
  // so a table with another entry layout needs its own kind set after this call.
  table->kind = MOX_LINK_GENERIC_HASH_TABLE;
  if (!mox_hash_table_init(&table->table, new_entry, entry_size)) return false;
  // A link of many names would otherwise walk long chains. The walks of the table
  // (mox_hash_traverse) hold the buckets still; the order they give is that of the grown
  // table, the same for the same inputs.
  mox_hash_table_set_growable(&table->table);
  return true;
}

// A null entry means this is the outermost constructor, which then allocates; a non-null one was
// already allocated by a constructor of a larger type and is only filled in.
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

// Allocates the larger entry before calling the base constructor. Passing null down would get only
// sizeof(mox_link_hash_entry) bytes, too few for written and sym.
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

// Hands out the address of root, which _mox_generic_link_hash_table_free casts back to the whole
// table, so root must stay the first member.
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
  // The names go first, because the header of the hash table lies inside the block freed next.
  mox_hash_table_free(&table->table);
  free(reinterpret_cast<mox_generic_link_hash_table*>(table));
}

// Null means either a name that was not found or made, or a broken chain, which also sets
// MOX_ERROR_BAD_VALUE. Without follow the caller gets the entry as it stands, indirect or warning
// included.
mox_link_hash_entry* mox_link_hash_lookup(mox_link_hash_table* table, const char* name,
                                          bool create, bool copy, bool follow) {
  auto* h = reinterpret_cast<mox_link_hash_entry*>(
      mox_hash_lookup(&table->table, name, create, copy));
  if (h == nullptr || !follow) return h;
  // Indirections can chain through every entry once at most; a longer walk is a loop that
  // symbol addition could not see when the chain was made.
  uint64_t steps = 0;
  while (h->type == MOX_LINK_HASH_INDIRECT || h->type == MOX_LINK_HASH_WARNING) {
    h = h->type == MOX_LINK_HASH_INDIRECT ? h->u.indirect.target : h->u.warning.real;
    // With 3 entries the limit is 4 steps and the fifth fails. The count is widened to 64 bits so
    // that adding 1 cannot wrap to 0.
    if (h == nullptr || ++steps > uint64_t{table->table.entry_count} + 1) {
      mox_set_error(MOX_ERROR_BAD_VALUE);
      return nullptr;
    }
  }
  return h;
}

// With foo in wrap_hash, a lookup of foo becomes __wrap_foo and one of __real_foo becomes foo;
// other names pass through unchanged.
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
  // An empty name would match a leading character of 0 and rest would step past the terminator,
  // hence the first test. With '_' as the leading character, _foo splits into _ and foo and
  // becomes ___wrap_foo.
  if (*rest != '\0' && (*rest == d->target->symbol_leading_char || *rest == info->wrap_char)) {
    prefix.assign(1, *rest);
    rest++;
  }
  if (mox_hash_lookup(info->wrap_hash, rest, false, false) != nullptr) {
    // The string is gone when this function returns, so the table is told to copy the name
    // whatever the caller asked for.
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

// Adapts the caller's function to the signature mox_hash_traverse calls, and passes its result
// back unchanged.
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
  // The last entry of the list has a null next_undefined, just like an unlisted one, so only the
  // comparison with the tail recognizes it.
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

// Unlinks entries that are new or only weakly undefined and keeps the rest in order. Since link
// points at the pointer that leads to the current entry, removing the head needs no special case.
void mox_link_tidy_undefined_list(mox_link_hash_table* table) {
  mox_link_hash_entry* previous = nullptr;
  mox_link_hash_entry** link = &table->undefined_head;
  while (*link != nullptr) {
    mox_link_hash_entry* h = *link;
    if (h->type == MOX_LINK_HASH_NEW || h->type == MOX_LINK_HASH_UNDEFINED_WEAK) {
      *link = h->next_undefined;
      // A null link marks the entry as unlisted, so it can be appended again later.
      h->next_undefined = nullptr;
      if (h == table->undefined_tail) {
        // For a list of A and B with B removed, previous is A and becomes the tail; if nothing was
        // kept, the tail becomes null along with the head.
        table->undefined_tail = previous;
        break;
      }
    } else {
      previous = h;
      link = &h->next_undefined;
    }
  }
}
