// The debugging reader dispatch: the stab section pairs and their entries (string bases of
// units, corrupt offsets, strings continued over several entries), a.out stab symbols, the
// IEEE-695 and COFF readers, and the ring of saved stabs listed when a stab fails.
#include "questry/debug/debug_read.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/heap.h"
#include "mox/section.h"
#include "mox/symbol.h"
#include "mox/target.h"
#include "questry/common/messages.h"
#include "questry/debug/stab_codes.h"
#include "questry/debug/stabs_read.h"

namespace {

// Turns the debugging information of one input into one generic record. read_debugging_information
// tries the stab section pairs first, then a.out symbol stabs, then the IEEE reader, and falls
// back to COFF symbols when no stabs were found. Both stab paths join continued strings, put each
// entry into the shared ring and then parse it, so a failing entry is the last one listed. One
// stab reader serves all section pairs and is finished once after them. The ring is global state:
// the reading paths empty it when they end, whether they succeed or fail.
struct saved_stab {
  int type;
  int desc;
  mox_vma value;
  bool used;
  std::string string;
};

constexpr int saved_stab_count = 16;
saved_stab saved_stabs[saved_stab_count];
int saved_stabs_index = 0;

struct stab_section_pair {
  const char* stab_name;
  const char* string_name;
};

constexpr stab_section_pair stab_section_pairs[] = {
    {".stab", ".stabstr"},
    {"LC_SYMTAB.stabs", "LC_SYMTAB.stabstr"},
    {"$ZDB_SYMBOLS$", "$ZDB_STRINGS$"},
};

// The bytes of a section as read from the input, or null after "file: section: message".
uint8_t* read_section(mox_descriptor* abfd, mox_section* section, mox_size* size) {
  // The caller frees the returned block with std::free. `*size` leaves out the extra terminating
  // byte, so bounds checks against it still cover only section contents.
  uint8_t* bytes = nullptr;
  if (!mox_malloc_and_get_section(abfd, section, &bytes)) {
    std::fprintf(stderr, "%s: %s: %s\n", abfd->file_name, section->name,
                 mox_error_message(mox_get_error()));
    std::free(bytes);
    return nullptr;
  }
  *size = section->raw_size != 0 ? section->raw_size : section->size;
  // One more byte ends the last string, which may lack its own NUL.
  uint8_t* terminated = static_cast<uint8_t*>(std::realloc(bytes, static_cast<size_t>(*size) + 1));
  if (terminated == nullptr) {
    // A failed realloc leaves the old block allocated, so it has to be freed here.
    std::free(bytes);
    mox_set_error(MOX_ERROR_MEMORY_EXHAUSTED);
    std::fprintf(stderr, "%s: %s: %s\n", abfd->file_name, section->name,
                 mox_error_message(mox_get_error()));
    return nullptr;
  }
  terminated[*size] = '\0';
  return terminated;
}

void report_corrupt_entry(mox_descriptor* abfd, const char* section, size_t index,
                          uint32_t strx, int type) {
  std::fprintf(stderr, "%s: %s: stab entry %ld is corrupt, strx = 0x%x, type = %d\n",
               abfd->file_name, section, static_cast<long>(index), strx, type);
}

// Reads the stabs of one section pair into the record; false after a failing stab.
bool read_stab_sections(debug_info_handle* handle, stab_reader_state* reader,
                        mox_descriptor* abfd, const stab_section_pair& pair,
                        const uint8_t* stabs, mox_size stab_size, const char* strings,
                        mox_size string_size) {
  const mox_swap_set& swap = abfd->target->data;
  // Offsets in entries count from their unit's part of the string section. With two headers of
  // values 100 and 40, the first unit has base 0 and the second base 100, so strx 5 in the second
  // reads at 105.
  uint32_t base = 0;
  uint32_t next_base = 0;
  const uint8_t* end = stabs + stab_size;
  std::string joined;
  // A tail shorter than one entry is ignored.
  for (const uint8_t* stab = stabs; end - stab >= static_cast<ptrdiff_t>(stab_entry_size);
       stab += stab_entry_size) {
    // Entry layout as read here: string offset in bytes 0 to 3, type in byte 4, desc in bytes 6
    // and 7, value in bytes 8 to 11, with the target's byte order.
    uint32_t strx = swap.get_32(stab);
    int type = stab[4];
    int desc = static_cast<int>(swap.get_16(stab + 6));
    mox_vma value = swap.get_32(stab + 8);
    if (type == 0) {
      // A unit's header: its value is the size of the unit's strings.
      base = next_base;
      next_base += value;
      continue;
    }
    // The sum is made in 64 bits: in 32 bits, 0xfffffff0 + 0x20 would wrap to 0x10 and pass. An
    // offset below string_size also bounds strlen, because read_section put a NUL after the last
    // byte.
    if (static_cast<uint64_t>(base) + strx >= string_size) {
      report_corrupt_entry(abfd, pair.stab_name, static_cast<size_t>(stab - stabs) / stab_entry_size,
                           strx, type);
      continue;
    }
    const char* string = strings + base + strx;
    // A string ending in a backslash goes on in the next entry's string.
    size_t length = std::strlen(string);
    // Needs a whole further entry; a backslash on the last entry stays in the string.
    if (length > 0 && string[length - 1] == '\\' &&
        end - stab >= 2 * static_cast<ptrdiff_t>(stab_entry_size)) {
      joined.assign(string, length);
      // The strings "a\", "b\" and "c" in three entries become "abc". Type, desc and value stay
      // those of the first entry; the later ones give only their strings.
      while (!joined.empty() && joined.back() == '\\' &&
             end - stab >= 2 * static_cast<ptrdiff_t>(stab_entry_size)) {
        stab += stab_entry_size;
        uint32_t next_strx = swap.get_32(stab);
        if (static_cast<uint64_t>(base) + next_strx >= string_size) {
          // The continuation is lost: reported, consumed, and the string ends here.
          report_corrupt_entry(abfd, pair.stab_name,
                               static_cast<size_t>(stab - stabs) / stab_entry_size, next_strx,
                               stab[4]);
          break;
        }
        joined.pop_back();
        joined.append(strings + base + next_strx);
      }
      // `joined` is reused by later entries, so the parser gets a copy that lives as long as the
      // handle.
      string = debug_copy_string(handle, joined.data(), joined.size());
    }
    // Saved before parsing, so that the stab that fails is in the listing.
    save_stab(type, desc, value, string);
    if (!stab_parse_entry(handle, reader, type, desc, value, string)) {
      print_saved_stabs();
      clear_saved_stabs();
      return false;
    }
  }
  clear_saved_stabs();
  return true;
}

// Stabs that an a.out input keeps as symbols.
bool read_symbol_stabs(debug_info_handle* handle, mox_descriptor* abfd, mox_symbol** syms,
                       long symcount, bool* found) {
  stab_reader_state* reader = nullptr;
  bool ok = true;
  for (long i = 0; i < symcount && ok; ++i) {
    mox_symbol_info info;
    abfd->target->symbol_info(*abfd, syms[i], &info);
    // Only symbols whose class letter is '-' are stabs; the others are passed over.
    if (info.type != '-') continue;
    // The reader is started at the first stab, so an input without any leaves it null and skips
    // the finishing step.
    if (reader == nullptr) reader = stab_start_reading(handle, abfd, false, syms, symcount);
    const char* string = info.name ? info.name : "";
    int type = info.stab_type;
    int desc = static_cast<int16_t>(info.stab_desc);
    mox_vma value = info.value;
    std::string joined;
    bool continued = false;
    while (*string != '\0' && string[std::strlen(string) - 1] == '\\' && i + 1 < symcount) {
      if (!continued) joined = string;
      continued = true;
      joined.pop_back();
      ++i;
      const char* next = syms[i]->name ? syms[i]->name : "";
      joined.append(next);
      // Taken again after each append, which may have moved the buffer.
      string = joined.c_str();
    }
    // `joined` ends with this iteration, while the record may keep pointing at the string.
    if (continued) string = debug_copy_string(handle, joined.data(), joined.size());
    save_stab(type, desc, value, string);
    if (!stab_parse_entry(handle, reader, type, desc, value, string)) {
      print_saved_stabs();
      ok = false;
    }
    *found = true;
  }
  clear_saved_stabs();
  if (ok && reader != nullptr) ok = stab_finish_reading(handle, reader);
  stab_free_reading(reader);
  return ok;
}

}  // namespace

// Overwrites the oldest slot once the ring is full. The text is copied, so the caller's string
// need not outlive the call; a null string leaves the slot marked unused.
void save_stab(int type, int desc, mox_vma value, const char* string) {
  saved_stab& s = saved_stabs[saved_stabs_index];
  s.type = type;
  s.desc = desc;
  s.value = value;
  s.used = string != nullptr;
  s.string = string ? string : "";
  saved_stabs_index = (saved_stabs_index + 1) % saved_stab_count;
}

// Starts at the slot to be written next, which is the oldest, and goes once round. After 20 saves
// the index is 4, and the listing runs from the 5th stab to the 20th. Unused slots are skipped.
void print_saved_stabs() {
  std::fprintf(stderr, "Last stabs entries before error:\n");
  std::fprintf(stderr, "n_type n_desc n_value  string\n");
  int i = saved_stabs_index;
  do {
    const saved_stab& s = saved_stabs[i];
    if (s.used) {
      const char* name = mox_stab_type_name(s.type);
      if (name != nullptr) std::fprintf(stderr, "%-6s", name);
      else if (s.type == 0) std::fprintf(stderr, "HdrSym");
      else std::fprintf(stderr, "%-6d", s.type);
      std::fprintf(stderr, " %-6d ", s.desc);
      std::fprintf(stderr, "%08lx", static_cast<unsigned long>(s.value));
      if (s.type != 0) std::fprintf(stderr, " %s", s.string.c_str());
      std::fprintf(stderr, "\n");
    }
    i = (i + 1) % saved_stab_count;
  } while (i != saved_stabs_index);
}

// Also resets the index, so that the next input's listing holds none of this one's stabs.
void clear_saved_stabs() {
  for (saved_stab& s : saved_stabs) {
    s.used = false;
    s.string.clear();
    s.string.shrink_to_fit();
  }
  saved_stabs_index = 0;
}

debug_info_handle* read_debugging_information(mox_descriptor* abfd, mox_symbol** syms,
                                              long symcount, bool* unreadable) {
  if (unreadable != nullptr) *unreadable = false;
  debug_info_handle* handle = debug_create_handle();
  bool found = false;
  stab_reader_state* reader = nullptr;
  // Shared exit for a reader's failure. It captures `reader` by reference, so it frees whatever
  // that holds at the time of the call.
  auto fail = [&]() -> debug_info_handle* {
    if (unreadable != nullptr) *unreadable = true;
    stab_free_reading(reader);
    debug_free_handle(handle);
    return nullptr;
  };

  for (const stab_section_pair& pair : stab_section_pairs) {
    mox_section* stab_section = mox_get_section_by_name(abfd, pair.stab_name);
    mox_section* string_section = mox_get_section_by_name(abfd, pair.string_name);
    // A pair counts only when both its sections exist.
    if (stab_section == nullptr || string_section == nullptr) continue;
    mox_size stab_size;
    mox_size string_size;
    uint8_t* stabs = read_section(abfd, stab_section, &stab_size);
    if (stabs == nullptr) return fail();
    uint8_t* strings = read_section(abfd, string_section, &string_size);
    if (strings == nullptr) {
      // The handle does not own the entries, only the kept strings, so fail() would not release
      // them.
      std::free(stabs);
      return fail();
    }
    // The record points into the strings; they live as long as it.
    debug_keep_buffer(handle, strings);
    if (reader == nullptr) reader = stab_start_reading(handle, abfd, true, syms, symcount);
    bool ok = read_stab_sections(handle, reader, abfd, pair, stabs, stab_size,
                                 reinterpret_cast<const char*>(strings), string_size);
    std::free(stabs);
    if (!ok) return fail();
    found = true;
  }
  if (reader != nullptr) {
    bool ok = stab_finish_reading(handle, reader);
    stab_free_reading(reader);
    // Cleared before fail() can run, which would otherwise free the reader a second time.
    reader = nullptr;
    if (!ok) return fail();
  }

  mox_flavour flavour = abfd->target->flavour;
  if (flavour == MOX_FLAVOUR_AOUT && !read_symbol_stabs(handle, abfd, syms, symcount, &found))
    return fail();

  if (flavour == MOX_FLAVOUR_IEEE) {
    mox_section* section = mox_get_section_by_name(abfd, ".debug");
    if (section != nullptr) {
      mox_size size;
      uint8_t* bytes = read_section(abfd, section, &size);
      if (bytes == nullptr) return fail();
      bool ok = ieee_parse_debugging(handle, abfd, bytes, size);
      // The bytes go away right after parsing, so the record must not point into them.
      std::free(bytes);
      if (!ok) return fail();
      return handle;
    }
  }

  if (!found) {
    // COFF symbols are read only when neither stab path found anything.
    if (flavour == MOX_FLAVOUR_COFF && symcount > 0) {
      if (!coff_parse_debugging(abfd, syms, symcount, handle)) return fail();
      return handle;
    }
    // `unreadable` stays clear on this path, which tells the caller that there was nothing to
    // read.
    nonfatal_message("%s: no recognized debugging information", abfd->file_name);
    debug_free_handle(handle);
    return nullptr;
  }
  return handle;
}
