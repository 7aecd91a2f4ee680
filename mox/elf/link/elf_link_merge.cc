// The link-time slots of the ELF vectors for edited input sections: merging the mergeable
// (SEC_MERGE) sections of every regular input, sending the sections of a symbols-only input
// to the absolute section, and mapping an offset of an edited section to the output.

#include "mox/descriptor.h"
#include "mox/elf/link/elf_link_internal.h"
#include "mox/error.h"
#include "mox/link/merge.h"
#include "mox/link/stabs.h"
#include "mox/section.h"

namespace {

// A mergeable section that merging dropped is no longer edited by it.
void end_merge_editing(mox_descriptor*, mox_section* s) {
  MOX_ASSERT(s->info_kind == MOX_SECTION_INFO_MERGE);
  s->info_kind = MOX_SECTION_INFO_NONE;
}

}  // namespace

bool _mox_elf_merge_mergeable_sections(mox_descriptor& output, mox_link_info* info) {
  elf_link_table* table = elf_link_table_of(info);
  if (table == nullptr) return false;
  for (mox_descriptor* d = info->input_descriptors; d != nullptr; d = d->next_link_input) {
    if (!elf_link_is_elf_input(d) || (d->flags & FILE_DYNAMIC)) continue;
    for (mox_section* s = d->first_section; s != nullptr; s = s->next) {
      if (!(s->flags & SEC_MERGE) || s->output_section == nullptr ||
          mox_is_absolute_section(s->output_section)) {
        continue;
      }
      elf_section_record* rec = elf_section_data(s);
      if (!_mox_add_merge_section(d, &table->merge_info, s, &rec->editing_info)) return false;
      if (rec->editing_info != nullptr) s->info_kind = MOX_SECTION_INFO_MERGE;
    }
  }
  if (table->merge_info == nullptr) return true;
  if (!_mox_merge_sections(&output, info, table->merge_info, end_merge_editing)) return false;
  // Global symbols defined in merged sections now stand where their bytes went.
  mox_link_hash_traverse(
      info->hash,
      [](mox_link_hash_entry* e, void* data) {
        _mox_elf_link_map_merged_symbol(reinterpret_cast<elf_link_entry*>(e),
                                        static_cast<mox_descriptor*>(data));
        return true;
      },
      &output);
  return true;
}

bool _mox_elf_link_map_merged_symbol(elf_link_entry* h, mox_descriptor* output) {
  if (h->merged_value) return true;
  if (h->root.type != MOX_LINK_HASH_DEFINED && h->root.type != MOX_LINK_HASH_DEFINED_WEAK) {
    return true;
  }
  mox_section* s = h->root.u.defined.section;
  if (s == nullptr || !(s->flags & SEC_MERGE) || s->info_kind != MOX_SECTION_INFO_MERGE) {
    return true;
  }
  h->root.u.defined.value = _mox_merged_section_offset(
      output, &h->root.u.defined.section,
      static_cast<mox_merge_section_info*>(elf_section_data(s)->editing_info),
      h->root.u.defined.value);
  h->merged_value = 1;
  return true;
}

void _mox_elf_link_symbols_only(mox_section& s, mox_link_info* info) {
  if (elf_link_table_of(info) == nullptr) return;
  s.output_section = mox_absolute_section();
  s.output_offset = s.vma;
  s.info_kind = MOX_SECTION_INFO_JUST_SYMS;
}

mox_vma _mox_elf_output_offset_of(mox_descriptor& output, mox_link_info* info, mox_section& s,
                                  mox_vma offset) {
  elf_section_record* rec = elf_section_data(&s);
  switch (s.info_kind) {
    case MOX_SECTION_INFO_STABS:
      return _mox_stab_offset_after_merge(
          &s, static_cast<const mox_stab_section_info*>(rec->editing_info), offset);
    case MOX_SECTION_INFO_EH_FRAME: return _mox_elf_eh_frame_offset_of(output, info, s, offset);
    default: return offset;
  }
}
