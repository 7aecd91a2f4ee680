// The output side of merged sections: writing a section's kept entries with their alignment
// padding, and mapping an offset in a section's original contents to the merged output.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "mox/architecture.h"
#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/file_io.h"
#include "mox/link/merge.h"
#include "mox/section.h"

namespace {

bool write_zeros(mox_descriptor* output, uint64_t count) {
  static constexpr uint8_t zeros[4096] = {};
  while (count != 0) {
    int64_t part = count < sizeof zeros ? static_cast<int64_t>(count) : int64_t{sizeof zeros};
    if (mox_write(zeros, part, output) != part) return false;
    count -= static_cast<uint64_t>(part);
  }
  return true;
}

bool is_zero_character(const uint8_t* p, uint32_t size) {
  for (uint32_t i = 0; i < size; i++) {
    if (p[i] != 0) return false;
  }
  return true;
}

}  // namespace

bool _mox_write_merged_section(mox_descriptor* output, mox_section* section,
                               mox_merge_section_info* info) {
  if (info == nullptr || info->first_entry == nullptr) return true;
  mox_section* out = section->output_section;
  if (out == nullptr) {
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  mox_file_offset at = out->file_position + static_cast<mox_file_offset>(section->output_offset) *
                                                mox_octets_per_byte(output);
  if (mox_seek(output, at, SEEK_SET) != 0) return false;

  uint64_t written = 0;
  for (mox_merge_hash_entry* e = info->first_entry; e != nullptr && e->section_info == info;
       e = e->next) {
    uint64_t padding = (0 - written) & (e->alignment - 1);
    if (!write_zeros(output, padding)) return false;
    written += padding;
    if (mox_write(e->key, e->length, output) != e->length) return false;
    written += e->length;
  }
  return written >= section->size || write_zeros(output, section->size - written);
}

mox_vma _mox_merged_section_offset(mox_descriptor*, mox_section** section,
                                   mox_merge_section_info* info, mox_vma offset) {
  mox_size raw = info->contents_size;
  if (offset >= raw) {
    if (offset > raw) {
      mox_section* s = *section;
      const char* name = s->owner != nullptr && s->owner->file_name != nullptr
                             ? s->owner->file_name
                             : "";
      // Printed as the signed 32-bit number it is on the host the messages were made for.
      mox_error_handler("%s: access beyond end of merged section (%ld)", name,
                        static_cast<long>(static_cast<int32_t>(offset)));
    }
    return info->first_entry != nullptr ? (*section)->size : 0;
  }

  const mox_merge_hash* hash = info->hash;
  const uint8_t* contents = info->contents;
  uint32_t entry_size = hash->entry_size;
  // Start of the entry that holds the offset.
  mox_size start;
  if (!hash->strings) {
    start = offset / entry_size * entry_size;
  } else if (entry_size == 1) {
    start = offset;
    while (start > 0 && contents[start - 1] != 0) start--;
  } else {
    int64_t at = int64_t{offset / entry_size * entry_size} - entry_size;
    while (at >= 0 && !is_zero_character(contents + at, entry_size)) at -= entry_size;
    start = static_cast<mox_size>(at + entry_size);
  }

  mox_merge_hash_entry* e = _mox_merge_hash_find(info->hash, contents + start, raw - start, 0,
                                                 false, nullptr);
  if (e == nullptr) {
    // Only the padding after a string's terminator is not an entry of its own: it is taken
    // as the end of the group's first entry.
    if (!hash->strings || contents[start] != 0 || hash->first == nullptr)
      _mox_internal_error(__FILE__, __LINE__, "_mox_merged_section_offset");
    e = hash->first;
    start = (offset / entry_size + 1) * entry_size - e->length;
  }
  *section = e->section_info->section;
  return e->u.index + (offset - start);
}
