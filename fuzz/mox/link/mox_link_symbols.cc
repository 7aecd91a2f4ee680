// Adding symbol lists taken from the input to a generic link table, as a link does with the
// symbols read from its input files. Every 3 bytes make one symbol of one of two files: a name
// from a small set (so that names meet), a section (undefined, common, absolute, indirect or
// one of the file's own) and flag bits (global, weak, indirect, warning, constructor, local).
// Wrap names are in force, callbacks accept or refuse by the input's first byte, and the
// undefined list is tidied and walked at the end.
#include <cstdint>
#include <deque>
#include <vector>

#include "mox/mox.h"

namespace {

std::vector<mox_symbol*> symbols;

int64_t symbol_bound(mox_descriptor&) {
  return static_cast<int64_t>((symbols.size() + 1) * sizeof(mox_symbol*));
}
int32_t read_symbols(mox_descriptor&, mox_symbol** array) {
  for (size_t i = 0; i < symbols.size(); ++i) array[i] = symbols[i];
  array[symbols.size()] = nullptr;
  return static_cast<int32_t>(symbols.size());
}

mox_target_vector make_vector() {
  mox_target_vector v = binary_vec;
  v.symbol_table_bound = symbol_bound;
  v.read_symbol_table = read_symbols;
  return v;
}
const mox_target_vector vector = make_vector();

bool answer = true;
bool archive_element(mox_link_info*, mox_descriptor*, const char*) { return answer; }
bool multiple_definition(mox_link_info*, const char*, mox_descriptor*, mox_section*, mox_vma,
                         mox_descriptor*, mox_section*, mox_vma) {
  return answer;
}
bool multiple_common(mox_link_info*, const char*, mox_descriptor*, mox_link_hash_type, mox_size,
                     mox_descriptor*, mox_link_hash_type, mox_size) {
  return answer;
}
bool add_to_set(mox_link_info*, mox_link_hash_entry*, mox_reloc_code, mox_descriptor*,
                mox_section*, mox_vma) {
  return answer;
}
bool constructor(mox_link_info*, bool, const char*, mox_descriptor*, mox_section*, mox_vma) {
  return answer;
}
bool warning(mox_link_info*, const char*, const char*, mox_descriptor*, mox_section*, mox_vma) {
  return answer;
}
bool undefined_symbol(mox_link_info*, const char*, mox_descriptor*, mox_section*, mox_vma,
                      bool) {
  return answer;
}
bool reloc_overflow(mox_link_info*, mox_link_hash_entry*, const char*, const char*, mox_vma,
                    mox_descriptor*, mox_section*, mox_vma) {
  return answer;
}
bool reloc_dangerous(mox_link_info*, const char*, mox_descriptor*, mox_section*, mox_vma) {
  return answer;
}
bool unattached_reloc(mox_link_info*, const char*, mox_descriptor*, mox_section*, mox_vma) {
  return answer;
}
bool notice(mox_link_info*, const char*, mox_descriptor*, mox_section*, mox_vma) {
  return answer;
}
void message(const char*, ...) {}

constexpr mox_link_callbacks callbacks = {
    archive_element, multiple_definition, multiple_common, add_to_set,
    constructor,     warning,             undefined_symbol, reloc_overflow,
    reloc_dangerous, unattached_reloc,    notice,          message,
};

// Names that meet one another, including wrapped and real forms; none has the shape of a
// constructor name, whose weak definition the collecting addition treats as a table fault.
const char* const names[] = {"f", "g", "buf", "malloc", "__real_malloc", "__wrap_malloc",
                             "_f", "x", "", "alias"};
constexpr size_t name_count = sizeof names / sizeof names[0];

void quiet_handler(const char*, ...) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  answer = (data[0] & 1) == 0;
  bool collect = (data[0] & 2) != 0;
  data++;
  size--;
  mox_error_handler_type old_handler = mox_set_error_handler(quiet_handler);

  mox_descriptor* files[2];
  mox_section* own[2][2];
  for (int i = 0; i < 2; ++i) {
    files[i] = _mox_new_descriptor();
    files[i]->target = &vector;
    files[i]->direction = MOX_DIRECTION_READ;
    files[i]->format = MOX_FORMAT_OBJECT;
    files[i]->file_name = i == 0 ? "a.o" : "b.o";
    own[i][0] = mox_make_section_with_flags(files[i], ".text", SEC_ALLOC | SEC_CODE);
    own[i][1] = mox_make_section_with_flags(files[i], ".scommon", SEC_ALLOC | SEC_COMMON);
  }
  mox_link_hash_table* table = _mox_generic_link_hash_table_create(*files[0]);
  mox_hash_table wrap_names;
  bool wrap_ready = mox_hash_table_init(&wrap_names, mox_hash_new_entry, sizeof(mox_hash_entry));
  if (wrap_ready) mox_hash_lookup(&wrap_names, "malloc", true, false);

  if (table != nullptr && wrap_ready) {
    mox_link_info info{};
    info.hash = table;
    info.callbacks = &callbacks;
    info.output = files[0];
    info.wrap_hash = &wrap_names;
    info.wrap_char = '_';

    std::deque<mox_symbol> store;
    std::vector<mox_symbol*> lists[2];
    for (size_t at = 0; at + 3 <= size && at < 3 * 512; at += 3) {
      uint8_t which = data[at], where = data[at + 1], bits = data[at + 2];
      int file = which & 1;
      const char* name = names[(which >> 1) % name_count];
      mox_section* section;
      switch (where % 6) {
        case 0: section = mox_undefined_section(); break;
        case 1: section = mox_common_section(); break;
        case 2: section = mox_absolute_section(); break;
        case 3: section = mox_indirect_section(); break;
        default: section = own[file][where % 6 - 4]; break;
      }
      mox_flags flags = 0;
      if (bits & 1) flags |= SYM_GLOBAL;
      if (bits & 2) flags |= SYM_WEAK;
      if (bits & 4) flags |= SYM_INDIRECT;
      if (bits & 8) flags |= SYM_WARNING;
      if (bits & 16) flags |= SYM_CONSTRUCTOR;
      if (bits & 32) flags |= SYM_LOCAL;
      store.push_back(mox_symbol{files[file], name, static_cast<mox_vma>(where >> 3) << (bits >> 6),
                                 flags, section, {nullptr}});
      lists[file].push_back(&store.back());
    }
    for (int i = 0; i < 2; ++i) {
      symbols = lists[i];
      if (collect)
        _mox_generic_link_add_symbols_collect(*files[i], &info);
      else
        _mox_generic_link_add_symbols(*files[i], &info);
    }
    // An archive member's check over the second file's list against the table.
    bool needed = false;
    _mox_generic_link_member_needed(files[1], &info, &needed);
    for (const char* name : names) mox_link_hash_lookup(table, name, false, false, true);
    mox_link_tidy_undefined_list(table);
    // The list holds each entry once at most: a longer walk means it closed into a loop.
    size_t walked = 0;
    for (mox_link_hash_entry* h = table->undefined_head; h != nullptr;
         h = h->next_undefined) {
      if (++walked > table->table.entry_count) __builtin_trap();
      if (h == table->undefined_tail) break;
    }
    symbols.clear();
  }

  if (wrap_ready) mox_hash_table_free(&wrap_names);
  _mox_generic_link_hash_table_free(table);
  mox_close_without_writing(files[0]);
  mox_close_without_writing(files[1]);
  mox_set_error_handler(old_handler);
  return 0;
}
