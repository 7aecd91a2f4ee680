// Line lookup for ARM files: DWARF 2, then stabs, then the symbol table. The enclosing
// function is the nearest preceding code label of the section that is not a local mapping
// symbol, and its file is the one the generic ELF search names for it; the candidates of a
// symbol array, each with its file, are sorted once so that many addresses cost a binary
// search each.

#include <algorithm>
#include <cstring>
#include <vector>

#include "mox/descriptor.h"
#include "mox/dwarf/dwarf2.h"
#include "mox/dwarf/stabs.h"
#include "mox/elf/arm/arm_symbols.h"
#include "mox/elf/elf_source_file.h"
#include "mox/elf/elf_symbols.h"
#include "mox/section.h"
#include "mox/symbol.h"

namespace {

struct enclosing_candidate {
  const mox_section* section;
  mox_vma value;
  uint32_t index;
  const char* file;  // fixed by the symbols before it, so taken in the one ordered pass
};

bool candidate_before(const enclosing_candidate& a, const enclosing_candidate& b) {
  if (a.section != b.section) return std::less<const mox_section*>()(a.section, b.section);
  if (a.value != b.value) return a.value < b.value;
  return a.index < b.index;
}

bool is_candidate(mox_symbol* sym, uint8_t type) {
  if (type != STT_NOTYPE && type != STT_FUNC && type != STT_ARM_TFUNC) return false;
  return !((sym->flags & SYM_LOCAL) && arm_name_is_mapping_symbol(sym->name));
}

}  // namespace

// The sorted candidates of one symbol array, kept in the descriptor's memory. The array is
// recognised by its address, length and end symbols.
struct elf32_arm_enclosing_index {
  mox_symbol** symbols;
  size_t count;
  mox_symbol* first;
  mox_symbol* last;
  enclosing_candidate* candidates;
  size_t candidate_count;
};

namespace {

elf32_arm_enclosing_index* index_for(mox_descriptor& d, mox_symbol** symbols) {
  elf32_arm_file_data* ad = elf32_arm_data(d);
  size_t count = 0;
  elf32_arm_enclosing_index* index = ad != nullptr ? ad->enclosing_index : nullptr;
  if (index != nullptr && index->symbols == symbols && index->first == symbols[0] &&
      (index->count == 0 ||
       (index->last == symbols[index->count - 1] && symbols[index->count] == nullptr))) {
    return index;
  }
  while (symbols[count] != nullptr) count++;
  std::vector<enclosing_candidate> found;
  elf_source_file_tracker files;
  for (size_t i = 0; i < count; i++) {
    mox_symbol* sym = symbols[i];
    elf_symbol_record* rec = elf_symbol_of(sym);
    if (rec == nullptr) continue;
    uint8_t type = elf_st_type(rec->internal.info);
    files.see(type, sym->name);
    if (is_candidate(sym, type)) {
      found.push_back({sym->section, sym->value, static_cast<uint32_t>(i),
                       files.file_of(elf_st_bind(rec->internal.info))});
    }
  }
  std::sort(found.begin(), found.end(), candidate_before);
  if (ad == nullptr) return nullptr;
  auto* made = mox_alloc_object<elf32_arm_enclosing_index>(&d);
  enclosing_candidate* stored = nullptr;
  if (!found.empty()) {
    stored = static_cast<enclosing_candidate*>(
        mox_alloc_array(&d, found.size(), sizeof(enclosing_candidate)));
  }
  if (made == nullptr || (stored == nullptr && !found.empty())) return nullptr;
  std::copy(found.begin(), found.end(), stored);
  *made = {symbols, count, symbols[0], count != 0 ? symbols[count - 1] : nullptr, stored,
           found.size()};
  ad->enclosing_index = made;
  return made;
}

// The same answer by one walk over the array, when no index can be kept.
bool linear_search(mox_section& s, mox_symbol** symbols, mox_vma offset, const char** out_file,
                   const char** out_function) {
  mox_symbol* best = nullptr;
  mox_vma best_value = 0;
  const char* best_file = nullptr;
  elf_source_file_tracker files;
  for (mox_symbol** p = symbols; *p != nullptr; p++) {
    mox_symbol* sym = *p;
    elf_symbol_record* rec = elf_symbol_of(sym);
    if (rec == nullptr) continue;
    uint8_t type = elf_st_type(rec->internal.info);
    files.see(type, sym->name);
    if (is_candidate(sym, type) && sym->section == &s && sym->value >= best_value &&
        sym->value <= offset) {
      best = sym;
      best_value = sym->value;
      best_file = files.file_of(elf_st_bind(rec->internal.info));
    }
  }
  if (best == nullptr) return false;
  if (out_file != nullptr) *out_file = best_file;
  if (out_function != nullptr) *out_function = elf_known_name(best->name);
  return true;
}

}  // namespace

bool elf32_arm_find_enclosing_function(mox_descriptor& d, mox_section& s, mox_symbol** symbols,
                                       mox_vma offset, const char** out_file,
                                       const char** out_function) {
  if (symbols == nullptr) return false;
  elf32_arm_enclosing_index* index = index_for(d, symbols);
  if (index == nullptr) return linear_search(s, symbols, offset, out_file, out_function);
  // The best is the candidate of this section with the largest value not above the offset,
  // the later one in the array among equals.
  enclosing_candidate key{&s, offset, UINT32_MAX};
  enclosing_candidate* end = index->candidates + index->candidate_count;
  enclosing_candidate* after = std::upper_bound(index->candidates, end, key, candidate_before);
  if (after == index->candidates) return false;
  const enclosing_candidate& best = after[-1];
  if (best.section != &s) return false;
  if (out_file != nullptr) *out_file = best.file;
  if (out_function != nullptr) *out_function = elf_known_name(symbols[best.index]->name);
  return true;
}

bool elf32_arm_nearest_line(mox_descriptor& d, mox_section& s, mox_symbol** symbols,
                            mox_vma offset, const char** out_file, const char** out_function,
                            unsigned* out_line) {
  *out_file = nullptr;
  *out_function = nullptr;
  *out_line = 0;
  elf_file_data* ed = elf_data(d);
  if (ed == nullptr) return false;
  if (_mox_dwarf2_nearest_line(&d, &s, symbols, offset, out_file, out_function, out_line, 0,
                               &ed->dwarf2_state)) {
    if (*out_function == nullptr) {
      const char* file = nullptr;
      elf32_arm_find_enclosing_function(d, s, symbols, offset, &file, out_function);
      if (*out_file == nullptr) *out_file = file;
    }
    return true;
  }
  bool found = false;
  if (!_mox_stab_section_nearest_line(&d, symbols, &s, offset, &found, out_file, out_function,
                                      out_line, &ed->stabs_line_state)) {
    return false;
  }
  if (found && (*out_function != nullptr || *out_line != 0)) return true;
  if (symbols == nullptr) return false;
  const char* file = nullptr;
  const char* function = nullptr;
  if (!elf32_arm_find_enclosing_function(d, s, symbols, offset, &file, &function)) return false;
  *out_file = file;
  *out_function = function;
  *out_line = 0;
  return true;
}

bool elf32_arm_inliner_info(mox_descriptor& d, const char** out_file, const char** out_function,
                            unsigned* out_line) {
  elf_file_data* ed = elf_data(d);
  if (ed == nullptr) return false;
  return _mox_dwarf2_inlined_caller(&d, out_file, out_function, out_line, &ed->dwarf2_state);
}
