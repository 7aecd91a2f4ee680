// Registering a mergeable input section with the link's groups: the checks that decide
// whether the section can be merged at all, finding or making its group, and a copy of its
// original contents for the merge and for mapping offsets later.

#include <cstring>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/link/merge.h"
#include "mox/reloc/reloc.h"
#include "mox/section.h"

namespace {

constexpr mox_flags kind_flags = SEC_MERGE | SEC_STRINGS;

// Whether the entry size and the alignment fit: strings may have characters smaller than the
// alignment when their size is a power of two; otherwise the entry size must be a multiple of
// the alignment.
bool entry_size_fits(uint32_t entry_size, uint32_t alignment, bool strings) {
  if (entry_size < alignment)
    return strings && (entry_size & (entry_size - 1)) == 0;
  return entry_size == alignment || (entry_size & (alignment - 1)) == 0;
}

// A strings section must end with a terminator: a last string without one would run past
// the contents when it is hashed or looked up.
bool ends_terminated(const uint8_t* contents, mox_size size, uint32_t entry_size) {
  for (uint32_t i = 0; i < entry_size; i++) {
    if (contents[size - entry_size + i] != 0) return false;
  }
  return true;
}

bool same_group(const mox_merge_group* g, const mox_section* s) {
  const mox_section* newest = g->chain->section;
  return (newest->flags & kind_flags) == (s->flags & kind_flags) &&
         newest->entry_size == s->entry_size &&
         newest->alignment_power == s->alignment_power &&
         newest->output_section == s->output_section;
}

}  // namespace

bool _mox_add_merge_section(mox_descriptor* d, mox_merge_group** groups, mox_section* s,
                            void** section_info) {
  if ((d->flags & FILE_DYNAMIC) || !(s->flags & SEC_MERGE))
    _mox_internal_error(__FILE__, __LINE__, "_mox_add_merge_section");
  if (s->size == 0 || (s->flags & SEC_EXCLUDE) || s->entry_size == 0 || (s->flags & SEC_RELOC))
    return true;
  // Alignments beyond 2^31 do not exist in a 32-bit address space.
  if (s->alignment_power >= 32) return true;
  bool strings = (s->flags & SEC_STRINGS) != 0;
  uint32_t entry_size = s->entry_size;
  if (!entry_size_fits(entry_size, uint32_t{1} << s->alignment_power, strings)) return true;
  // Only whole entries can be merged.
  if (s->size % entry_size != 0) return true;

  if (!_mox_section_read_fits_file(d, s)) {
    *section_info = nullptr;
    return false;
  }
  auto* info = static_cast<mox_merge_section_info*>(
      mox_alloc_zeroed(d, sizeof(mox_merge_section_info) + s->size));
  if (info == nullptr) {
    *section_info = nullptr;
    return false;
  }
  info->contents = reinterpret_cast<uint8_t*>(info + 1);
  info->contents_size = s->size;
  if (!mox_get_section_contents(d, s, info->contents, 0, s->size)) {
    mox_release(d, info);
    *section_info = nullptr;
    return false;
  }
  if (strings && !ends_terminated(info->contents, s->size, entry_size)) {
    mox_release(d, info);
    return true;
  }

  mox_merge_group* group = *groups;
  while (group != nullptr && !(group->chain != nullptr && same_group(group, s))) group = group->next;
  if (group == nullptr) {
    group = mox_alloc_object<mox_merge_group>(d);
    if (group == nullptr) {
      *section_info = nullptr;
      return false;
    }
    group->hash = _mox_merge_hash_create(d, entry_size, strings);
    if (group->hash == nullptr) {
      *section_info = nullptr;
      return false;
    }
    group->next = *groups;
    *groups = group;
  }

  info->section = s;
  info->caller_pointer = section_info;
  info->hash = group->hash;
  // The newest section joins the ring after the previous newest, just before the oldest.
  if (group->chain != nullptr) {
    info->next = group->chain->next;
    group->chain->next = info;
  } else {
    info->next = info;
  }
  group->chain = info;
  s->raw_size = s->size;
  *section_info = info;
  return true;
}
