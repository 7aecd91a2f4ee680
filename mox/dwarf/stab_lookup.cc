// Line lookup through the ".stab" and ".stabstr" sections: on the first call the stabs are read
// (with their relocations applied, in a relocatable file) and indexed by function and source
// file; every call then finds the index entry of an address by binary search and scans its
// stabs for the line.
//
// The stabs come from the file and are not trusted: string offsets outside ".stabstr" read as
// empty names, the strings end in an extra NUL of our own, only whole 12-byte entries are
// walked, and a relocation must lie wholly inside the section to be applied.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mox/descriptor.h"
#include "mox/dwarf/stabs.h"
#include "mox/error.h"
#include "mox/heap.h"
#include "mox/reloc/reloc.h"
#include "mox/section.h"
#include "mox/symbol.h"
#include "mox/target.h"

namespace {

constexpr size_t stab_size = 12;
constexpr size_t string_offset_at = 0;
constexpr size_t type_at = 4;
constexpr size_t description_at = 6;
constexpr size_t value_at = 8;

constexpr uint8_t N_UNDF = 0x00;
constexpr uint8_t N_FUN = 0x24;
constexpr uint8_t N_SLINE = 0x44;
constexpr uint8_t N_DSLINE = 0x46;
constexpr uint8_t N_BSLINE = 0x48;
constexpr uint8_t N_SO = 0x64;
constexpr uint8_t N_SOL = 0x84;

}  // namespace

struct mox_stab_index_entry {
  mox_vma address;
  const uint8_t* stab;
  const char* string_base;
  const char* directory_name;
  const char* file_name;
  char* function_name;
};

struct mox_stab_line_info {
  mox_section* stab_section;
  mox_section* string_section;
  uint8_t* stabs;
  size_t stabs_size;  // whole entries only
  char* strings;      // with one extra NUL behind the section's bytes
  size_t strings_size;
  uint32_t index_count;
  mox_stab_index_entry* index;
  mox_stab_index_entry* cached_entry;
  mox_vma cached_address;
  const uint8_t* cached_stab;
  const char* cached_file_name;
  char* joined;  // directory + file name, reused while it fits
  size_t joined_capacity;
};

namespace {

struct stab_reader {
  const mox_stab_line_info* info;
  const mox_target_vector* target;

  uint8_t type(const uint8_t* stab) const { return stab[type_at]; }
  mox_vma value(const uint8_t* stab) const { return target->data.get_32(stab + value_at); }
  unsigned description(const uint8_t* stab) const {
    return target->data.get_16(stab + description_at);
  }
  mox_vma string_offset(const uint8_t* stab) const {
    return target->data.get_32(stab + string_offset_at);
  }
  // The name at base + the stab's string offset; empty when that lies outside the strings.
  char* name(const char* base, const uint8_t* stab) const {
    size_t from = static_cast<size_t>(base - info->strings);
    mox_vma offset = string_offset(stab);
    if (from >= info->strings_size || offset >= info->strings_size - from) {
      return info->strings + info->strings_size;  // the extra NUL
    }
    return info->strings + from + offset;
  }
  const uint8_t* end() const { return info->stabs + info->stabs_size; }
};

// Reads a whole section into pool memory, with `extra` zero bytes behind it.
uint8_t* read_whole_section(mox_descriptor* d, mox_section* s, size_t* size, size_t extra) {
  mox_size length = s->raw_size != 0 ? s->raw_size : s->size;
  uint8_t* heap = nullptr;
  if (!mox_malloc_and_get_section(d, s, &heap)) {
    free(heap);
    return nullptr;
  }
  auto* buffer = static_cast<uint8_t*>(mox_alloc(d, static_cast<size_t>(length) + extra));
  if (buffer != nullptr) {
    if (length != 0) memcpy(buffer, heap, length);
    memset(buffer + length, 0, extra);
    *size = length;
  }
  free(heap);
  return buffer;
}

bool plain_absolute_32(const mox_reloc_howto* howto) {
  return howto->right_shift == 0 && howto->size_code == 2 && howto->bit_size == 32 &&
         !howto->pc_relative && howto->bit_position == 0 && howto->dest_mask == 0xffffffff;
}

// Applies the relocations of ".stab" to its contents. A linked file's stabs already hold
// their addresses, even where it kept ".rel.stab".
bool relocate_stabs(mox_descriptor* d, mox_stab_line_info* info, mox_symbol** symbols) {
  if (mox_is_linked_file(d->flags)) return true;
  mox_section* stab = info->stab_section;
  int64_t bound = d->target->reloc_table_bound(*d, *stab);
  if (bound < 0) return false;
  if (bound == 0) return true;
  auto* relocs = static_cast<mox_reloc**>(mox_malloc(static_cast<size_t>(bound)));
  if (relocs == nullptr) return false;
  int32_t count = d->target->read_relocs(*d, *stab, relocs, symbols);
  if (count < 0) {
    free(relocs);
    return false;
  }
  bool ok = true;
  size_t size = info->stabs_size;
  for (int32_t i = 0; i < count && ok; ++i) {
    const mox_reloc* r = relocs[i];
    const mox_reloc_howto* howto = r->howto;
    if (howto == nullptr || howto->dest_mask == 0) continue;
    if (!plain_absolute_32(howto)) {
      mox_error_handler("Unsupported .stab relocation");
      mox_set_error(MOX_ERROR_INVALID_OPERATION);
      ok = false;
      break;
    }
    // A place that does not lie wholly inside the section is left alone.
    if (size < 4 || r->address > size - 4) continue;
    const mox_symbol* symbol = r->symbol_ref != nullptr ? *r->symbol_ref : nullptr;
    if (symbol == nullptr) continue;
    uint8_t* place = info->stabs + r->address;
    mox_vma word = d->target->data.get_32(place);
    mox_vma section_vma = symbol->section != nullptr ? symbol->section->vma : 0;
    word = (word & howto->source_mask) + section_vma + symbol->value + r->addend;
    d->target->data.put_32(word, place);
  }
  free(relocs);
  return ok;
}

// Counts the index entries the stabs need (without the end marker).
uint32_t count_index_entries(const stab_reader& r) {
  uint32_t count = 0;
  bool saw_function = true;
  for (const uint8_t* stab = r.info->stabs; stab < r.end(); stab += stab_size) {
    if (r.type(stab) == N_SO && r.string_offset(stab) != 0) {
      if (!saw_function) ++count;
      saw_function = false;
      if (stab + stab_size < r.end() && r.type(stab + stab_size) == N_SO) stab += stab_size;
    } else if (r.type(stab) == N_FUN) {
      ++count;
      saw_function = true;
    }
  }
  if (!saw_function) ++count;
  return count;
}

// Fills the index; returns the number of entries, end marker included.
uint32_t fill_index(const stab_reader& r, mox_stab_index_entry* index, uint32_t capacity) {
  const mox_stab_line_info* info = r.info;
  // The last slot is kept for the end marker.
  const uint32_t limit = capacity - 1;
  uint32_t i = 0;
  const char* base = info->strings;
  mox_vma unit_size = 0;
  bool saw_function = true;
  const uint8_t* last_so = nullptr;
  const char* directory = nullptr;
  const char* file = nullptr;

  auto add = [&](mox_vma address, const uint8_t* stab, char* function) {
    if (i < limit) index[i++] = {address, stab, base, directory, file, function};
  };

  for (const uint8_t* stab = info->stabs; stab < r.end() && i < limit; stab += stab_size) {
    switch (r.type(stab)) {
      case N_UNDF: {
        size_t left = info->strings_size - static_cast<size_t>(base - info->strings);
        if (left >= unit_size) {
          base += unit_size;
          unit_size = r.value(stab);
        }
        break;
      }
      case N_SO: {
        if (!saw_function && last_so != nullptr) add(r.value(last_so), last_so, nullptr);
        const char* name = r.name(base, stab);
        if (*name == '\0') {
          directory = nullptr;
          file = nullptr;
          saw_function = true;
        } else {
          last_so = stab;
          if (stab + stab_size < r.end() && r.type(stab + stab_size) == N_SO) {
            stab += stab_size;
            directory = name;
            file = r.name(base, stab);
          } else {
            directory = nullptr;
            file = name;
          }
          saw_function = false;
        }
        break;
      }
      case N_SOL:
        file = r.name(base, stab);
        break;
      case N_FUN: {
        saw_function = true;
        char* name = r.name(base, stab);
        if (*name != '\0') add(r.value(stab), stab, name);
        break;
      }
      default:
        break;
    }
  }
  if (!saw_function && last_so != nullptr) add(r.value(last_so), last_so, nullptr);
  index[i++] = {0xffffffff, r.end(), base, nullptr, nullptr, nullptr};
  std::stable_sort(index, index + i, [](const mox_stab_index_entry& a,
                                        const mox_stab_index_entry& b) {
    return a.address < b.address;
  });
  return i;
}

// Builds the record on the first call. False only on a read or allocation failure.
bool build_line_info(mox_descriptor* d, mox_symbol** symbols, mox_stab_line_info* info) {
  info->stab_section = mox_get_section_by_name(d, ".stab");
  info->string_section = mox_get_section_by_name(d, ".stabstr");
  if (info->stab_section == nullptr || info->string_section == nullptr) return true;

  size_t stabs_size = 0;
  info->stabs = read_whole_section(d, info->stab_section, &stabs_size, 0);
  if (info->stabs == nullptr) return false;
  info->stabs_size = stabs_size / stab_size * stab_size;
  size_t strings_size = 0;
  info->strings = reinterpret_cast<char*>(
      read_whole_section(d, info->string_section, &strings_size, 1));
  if (info->strings == nullptr) return false;
  info->strings_size = strings_size;

  if (!relocate_stabs(d, info, symbols)) return false;

  stab_reader reader{info, d->target};
  uint32_t count = count_index_entries(reader);
  if (count == 0) return true;
  ++count;
  info->index = static_cast<mox_stab_index_entry*>(
      mox_alloc_array(d, count, sizeof(mox_stab_index_entry)));
  if (info->index == nullptr) return false;
  info->index_count = fill_index(reader, info->index, count);
  return true;
}

// Finds the index entry whose range holds `address`, or null.
mox_stab_index_entry* find_entry(mox_stab_line_info* info, mox_vma address) {
  if (info->index_count < 2) return nullptr;
  uint32_t low = 0;
  uint32_t high = info->index_count - 1;
  while (low != high) {
    uint32_t mid = (low + high) / 2;
    if (address >= info->index[mid].address && address < info->index[mid + 1].address) {
      return &info->index[mid];
    }
    if (info->index[mid].address > address) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return nullptr;
}

// directory + file in the record's joined text; null on allocation failure.
const char* join_directory(mox_descriptor* d, mox_stab_line_info* info, const char* directory,
                           const char* file) {
  size_t directory_length = strlen(directory);
  size_t file_length = strlen(file);
  if (info->joined != nullptr && strncmp(info->joined, directory, directory_length) == 0 &&
      strcmp(info->joined + directory_length, file) == 0) {
    return info->joined;
  }
  size_t needed = directory_length + file_length + 1;
  if (needed > info->joined_capacity) {
    // Pool memory goes with the descriptor; doubling keeps what is left behind small.
    size_t capacity = std::max(needed, info->joined_capacity * 2);
    auto* joined = static_cast<char*>(mox_alloc(d, capacity));
    if (joined == nullptr) return nullptr;
    info->joined = joined;
    info->joined_capacity = capacity;
  }
  memcpy(info->joined, directory, directory_length);
  memcpy(info->joined + directory_length, file, file_length + 1);
  return info->joined;
}

}  // namespace

bool _mox_stab_section_nearest_line(mox_descriptor* d, mox_symbol** symbols,
                                    mox_section* section, mox_vma offset, bool* out_found,
                                    const char** out_file, const char** out_function,
                                    unsigned* out_line, mox_stab_line_info** cache_slot) {
  *out_found = false;
  *out_file = d->file_name;
  *out_function = nullptr;
  *out_line = 0;

  mox_stab_line_info* info = *cache_slot;
  if (info == nullptr) {
    info = mox_alloc_object<mox_stab_line_info>(d);
    if (info == nullptr) return false;
    if (!build_line_info(d, symbols, info)) return false;
    *cache_slot = info;
  }
  if (info->index == nullptr) return true;

  stab_reader reader{info, d->target};
  mox_vma address = offset + section->vma;

  mox_stab_index_entry* entry;
  const uint8_t* stab;
  const char* file;
  if (info->cached_entry != nullptr && address >= info->cached_address &&
      address < (info->cached_entry + 1)->address) {
    entry = info->cached_entry;
    stab = info->cached_stab;
    file = info->cached_file_name;
  } else {
    entry = find_entry(info, address);
    if (entry == nullptr) return true;
    stab = entry->stab + stab_size;
    file = entry->file_name;
  }

  const char* base = entry->string_base;
  bool saw_line = false;
  bool saw_function = false;
  const uint8_t* stop = (entry + 1)->stab;
  for (; stab < stop && stab < reader.end(); stab += stab_size) {
    bool done = false;
    switch (reader.type(stab)) {
      case N_SOL:
        if (reader.value(stab) <= address) {
          file = reader.name(base, stab);
          *out_line = 0;
        }
        break;
      case N_SLINE:
      case N_DSLINE:
      case N_BSLINE: {
        mox_vma line_address =
            (entry->function_name != nullptr ? entry->address : 0) + reader.value(stab);
        if (!saw_line || line_address <= address) {
          *out_line = reader.description(stab);
          info->cached_stab = stab;
          info->cached_address = line_address;
          info->cached_file_name = file;
          info->cached_entry = entry;
        }
        if (line_address > address) done = true;
        saw_line = true;
        break;
      }
      case N_FUN:
      case N_SO:
        if (saw_function || saw_line) done = true;
        saw_function = true;
        break;
      default:
        break;
    }
    if (done) break;
  }

  *out_found = true;
  if (file != nullptr && file[0] != '/' && entry->directory_name != nullptr) {
    const char* joined = join_directory(d, info, entry->directory_name, file);
    if (joined == nullptr) return false;
    *out_file = joined;
  } else {
    *out_file = file;
  }
  if (entry->function_name != nullptr) {
    char* colon = strchr(entry->function_name, ':');
    if (colon != nullptr) *colon = '\0';
    *out_function = entry->function_name;
  }
  return true;
}
