// BE8 images: data stays big-endian while code is stored in little-endian instruction order.
// The mapping symbols written with each input section ($a ARM code, $t Thumb code, $d data)
// are noted during the final link, and the section's code ranges are byte-swapped just
// before its contents are written.

#include <algorithm>
#include <cstring>

#include "mox/elf/arm/arm_dynamic_internal.h"
#include "mox/elf/arm/arm_symbols.h"
#include "mox/elf/link/elf_vxworks.h"
#include "mox/descriptor.h"
#include "mox/section.h"

namespace {

bool elf32_arm_mapping_order(const elf32_arm_mapping_entry& a, const elf32_arm_mapping_entry& b) {
  return a.address < b.address;
}

// The entries live in the memory of the section's file and go with it.
void release_mapping(elf32_arm_section_record* rec) {
  rec->mapping = nullptr;
  rec->mapping_count = 0;
  rec->mapping_capacity = 0;
}

}  // namespace

bool elf32_arm_link_wants_be8(mox_link_info* info) {
  elf32_arm_link_table* table = elf32_arm_checked_link_table(info);
  return table != nullptr && !info->relocatable && table->be8;
}

bool elf32_arm_note_output_symbol(mox_link_info* info, const char* name,
                                  elf_internal_symbol* symbol, mox_section* section,
                                  elf_link_entry* entry) {
  elf32_arm_link_table* table = elf32_arm_checked_link_table(info);
  if (table == nullptr) return true;
  if (table->vxworks && !elf_vxworks_globalise_gott_symbols(info, name, symbol, section, entry)) {
    return false;
  }
  if (!elf32_arm_link_wants_be8(info) || !arm_name_is_mapping_symbol(name)) return true;
  elf32_arm_section_record* rec = elf32_arm_section_record_of(section);
  if (rec == nullptr) return true;
  if (rec->mapping_count == rec->mapping_capacity) {
    uint32_t capacity = rec->mapping_capacity == 0 ? 16 : rec->mapping_capacity * 2;
    if (capacity <= rec->mapping_capacity || section->owner == nullptr) return true;
    // Doubling in the file's memory: the old arrays together are no larger than the new one.
    auto* grown = static_cast<elf32_arm_mapping_entry*>(
        mox_alloc_array(section->owner, capacity, sizeof(elf32_arm_mapping_entry)));
    // Without room the mark is lost; the section keeps the order its input had there.
    if (grown == nullptr) return true;
    if (rec->mapping_count != 0) {
      memcpy(grown, rec->mapping, rec->mapping_count * sizeof(elf32_arm_mapping_entry));
    }
    rec->mapping = grown;
    rec->mapping_capacity = capacity;
  }
  rec->mapping[rec->mapping_count++] = {symbol->value, name[1]};
  return true;
}

bool elf32_arm_swap_code_for_be8(mox_descriptor&, mox_link_info*, mox_section& s,
                                 uint8_t* contents) {
  elf32_arm_section_record* rec = elf32_arm_section_record_of(&s);
  if (rec == nullptr || rec->mapping_count == 0 || rec->mapping == nullptr) return false;
  const uint64_t base =
      (s.output_section != nullptr ? s.output_section->vma : 0) + static_cast<uint64_t>(s.output_offset);
  const uint64_t size = s.size;
  // Marks outside the section (hostile symbol values) say nothing about its bytes.
  elf32_arm_mapping_entry* end = std::remove_if(
      rec->mapping, rec->mapping + rec->mapping_count, [&](const elf32_arm_mapping_entry& e) {
        return e.address < base || e.address - base >= size;
      });
  const size_t count = static_cast<size_t>(end - rec->mapping);
  std::stable_sort(rec->mapping, end, elf32_arm_mapping_order);
  for (size_t i = 0; i < count; i++) {
    const uint64_t start = rec->mapping[i].address - base;
    const uint64_t stop = i + 1 < count ? rec->mapping[i + 1].address - base : size;
    switch (rec->mapping[i].kind) {
      case 'a':
        for (uint64_t p = start; p + 4 <= stop; p += 4) {
          std::swap(contents[p], contents[p + 3]);
          std::swap(contents[p + 1], contents[p + 2]);
        }
        break;
      case 't':
        for (uint64_t p = start; p + 2 <= stop; p += 2) std::swap(contents[p], contents[p + 1]);
        break;
      default: break;  // data keeps its byte order
    }
  }
  release_mapping(rec);
  elf32_arm_unlink_section(&s);
  // The caller writes the swapped contents.
  return false;
}
