// The ELF final link: counting and allocating the output relocations, ordering
// SHF_LINK_ORDER inputs, laying the output out, relocating and writing every input section
// through the back end with its local symbols, writing the global symbols, emitting
// link-order relocations and, with dynamic sections, completing them
// (elf_link_final_dynamic.cc).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "mox/descriptor.h"
#include "mox/elf/elf_class.h"
#include "mox/elf/elf_copy.h"
#include "mox/elf/elf_layout.h"
#include "mox/elf/elf_layout_internal.h"
#include "mox/elf/elf_sections.h"
#include "mox/elf/elf_string_table.h"
#include "mox/elf/elf_symbols.h"
#include "mox/elf/link/elf_link_internal.h"
#include "mox/error.h"
#include "mox/file_io.h"
#include "mox/heap.h"
#include "mox/link/final_link.h"
#include "mox/link/merge.h"
#include "mox/link/stabs.h"
#include "mox/reloc/reloc.h"
#include "mox/section.h"
#include "mox/string_table.h"
#include "mox/symbol.h"
#include "mox/target.h"

namespace {

// Index in .symtab of the section symbol of an output section: the section symbols come
// right after the null symbol, one per section header, so the index is the header's number.
uint32_t section_symbol_index(mox_descriptor& output, mox_section* o) {
  // The slot has to be converted: the section symbol loop in elf_link_final_output passes over
  // reserved slots, so beyond them a symbol's index is lower than its section's slot.
  return elf_header_of_slot(elf_link_output_section_index(output, o));
}

// An ELF input of the other class fails this test too. Its sections then go to the generic link
// order code in elf_link_final_output and not to link_input, which reads symbols and relocations
// with the output's record sizes.
bool is_linkable_elf_input(const mox_descriptor* d, const elf_class_info* cls) {
  return elf_link_is_elf_input(d) &&
         elf_data(*d)->header.ident[EI_CLASS] == cls->elf_class;
}

// ---- counting relocations ----

bool count_output_relocs(elf_final_link_state& state, bool emit) {
  // Adds up, for each output section, the relocations its link orders will produce, and stores the
  // total in the section and in its ELF record. The relocation areas are sized from this total
  // after the layout, so it has to cover every relocation written later.
  mox_descriptor& output = *state.output;
  for (mox_section* o = output.first_section; o != nullptr; o = o->next) {
    elf_section_record* out = elf_section_data(o);
    // An output section has one entry size. Input relocations of that size are counted in `same`,
    // the others in `other`, and a nonzero `other` fails the link.
    const uint32_t out_entry = o->uses_rela ? state.cls->rela_size : state.cls->rel_size;
    uint64_t same = 0;
    uint64_t other = 0;
    for (mox_link_order* p = o->first_link_order; p != nullptr; p = p->next) {
      // A relocation link order writes exactly one relocation, in reloc_link_order.
      if (p->type == MOX_LINK_ORDER_SECTION_RELOC || p->type == MOX_LINK_ORDER_SYMBOL_RELOC) {
        same++;
        continue;
      }
      if (p->type != MOX_LINK_ORDER_INDIRECT) continue;
      mox_section* s = p->u.indirect.section;
      if (s == nullptr || !is_linkable_elf_input(s->owner, state.cls)) continue;
      // link_input copies just the sections marked here, so an input section that no indirect link
      // order names stays out of the output.
      s->link_order_input = 1;
      elf_section_record* rec = elf_section_data(s);
      if (emit) {
        // Counts a hostile header makes up are not sized for: the relocations must be in the
        // file to be read at all.
        const elf_internal_section_header& first = elf_reloc_header(rec);
        if ((rec->reloc_count != 0 && !elf_range_in_file(*s->owner, first.offset, first.size)) ||
            (rec->second_reloc_header != nullptr && rec->second_reloc_count != 0 &&
             !elf_range_in_file(*s->owner, rec->second_reloc_header->offset,
                                rec->second_reloc_header->size))) {
          mox_set_error(MOX_ERROR_FILE_TRUNCATED);
          return false;
        }
        if (rec->reloc_count != 0) {
          (first.entry_size == out_entry ? same : other) += rec->reloc_count;
        }
        // An input section can have a second relocation header with another entry size. With
        // 12-byte output entries, 5 relocations of 12 bytes and 3 of 8 bytes give same = 5 and
        // other = 3, and the output section is refused.
        if (rec->second_reloc_header != nullptr && rec->second_reloc_count != 0) {
          (rec->second_reloc_header->entry_size == out_entry ? same : other) +=
              rec->second_reloc_count;
        }
      } else if (state.back_end->output_reloc_count_hook != nullptr) {
        // When the inputs' relocations are not carried over, the back end alone knows how many it
        // will write for this section.
        same += state.back_end->output_reloc_count_hook(output, *s);
      }
    }
    if (other != 0) {
      // One kind of relocation section per output section: a mixed input would need the
      // second kind, which the output does not carry.
      for (mox_link_order* p = o->first_link_order; p != nullptr; p = p->next) {
        // The count does not remember which input was at fault, so the link orders are walked
        // again to find one to name; the first match is enough.
        if (p->type != MOX_LINK_ORDER_INDIRECT || p->u.indirect.section == nullptr) continue;
        mox_section* s = p->u.indirect.section;
        if (!is_linkable_elf_input(s->owner, state.cls)) continue;
        elf_section_record* rec = elf_section_data(s);
        if (rec->reloc_count != 0 && elf_reloc_header(rec).entry_size != out_entry) {
          mox_error_handler("%B: relocation size mismatch in %B section %A", &output, s->owner, s);
          break;
        }
      }
      mox_set_error(MOX_ERROR_ARCHIVE_MEMBER_WRONG_FORMAT);
      return false;
    }
    // Keeps the count times the larger entry size within 32 bits. With 12-byte rela entries the
    // limit is 357913941, and 357913941 * 12 is 4294967292.
    if (same > 0xffffffffu / state.cls->rela_size) {
      mox_set_error(MOX_ERROR_FILE_TOO_BIG);
      return false;
    }
    // The two copies part later: elf_link_final_output resets the one in the ELF record and uses
    // it as a write position, while the section's own keeps the total.
    o->reloc_count = static_cast<uint32_t>(same);
    out->reloc_count = static_cast<uint32_t>(same);
    out->second_reloc_count = 0;
    if (same != 0) {
      o->flags |= SEC_RELOC;
    } else {
      // Clearing matters as much as setting: the later loops make a relocation header for each
      // output section that has the flag, so a stale one would give an area to a section without
      // relocations.
      o->flags &= ~SEC_RELOC;
    }
  }
  return true;
}

// ---- SHF_LINK_ORDER ----

bool has_link_order_flag(mox_section* s) {
  return (elf_section_data(s)->this_header.flags & SHF_LINK_ORDER) != 0;
}

// Either every link order of the output section is an input with SHF_LINK_ORDER or none is; a
// mixture fails the link. Sorting changes offsets and not the list, so the inputs are still
// processed in their old sequence but land at new places.
bool order_linked_sections(elf_final_link_state& state, mox_section* o) {
  uint32_t ordered = 0, unordered = 0;
  mox_section* ordered_section = nullptr;
  mox_section* unordered_section = nullptr;
  for (mox_link_order* p = o->first_link_order; p != nullptr; p = p->next) {
    mox_section* s = p->type == MOX_LINK_ORDER_INDIRECT ? p->u.indirect.section : nullptr;
    if (s != nullptr && is_linkable_elf_input(s->owner, state.cls) && has_link_order_flag(s)) {
      ordered++;
      ordered_section = s;
    } else {
      // Link orders that are not input sections count as unordered as well; they have no section
      // to name, hence the shorter message below.
      unordered++;
      if (s != nullptr) unordered_section = s;
    }
    if (ordered != 0 && unordered != 0) {
      if (ordered_section != nullptr && unordered_section != nullptr) {
        mox_error_handler("%A has both ordered [`%A' in %B] and unordered [`%A' in %B] sections", o,
                          ordered_section, ordered_section->owner, unordered_section,
                          unordered_section->owner);
      } else {
        mox_error_handler("%A has both ordered and unordered sections", o);
      }
      mox_set_error(MOX_ERROR_BAD_VALUE);
      return false;
    }
  }
  if (ordered == 0) return true;
  // From here on each link order is known to be an indirect one with a section, so u.indirect can
  // be read without testing the type again.
  std::vector<mox_link_order*> orders;
  for (mox_link_order* p = o->first_link_order; p != nullptr; p = p->next) orders.push_back(p);
  std::vector<mox_vma> keys;
  keys.reserve(orders.size());
  // The keys are worked out once for each link order because elf_link_order_address warns about an
  // unset sh_link; calling it from the comparison would repeat the warning.
  for (mox_link_order* p : orders) keys.push_back(elf_link_order_address(p));
  std::vector<size_t> index(orders.size());
  for (size_t i = 0; i < index.size(); i++) index[i] = i;
  // The sort is stable, so inputs with equal keys, among them those without a linked section (key
  // 0), keep the sequence of the link orders.
  std::stable_sort(index.begin(), index.end(),
                   [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  // Offsets follow the order of what the sections describe, each input aligned upwards.
  mox_vma offset = 0;
  for (size_t i : index) {
    mox_link_order* p = orders[i];
    mox_section* s = p->u.indirect.section;
    // With offset 10 and alignment_power 3 the mask is 7, and (10 + 7) & ~7 puts the input at 16.
    mox_vma align = (1u << s->alignment_power) - 1;
    offset = (offset + align) & ~align;
    // Section and link order must agree on the place: link_input writes the contents at the
    // section's output_offset, while the link order carries its own copy.
    s->output_offset = offset;
    p->offset = offset;
    offset += p->size;
  }
  // Another order can need more padding, so the section may grow; it is not made smaller. This has
  // to happen before the layout gives the section its place in the file.
  if (offset > o->size) o->size = offset;
  return true;
}

// ---- one input ----

struct input_pass {
  elf_final_link_state* state;
  // One buffer serves the input's sections in turn. link_input fills it anew for each section it
  // reads, so a pointer into it is good for one section.
  std::vector<uint8_t> contents;
  // This vector and the two below run in parallel: element i of each is about symbol i of the
  // input, from the null symbol up to the last local one.
  std::vector<elf_internal_symbol> locals;
  std::vector<mox_section*> local_sections;
  std::vector<int64_t> indices;  // output index of each local symbol, -1 when not written
};

// The section of a local symbol for relocation and output purposes.
mox_section* local_section_of(mox_descriptor& input, const elf_internal_symbol& symbol) {
  uint32_t index = symbol.section_index;
  if (index == SHN_UNDEF) return mox_undefined_section();
  if (index == SHN_ABS) return mox_absolute_section();
  if (index == SHN_COMMON) return mox_common_section();
  // A reserved index without a section of its own gives null, and output_locals then leaves the
  // symbol out.
  if (elf_index_is_reserved(index)) return nullptr;
  return _mox_elf_section_for_index(input, index);
}

// Writes the input's local symbols and fills local_sections and indices on the way. A symbol's
// section is stored before the tests that leave symbols out, because a relocation or a group can
// still name one that was not written; its index stays -1 until write_needed_local writes it.
bool output_locals(input_pass& pass, mox_descriptor& input, const elf_link_symbol_range& range) {
  elf_final_link_state& state = *pass.state;
  mox_link_info* info = state.info;
  mox_descriptor& output = *state.output;
  // Symbol 0 is the null symbol, which the output already has.
  for (uint32_t i = 1; i < pass.locals.size(); i++) {
    elf_internal_symbol& symbol = pass.locals[i];
    mox_section* s = local_section_of(input, symbol);
    // Offsets into merged sections move with the merge.
    if (s != nullptr && s->info_kind == MOX_SECTION_INFO_MERGE &&
        elf_st_type(symbol.info) != STT_SECTION) {
      mox_section* where = s;
      // The new value is stored in pass.locals and not in a copy, so the back end and
      // write_needed_local see it too. A section symbol is left out because it stands for the
      // whole section; the place meant depends on each relocation's addend.
      symbol.value = _mox_merged_section_offset(
          &output, &where, static_cast<mox_merge_section_info*>(elf_section_data(s)->editing_info),
          symbol.value);
      s = where;
    }
    pass.local_sections[i] = s;
    // elf_link_final_output has written section symbols for the output's own sections, and
    // relocations against an input's section symbol are moved to those.
    if (elf_st_type(symbol.info) == STT_SECTION) continue;
    if (info->strip == MOX_STRIP_ALL || info->discard == MOX_DISCARD_ALL) continue;
    // A symbol whose section has no place in the output has no address to get. Undefined and
    // reserved indices skip this test, since they name no section header.
    if (symbol.section_index != SHN_UNDEF && !elf_index_is_reserved(symbol.section_index) &&
        (s == nullptr || s->output_section == nullptr || elf_link_section_discarded(s) ||
         (s->flags & SEC_EXCLUDE) || mox_is_absolute_section(s->output_section))) {
      continue;
    }
    if (s == nullptr) continue;
    const char* name = _mox_elf_symbol_name(input, range.header, &symbol, nullptr);
    if (name == nullptr) return false;
    // Here the keep table decides, and without a table no named local is kept.
    if (info->strip == MOX_STRIP_SOME &&
        (info->keep_hash == nullptr ||
         mox_hash_lookup(info->keep_hash, name, false, false) == nullptr)) {
      continue;
    }
    bool local_label = input.target->is_local_label(input, name);
    // Local labels go in two cases: when the link discards them everywhere, or when it discards
    // them in merged sections, this is one, and the output is not relocatable.
    if (((info->discard == MOX_DISCARD_SEC_MERGE && (s->flags & SEC_MERGE) && !info->relocatable) ||
         info->discard == MOX_DISCARD_COMPILER_LABELS) &&
        local_label) {
      continue;
    }
    elf_internal_symbol out = symbol;
    mox_section* o = s->output_section;
    // Absolute, common and undefined symbols keep their reserved index and their value, as they do
    // not move with an output section.
    if (mox_is_absolute_section(s) || mox_is_common_section(s) || mox_is_undefined_section(s)) {
      o = s;
      out.section_index = symbol.section_index;
    } else {
      out.section_index = elf_link_output_section_index(output, o);
      out.value += s->output_offset;
      // Values are relative to the section in a relocatable output and addresses otherwise. Value
      // 0x10 in an input at output_offset 0x200 gives 0x210, or 0x8210 when the output section is
      // at 0x8000. A TLS symbol is then counted from the TLS base.
      if (!info->relocatable) {
        out.value += o->vma;
        if (elf_st_type(out.info) == STT_TLS) out.value -= elf_link_tls_base(state);
      }
    }
    // The count before the write is the index the symbol gets; groups and emitted relocations read
    // it from here.
    pass.indices[i] = state.symbol_count;
    if (!elf_link_write_symbol(state, name, &out, s, nullptr)) return false;
  }
  return true;
}

// A local symbol that output_locals left out and the output needs after all (a relocation or
// a group names it): written now.
bool write_needed_local(input_pass& pass, mox_descriptor& input,
                        const elf_link_symbol_range& range, uint32_t index) {
  elf_final_link_state& state = *pass.state;
  mox_link_info* info = state.info;
  // With everything stripped there is no symbol to point at, so a relocation or group that needs
  // one fails the link.
  if (info->strip == MOX_STRIP_ALL) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return false;
  }
  const elf_internal_symbol& symbol = pass.locals[index];
  mox_section* s = pass.local_sections[index];
  const char* name = _mox_elf_symbol_name(input, range.header, &symbol, nullptr);
  // output_locals may have left the symbol out because its section is not in the output. In that
  // case it cannot be written now either.
  if (name == nullptr || s == nullptr || s->output_section == nullptr) {
    mox_error_handler("%B: local symbol %lu, which the output needs, is in no section it has",
                      &input, static_cast<unsigned long>(index));
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  elf_internal_symbol written = symbol;
  mox_section* target_os = s->output_section;
  written.section_index = mox_is_absolute_section(s)
                              ? SHN_ABS
                              : elf_link_output_section_index(*state.output, target_os);
  written.value += s->output_offset;
  if (!info->relocatable && !mox_is_absolute_section(s)) written.value += target_os->vma;
  // Recording the index keeps the symbol from being written twice, since both callers come here
  // just when it is -1.
  pass.indices[index] = state.symbol_count;
  return elf_link_write_symbol(state, name, &written, s, nullptr);
}

// The groups of an input that a relocatable output keeps, with the symbol naming each: a
// local one has its index in the output now; a global one gets it in the global walk, which
// must write it whatever the strip settings say, as for a symbol a relocation names.
bool note_kept_groups(input_pass& pass, mox_descriptor& input,
                      const elf_link_symbol_range& range) {
  elf_final_link_state& state = *pass.state;
  if (!state.info->relocatable) return true;
  mox_descriptor& output = *state.output;
  for (mox_section* g = input.first_section; g != nullptr; g = g->next) {
    if (!(g->flags & SEC_GROUP) || (g->flags & SEC_LINKER_CREATED)) continue;
    mox_section* o = elf_group_member_output(output, *g);
    // A group whose output section is missing or is not itself a group is not kept as a group, so
    // it has no signature to settle.
    if (o == nullptr || !(o->flags & SEC_GROUP)) continue;
    elf_final_link_state::kept_group kept{o, nullptr, 0};
    // A group is a flag word and one word per member; a part word at its end (a malformed
    // input) leaves what the group holds in doubt, and another reader refuses the group.
    const uint32_t size = elf_section_data(g)->this_header.size;
    if (size % 4 != 0) {
      mox_error_handler("%B: group `%A' is %lu bytes long, not a whole number of words", &input,
                        g, static_cast<unsigned long>(size));
      mox_set_error(MOX_ERROR_BAD_VALUE);
      return false;
    }
    const uint32_t index = elf_section_data(g)->this_header.info;
    elf_link_entry* h = nullptr;
    // A number past the locals is a global. The hash array begins at the first global, so symbol
    // 12 with first_global 9 is hashes[3].
    if (index < range.count && index >= pass.locals.size()) {
      elf_link_entry** hashes = elf_link_symbol_hashes(input);
      if (hashes != nullptr) h = elf_link_follow(hashes[index - range.first_global]);
    }
    if (index >= range.count || (index >= pass.locals.size() && h == nullptr)) {
      mox_error_handler("%B: group `%A' is named by no symbol", &input, g);
      mox_set_error(MOX_ERROR_BAD_VALUE);
      return false;
    }
    if (h != nullptr) {
      // The value -2 asks the global walk to write the symbol; an index it already has must not be
      // overwritten.
      if (h->symbol_index < 0) h->symbol_index = -2;
      kept.signature = h;
    } else if (index != 0 && elf_st_type(pass.locals[index].info) == STT_SECTION) {
      mox_section* s = pass.local_sections[index];
      mox_section* home = s != nullptr ? elf_group_member_output(output, *s) : nullptr;
      // A group named by a section symbol takes the symbol of the output section that its section
      // went to. Without such a section the signature index stays 0.
      if (home != nullptr) kept.signature_index = section_symbol_index(output, home);
    } else if (index != 0) {
      if (pass.indices[index] == -1 && !write_needed_local(pass, input, range, index)) {
        return false;
      }
      kept.signature_index = static_cast<uint32_t>(pass.indices[index]);
    }
    state.groups.push_back(kept);
  }
  return true;
}

// The kept groups' contents, once every symbol has its index.
bool write_kept_groups(elf_final_link_state& state) {
  for (const elf_final_link_state::kept_group& g : state.groups) {
    uint32_t index = g.signature_index;
    if (g.signature != nullptr) {
      // A signature still negative after both walks was not written, so the group would have no
      // symbol to name it.
      if (g.signature->symbol_index < 0) {
        mox_error_handler("%B: symbol `%s' naming group `%A' is not in the output",
                          state.output, g.output_group, g.signature->root.root.key);
        mox_set_error(MOX_ERROR_BAD_VALUE);
        return false;
      }
      index = static_cast<uint32_t>(g.signature->symbol_index);
    }
    // The sh_info field of a group section holds the symbol table index of its signature.
    elf_section_data(g.output_group)->this_header.info = index;
    if (!elf_write_group_members(*state.output, *g.output_group)) return false;
  }
  return true;
}

// Relocations against symbols of discarded sections: reported, pointed at the kept copy, or
// left without a symbol, as the section's kind asks.
bool handle_discarded_targets(input_pass& pass, mox_descriptor& input, mox_section& o,
                              elf_internal_reloc* relocs, uint32_t total,
                              const elf_link_symbol_range& range) {
  elf_final_link_state& state = *pass.state;
  const elf_backend_record* back_end = state.back_end;
  // Without a hook a discarded target is both reported and, where a kept copy exists, redirected
  // to it.
  uint32_t action = back_end->discarded_action_hook != nullptr
                        ? back_end->discarded_action_hook(o)
                        : ELF_DISCARDED_COMPLAIN | ELF_DISCARDED_PRETEND;
  const uint32_t local_count = static_cast<uint32_t>(pass.locals.size());
  for (uint32_t i = 0; i < total; i++) {
    elf_internal_reloc& r = relocs[i];
    // The symbol index sits above the low eight bits, which hold the type: info 0x0512 is symbol 5
    // with type 0x12. Index 0 names no symbol and has no section to check.
    uint32_t index = r.info >> 8;
    if (index == 0) continue;
    mox_section** where;
    const char* name;
    elf_link_entry* h = nullptr;
    if (index < local_count) {
      where = &pass.local_sections[index];
      name = nullptr;
    } else {
      h = elf_link_reloc_global_entry(input, o, range, r.info);
      if (h == nullptr) return false;
      // An entry without a definition has no section that could have been discarded.
      if (h->root.type != MOX_LINK_HASH_DEFINED && h->root.type != MOX_LINK_HASH_DEFINED_WEAK) {
        continue;
      }
      where = &h->root.u.defined.section;
      name = h->root.root.key;
    }
    mox_section* target = *where;
    if (target == nullptr || !elf_link_section_discarded(target)) continue;
    // The report comes before the search for a kept copy, so with both bits set a target that can
    // be redirected is reported as well.
    if (action & ELF_DISCARDED_COMPLAIN) {
      if (name == nullptr) {
        const char* symbol_name =
            _mox_elf_symbol_name(input, range.header, &pass.locals[index], target);
        name = symbol_name != nullptr ? symbol_name : "";
      }
      state.info->callbacks->message(
          "%X`%s' referenced in section `%A' of %B: defined in discarded section `%A' of %B\n",
          name, &o, &input, target, target->owner);
    }
    if (action & ELF_DISCARDED_PRETEND) {
      // The search reads symbol tables; its answer for a section does not change during
      // the final link, so every relocation after the first takes it from the table.
      auto known = state.kept_sections.find(target);
      mox_section* kept = known != state.kept_sections.end()
                              ? known->second
                              : (state.kept_sections[target] = _mox_elf_kept_section(target));
      // The change is made through the pointer and lasts. For a local it holds for the rest of
      // this input; for a global it alters the hash entry itself, so later inputs see the kept
      // section too.
      if (kept != nullptr) {
        *where = kept;
        continue;
      }
    }
    // Keep the relocation but without a symbol, so that the place gets zero.
    r.info &= 0xff;
    r.addend = 0;
  }
  return true;
}

// The relocations of an input section as the output carries them (relocatable links and
// links that emit relocations): offsets into the output, symbols of the output.
bool emit_input_relocs(input_pass& pass, mox_descriptor& input, mox_section& o,
                       elf_internal_reloc* relocs, const elf_link_symbol_range& range) {
  elf_final_link_state& state = *pass.state;
  mox_link_info* info = state.info;
  mox_descriptor& output = *state.output;
  mox_section* os = o.output_section;
  elf_section_record* out = elf_section_data(os);
  elf_section_record* rec = elf_section_data(&o);
  // One slot for each output relocation: the entry of the global symbol it names, or null.
  // elf_link_adjust_relocs gets this array once the symbols have their indices.
  auto** hashes_out = static_cast<elf_link_entry**>(out->reloc_hashes);
  // One relocation in the file may be several internal ones. The headers count those in the file,
  // so entry e covers relocs[e * per] up to relocs[e * per + per - 1].
  const uint32_t per = state.cls->relocs_per_external;
  const uint32_t local_count = static_cast<uint32_t>(pass.locals.size());
  const bool rela_normal = o.uses_rela;
  // The place for a dropped relocation that has none before it: the start of this input in the
  // output.
  mox_vma last_offset = o.output_offset + (info->relocatable ? 0 : os->vma);

  auto emit_header = [&](elf_internal_section_header* header, uint32_t count,
                         elf_internal_reloc* first) -> bool {
    if (count == 0) return true;
    // reloc_count is the number written so far, so the slots of this batch follow those of the
    // batches before it.
    elf_link_entry** slot_hashes = hashes_out + out->reloc_count;
    for (uint32_t e = 0; e < count; e++) {
      slot_hashes[e] = nullptr;
      for (uint32_t k = 0; k < per; k++) {
        elf_internal_reloc& r = first[static_cast<size_t>(e) * per + k];
        mox_vma offset = _mox_elf_output_offset_of(output, info, o, r.offset);
        if (offset >= static_cast<mox_vma>(-2)) {
          // The place went with an edited entry: a relocation of no type at the last offset.
          r = elf_internal_reloc{last_offset, 0, 0};
          continue;
        }
        // Offset 0x24 in an input placed at 0x100 becomes 0x124 in a relocatable output, and
        // 0x8124 in a final one whose section is at 0x8000.
        r.offset = offset + o.output_offset + (info->relocatable ? 0 : os->vma);
        last_offset = r.offset;
        uint32_t index = r.info >> 8;
        if (index == 0) continue;
        if (index >= local_count) {
          elf_link_entry* h = elf_link_reloc_global_entry(input, o, range, r.info);
          if (h == nullptr) return false;
          // Inputs are linked before either walk of the hash table, so no global has an output
          // index yet.
          MOX_ASSERT(h->symbol_index < 0);
          h->symbol_index = -2;  // the global walk must write it
          // The slot belongs to the whole relocation in the file, so its first internal part
          // supplies the symbol.
          if (k == 0) slot_hashes[e] = h;
          continue;
        }
        const elf_internal_symbol& symbol = pass.locals[index];
        mox_section* s = pass.local_sections[index];
        // An input's section symbol has no counterpart of its own in the output, so the relocation
        // changes to the symbol of the output section that holds the input section.
        if (elf_st_type(symbol.info) == STT_SECTION) {
          uint32_t new_index = 0;
          if (s == nullptr || mox_is_absolute_section(s)) {
            // An absolute section symbol has no output section; index 0.
          } else if (s->owner == nullptr) {
            mox_error_handler("%B: a relocation in section `%A' names section symbol %lu of no "
                              "section the file has",
                              &input, &o, static_cast<unsigned long>(index));
            mox_set_error(MOX_ERROR_BAD_VALUE);
            return false;
          } else {
            mox_section* target_os = s->output_section;
            // A discarded section that has a kept copy has no real output section, so the copy's
            // output section stands in for it.
            if ((target_os == nullptr || mox_is_absolute_section(target_os)) &&
                s->kept_section != nullptr && s->kept_section->output_section != nullptr) {
              target_os = s->kept_section->output_section;
              r.addend -= static_cast<int32_t>(target_os->vma);
            }
            if (target_os != nullptr && !mox_is_absolute_section(target_os)) {
              new_index = section_symbol_index(output, target_os);
            }
          }
          // The output section's symbol stands for its start, so the input's distance from there
          // goes into the addend: addend 8 for an input at 0x100 becomes 0x108. This is done for
          // rela sections, whose entries have an addend field.
          if (rela_normal && s != nullptr) r.addend += static_cast<int32_t>(s->output_offset);
          r.info = (new_index << 8) | (r.info & 0xff);
          continue;
        }
        if (pass.indices[index] == -1 && !write_needed_local(pass, input, range, index)) {
          return false;
        }
        r.info = (static_cast<uint32_t>(pass.indices[index]) << 8) | (r.info & 0xff);
      }
    }
    if (!state.back_end->write_input_relocs_hook(output, o, header, first, slot_hashes)) {
      return false;
    }
    return true;
  };
  const uint32_t first_count = rec->reloc_count;
  // An input section with relocations has their header.
  if (!emit_header(rec->reloc_header, first_count, relocs)) return false;
  // The relocations of the second header follow those of the first in the same array, so they
  // begin at first_count * per.
  if (rec->second_reloc_header != nullptr &&
      !emit_header(rec->second_reloc_header, rec->second_reloc_count,
                   relocs + static_cast<size_t>(first_count) * per)) {
    return false;
  }
  return true;
}

// Carries one whole input into the output: local symbols, signatures of kept groups, then
// relocations and contents section by section. Symbols come first because relocating needs
// local_sections and emitting relocations needs the output indices. A shared object has nothing to
// copy and counts as success.
bool link_input(elf_final_link_state& state, mox_descriptor& input) {
  if (input.flags & FILE_DYNAMIC) return true;
  mox_link_info* info = state.info;
  mox_descriptor& output = *state.output;
  const bool emit = info->relocatable || state.table->settings.emit_relocs;
  input_pass pass;
  pass.state = &state;
  elf_link_symbol_range range = elf_link_symbols_of(input);
  uint32_t local_count = range.header != nullptr ? range.first_global : 0;
  if (range.header != nullptr && range.first_global == 0) local_count = 0;
  pass.locals.resize(local_count);
  pass.local_sections.assign(local_count, nullptr);
  pass.indices.assign(local_count, -1);
  if (local_count != 0 &&
      _mox_elf_read_symbols(input, range.header, local_count, 0, pass.locals.data()) == nullptr) {
    return false;
  }
  if (!output_locals(pass, input, range) || !note_kept_groups(pass, input, range)) return false;

  for (mox_section* o = input.first_section; o != nullptr; o = o->next) {
    if (!o->link_order_input) continue;
    // An empty section is still worked through if it has relocations.
    if (!(o->flags & SEC_CONTENTS) || (o->size == 0 && !(o->flags & SEC_RELOC))) continue;
    // A group's words name output sections: they are written once the output has them all.
    if (o->flags & (SEC_LINKER_CREATED | SEC_GROUP)) continue;
    if (o->output_section == nullptr || mox_is_absolute_section(o->output_section)) continue;
    // A merged section's contents come from the merging, which may make it bigger than the
    // input (padding to a large alignment); only the bytes of the input are read here.
    mox_size size = o->info_kind == MOX_SECTION_INFO_MERGE && o->raw_size != 0 ? o->raw_size
                    : o->raw_size > o->size                                 ? o->raw_size
                                                                            : o->size;
    elf_section_record* rec = elf_section_data(o);
    uint8_t* contents;
    // Contents already held in memory are used in place of the file's, and the back end then
    // relocates them where they are.
    if (rec->this_header.contents != nullptr) {
      contents = rec->this_header.contents;
    } else {
      // Tested before the buffer is allocated, so a size that the file cannot supply does not
      // become an allocation.
      if (size != 0 && (o->flags & SEC_IN_MEMORY) == 0 && !_mox_section_read_fits_file(&input, o)) {
        return false;
      }
      // Filled with zeros, and at least one byte long so that there is a buffer to point at. With
      // raw_size 0x40 and size 0x50, a section that is not merged gets 0x50 bytes, of which 0x40
      // are read and the last 0x10 stay zero.
      pass.contents.assign(size == 0 ? 1 : size, 0);
      contents = pass.contents.data();
      // An edited section that grew holds only its old bytes; the editor's writer uses no
      // more of the buffer than those.
      const mox_size stored = o->raw_size != 0 ? o->raw_size : o->size;
      if (stored != 0 && !mox_get_section_contents(&input, o, contents, 0, stored)) return false;
    }
    if ((o->flags & SEC_RELOC) && o->reloc_count != 0) {
      elf_internal_reloc* relocs = _mox_elf_link_load_relocs(input, *o, nullptr, nullptr, false);
      if (relocs == nullptr) return false;
      const uint32_t total = o->reloc_count * state.cls->relocs_per_external;
      // This goes first because it changes the relocations and the entries of local_sections that
      // the back end is about to use.
      bool ok = handle_discarded_targets(pass, input, *o, relocs, total, range);
      if (ok && state.back_end->apply_relocs_hook != nullptr) {
        ok = state.back_end->apply_relocs_hook(output, info, input, *o, contents, relocs,
                                               pass.locals.data(), pass.local_sections.data());
      }
      // This goes last because it rewrites offsets and symbol indices in place from the input's to
      // the output's, and apply_relocs_hook is given the relocations as the input numbers them.
      if (ok && emit) ok = emit_input_relocs(pass, input, *o, relocs, range);
      // Released before the result is looked at, so a failure gives the relocations back too.
      _mox_elf_link_release_relocs(*o, relocs);
      if (!ok) return false;
    }
    bool written = false;
    // These kinds were edited during the link and have writers that know where each piece went.
    // The plain copy below would put the input's old arrangement into the output, so they must not
    // reach it.
    switch (o->info_kind) {
      case MOX_SECTION_INFO_STABS:
        if (!_mox_write_section_stabs(&output, state.table->stab_info, o,
                                      static_cast<mox_stab_section_info*>(rec->editing_info),
                                      contents)) {
          return false;
        }
        written = true;
        break;
      case MOX_SECTION_INFO_MERGE:
        if (!_mox_write_merged_section(&output, o,
                                       static_cast<mox_merge_section_info*>(rec->editing_info))) {
          return false;
        }
        written = true;
        break;
      case MOX_SECTION_INFO_EH_FRAME:
        if (!_mox_elf_write_section_eh_frame(output, info, *o, contents)) return false;
        written = true;
        break;
      default: break;
    }
    if (written || o->size == 0) continue;
    // A back end that returns true has dealt with the contents, and the copy below is left out.
    if (state.back_end->final_contents_hook != nullptr &&
        state.back_end->final_contents_hook(output, info, *o, contents)) {
      continue;
    }
    if (!mox_set_section_contents(&output, o->output_section, contents, o->output_offset,
                                  o->size)) {
      return false;
    }
  }
  return true;
}

// ---- relocation link orders ----

bool reloc_link_order(elf_final_link_state& state, mox_section* o, mox_link_order* p) {
  // Writes one relocation that a link order asks for by code and target, as opposed to one read
  // from an input. It takes the next slot in the area that count_output_relocs counted it into.
  mox_link_info* info = state.info;
  mox_descriptor& output = *state.output;
  const mox_link_order_reloc* request = p->u.reloc.p;
  const mox_reloc_howto* howto = mox_howto_for_code(&output, request->code);
  if (howto == nullptr) {
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  elf_section_record* out = elf_section_data(o);
  auto** hashes_out = static_cast<elf_link_entry**>(out->reloc_hashes);
  elf_link_entry* h = nullptr;
  uint32_t index = 0;
  mox_vma addend = request->addend;
  if (p->type == MOX_LINK_ORDER_SECTION_RELOC) {
    index = section_symbol_index(output, request->target.section);
  } else {
    h = reinterpret_cast<elf_link_entry*>(mox_wrapped_link_hash_lookup(
        &output, info, request->target.name, false, false, true));
    if (h != nullptr &&
        (h->root.type == MOX_LINK_HASH_DEFINED || h->root.type == MOX_LINK_HASH_DEFINED_WEAK)) {
      // A relocation against a defined symbol becomes one against its output section; the
      // symbol's own value is already in the addend the caller gave.
      mox_section* section = h->root.u.defined.section;
      index = section_symbol_index(output, section->output_section);
      addend += section->output_section->vma + section->output_offset;
      // The relocation already has its section symbol, so the slot must be null or the index would
      // be replaced later.
      h = nullptr;
    } else if (h != nullptr) {
      // An undefined target keeps index 0 for now. The value -2 makes the global walk write the
      // symbol, and the slot filled below lets the final index be put in afterwards.
      h->symbol_index = -2;
    } else {
      if (!info->callbacks->unattached_reloc(info, request->target.name, nullptr, nullptr, 0)) {
        return false;
      }
    }
  }
  mox_vma offset = p->offset;
  // A partial-in-place relocation carries its addend in the contents.
  if (howto->partial_inplace && addend != 0) {
    uint32_t size = mox_get_reloc_size(howto);
    // The buffer starts at zero, so what reaches the section is the addend alone.
    std::vector<uint8_t> buffer(size == 0 ? 1 : size, 0);
    mox_reloc_status status = _mox_relocate_contents(howto, &output, addend, buffer.data());
    // The callback decides whether an overflow is fatal; if it returns true, the contents are
    // still written. Any other bad status fails the link.
    if (status == MOX_RELOC_STATUS_OVERFLOW) {
      const char* name = p->type == MOX_LINK_ORDER_SECTION_RELOC ? request->target.section->name
                                                                  : request->target.name;
      if (!info->callbacks->reloc_overflow(info, nullptr, name, howto->name, addend, nullptr,
                                           nullptr, 0)) {
        return false;
      }
    } else if (status != MOX_RELOC_STATUS_OK) {
      mox_set_error(MOX_ERROR_BAD_VALUE);
      return false;
    }
    // Contents are placed by the offset within the section. The section's address is added further
    // down, for the relocation entry of a final output.
    if (!mox_set_section_contents(&output, o, buffer.data(), offset, size)) return false;
    // The addend is in the contents now; leaving it in the entry as well would apply it twice.
    addend = 0;
  }
  if (!info->relocatable) offset += o->vma;
  elf_internal_reloc r{offset, (index << 8) | (howto->type & 0xff),
                       static_cast<int32_t>(addend)};
  elf_internal_section_header* reloc = elf_make_reloc_header(output, out);
  if (reloc == nullptr) return false;
  elf_internal_section_header& header = *reloc;
  const uint64_t at = static_cast<uint64_t>(out->reloc_count) * header.entry_size;
  // The area was sized from the earlier count, so a slot beyond its end means that more
  // relocations came than were counted.
  if (at + header.entry_size > header.size) {
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  if (header.entry_size == state.cls->rela_size) {
    state.cls->swap_rela_out(output, &r, header.contents + at);
  } else {
    state.cls->swap_rel_out(output, &r, header.contents + at);
  }
  hashes_out[out->reloc_count] = h;
  out->reloc_count++;
  return true;
}

// ---- symbol table and string table ----

bool finish_symbol_table(elf_final_link_state& state) {
  // Symbols still in the buffer go out first, and then the sizes can be set from the final count.
  // The symbol table, the extended index table if there is one, and the string table follow each
  // other in the file, and next_file_position ends up behind the last.
  mox_descriptor& output = *state.output;
  elf_file_data* ed = elf_data(output);
  if (!elf_link_write_buffered_symbols(state)) return false;
  elf_internal_section_header& symtab = ed->symtab_header;
  symtab.size = static_cast<uint32_t>(static_cast<uint64_t>(state.symbol_count) * state.cls->symbol_size);
  // With 1000 symbols of 16 bytes at offset 0x2000, the next table can start at 0x5e80.
  mox_file_offset off = symtab.offset + symtab.size;
  // This table has one 4-byte word for each symbol and holds the section indices that do not fit
  // the symbol's 16-bit field.
  if (ed->symtab_shndx_index != 0) {
    elf_internal_section_header& h = ed->symtab_shndx_header;
    h.type = SHT_SYMTAB_SHNDX;
    h.entry_size = 4;
    h.addralign = 4;
    h.size = static_cast<uint32_t>(state.shndx.size());
    off = _mox_elf_place_header_in_file(&h, off, true);
    if (h.size != 0 && (!elf_output_range_fits(output, h.offset, h.size) ||
                        mox_seek(&output, h.offset, SEEK_SET) != 0 ||
                        mox_write(state.shndx.data(), h.size, &output) != h.size)) {
      return false;
    }
  }
  elf_internal_section_header& strtab = ed->strtab_header;
  strtab.type = SHT_STRTAB;
  strtab.flags = strtab.addr = strtab.entry_size = strtab.info = 0;
  strtab.link = 0;
  strtab.addralign = 1;
  strtab.size = state.strings.size();
  off = _mox_elf_place_header_in_file(&strtab, off, true);
  ed->next_file_position = off;
  return elf_output_range_fits(output, strtab.offset, strtab.size) &&
         mox_seek(&output, strtab.offset, SEEK_SET) == 0 &&
         mox_write(state.strings.data(), strtab.size, &output) == strtab.size;
}

}  // namespace

// The sort key for order_linked_sections: the output address of the section that this one is
// linked to. An input without a linked section is reported but does not fail the link; its key 0
// puts it at the front.
mox_vma elf_link_order_address(mox_link_order* order) {
  mox_section* s = order->u.indirect.section;
  elf_section_record* rec = elf_section_data(s);
  mox_section* linked = rec->linked_to;
  if (linked == nullptr) {
    const elf_backend_record* back_end = elf_backend_of(*s->owner);
    mox_error_handler_type report = back_end->sh_link_error_reporter != nullptr
                                        ? *back_end->sh_link_error_reporter
                                        : mox_error_handler;
    report("%B: warning: sh_link not set for section `%A'", s->owner, s);
    return 0;
  }
  if (linked->output_section == nullptr) return linked->output_offset;
  return linked->output_section->vma + linked->output_offset;
}

namespace {

// Room for the names of .strtab: every name comes from the global table or an input's own
// string table, so their sizes bound it.
void reserve_strings(elf_final_link_state& state) {
  uint64_t names = state.table->root.table.entry_count;
  // The first byte is for the empty name at offset 0 of an ELF string table.
  uint64_t bytes = 1;
  for (mox_descriptor* d = state.info->input_descriptors; d != nullptr; d = d->next_link_input) {
    if (!is_linkable_elf_input(d, state.cls)) continue;
    const elf_file_data* ed = elf_data(*d);
    if (ed->symtab_index == 0) continue;
    // Sizes the file cannot hold (a hostile header) reserve nothing.
    const int64_t file_size = mox_get_file_size(d);
    if (file_size <= 0 || ed->symtab_header.size > static_cast<uint64_t>(file_size)) continue;
    // Its local symbols; its global names are the table's.
    names += std::min<uint64_t>(ed->symtab_header.info,
                                ed->symtab_header.size / state.cls->symbol_size);
    // The sh_link of a symbol table is the slot of its string table. The value comes from the
    // input, so it is compared with the slot count before it is used as an index.
    const uint32_t link = ed->symtab_header.link;
    if (link != 0 && link < ed->section_slot_count && ed->section_headers[link] != nullptr &&
        ed->section_headers[link]->size <= static_cast<uint64_t>(file_size)) {
      bytes += ed->section_headers[link]->size;
    }
  }
  state.strings.reserve(names, bytes);
}

}  // namespace

// Runs the final link in a fixed sequence in which each step uses numbers settled by earlier ones:
// relocations are counted before the layout, local symbols are written before global ones, and
// relocations get their symbol indices after both. The first failure returns false and may leave
// the output partly written.
bool elf_link_final_output(mox_descriptor& output, mox_link_info* info) {
  elf_link_table* table = elf_link_table_of(info);
  if (table == nullptr || !elf_link_is_elf_input(&output)) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return false;
  }
  elf_final_link_state state{};
  state.output = &output;
  state.info = info;
  state.table = table;
  state.back_end = elf_backend_of(output);
  state.cls = state.back_end->class_info;
  const bool emit = info->relocatable || table->settings.emit_relocs;
  const bool dynamic = table->dynamic_sections_created;

  // 1.
  if (elf_link_is_shared(info)) output.flags |= FILE_DYNAMIC;
  if (info->strip != MOX_STRIP_ALL || emit) output.flags |= FILE_HAS_SYMBOLS;
  if (dynamic) {
    state.dynsym = mox_get_section_by_name(table->dynobj, ".dynsym");
    state.hash = mox_get_section_by_name(table->dynobj, ".hash");
    // A link with dynamic sections must have both of these; .gnu.version, looked up next, may be
    // missing.
    MOX_ASSERT(state.dynsym != nullptr && state.hash != nullptr);
    state.versym = mox_get_section_by_name(table->dynobj, ".gnu.version");
  }
  if (table->tls_section == nullptr) table->tls_section = _mox_elf_link_pick_output_section(output, info);

  // 2-4.
  if (!count_output_relocs(state, emit)) return false;
  for (mox_section* o = output.first_section; o != nullptr; o = o->next) {
    if (!order_linked_sections(state, o)) return false;
  }
  // 5. Layout, then the relocation areas, which go after everything else.
  if (!_mox_elf_layout_output_file(output, info)) return false;
  elf_file_data* ed = elf_data(output);
  for (mox_section* o = output.first_section; o != nullptr; o = o->next) {
    if (!(o->flags & SEC_RELOC)) continue;
    elf_section_record* out = elf_section_data(o);
    elf_internal_section_header* reloc = elf_make_reloc_header(output, out);
    // The sizing relies on the counts from count_output_relocs, so the reset below has to come
    // after it.
    if (reloc == nullptr || !_mox_elf_link_size_reloc_output(output, reloc, *o)) return false;
    out->reloc_count = 0;  // now the number written so far
  }
  _mox_elf_place_reloc_sections(output);

  // Release the relocation-hash arrays whatever happens.
  struct hashes_guard {
    mox_descriptor* output;
    ~hashes_guard() {
      for (mox_section* o = output->first_section; o != nullptr; o = o->next) {
        elf_section_record* rec = elf_section_data(o);
        if (rec != nullptr) {
          free(rec->reloc_hashes);
          rec->reloc_hashes = nullptr;
        }
      }
    }
  } release_hashes{&output};
  if (!elf_output_placement_fits(output)) return false;

  // 6. The symbol table starts after the relocation sections.
  elf_internal_section_header& symtab = ed->symtab_header;
  symtab.type = SHT_SYMTAB;
  symtab.entry_size = state.cls->symbol_size;
  symtab.addralign = 1u << state.cls->file_align_log2;
  // The size is known once the last symbol is written, so the table is placed with size 0.
  // finish_symbol_table sets the size and moves next_file_position past it.
  symtab.size = 0;
  _mox_elf_place_header_in_file(&symtab, ed->next_file_position, true);
  state.symtab_next = symtab.offset;
  state.extended_indexes = ed->symtab_shndx_index != 0;
  reserve_strings(state);
  {
    // ELF requires symbol 0 to be the null symbol; it also lets index 0 in a relocation mean no
    // symbol.
    elf_internal_symbol null_symbol{};
    if (!elf_link_write_symbol(state, nullptr, &null_symbol, nullptr, nullptr)) return false;
  }
  // Emitted relocations refer to section symbols through section_symbol_index, so these are
  // written even when everything is to be stripped. They must come straight after the null symbol
  // or those indices would be wrong.
  if (info->strip != MOX_STRIP_ALL || emit) {
    for (uint32_t i = 1; i < ed->section_slot_count; i++) {
      if (ed->section_slot_count > 0xff00 && elf_index_is_reserved(i)) continue;
      mox_section* o = ed->section_headers[i]->section;
      // A slot whose section belongs to another descriptor is treated like one without a section,
      // so its symbol gets value 0.
      if (o != nullptr && o->owner != &output) o = nullptr;
      elf_internal_symbol symbol{};
      symbol.info = elf_st_info(STB_LOCAL, STT_SECTION);
      symbol.section_index = i;
      symbol.value = (info->relocatable || o == nullptr) ? 0 : o->vma;
      if (!elf_link_write_symbol(state, nullptr, &symbol, o, nullptr)) return false;
    }
  }

  // Inputs in the order their first section comes in the link orders; relocation orders
  // and the other orders as they come.
  std::unordered_set<mox_descriptor*> done;
  for (mox_section* o = output.first_section; o != nullptr; o = o->next) {
    for (mox_link_order* p = o->first_link_order; p != nullptr; p = p->next) {
      if (p->type == MOX_LINK_ORDER_INDIRECT && p->u.indirect.section != nullptr &&
          is_linkable_elf_input(p->u.indirect.section->owner, state.cls)) {
        mox_descriptor* input = p->u.indirect.section->owner;
        // The first link order that names an input links all of it, including sections that come
        // later or in other output sections. `done` makes the remaining link orders for that input
        // do nothing.
        if (done.insert(input).second && !link_input(state, *input)) return false;
      } else if (p->type == MOX_LINK_ORDER_INDIRECT && p->u.indirect.section != nullptr &&
                 !(p->u.indirect.section->flags & SEC_CONTENTS)) {
        // A section of another format without contents (a range-less section record) has
        // nothing to copy, as the ELF inputs' own such sections have not; an output section
        // made of nothing else has no contents to copy into.
        continue;
      } else if (p->type == MOX_LINK_ORDER_SECTION_RELOC ||
                 p->type == MOX_LINK_ORDER_SYMBOL_RELOC) {
        if (!reloc_link_order(state, o, p)) return false;
      } else if (!_mox_default_link_order(&output, info, o, p)) {
        return false;
      }
    }
  }

  // 7. Forced-local globals, the count of local symbols, then the other globals.
  struct walk {
    // Shared by both walks: `local` tells elf_link_output_extsym which pass it is in, and `ok`
    // carries a failure out of the traversal.
    elf_final_link_state* state;
    bool local;
    bool ok;
  } w{&state, true, true};
  auto walker = [](mox_hash_entry* e, void* data) {
    auto* x = static_cast<walk*>(data);
    if (!elf_link_output_extsym(*x->state, reinterpret_cast<elf_link_entry*>(e), x->local)) {
      x->ok = false;
      return false;
    }
    return true;
  };
  // What the global walk reads of an entry besides the entry: its section and the slot of its
  // name in .strtab, fetched a few buckets ahead.
  auto ahead = [](const mox_hash_entry* e, void* data) {
    auto* x = static_cast<walk*>(data);
    if (x->local) return;
    const auto* h = reinterpret_cast<const mox_link_hash_entry*>(e);
    if (h->type == MOX_LINK_HASH_DEFINED || h->type == MOX_LINK_HASH_DEFINED_WEAK) {
      __builtin_prefetch(h->u.defined.section);
    }
    x->state->strings.prefetch(e->hash);
  };
  mox_hash_traverse_ahead(&info->hash->table, walker, ahead, &w);
  if (!w.ok) return false;
  // ELF puts local symbols first and has sh_info give the index of the first one that is not
  // local. With the null symbol, 5 section symbols and 4 locals, info is 10 and local_symbol_count
  // is 9; a final total of 25 then leaves 15 globals.
  symtab.info = state.symbol_count;
  ed->local_symbol_count = state.symbol_count - 1;
  if (dynamic && state.dynsym != nullptr && state.dynsym->contents != nullptr) {
    // Section symbols and local symbols of .dynsym.
    for (mox_section* o = output.first_section; o != nullptr; o = o->next) {
      int32_t index = elf_section_data(o)->dynamic_index;
      // Index 0 is the null symbol's place, so a section with that or less has no dynamic symbol.
      if (index <= 0) continue;
      elf_internal_symbol symbol{};
      symbol.info = elf_st_info(STB_LOCAL, STT_SECTION);
      symbol.value = o->vma;
      symbol.section_index = elf_link_output_section_index(output, o);
      uint64_t at = static_cast<uint64_t>(index) * state.cls->symbol_size;
      // An index beyond the size of .dynsym is passed over, so nothing is written past its
      // contents.
      if (at + state.cls->symbol_size <= state.dynsym->size) {
        state.cls->swap_symbol_out(output, &symbol, state.dynsym->contents + at, nullptr);
      }
    }
    for (elf_local_dynamic_symbol* e = table->dynamic_locals; e != nullptr; e = e->next) {
      elf_internal_symbol symbol = e->symbol;
      mox_section* s = local_section_of(*e->input, symbol);
      if (s == nullptr || s->output_section == nullptr) continue;
      symbol.section_index = elf_link_output_section_index(output, s->output_section);
      symbol.value += s->output_offset + s->output_section->vma;
      uint64_t at = static_cast<uint64_t>(e->dynamic_index) * state.cls->symbol_size;
      // The test for a positive index is needed beside the size test: for -1 the multiplication
      // wraps, and adding one symbol size gives 0, which the size test alone would accept.
      if (e->dynamic_index > 0 && at + state.cls->symbol_size <= state.dynsym->size) {
        state.cls->swap_symbol_out(output, &symbol, state.dynsym->contents + at, nullptr);
      }
    }
  }
  // The first walk succeeded, so `ok` is still true and the same record serves for the second.
  w.local = false;
  mox_hash_traverse_ahead(&info->hash->table, walker, ahead, &w);
  if (!w.ok) return false;
  ed->global_symbol_count = state.symbol_count - 1 - ed->local_symbol_count;
  if (!finish_symbol_table(state) || !write_kept_groups(state)) return false;

  // 9. Output relocations name their final symbols.
  for (mox_section* o = output.first_section; o != nullptr; o = o->next) {
    if (!(o->flags & SEC_RELOC)) continue;
    elf_section_record* out = elf_section_data(o);
    // out->reloc_count is now the number of relocations written, and just that many entries and
    // hash slots are looked at. The global symbols they name have their indices since the second
    // walk.
    elf_internal_section_header* reloc = elf_make_reloc_header(output, out);
    if (reloc == nullptr ||
        !elf_link_adjust_relocs(output, reloc, out->reloc_count,
                                static_cast<elf_link_entry**>(out->reloc_hashes))) {
      return false;
    }
  }

  // 10-11. Dynamic relocations, .dynamic, the dynamic sections.
  if (dynamic) {
    uint32_t relative = 0;
    // Sorting comes first because elf_link_complete_dynamic needs its result; without the setting
    // that number stays 0.
    if (table->settings.combine_dynamic_relocs) relative = elf_link_sort_dynamic_relocs(state);
    if (!elf_link_complete_dynamic(state, relative)) return false;
  }
  // link_input passes over sections the linker created, so they are written here, after the
  // dynamic ones have been completed.
  if (!elf_link_write_link_made_sections(state)) return false;
  // The stab sections of all inputs share stab_info, so its strings are written after the last
  // input.
  if (table->stab_info != nullptr && !_mox_write_stab_strings(&output, table->stab_info)) {
    return false;
  }

  // 12.
  if (table->eh_info.header_section != nullptr && !_mox_elf_write_eh_frame_header(output, info)) {
    return false;
  }
  return true;
}
