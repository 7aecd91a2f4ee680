// Where an inheritance record of a virtual table finds the table it speaks for: the global
// symbol of the record's input defined in the record's section at exactly its offset, the
// first of the input's globals when several are. An input may hold a record for every table
// and as many globals, so its defined globals are indexed by place once, when its first
// record asks, and each record finds its table by a search of that index. The index serves
// the relocation scan, which takes the inputs one after another: it holds one input at a
// time and goes when the scan ends.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

#include "mox/descriptor.h"
#include "mox/elf/link/elf_link_internal.h"

struct elf_vtable_child_index {
  // A defined global of the input, by its slot among the input's globals.
  struct place {
    const mox_section* section;
    mox_vma value;
    uint32_t slot;
  };
  const mox_descriptor* input = nullptr;
  elf_link_entry* const* hashes = nullptr;
  // By section, then value, then slot: the places of equal section and value lie together,
  // in the order the input lists their symbols.
  std::vector<place> places;
  // The places of the section asked about last: the records of a section come together.
  const mox_section* section = nullptr;
  size_t section_first = 0, section_end = 0;
};

namespace {

bool place_before(const elf_vtable_child_index::place& a, const elf_vtable_child_index::place& b) {
  if (a.section != b.section) return std::less<const mox_section*>()(a.section, b.section);
  if (a.value != b.value) return a.value < b.value;
  return a.slot < b.slot;
}

bool defined_at(const elf_link_entry* h, const mox_section* s, mox_vma value) {
  return h != nullptr &&
         (h->root.type == MOX_LINK_HASH_DEFINED || h->root.type == MOX_LINK_HASH_DEFINED_WEAK) &&
         h->root.u.defined.section == s && h->root.u.defined.value == value;
}

void build(elf_vtable_child_index& index, mox_descriptor& input, elf_link_entry* const* hashes) {
  const elf_link_symbol_range range = elf_link_symbols_of(input);
  const uint32_t global_count =
      range.count > range.first_global ? range.count - range.first_global : 0;
  index.input = &input;
  index.hashes = hashes;
  index.section = nullptr;
  // The room of the previous input's index is used again.
  index.places.clear();
  for (uint32_t slot = 0; slot < global_count; slot++) {
    const elf_link_entry* h = hashes[slot];
    if (h == nullptr) continue;
    if (h->root.type != MOX_LINK_HASH_DEFINED && h->root.type != MOX_LINK_HASH_DEFINED_WEAK) {
      continue;
    }
    index.places.push_back({h->root.u.defined.section, h->root.u.defined.value, slot});
  }
  std::sort(index.places.begin(), index.places.end(), place_before);
}

}  // namespace

elf_link_entry* elf_link_vtable_child(mox_link_info* info, mox_descriptor& input,
                                      const mox_section* s, mox_vma offset) {
  elf_link_entry* const* hashes = elf_link_symbol_hashes(input);
  if (hashes == nullptr) return nullptr;
  elf_vtable_child_index unkept;
  elf_vtable_child_index* index = &unkept;
  elf_link_table* table = elf_link_table_of(info);
  if (table != nullptr) {
    if (table->vtable_children == nullptr) table->vtable_children = new elf_vtable_child_index;
    index = table->vtable_children;
  }
  if (index->input != &input || index->hashes != hashes) build(*index, input, hashes);

  if (index->section != s) {
    auto [first, end] = std::equal_range(
        index->places.begin(), index->places.end(), elf_vtable_child_index::place{s, 0, 0},
        [](const elf_vtable_child_index::place& a, const elf_vtable_child_index::place& b) {
          return std::less<const mox_section*>()(a.section, b.section);
        });
    index->section = s;
    index->section_first = static_cast<size_t>(first - index->places.begin());
    index->section_end = static_cast<size_t>(end - index->places.begin());
  }
  const auto end = index->places.begin() + static_cast<std::ptrdiff_t>(index->section_end);
  auto it = std::lower_bound(index->places.begin() +
                                 static_cast<std::ptrdiff_t>(index->section_first),
                             end, elf_vtable_child_index::place{s, offset, 0}, place_before);
  for (; it != end && it->value == offset; ++it) {
    // The scan may define the link's own symbols (the GOT's) after the index was made: each
    // entry is asked again where it stands now.
    elf_link_entry* h = hashes[it->slot];
    if (defined_at(h, s, offset)) return h;
  }
  return nullptr;
}

void elf_link_release_vtable_children(elf_link_table* table) {
  delete table->vtable_children;
  table->vtable_children = nullptr;
}
