// The output side of stabs merging: dropping the entries of collected functions, writing an
// input's ".stab" entries compacted with their merged string indexes, writing the merged
// strings, and mapping offsets in the input sections to the output.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mox/architecture.h"
#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/file_io.h"
#include "mox/heap.h"
#include "mox/link/stabs.h"
#include "mox/reloc/reloc.h"
#include "mox/section.h"
#include "mox/string_table.h"
#include "mox/target.h"

namespace {

mox_size original_size(const mox_section* s) { return s->raw_size != 0 ? s->raw_size : s->size; }

void fill_cumulative_skips(const mox_stab_section_info* info, mox_size* skips) {
  mox_size offset = 0;
  for (uint32_t i = 0; i < info->count; i++) {
    skips[i] = offset;
    if (info->string_indexes[i] == MOX_STAB_REMOVED) offset += MOX_STAB_ENTRY_SIZE;
  }
}

}  // namespace

bool _mox_discard_section_stabs(mox_descriptor* d, mox_section* stab_section,
                                mox_stab_section_info* info, mox_stab_deleted_fn deleted,
                                void* cookie) {
  mox_size raw = original_size(stab_section);
  if (stab_section->size == 0 || raw % MOX_STAB_ENTRY_SIZE != 0 ||
      mox_is_absolute_section(stab_section->output_section) || info == nullptr)
    return false;
  // The record describes the contents it was made from; anything else is not ours to edit.
  if (info->count != raw / MOX_STAB_ENTRY_SIZE) return false;

  // Room for the offsets is made before anything changes, so that a shortage leaves the
  // section as it was; it is kept only when entries go.
  mox_size* skips = info->cumulative_skips;
  if (skips == nullptr) {
    skips = static_cast<mox_size*>(mox_alloc_array(d, info->count, sizeof(mox_size)));
    if (skips == nullptr) return false;
  }
  if (!_mox_section_read_fits_file(d, stab_section)) return false;
  auto* stabs = static_cast<uint8_t*>(mox_malloc(raw));
  if (stabs == nullptr) return false;
  if (!mox_get_section_contents(d, stab_section, stabs, 0, raw)) {
    free(stabs);
    return false;
  }

  uint32_t* indexes = info->string_indexes;
  uint32_t skip = 0;
  // -1 outside a function, 1 inside one being deleted, 0 inside one being kept.
  int deleting = -1;
  auto remove = [&](uint32_t i) {
    indexes[i] = MOX_STAB_REMOVED;
    skip++;
  };
  for (uint32_t i = 0; i < info->count; i++) {
    if (indexes[i] == MOX_STAB_REMOVED) continue;
    const uint8_t* entry = stabs + size_t{i} * MOX_STAB_ENTRY_SIZE;
    uint8_t type = entry[MOX_STAB_TYPE_AT];
    mox_size value_at = i * MOX_STAB_ENTRY_SIZE + MOX_STAB_VALUE_AT;
    if (type == MOX_STAB_FUN) {
      if (d->target->data.get_32(entry + MOX_STAB_STRING_AT) == 0) {
        // The end of a function.
        if (deleting != 0) remove(i);
        deleting = -1;
        continue;
      }
      deleting = deleted(value_at, cookie) ? 1 : 0;
    }
    if (deleting == 1) {
      remove(i);
    } else if (deleting == -1 && (type == MOX_STAB_STSYM || type == MOX_STAB_LCSYM) &&
               deleted(value_at, cookie)) {
      remove(i);
    }
  }
  free(stabs);
  if (skip == 0) return false;

  stab_section->size -= skip * MOX_STAB_ENTRY_SIZE;
  if (stab_section->size == 0) stab_section->flags |= SEC_EXCLUDE;
  fill_cumulative_skips(info, skips);
  info->cumulative_skips = skips;
  return true;
}

bool _mox_write_section_stabs(mox_descriptor* output, mox_stab_info* stab_info,
                              mox_section* stab_section, mox_stab_section_info* info,
                              uint8_t* contents) {
  mox_section* out = stab_section->output_section;
  if (out == nullptr) {
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  mox_file_offset at =
      static_cast<mox_file_offset>(stab_section->output_offset) * mox_octets_per_byte(output);
  if (info == nullptr)
    return mox_set_section_contents(output, out, contents, at, stab_section->size);

  const mox_swap_set& data = output->target->data;
  mox_size raw = info->count * MOX_STAB_ENTRY_SIZE;
  for (mox_stab_excl_record* e = info->excls; e != nullptr; e = e->next) {
    if (e->offset >= raw || raw - e->offset < MOX_STAB_ENTRY_SIZE) {
      _mox_assertion_failed(__FILE__, __LINE__);
      continue;
    }
    data.put_32(e->value, contents + e->offset + MOX_STAB_VALUE_AT);
    contents[e->offset + MOX_STAB_TYPE_AT] = e->type;
  }

  mox_size strings_size = stab_info->strings != nullptr ? _mox_string_table_size(stab_info->strings)
                          : stab_info->stabstr != nullptr ? stab_info->stabstr->size
                                                          : 0;
  uint8_t* to = contents;
  for (uint32_t i = 0; i < info->count; i++) {
    uint32_t index = info->string_indexes[i];
    if (index == MOX_STAB_REMOVED) continue;
    const uint8_t* from = contents + size_t{i} * MOX_STAB_ENTRY_SIZE;
    if (to != from) memmove(to, from, MOX_STAB_ENTRY_SIZE);
    data.put_32(index, to + MOX_STAB_STRING_AT);
    // The one header left describes the whole merged output. The merge knows which entry it
    // is: the type byte of the relocated contents could say otherwise.
    if (i == 0 && info->keeps_header) {
      to[MOX_STAB_TYPE_AT] = MOX_STAB_HEADER;
      data.put_32(strings_size, to + MOX_STAB_VALUE_AT);
      data.put_16(out->size / MOX_STAB_ENTRY_SIZE - 1, to + MOX_STAB_DESCRIPTION_AT);
    }
    to += MOX_STAB_ENTRY_SIZE;
  }
  MOX_ASSERT(static_cast<mox_size>(to - contents) == stab_section->size);
  // The caller's buffer holds the original entries and no more.
  if (stab_section->size > raw) {
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  return mox_set_section_contents(output, out, contents, at, stab_section->size);
}

void _mox_free_stab_info(mox_stab_info* info) {
  if (info->strings == nullptr) return;
  _mox_string_table_free(info->strings);
  info->strings = nullptr;
  mox_hash_table_free(&info->includes);
}

bool _mox_write_stab_strings(mox_descriptor* output, mox_stab_info* info) {
  if (info->stabstr == nullptr || info->strings == nullptr) return true;
  mox_section* stabstr = info->stabstr;
  mox_section* out = stabstr->output_section;
  bool ok = true;
  if (out != nullptr && !mox_is_absolute_section(out)) {
    uint64_t end = uint64_t{stabstr->output_offset} + _mox_string_table_size(info->strings);
    MOX_ASSERT(end <= out->size);
    ok = mox_seek(output,
                  out->file_position + static_cast<mox_file_offset>(stabstr->output_offset) *
                                           mox_octets_per_byte(output),
                  SEEK_SET) == 0 &&
         _mox_string_table_emit(output, info->strings);
  }
  _mox_free_stab_info(info);
  return ok;
}

mox_vma _mox_stab_offset_after_merge(mox_section* stab_section,
                                     const mox_stab_section_info* info, mox_vma offset) {
  if (info == nullptr) return offset;
  mox_size raw = stab_section->raw_size;
  if (offset >= raw) return offset - raw + stab_section->size;
  if (info->cumulative_skips != nullptr) {
    uint32_t i = offset / MOX_STAB_ENTRY_SIZE;
    if (i >= info->count) return offset;
    if (info->string_indexes[i] == MOX_STAB_REMOVED) return static_cast<mox_vma>(-1);
    return offset - info->cumulative_skips[i];
  }
  return offset;
}
