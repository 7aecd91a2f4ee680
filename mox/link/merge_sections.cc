// Merging the groups of mergeable sections: every entry of every section goes into its
// group's table of distinct entries, strings that end longer strings become tails of them,
// and the kept entries are placed section by section, which gives each section its size.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/heap.h"
#include "mox/link/merge.h"
#include "mox/section.h"

namespace {

bool is_zero_character(const uint8_t* p, uint32_t size) {
  for (uint32_t i = 0; i < size; i++) {
    if (p[i] != 0) return false;
  }
  return true;
}

// Enters one section's entries into the group's table. Each string's alignment is the lowest
// set bit of its offset, at most the section's; the padding after a string is passed over,
// but one NUL character per section at an offset aligned as the section enters as an empty
// string, which later references to the padding can find.
bool enter_section(mox_merge_section_info* info) {
  mox_merge_hash* hash = info->hash;
  const uint8_t* contents = info->contents;
  mox_size size = info->contents_size;
  uint32_t entry_size = hash->entry_size;
  uint32_t section_alignment = uint32_t{1} << info->section->alignment_power;

  if (!hash->strings) {
    for (mox_size at = 0; size - at >= entry_size; at += entry_size) {
      if (_mox_merge_hash_find(hash, contents + at, size - at, 1, true, info) == nullptr)
        return false;
    }
    return true;
  }

  bool empty_entered = false;
  mox_size at = 0;
  while (at < size) {
    uint32_t alignment = at & (0 - at);
    if (at == 0 || alignment > section_alignment) alignment = section_alignment;
    mox_merge_hash_entry* e =
        _mox_merge_hash_find(hash, contents + at, size - at, alignment, true, info);
    if (e == nullptr) return false;
    at += e->length;
    while (size - at >= entry_size && is_zero_character(contents + at, entry_size)) {
      if (!empty_entered && (at & (section_alignment - 1)) == 0) {
        empty_entered = true;
        if (_mox_merge_hash_find(hash, contents + at, size - at, section_alignment, true,
                                 info) == nullptr)
          return false;
      }
      at += entry_size;
    }
  }
  return true;
}

// Order of the tail sharing: strings compared from their last characters backwards, so that
// every string sorts just after the strings that end it.
int compare_from_end(const mox_merge_hash_entry* a, const mox_merge_hash_entry* b) {
  uint32_t shorter = a->length < b->length ? a->length : b->length;
  const uint8_t* s = a->key + a->length;
  const uint8_t* t = b->key + b->length;
  for (uint32_t i = 0; i < shorter; i++) {
    --s;
    --t;
    if (*s != *t) return int{*s} - int{*t};
  }
  return a->length < b->length ? -1 : a->length > b->length ? 1 : 0;
}

// Lets strings that end longer ones share their bytes. Without memory for the sort nothing is
// shared, which costs space only.
void share_tails(mox_merge_hash* hash) {
  uint32_t entry_size = hash->entry_size;
  size_t kept = 0;
  for (mox_merge_hash_entry* e = hash->first; e != nullptr; e = e->next) {
    if (e->alignment != 0) kept++;
  }
  if (kept == 0) return;
  auto* array = static_cast<mox_merge_hash_entry**>(
      mox_malloc_array(kept, sizeof(mox_merge_hash_entry*)));
  if (array == nullptr) return;

  size_t n = 0;
  bool same_alignment = true;
  for (mox_merge_hash_entry* e = hash->first; e != nullptr; e = e->next) {
    if (e->alignment == 0) continue;
    if (n != 0 && e->alignment != array[0]->alignment) same_alignment = false;
    // Compared without the terminator.
    e->length -= entry_size;
    array[n++] = e;
  }
  // When every string has the same alignment and it is larger than a character, strings
  // whose lengths leave the same remainder by the alignment can end one another: they sort
  // next to each other.
  uint32_t common_alignment = array[0]->alignment;
  bool by_alignment = same_alignment && common_alignment > entry_size;
  std::sort(array, array + n, [&](const mox_merge_hash_entry* a, const mox_merge_hash_entry* b) {
    if (by_alignment) {
      uint32_t ra = a->length & (common_alignment - 1);
      uint32_t rb = b->length & (common_alignment - 1);
      if (ra != rb) return ra < rb;
    }
    return compare_from_end(a, b) < 0;
  });

  // From the longest string of each family backwards, so that every tail points at the
  // longest string that ends with it, never at another tail.
  mox_merge_hash_entry* owner = array[n - 1];
  owner->length += entry_size;
  for (size_t i = n - 1; i-- > 0;) {
    mox_merge_hash_entry* e = array[i];
    e->length += entry_size;
    bool is_tail = owner->alignment >= e->alignment && owner->length > e->length &&
                   ((owner->length - e->length) & (e->alignment - 1)) == 0 &&
                   memcmp(owner->key + (owner->length - e->length), e->key, e->length) == 0;
    if (is_tail) {
      e->u.suffix = owner;
      e->alignment = 0;
    } else {
      owner = e;
    }
  }
  free(array);
}

// Places the kept entries in insertion order, each section's from offset 0, and computes the
// sections' sizes; `round_last` rounds the size of the last section up to its alignment.
// False when a size would not fit in 32 bits; nothing is changed then.
bool place_entries(mox_merge_group* group, bool round_last) {
  mox_merge_hash* hash = group->hash;
  // Sizes are checked in a first pass so that a failure leaves every section as it was.
  for (int pass = 0; pass < 2; pass++) {
    bool commit = pass == 1;
    uint64_t size = 0;
    mox_merge_section_info* current = nullptr;
    for (mox_merge_hash_entry* e = hash->first; e != nullptr; e = e->next) {
      if (e->alignment == 0) continue;
      if (e->section_info != current) {
        if (current != nullptr && commit) current->section->size = static_cast<mox_size>(size);
        current = e->section_info;
        if (commit) current->first_entry = e;
        size = 0;
      }
      size = (size + e->alignment - 1) & ~uint64_t{e->alignment - 1};
      if (size > UINT32_MAX) return false;
      if (commit) e->u.index = static_cast<mox_vma>(size);
      size += e->length;
      if (size > UINT32_MAX) return false;
    }
    if (current != nullptr) {
      if (round_last) {
        uint64_t alignment = uint64_t{1} << current->section->alignment_power;
        size = (size + alignment - 1) & ~(alignment - 1);
        if (size > UINT32_MAX) return false;
      }
      if (commit) current->section->size = static_cast<mox_size>(size);
    }
  }
  return true;
}

// Takes tails and replaced entries out of the insertion order; a tail takes its place inside
// the string it ends.
void settle_tails(mox_merge_hash* hash) {
  mox_merge_hash_entry** link = &hash->first;
  mox_merge_hash_entry* last = nullptr;
  for (mox_merge_hash_entry* e = hash->first; e != nullptr; e = e->next) {
    if (e->alignment != 0) {
      *link = e;
      link = &e->next;
      last = e;
      continue;
    }
    if (e->length != 0) {
      mox_merge_hash_entry* owner = e->u.suffix;
      e->section_info = owner->section_info;
      e->alignment = owner->alignment;
      e->u.index = owner->u.index + (owner->length - e->length);
    }
  }
  *link = nullptr;
  hash->last = last;
}

void drop_group(mox_merge_group* group) {
  for (mox_merge_section_info* s = group->chain; s != nullptr; s = s->next) {
    if (s->caller_pointer != nullptr) *s->caller_pointer = nullptr;
  }
}

}  // namespace

bool _mox_merge_sections(mox_descriptor* d, mox_link_info*, mox_merge_group* groups,
                         mox_merge_remove_fn remove) {
  for (mox_merge_group* group = groups; group != nullptr; group = group->next) {
    if (group->chain == nullptr) continue;
    // The ring becomes a list from the oldest section.
    mox_merge_section_info* newest = group->chain;
    group->chain = newest->next;
    newest->next = nullptr;

    bool entered = true;
    for (mox_merge_section_info* s = group->chain; s != nullptr && entered; s = s->next) {
      if (s->section->flags & SEC_EXCLUDE) {
        *s->caller_pointer = nullptr;
        s->caller_pointer = nullptr;
        if (remove != nullptr) remove(d, s->section);
      } else {
        entered = enter_section(s);
      }
    }
    if (!entered) {
      drop_group(group);
      continue;
    }

    if (group->hash->strings) share_tails(group->hash);
    if (!place_entries(group, group->hash->strings)) {
      drop_group(group);
      continue;
    }
    if (group->hash->strings) settle_tails(group->hash);

    // What a section without kept entries held is kept elsewhere.
    for (mox_merge_section_info* s = group->chain; s != nullptr; s = s->next) {
      if (s->first_entry == nullptr) s->section->flags |= SEC_EXCLUDE;
    }
  }
  return true;
}
