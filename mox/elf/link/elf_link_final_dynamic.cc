// The dynamic side of the ELF final link: sorting the dynamic relocations, filling the
// ".dynamic" entries whose values only the laid-out output knows, and writing the sections
// the link made in memory (GOT, PLT, .dynamic, tables, relocations).

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mox/descriptor.h"
#include "mox/elf/elf_class.h"
#include "mox/elf/elf_layout.h"
#include "mox/elf/elf_sections.h"
#include "mox/elf/elf_string_table.h"
#include "mox/elf/link/elf_dynamic_tags.h"
#include "mox/elf/link/elf_link_internal.h"
#include "mox/error.h"
#include "mox/file_io.h"
#include "mox/heap.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

// Without a hook each relocation gets class 0. elf_link_sort_dynamic_relocs treats only class 1 as
// relative, so a back end without the hook gets a relative count of 0 and a table sorted purely by
// offset, then info.
int reloc_class(const elf_backend_record* back_end, const elf_internal_reloc* r) {
  return back_end->reloc_class_hook != nullptr ? back_end->reloc_class_hook(r) : 0;
}

}  // namespace

// Sorts the dynamic relocations of ".rel.dyn" (or ".rela.dyn"): relative ones first, by
// symbol; the rest by offset. Returns the number of relative relocations. Without memory for
// the sort the link warns and keeps the relocations in their order (counting none as
// relative, so no relative count is claimed for them).
uint32_t elf_link_sort_dynamic_relocs(elf_final_link_state& state) {
  // The sort works on the in-memory contents of the dynobj sections, so it has to run before
  // elf_link_write_link_made_sections copies them out. The entries are treated as one array
  // running through the sections in list order, so a relocation may end up in a different section
  // from the one it started in.
  mox_descriptor& output = *state.output;
  const elf_class_info* cls = state.cls;
  // ".rel.dyn" takes precedence: ".rela.dyn" is looked up only when it is absent. The choice fixes
  // the entry size and the pair of swap routines for the whole run.
  mox_section* o = mox_get_section_by_name(&output, ".rel.dyn");
  bool rela = false;
  if (o == nullptr) {
    o = mox_get_section_by_name(&output, ".rela.dyn");
    rela = true;
  }
  if (o == nullptr) return 0;
  mox_descriptor* dynobj = state.table->dynobj;
  if (dynobj == nullptr) return 0;
  const uint32_t entry = rela ? cls->rela_size : cls->rel_size;
  // The counting, reading and writing loops must all use this same test. If one skipped a section
  // the others take, next would drift and entries would land in the wrong places.
  auto parts_of_output = [&](mox_section* s) {
    return s->output_section == o && s->contents != nullptr;
  };
  uint64_t total = 0;
  for (mox_section* s = dynobj->first_section; s != nullptr; s = s->next) {
    // Whole entries only. With 24-byte entries, sections of 48 and 72 bytes give 2 + 3 = 5
    // records, the first section holding indexes 0 and 1 and the second 2 to 4.
    if (parts_of_output(s)) total += s->size / entry;
  }
  if (total == 0) return 0;
  struct dynamic_reloc {
    elf_internal_reloc r;
    int klass;
  };
  // The library's allocation answers null rather than ending the process.
  auto* all = total <= SIZE_MAX / sizeof(dynamic_reloc)
                  ? static_cast<dynamic_reloc*>(
                        mox_malloc_array(static_cast<size_t>(total), sizeof(dynamic_reloc)))
                  : nullptr;
  // Null covers two cases: the allocation failed, or total records would not fit in size_t.
  // Nothing has been modified yet, so returning here leaves the contents intact.
  if (all == nullptr) {
    state.info->callbacks->warning(state.info, "Not enough memory to sort relocations", nullptr,
                                   nullptr, nullptr, 0);
    return 0;
  }
  dynamic_reloc* const all_end = all + total;
  size_t next = 0;
  for (mox_section* s = dynobj->first_section; s != nullptr; s = s->next) {
    if (!parts_of_output(s)) continue;
    const uint32_t count = s->size / entry;
    for (uint32_t i = 0; i < count; i++, next++) {
      dynamic_reloc& d = all[next];
      // The array comes uninitialised from the allocator, so each record gets known values before
      // the swap routine fills it from the section bytes.
      d = dynamic_reloc{};
      if (rela) {
        cls->swap_rela_in(output, s->contents + static_cast<size_t>(i) * entry, &d.r);
      } else {
        cls->swap_rel_in(output, s->contents + static_cast<size_t>(i) * entry, &d.r);
      }
      // The class is computed once here and kept beside the relocation, so the comparisons below
      // need not call the hook again.
      d.klass = reloc_class(state.back_end, &d.r);
    }
  }
  // Class 1 is relative (see the back ends' reloc_class_hook). The stable algorithms fall
  // back to working in place when they cannot have a buffer; they do not throw.
  dynamic_reloc* relative_end =
      std::stable_partition(all, all_end, [](const dynamic_reloc& d) { return d.klass == 1; });
  const uint32_t relative = static_cast<uint32_t>(relative_end - all);
  // The shift drops the low eight bits of info, so 0x508 and 0x501 both compare as 5 and are then
  // ordered by offset.
  std::stable_sort(all, relative_end, [](const dynamic_reloc& a, const dynamic_reloc& b) {
    if ((a.r.info >> 8) != (b.r.info >> 8)) return (a.r.info >> 8) < (b.r.info >> 8);
    return a.r.offset < b.r.offset;
  });
  std::stable_sort(relative_end, all_end, [](const dynamic_reloc& a, const dynamic_reloc& b) {
    if (a.r.offset != b.r.offset) return a.r.offset < b.r.offset;
    if (a.klass != b.klass) return a.klass < b.klass;
    return a.r.info < b.r.info;
  });
  // next restarts at 0 and the walk repeats the reading order, so the sorted array exactly refills
  // the slots it was read from.
  next = 0;
  for (mox_section* s = dynobj->first_section; s != nullptr; s = s->next) {
    if (!parts_of_output(s)) continue;
    const uint32_t count = s->size / entry;
    for (uint32_t i = 0; i < count; i++, next++) {
      if (rela) {
        cls->swap_rela_out(output, &all[next].r, s->contents + static_cast<size_t>(i) * entry);
      } else {
        cls->swap_rel_out(output, &all[next].r, s->contents + static_cast<size_t>(i) * entry);
      }
    }
  }
  free(all);
  return relative;
}

namespace {

// An absent section yields 0, which could also be a real address, so callers must test found and
// not the result.
mox_vma section_address(mox_descriptor& output, const char* name, bool* found) {
  mox_section* s = mox_get_section_by_name(&output, name);
  *found = s != nullptr;
  return s != nullptr ? s->vma : 0;
}

// On false, address is left untouched. On success it is the symbol's final address: value 0x10 in
// an input section placed at offset 0x200 of an output section at 0x401000 gives 0x401210.
bool symbol_address(mox_link_info* info, const char* name, mox_vma* address) {
  if (name == nullptr) return false;
  auto* h = reinterpret_cast<elf_link_entry*>(
      mox_link_hash_lookup(info->hash, name, false, false, true));
  if (h == nullptr || (!h->ref_regular && !h->def_regular)) return false;
  if (h->root.type != MOX_LINK_HASH_DEFINED && h->root.type != MOX_LINK_HASH_DEFINED_WEAK) {
    return false;
  }
  mox_section* s = h->root.u.defined.section;
  // A section with no output section has no place in the result, so its symbol has no address to
  // give.
  if (s->output_section == nullptr) return false;
  *address = h->root.u.defined.value + s->output_offset + s->output_section->vma;
  return true;
}

}  // namespace

// Patches the in-memory ".dynamic" entry by entry, so output addresses and sizes must be settled
// beforehand and elf_link_write_link_made_sections must run afterwards to store the result. Only
// ".dynstr" is written to the file directly here.
bool elf_link_complete_dynamic(elf_final_link_state& state, uint32_t relative_count) {
  mox_descriptor& output = *state.output;
  mox_link_info* info = state.info;
  mox_descriptor* dynobj = state.table->dynobj;
  mox_section* dynamic = dynobj != nullptr ? mox_get_section_by_name(dynobj, ".dynamic") : nullptr;
  MOX_ASSERT(dynamic != nullptr);
  if (dynamic == nullptr || dynamic->contents == nullptr) return true;
  const elf_class_info* cls = elf_backend_of(*dynobj)->class_info;
  const uint32_t entry_size = cls->dynamic_entry_size;
  // Starting as true means there is no count to record, and DT_NULL entries then stay as they are.
  bool count_written = relative_count == 0 || !state.table->settings.combine_dynamic_relocs;
  // The bound stops before a partial entry at the end of the section.
  for (uint64_t at = 0; at + entry_size <= dynamic->size; at += entry_size) {
    uint8_t* place = dynamic->contents + at;
    elf_internal_dynamic_entry d;
    cls->swap_dynamic_in(*dynobj, place, &d);
    const char* name = nullptr;
    bool found = true;
    switch (d.tag) {
      case DT_NULL:
        // The first DT_NULL is turned into the count entry, and the flag keeps later ones
        // unchanged. The table therefore needs a spare DT_NULL, since one must remain to terminate
        // it.
        if (!count_written) {
          d.tag = mox_get_section_by_name(&output, ".rela.dyn") != nullptr ? DT_RELACOUNT
                                                                           : DT_RELCOUNT;
          d.value = relative_count;
          count_written = true;
        }
        break;
      case DT_INIT:
      case DT_FINI: {
        const elf_link_settings& settings = state.table->settings;
        mox_vma address = 0;
        // Unlike a missing section below, a missing init or fini symbol is no error: the entry
        // keeps the value it had.
        if (symbol_address(info, d.tag == DT_INIT ? settings.init_function : settings.fini_function,
                           &address)) {
          d.value = address;
        }
        break;
      }
      // Each of these cases only picks a name, then jumps to a shared tail that looks up the
      // output section and fails the link if it is absent.
      case DT_PREINIT_ARRAYSZ: name = ".preinit_array"; goto size_of;
      case DT_INIT_ARRAYSZ: name = ".init_array"; goto size_of;
      case DT_FINI_ARRAYSZ:
        name = ".fini_array";
      size_of: {
        mox_section* s = mox_get_section_by_name(&output, name);
        if (s == nullptr) {
          mox_error_handler("%B: could not find output section %s", &output, name);
          mox_set_error(MOX_ERROR_BAD_VALUE);
          return false;
        }
        if (s->size == 0) mox_error_handler("warning: %s section has zero size", name);
        d.value = s->size;
        break;
      }
      case DT_REL:
      case DT_RELA:
      case DT_RELSZ:
      case DT_RELASZ: {
        // All loaded relocation sections of the kind: the lowest address, or the total size.
        const uint32_t type = (d.tag == DT_REL || d.tag == DT_RELSZ) ? SHT_REL : SHT_RELA;
        const bool size = d.tag == DT_RELSZ || d.tag == DT_RELASZ;
        // Zero serves as the starting sum and as "no address yet". For sections at 0x4a0 (size
        // 0x60) and 0x500 (size 0x30), the address tag gets 0x4a0 and the size tag 0x90.
        d.value = 0;
        for (mox_section* o = output.first_section; o != nullptr; o = o->next) {
          const elf_internal_section_header& h = elf_section_data(o)->this_header;
          if (h.type != type || !(h.flags & SHF_ALLOC)) continue;
          if (size) {
            d.value += h.size;
          } else if (d.value == 0 || h.addr < d.value) {
            d.value = h.addr;
          }
        }
        break;
      }
      case DT_PREINIT_ARRAY: name = ".preinit_array"; goto address_of;
      case DT_INIT_ARRAY: name = ".init_array"; goto address_of;
      case DT_FINI_ARRAY: name = ".fini_array"; goto address_of;
      case DT_HASH: name = ".hash"; goto address_of;
      case DT_STRTAB: name = ".dynstr"; goto address_of;
      case DT_SYMTAB: name = ".dynsym"; goto address_of;
      case DT_VERSYM: name = ".gnu.version"; goto address_of;
      case DT_VERDEF: name = ".gnu.version_d"; goto address_of;
      case DT_VERNEED:
        name = ".gnu.version_r";
      address_of:
        d.value = section_address(output, name, &found);
        if (!found) {
          mox_error_handler("%B: could not find output section %s", &output, name);
          mox_set_error(MOX_ERROR_BAD_VALUE);
          return false;
        }
        break;
      default: break;
    }
    // Entries with tags not handled above go through this too, written back with the tag and value
    // that were read.
    cls->swap_dynamic_out(*dynobj, &d, place);
  }
  // The hook runs after the loop, so it finds the generic values already in ".dynamic".
  if (state.back_end->complete_dynamic_sections_hook != nullptr &&
      !state.back_end->complete_dynamic_sections_hook(output, info)) {
    return false;
  }
  // .dynstr from its table.
  mox_section* dynstr = mox_get_section_by_name(dynobj, ".dynstr");
  if (dynstr != nullptr && state.table->dynstr != nullptr && dynstr->output_section != nullptr &&
      !mox_is_absolute_section(dynstr->output_section)) {
    // The string table is emitted from its own structure, not from section contents, so the file
    // position is worked out by hand: the output section's position plus this section's offset in
    // it.
    mox_file_offset at = dynstr->output_section->file_position + dynstr->output_offset;
    if (mox_seek(&output, at, SEEK_SET) != 0 ||
        !elf_string_table_write(&output, state.table->dynstr)) {
      return false;
    }
  }
  return true;
}

// Writes the link-made sections of the dynamic-objects file (and of any input) that hold
// their contents in memory: GOT, PLT, .dynamic, tables, relocations.
bool elf_link_write_link_made_sections(elf_final_link_state& state) {
  mox_descriptor& output = *state.output;
  for (mox_descriptor* d = state.info->input_descriptors; d != nullptr; d = d->next_link_input) {
    if (!elf_link_is_elf_input(d)) continue;
    for (mox_section* s = d->first_section; s != nullptr; s = s->next) {
      // Sections the link did not create, and those empty, excluded or without a buffer, have
      // nothing to write from here.
      if (!(s->flags & SEC_LINKER_CREATED) || !(s->flags & SEC_CONTENTS) || s->contents == nullptr ||
          s->size == 0 || (s->flags & SEC_EXCLUDE)) {
        continue;
      }
      if (s->output_section == nullptr || mox_is_absolute_section(s->output_section)) continue;
      // ".dynstr" is already written by elf_link_complete_dynamic from the string table; copying
      // the section's buffer would overwrite it.
      if (strcmp(s->name, ".dynstr") == 0 || strcmp(s->name, ".eh_frame_hdr") == 0) continue;
      // Several input sections can share one output section; output_offset puts each at its own
      // place within it. The first failed write ends the walk.
      if (!mox_set_section_contents(&output, s->output_section, s->contents, s->output_offset,
                                    s->size)) {
        return false;
      }
    }
  }
  return true;
}
