// Library sections from ELF section headers: the dispatch by section type, the plain maker
// with its flag derivation and load addresses, the special-section table that gives new
// sections their ELF type and flags, string sections, section indexes, group membership and
// SHF_LINK_ORDER links.
#pragma once

#include <cstdint>

#include "mox/elf/elf_backend.h"
#include "mox/elf/elf_file_data.h"

bool _mox_elf_sections_from_header(mox_descriptor& d, uint32_t index);
bool _mox_elf_make_section_from_header(mox_descriptor& d, elf_internal_section_header* header,
                                       const char* name, uint32_t index);
bool _mox_elf_new_section_record(mox_descriptor& d, mox_section& s);

extern const elf_special_section* const elf_generic_section_types[];
const elf_special_section* _mox_elf_special_section_lookup(const char* name,
                                                           const elf_special_section* rows,
                                                           bool rela);
const elf_special_section* _mox_elf_special_section_attributes(mox_descriptor& d,
                                                               mox_section& s);
// Whether a section of this name gets SEC_DEBUG when it is not allocated.
bool elf_is_debugging_name(const char* name);

char* _mox_elf_load_string_section(mox_descriptor& d, uint32_t index);
const char* _mox_elf_string_at(mox_descriptor& d, uint32_t index, uint32_t offset);
mox_section* _mox_elf_section_for_index(mox_descriptor& d, uint32_t index);
int64_t _mox_elf_section_index(mox_descriptor& d, mox_section* s);
bool _mox_elf_section_is_group(mox_descriptor& d, mox_section& s);
bool _mox_elf_link_sections_after_read(mox_descriptor& d);
const char* elf_group_signature_symbol(mox_descriptor& d, elf_internal_section_header* header);
elf_internal_section_header* _mox_elf_find_header_by_name(mox_descriptor& d, const char* name);

// Group setup at the first SHF_GROUP member: records every group header and its members.
bool elf_scan_groups(mox_descriptor& d);
// Name of the group of a section, for "%A" in messages.
const char* elf_section_group_name(const mox_section& s);

// Walks a group's circular member list from `first` (a group section's next_in_group) until
// it comes back to `first` or ends, calling `visit(member)` for each; `visit` answers false to
// stop. The walk takes at most one step more than the members' file has sections, so a list
// that a malformed input left open cannot loop: the answer is false when that cut it short.
template <class Visit>
bool elf_walk_group_members(mox_section* first, Visit&& visit) {
  if (first == nullptr) return true;
  const uint32_t bound = first->owner != nullptr ? first->owner->section_count + 1 : 1;
  mox_section* m = first;
  for (uint32_t steps = 0; steps <= bound; steps++) {
    if (!visit(m)) return true;
    const elf_section_record* rec = elf_section_data(m);
    m = rec != nullptr ? rec->next_in_group : nullptr;
    if (m == nullptr || m == first) return true;
  }
  return false;
}
