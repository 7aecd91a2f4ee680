// The relocation scan of an ELF link: one pass over every kept section with relocations of
// every regular input, once all inputs are in and their duplicate sections dropped, so that
// the back end can count what its GOT, PLT and dynamic relocations will need.

#include "mox/descriptor.h"
#include "mox/elf/link/elf_link_internal.h"
#include "mox/error.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

bool scan_inputs(mox_link_info* info) {
  const bool strip_debugging = info->strip == MOX_STRIP_ALL || info->strip == MOX_STRIP_DEBUGGER;
  for (mox_descriptor* d = info->input_descriptors; d != nullptr; d = d->next_link_input) {
    if (!elf_link_is_elf_input(d) || (d->flags & FILE_DYNAMIC)) continue;
    elf_scan_relocs_fn scan = elf_backend_of(*d)->scan_relocs_hook;
    if (scan == nullptr) continue;
    for (mox_section* s = d->first_section; s != nullptr; s = s->next) {
      if (!(s->flags & SEC_RELOC) || s->reloc_count == 0 || elf_link_section_discarded(s)) continue;
      if (strip_debugging && (s->flags & SEC_DEBUG)) continue;
      // Not kept: collection and the final link read them again when they come to the
      // section, so a large link never holds every input's relocations at once.
      elf_internal_reloc* relocs = _mox_elf_link_load_relocs(*d, *s, nullptr, nullptr, false);
      const bool scanned = relocs != nullptr && scan(*d, info, *s, relocs);
      _mox_elf_link_release_relocs(*s, relocs);
      if (!scanned) return false;
    }
  }
  return true;
}

}  // namespace

bool mox_elf_link_scan_relocs(mox_link_info* info) {
  elf_link_table* table = elf_link_table_of(info);
  if (table == nullptr) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return false;
  }
  if (info->relocatable) return true;
  const bool scanned = scan_inputs(info);
  // Only the scan reads virtual-table inheritance records.
  elf_link_release_vtable_children(table);
  return scanned;
}
