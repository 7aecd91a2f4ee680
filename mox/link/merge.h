// Mergeable sections (SEC_MERGE): fixed-size constants or NUL-terminated strings. A link
// gathers the mergeable input sections into groups (same kind, entry size, alignment and
// output section); each group keeps every distinct entry once, strings that end other strings
// share their bytes, and offsets into the inputs are mapped to the merged output.
//
// Calling order: `_mox_add_merge_section` for each input section, `_mox_merge_sections` once,
// then `_mox_merged_section_offset` for every offset into a merged section and
// `_mox_write_merged_section` for each such section. The records live in the pools of the
// input descriptors (a group in the pool of the one that made it), so the inputs must stay
// open until the output is written.
#pragma once

#include <cstdint>

#include "mox/types.h"

struct mox_merge_section_info;

// One distinct entry of a group.
struct mox_merge_hash_entry {
  mox_merge_hash_entry* chain;  // next in the same bucket
  const uint8_t* key;           // the entry's bytes, in the contents of the section that has it
  uint32_t hash;
  uint32_t length;     // bytes, terminator included; 0 for an entry replaced by a copy
  uint32_t alignment;  // bytes; 0 for a replaced entry or (while sharing) a tail of another
  union {
    mox_vma index;                // offset in its section's output
    mox_merge_hash_entry* suffix;  // while sharing: the entry this one is a tail of
  } u;
  mox_merge_section_info* section_info;  // the section that holds the kept copy
  mox_merge_hash_entry* next;            // insertion order
};

// The distinct entries of a group, with their insertion order.
struct mox_merge_hash {
  mox_merge_hash_entry** buckets;
  uint32_t bucket_count;
  uint32_t entry_count;
  mox_merge_hash_entry* first;
  mox_merge_hash_entry* last;
  uint32_t entry_size;
  bool strings;
  mox_descriptor* owner;  // whose pool holds the buckets and entries
};

// One input section of a group.
struct mox_merge_section_info {
  mox_merge_section_info* next;  // in the group's ring while sections are added, then a list
  mox_section* section;
  void** caller_pointer;  // where the caller keeps this record; cleared when it is dropped
  mox_merge_hash* hash;
  mox_merge_hash_entry* first_entry;  // the first kept entry of this section, once merged
  mox_size contents_size;
  uint8_t* contents;  // a copy of the section's original contents
};

struct mox_merge_group {
  mox_merge_group* next;
  mox_merge_section_info* chain;  // while adding: the newest section, whose next is the oldest
  mox_merge_hash* hash;
};

// Adds a SEC_MERGE section of `d` to its group in `*groups` (made at the front when none
// fits). *section_info receives the section's record; it stays untouched for a section that
// is left unmerged (empty, excluded, relocated, or with an entry size that does not fit its
// alignment, whole entries or terminated strings) and is cleared on failure.
bool _mox_add_merge_section(mox_descriptor* d, mox_merge_group** groups, mox_section* section,
                            void** section_info);

// Merges every group: sections excluded meanwhile are dropped (their record pointer cleared,
// `remove` called with `d` and the section), the others get their merged sizes, and sections
// left without entries get SEC_EXCLUDE. A group that runs out of memory stays unmerged: its
// sections' record pointers are cleared.
using mox_merge_remove_fn = void (*)(mox_descriptor* d, mox_section* section);
bool _mox_merge_sections(mox_descriptor* d, mox_link_info* info, mox_merge_group* groups,
                         mox_merge_remove_fn remove);

// Writes a merged section's kept entries at its place in the output.
bool _mox_write_merged_section(mox_descriptor* output, mox_section* section,
                               mox_merge_section_info* section_info);

// The place in the merged output of `offset` in `*section`'s original contents; *section
// becomes the section that holds the kept copy.
mox_vma _mox_merged_section_offset(mox_descriptor* output, mox_section** section,
                                   mox_merge_section_info* section_info, mox_vma offset);

// An empty table of a group, its buckets and entries in the pool of `owner`.
mox_merge_hash* _mox_merge_hash_create(mox_descriptor* owner, uint32_t entry_size, bool strings);

// The entry of a group equal to `length_limit`-bounded bytes at `bytes` whose alignment is at
// least `alignment`; with `create`, an equal entry of smaller alignment is replaced and a
// missing one made (owned by `section_info`). Null when absent, or on failure.
mox_merge_hash_entry* _mox_merge_hash_find(mox_merge_hash* hash, const uint8_t* bytes,
                                           mox_size length_limit, uint32_t alignment,
                                           bool create, mox_merge_section_info* section_info);
