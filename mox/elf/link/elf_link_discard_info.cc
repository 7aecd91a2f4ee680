// Removing what describes discarded code once sections are placed: the stabs of dropped
// functions and the exception-frame entries of dropped code, through their editors, with a
// relocation cookie that tells whether the relocation at an offset names a dropped symbol.

#include <algorithm>
#include <cstring>
#include <vector>

#include "mox/descriptor.h"
#include "mox/elf/elf_symbols.h"
#include "mox/elf/link/elf_link_internal.h"
#include "mox/error.h"
#include "mox/link/stabs.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

// The cookie of one input section's relocations, sorted by offset for the editors' walks.
struct cookie_holder {
  elf_reloc_cookie cookie{};
  // Owns the copy that the cookie's relocation pointers point into, so the holder must outlive any
  // use of the cookie and this vector must not change meanwhile.
  std::vector<elf_internal_reloc> sorted;
  std::vector<elf_internal_symbol>* locals = nullptr;
};

bool prepare_cookie(mox_descriptor& input, mox_section& s, std::vector<elf_internal_symbol>& locals,
                    cookie_holder& holder) {
  elf_link_symbol_range range = elf_link_symbols_of(input);
  // One holder serves several sections of an input in turn, so whatever the previous section left,
  // including the moved cursor, is cleared first.
  holder.cookie = elf_reloc_cookie{};
  holder.cookie.input = &input;
  holder.cookie.symbol_hashes = elf_link_symbol_hashes(input);
  holder.cookie.local_count = static_cast<uint32_t>(locals.size());
  holder.cookie.first_global = range.first_global;
  holder.cookie.local_symbols = locals.data();
  holder.sorted.clear();
  if ((s.flags & SEC_RELOC) && s.reloc_count != 0) {
    elf_internal_reloc* relocs = _mox_elf_link_load_relocs(input, s, nullptr, nullptr, false);
    if (relocs == nullptr) return false;
    // One external relocation can expand to several internal ones: 10 records at 3 each make 30
    // elements to copy.
    uint32_t total = s.reloc_count * elf_backend_of(input)->class_info->relocs_per_external;
    holder.sorted.assign(relocs, relocs + total);
    _mox_elf_link_release_relocs(s, relocs);
    // A stable sort keeps relocations at the same offset in their original order, which matters
    // because the first of them decides the answer in the lookup.
    std::stable_sort(holder.sorted.begin(), holder.sorted.end(),
                     [](const elf_internal_reloc& a, const elf_internal_reloc& b) {
                       return a.offset < b.offset;
                     });
  }
  // The pointers are taken only after the vector is filled and sorted, since filling may move its
  // storage. Without relocations the cursor equals the end and every lookup answers false.
  holder.cookie.relocs = holder.sorted.data();
  holder.cookie.rel = holder.cookie.relocs;
  holder.cookie.rel_end = holder.cookie.relocs + holder.sorted.size();
  holder.cookie.relocs_sorted = true;
  return true;
}

// A section counts as dropped if it is discarded, excluded, or sent to the absolute section,
// except that one marked JUST_SYMS is not dropped merely for being absolute. Null means not
// dropped.
bool is_dropped(const mox_section* s) {
  return s != nullptr && (elf_link_section_discarded(s) || (s->flags & SEC_EXCLUDE) ||
                          (s->output_section != nullptr &&
                           mox_is_absolute_section(s->output_section) &&
                           s->info_kind != MOX_SECTION_INFO_JUST_SYMS));
}

}  // namespace

bool mox_elf_reloc_target_discarded(mox_vma offset, void* data) {
  auto* cookie = static_cast<elf_reloc_cookie*>(data);
  // With sorted relocations the cursor stays where the last query left it, so queries must not go
  // backwards: with relocations at 0, 8 and 16, asking for 8 and then 0 finds nothing.
  if (!cookie->relocs_sorted) cookie->rel = cookie->relocs;
  // Offsets come in increasing order; the relocations are sorted by offset.
  while (cookie->rel < cookie->rel_end && cookie->rel->offset < offset) cookie->rel++;
  // Scans with a copy of the cursor, so asking again for the same offset gives the same answer.
  for (const elf_internal_reloc* r = cookie->rel; r < cookie->rel_end && r->offset == offset; r++) {
    uint32_t index = r->info >> 8;
    // Symbol index 0 names no symbol, and such a relocation is reported as dropped.
    if (index == 0) return true;
    if (index >= cookie->local_count ||
        elf_st_bind(cookie->local_symbols[index].info) != STB_LOCAL) {
      // The hash array starts at the first global symbol: with first_global 5, symbol 7 is element
      // 2. An index below first_global has no element there, so its target is treated as kept.
      if (cookie->symbol_hashes == nullptr || index < cookie->first_global) return false;
      elf_link_entry* h = elf_link_follow(cookie->symbol_hashes[index - cookie->first_global]);
      if (h == nullptr) return false;
      // Only a defined symbol has a section to test; undefined and common ones are kept.
      return (h->root.type == MOX_LINK_HASH_DEFINED || h->root.type == MOX_LINK_HASH_DEFINED_WEAK) &&
             is_dropped(h->root.u.defined.section);
    }
    const elf_internal_symbol& symbol = cookie->local_symbols[index];
    // A local symbol of a reserved section index stays.
    if (elf_index_is_reserved(symbol.section_index)) return false;
    return is_dropped(elf_link_section_of_index(*cookie->input, symbol.section_index));
  }
  // No relocation at this offset means nothing ties the entry to a dropped symbol, so it stays.
  return false;
}

// Returns true if some editor reported a change. False means nothing changed or the work did not
// apply, but also that symbols or relocations could not be read, which ends the walk at that
// input.
bool mox_elf_drop_discarded_info(mox_descriptor* output, mox_link_info* info) {
  elf_link_table* table = elf_link_table_of(info);
  if (table == nullptr || info->relocatable || !elf_link_is_elf_input(output)) return false;
  bool changed = false;
  const elf_backend_record* back_end = elf_backend_of(*output);
  for (mox_descriptor* d = info->input_descriptors; d != nullptr; d = d->next_link_input) {
    if (!elf_link_is_elf_input(d) || (d->flags & FILE_DYNAMIC)) continue;
    mox_section* eh = mox_get_section_by_name(d, ".eh_frame");
    if (eh != nullptr && (eh->size == 0 || eh->output_section == nullptr ||
                          mox_is_absolute_section(eh->output_section))) {
      eh = nullptr;
    }
    mox_section* stab = mox_get_section_by_name(d, ".stab");
    // The kind check guards the cast of editing_info below, which holds stabs data only for
    // sections marked so.
    if (stab != nullptr && (stab->size == 0 || stab->output_section == nullptr ||
                            mox_is_absolute_section(stab->output_section) ||
                            stab->info_kind != MOX_SECTION_INFO_STABS)) {
      stab = nullptr;
    }
    if (eh == nullptr && stab == nullptr && back_end->drop_edit_info_hook == nullptr) continue;

    elf_link_symbol_range range = elf_link_symbols_of(*d);
    // Holds symbols 0 to first_global - 1, and is empty if the input has no symbol table. Each
    // cookie of this input points into it.
    std::vector<elf_internal_symbol> locals(range.header != nullptr ? range.first_global : 0);
    if (!locals.empty() &&
        _mox_elf_read_symbols(*d, range.header, static_cast<uint32_t>(locals.size()), 0,
                              locals.data()) == nullptr) {
      return false;
    }
    cookie_holder holder;
    if (stab != nullptr) {
      if (!prepare_cookie(*d, *stab, locals, holder)) return false;
      if (_mox_discard_section_stabs(
              d, stab, static_cast<mox_stab_section_info*>(elf_section_data(stab)->editing_info),
              mox_elf_reloc_target_discarded, &holder.cookie)) {
        changed = true;
      }
    }
    if (eh != nullptr) {
      // The cookie is built anew because it must carry this section's relocations, with the cursor
      // back at the start.
      if (!prepare_cookie(*d, *eh, locals, holder)) return false;
      if (_mox_elf_edit_eh_frame(*d, info, *eh, mox_elf_reloc_target_discarded, &holder.cookie)) {
        changed = true;
      }
    }
    if (back_end->drop_edit_info_hook != nullptr) {
      // The hook gets a cookie over the relocations of the input's first section, not those of the
      // sections edited above.
      mox_section* first = d->first_section;
      if (first != nullptr && !prepare_cookie(*d, *first, locals, holder)) return false;
      if (back_end->drop_edit_info_hook(*d, &holder.cookie, info)) changed = true;
    }
  }
  // Done after the loop, when the .eh_frame sections of all inputs have had their edits.
  if (table->settings.eh_frame_header && _mox_elf_eh_frame_header_size(*output, info)) {
    changed = true;
  }
  return changed;
}
