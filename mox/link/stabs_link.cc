// Merging an input's ".stab" section into a link run: each kept entry's string goes into the
// run's table of unique strings, repeated file headers go, and a header file's block that an
// earlier input already brought (same name, same characters) is marked for replacement by an
// EXCL entry.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/heap.h"
#include "mox/link/stabs.h"
#include "mox/reloc/reloc.h"
#include "mox/section.h"
#include "mox/string_table.h"
#include "mox/target.h"
#include "support/char_class.h"

namespace {

// Characters of a header file's block; grows geometrically.
struct char_buffer {
  char* bytes = nullptr;
  size_t length = 0;
  size_t capacity = 0;

  ~char_buffer() { free(bytes); }
  bool push(char c) {
    if (length == capacity) {
      size_t grown = capacity == 0 ? 32768 : capacity * 2;
      auto* more = static_cast<char*>(mox_realloc(bytes, grown));
      if (more == nullptr) return false;
      bytes = more;
      capacity = grown;
    }
    bytes[length++] = c;
    return true;
  }
};

// The whole of one input's stab and string sections, and where each entry's strings start.
struct stab_reader {
  mox_descriptor* d;
  mox_section* stab_section;
  const uint8_t* stabs;
  uint32_t count;
  const char* strings;
  mox_size string_size;

  const uint8_t* entry(uint32_t i) const { return stabs + size_t{i} * MOX_STAB_ENTRY_SIZE; }
  uint8_t type(uint32_t i) const { return entry(i)[MOX_STAB_TYPE_AT]; }
  mox_vma value(uint32_t i) const {
    return d->target->data.get_32(entry(i) + MOX_STAB_VALUE_AT);
  }

  // The string of entry i, whose file's strings start at `base`; null (with the message and
  // the error code) when it does not lie wholly inside the string section.
  const char* string(uint32_t i, mox_size base) const {
    mox_size at = base + d->target->data.get_32(entry(i) + MOX_STAB_STRING_AT);
    if (at >= string_size || memchr(strings + at, '\0', string_size - at) == nullptr) {
      mox_error_handler("%B(%A+0x%lx): Stabs entry has invalid string index.", d, stab_section,
                        static_cast<unsigned long>(i * MOX_STAB_ENTRY_SIZE));
      mox_set_error(MOX_ERROR_BAD_VALUE);
      return nullptr;
    }
    return strings + at;
  }
};

mox_hash_entry* new_include_entry(mox_hash_entry* entry, mox_hash_table* table, const char* key) {
  if (entry == nullptr) {
    entry = static_cast<mox_hash_entry*>(mox_hash_allocate(table, sizeof(mox_stab_include_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = mox_hash_new_entry(entry, table, key);
  if (entry != nullptr) reinterpret_cast<mox_stab_include_entry*>(entry)->totals = nullptr;
  return entry;
}

bool start_run(mox_descriptor* d, mox_stab_info* info) {
  info->strings = _mox_string_table_init();
  if (info->strings == nullptr) return false;
  // Index 0 is the empty string.
  if (_mox_string_table_add(info->strings, "", true, true) == mox_string_table_no_offset ||
      !mox_hash_table_init(&info->includes, new_include_entry,
                           sizeof(mox_stab_include_entry))) {
    _mox_string_table_free(info->strings);
    info->strings = nullptr;
    return false;
  }
  // Nothing walks the includes in bucket order; they may spread as they grow.
  mox_hash_table_set_growable(&info->includes);
  info->stabstr = mox_make_section_anyway_with_flags(
      d, ".stabstr", SEC_CONTENTS | SEC_READONLY | SEC_DEBUG | SEC_LINKER_CREATED);
  if (info->stabstr == nullptr) {
    _mox_free_stab_info(info);
    return false;
  }
  return true;
}

// Where the block each BINCL entry opens ends: at its EINCL (blocks nest, EXCL entries stand
// alone), at the next file's header, which ends every open block, or at the end of the
// section. Found in one pass, so that each block is walked without walking its nested blocks
// again.
uint32_t* find_block_ends(const stab_reader& r) {
  auto* ends = static_cast<uint32_t*>(mox_malloc_array(r.count, 2 * sizeof(uint32_t)));
  if (ends == nullptr) return nullptr;
  uint32_t* open = ends + r.count;
  uint32_t depth = 0;
  for (uint32_t j = 0; j < r.count; j++) {
    switch (r.type(j)) {
      case MOX_STAB_HEADER:
        while (depth != 0) ends[open[--depth]] = j;
        break;
      case MOX_STAB_BINCL:
        open[depth++] = j;
        break;
      case MOX_STAB_EINCL:
        if (depth != 0) ends[open[--depth]] = j;
        break;
      default:
        break;
    }
  }
  while (depth != 0) ends[open[--depth]] = r.count;
  return ends;
}

// Calls `visit` for every entry of the block that BINCL entry `bincl` opens at the block's own
// level: nested blocks and EXCL entries are passed over, and so is the end itself.
template <typename Visit>
bool walk_block(const stab_reader& r, const uint32_t* ends, uint32_t bincl, Visit visit) {
  uint32_t end = ends[bincl];
  uint32_t j = bincl + 1;
  while (j < end) {
    uint8_t type = r.type(j);
    if (type == MOX_STAB_BINCL) {
      uint32_t nested_end = ends[j];
      j = nested_end < r.count && r.type(nested_end) == MOX_STAB_EINCL ? nested_end + 1
                                                                        : nested_end;
      continue;
    }
    if (type != MOX_STAB_EXCL && !visit(j)) return false;
    j++;
  }
  return true;
}

// The characters a header file's block is told by: those of the strings of the block's own
// entries, with the file numbers after '(' left out, since they depend on the including file
// and not on the header.
bool collect_block(const stab_reader& r, const uint32_t* ends, uint32_t bincl, mox_size base,
                   char_buffer& chars, mox_vma* sum) {
  return walk_block(r, ends, bincl, [&](uint32_t j) {
    const char* s = r.string(j, base);
    if (s == nullptr) return false;
    for (; *s != '\0'; s++) {
      if (!chars.push(*s)) return false;
      *sum += static_cast<mox_vma>(static_cast<int32_t>(static_cast<signed char>(*s)));
      if (*s == '(') {
        while (char_has_class(static_cast<unsigned char>(s[1]), CHAR_DIGIT)) s++;
      }
    }
    return true;
  });
}

// Removes a block seen before: its own entries and its EINCL. Nested blocks stay (they are
// judged on their own), and so do EXCL entries; a block cut short by the next file's header
// ends there, where its characters ended too. Returns the number of entries removed.
uint32_t remove_block(const stab_reader& r, const uint32_t* ends, uint32_t bincl,
                      uint32_t* indexes) {
  uint32_t removed = 0;
  auto remove = [&](uint32_t j) {
    // An entry an enclosing block already removed is not counted twice.
    if (indexes[j] != MOX_STAB_REMOVED) {
      indexes[j] = MOX_STAB_REMOVED;
      removed++;
    }
    return true;
  };
  walk_block(r, ends, bincl, remove);
  uint32_t end = ends[bincl];
  if (end < r.count && r.type(end) == MOX_STAB_EINCL) remove(end);
  return removed;
}

// The includes are found by the header's name together with the block's characters, so that
// many versions of one header are told apart without comparing each with all the others.
mox_stab_include_entry* include_entry(mox_stab_info* info, const char* name,
                                      const char_buffer& chars, mox_vma sum) {
  uint64_t digest = 0xcbf29ce484222325u;
  for (size_t i = 0; i < chars.length; i++) {
    digest ^= static_cast<unsigned char>(chars.bytes[i]);
    digest *= 0x100000001b3u;
  }
  size_t name_length = strlen(name);
  size_t room = name_length + 64;
  auto* key = static_cast<char*>(mox_malloc(room));
  if (key == nullptr) return nullptr;
  snprintf(key, room, "%zu:%s:%08x:%zu:%016llx", name_length, name, static_cast<unsigned>(sum),
           chars.length, static_cast<unsigned long long>(digest));
  auto* entry = reinterpret_cast<mox_stab_include_entry*>(
      mox_hash_lookup(&info->includes, key, true, true));
  free(key);
  return entry;
}

// Judges the header file that BINCL entry i opens, collecting its characters in `chars`.
// Returns false on failure; *skip grows by the entries removed.
bool judge_include(mox_descriptor* d, mox_stab_info* info, const stab_reader& r,
                   const uint32_t* ends, uint32_t i, mox_size base, const char* name,
                   mox_stab_section_info* section_info, char_buffer& chars, uint32_t* skip) {
  chars.length = 0;
  mox_vma sum = 0;
  if (!collect_block(r, ends, i, base, chars, &sum)) return false;

  mox_stab_include_entry* entry = include_entry(info, name, chars, sum);
  if (entry == nullptr) return false;
  mox_stab_include_total* seen = nullptr;
  for (mox_stab_include_total* t = entry->totals; t != nullptr; t = t->next) {
    if (t->sum_chars == sum && t->num_chars == chars.length &&
        (chars.length == 0 || memcmp(t->chars, chars.bytes, chars.length) == 0)) {
      seen = t;
      break;
    }
  }

  auto* record = mox_alloc_object<mox_stab_excl_record>(d);
  if (record == nullptr) return false;
  record->offset = i * MOX_STAB_ENTRY_SIZE;
  record->value = sum;
  record->type = MOX_STAB_BINCL;
  record->next = section_info->excls;
  section_info->excls = record;

  if (seen == nullptr) {
    auto* total = static_cast<mox_stab_include_total*>(
        mox_hash_allocate(&info->includes, sizeof(mox_stab_include_total)));
    char* kept = static_cast<char*>(mox_hash_allocate(&info->includes, chars.length + 1));
    if (total == nullptr || kept == nullptr) return false;
    if (chars.length != 0) memcpy(kept, chars.bytes, chars.length);
    total->sum_chars = sum;
    total->num_chars = static_cast<uint32_t>(chars.length);
    total->chars = kept;
    total->next = entry->totals;
    entry->totals = total;
    return true;
  }
  record->type = MOX_STAB_EXCL;
  *skip += remove_block(r, ends, i, section_info->string_indexes);
  return true;
}

// Reads a whole section into a heap buffer of its size; null on failure.
uint8_t* read_whole(mox_descriptor* d, mox_section* s) {
  if (!_mox_section_read_fits_file(d, s)) return nullptr;
  auto* buffer = static_cast<uint8_t*>(mox_malloc(s->size));
  if (buffer == nullptr) return nullptr;
  if (!mox_get_section_contents(d, s, buffer, 0, s->size)) {
    free(buffer);
    return nullptr;
  }
  return buffer;
}

}  // namespace

bool _mox_link_section_stabs(mox_descriptor* d, mox_stab_info* info, mox_section* stab_section,
                             mox_section* string_section, void** section_info,
                             mox_size* string_offset) {
  if (stab_section->size == 0 || string_section->size == 0 ||
      stab_section->size % MOX_STAB_ENTRY_SIZE != 0 || (string_section->flags & SEC_RELOC) ||
      mox_is_absolute_section(stab_section->output_section) ||
      mox_is_absolute_section(string_section->output_section))
    return true;

  // Only the first ".stab" section of the run keeps its first header entry.
  bool first_section = info->stabstr == nullptr;
  if (first_section && !start_run(d, info)) return false;

  // The entries' string indexes are sized by the section: only once the file is known to
  // hold it, or a header's size alone would make them.
  if (!_mox_section_read_fits_file(d, stab_section)) return false;
  uint32_t count = stab_section->size / MOX_STAB_ENTRY_SIZE;
  auto* record = mox_alloc_object<mox_stab_section_info>(d);
  if (record == nullptr) return false;
  record->count = count;
  record->string_indexes =
      static_cast<uint32_t*>(mox_alloc_zeroed_array(d, count, sizeof(uint32_t)));
  if (record->string_indexes == nullptr) return false;

  stab_section->raw_size = stab_section->size;
  uint8_t* stabs = read_whole(d, stab_section);
  if (stabs == nullptr) return false;
  uint8_t* strings = read_whole(d, string_section);
  if (strings == nullptr) {
    free(stabs);
    return false;
  }

  stab_reader r{d, stab_section, stabs, count, reinterpret_cast<const char*>(strings),
                string_section->size};
  uint32_t* indexes = record->string_indexes;
  mox_size base = 0;
  mox_size next_base = string_offset != nullptr ? *string_offset : 0;
  uint32_t skip = 0;
  bool ok = true;
  uint32_t* ends = nullptr;  // made at the first BINCL
  char_buffer chars;         // one buffer for the characters of every block

  for (uint32_t i = 0; i < count && ok; i++) {
    // Removed as part of a header file's block seen before.
    if (indexes[i] == MOX_STAB_REMOVED) continue;
    uint8_t type = r.type(i);
    if (type == MOX_STAB_HEADER) {
      base = next_base;
      next_base += r.value(i);
      if (string_offset != nullptr) *string_offset = next_base;
      // The header the output keeps describes all of it, so it must come first: any other
      // goes, also one that some entry of the run's first section precedes.
      if (!first_section || i != 0) {
        indexes[i] = MOX_STAB_REMOVED;
        skip++;
        continue;
      }
      record->keeps_header = true;
    }
    const char* s = r.string(i, base);
    if (s == nullptr) {
      ok = false;
      break;
    }
    uint32_t index = _mox_string_table_add(info->strings, s, true, true);
    if (index == mox_string_table_no_offset) {
      ok = false;
      break;
    }
    indexes[i] = index;
    if (type == MOX_STAB_BINCL) {
      if (ends == nullptr) ends = find_block_ends(r);
      ok = ends != nullptr && judge_include(d, info, r, ends, i, base, s, record, chars, &skip);
    }
  }
  free(ends);
  free(stabs);
  free(strings);
  // Strings added before a failure stay in the table, which is written whole: its section
  // must have room for them.
  info->stabstr->size = _mox_string_table_size(info->strings);
  if (!ok) return false;

  stab_section->size = (count - skip) * MOX_STAB_ENTRY_SIZE;
  if (stab_section->size == 0) stab_section->flags |= SEC_EXCLUDE;
  string_section->flags |= SEC_EXCLUDE;

  if (skip != 0) {
    record->cumulative_skips =
        static_cast<mox_size*>(mox_alloc_array(d, count, sizeof(mox_size)));
    if (record->cumulative_skips == nullptr) return false;
    mox_size offset = 0;
    for (uint32_t i = 0; i < count; i++) {
      record->cumulative_skips[i] = offset;
      if (indexes[i] == MOX_STAB_REMOVED) offset += MOX_STAB_ENTRY_SIZE;
    }
    MOX_ASSERT(offset != 0);
  }
  *section_info = record;
  return true;
}
