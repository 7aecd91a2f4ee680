// Common symbols in ELF links (SHN_COMMON and the library's common section), GOT offsets for
// back ends that count GOT references, and what a relocation against a symbol of a discarded
// section does.

#include <cstring>

#include "mox/descriptor.h"
#include "mox/elf/elf_sections.h"
#include "mox/elf/link/elf_link.h"
#include "mox/elf/link/elf_link_internal.h"
#include "mox/section.h"

bool _mox_elf_is_common_symbol(const elf_internal_symbol* symbol) {
  return symbol->section_index == SHN_COMMON;
}

// The argument is ignored, so a common symbol gets SHN_COMMON whichever section is passed; the
// section lookup below ignores its argument in the same way.
uint32_t _mox_elf_common_index(mox_section*) { return SHN_COMMON; }

mox_section* _mox_elf_common_symbols_section(mox_section*) { return mox_common_section(); }

// The result is a set of flags. Zero, for debug sections and the two tables named here, asks
// neither for a complaint nor for pretending; other sections, including one with no name, get
// both.
uint32_t _mox_elf_discarded_reloc_action(mox_section& s) {
  if (s.flags & SEC_DEBUG) return 0;
  if (s.name != nullptr &&
      (strcmp(s.name, ".eh_frame") == 0 || strcmp(s.name, ".gcc_except_table") == 0)) {
    return 0;
  }
  return ELF_DISCARDED_COMPLAIN | ELF_DISCARDED_PRETEND;
}

namespace {

struct got_walk {
  mox_vma next;
  mox_vma step;
};

// Gives a global entry the next slot if its count is above zero and marks it ELF_NO_OFFSET
// otherwise, so an unreferenced symbol takes no space.
bool assign_common_got_offset(mox_link_hash_entry* e, void* data) {
  auto* walk = static_cast<got_walk*>(data);
  auto* h = reinterpret_cast<elf_link_entry*>(e);
  if (h->got.refcount > 0) {
    h->got.offset = walk->next;
    walk->next += walk->step;
  } else {
    h->got.offset = ELF_NO_OFFSET;
  }
  return true;
}

}  // namespace

bool mox_elf_gc_assign_got_offsets(mox_descriptor* output, mox_link_info* info) {
  if (elf_link_table_of(info) == nullptr) return false;
  const elf_backend_record* back_end = elf_backend_of(*output);
  got_walk walk;
  // One entry is one address wide: 64 address bits give a step of 8. With 24 reserved bytes the
  // entries then fall at 24, 32, 40.
  walk.step = back_end->class_info->address_bits / 8;
  walk.next = elf_backend_has(back_end, ELF_BACKEND_SEPARATE_GOT_PLT) ? 0
                                                                       : back_end->got_reserved_bytes;
  // Local symbols of every input first, then the global ones.
  for (mox_descriptor* d = info->input_descriptors; d != nullptr; d = d->next_link_input) {
    if (!elf_link_is_elf_input(d)) continue;
    // Indexed by local symbol number, so it must hold at least first_global elements.
    auto* local = static_cast<elf_got_plt_value*>(elf_data(*d)->local_got);
    if (local == nullptr) continue;
    elf_link_symbol_range range = elf_link_symbols_of(*d);
    for (uint32_t i = 0; i < range.first_global; i++) {
      if (local[i].refcount > 0) {
        local[i].offset = walk.next;
        walk.next += walk.step;
      } else {
        local[i].offset = ELF_NO_OFFSET;
      }
    }
  }
  // The same walk is passed on, so the global entries continue right after the last local one.
  mox_link_hash_traverse(info->hash, assign_common_got_offset, &walk);
  return true;
}

bool mox_elf_gc_link_with_commons(mox_descriptor* output, mox_link_info* info) {
  if (!mox_elf_gc_assign_got_offsets(output, info)) return false;
  return elf_link_final_output(*output, info);
}
