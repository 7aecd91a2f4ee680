// Collection of unused sections in an ELF link: the sections that must stay are marked, then
// every section their relocations reach, transitively; the rest of the allocated sections go.
// A link-order section (an unwind index) stays with the section it describes and is followed
// in turn, so the tables and routines its relocations name stay too; it keeps nothing alive
// by itself. Virtual-table relocations let entries of a virtual table that nothing calls go
// too.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mox/descriptor.h"
#include "mox/elf/elf_symbols.h"
#include "mox/elf/link/elf_link_internal.h"
#include "mox/error.h"
#include "mox/file_io.h"
#include "mox/reloc/reloc.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

// Slots past this in the table of a virtual table that is not defined (yet) are refused:
// a relocation cannot make the link allocate without bound. A defined table in a section
// that holds no bytes of a file is held to the same bound.
constexpr mox_vma undefined_vtable_limit = 1u << 20;

// The local symbols of the inputs whose relocations the marking follows, read once.
class local_symbol_cache {
 public:
  const elf_internal_symbol* get(mox_descriptor& input, bool* failed) {
    auto found = symbols_.find(&input);
    if (found != symbols_.end()) return found->second.data();
    std::vector<elf_internal_symbol>& out = symbols_[&input];
    elf_link_symbol_range range = elf_link_symbols_of(input);
    if (range.header == nullptr || range.first_global == 0) return nullptr;
    out.resize(range.first_global);
    if (_mox_elf_read_symbols(input, range.header, range.first_global, 0, out.data()) ==
        nullptr) {
      *failed = true;
      return nullptr;
    }
    return out.data();
  }
  uint32_t count(mox_descriptor& input) {
    auto found = symbols_.find(&input);
    return found == symbols_.end() ? 0 : static_cast<uint32_t>(found->second.size());
  }

 private:
  std::unordered_map<mox_descriptor*, std::vector<elf_internal_symbol>> symbols_;
};

// The link-order sections of the inputs by the section each is linked to, gathered for an
// input the first time one of its sections is followed. sh_link names a section of the same
// file, so an input's own sections are all that can be linked to one of its sections.
class link_order_index {
  using map = std::unordered_multimap<const mox_section*, mox_section*>;

 public:
  std::pair<map::const_iterator, map::const_iterator> linked_to(const mox_section* s) {
    if (indexed_.insert(s->owner).second) {
      for (mox_section* each = s->owner->first_section; each != nullptr; each = each->next) {
        const elf_section_record* rec = elf_section_data(each);
        if (rec != nullptr && rec->linked_to != nullptr) by_linked_.emplace(rec->linked_to, each);
      }
    }
    return by_linked_.equal_range(s);
  }

 private:
  std::unordered_set<const mox_descriptor*> indexed_;
  map by_linked_;
};

// The virtual tables that inherit from another, by the section that holds them: the
// relocations of their entries that no call uses are cleared, so that they keep nothing alive.
// A section's are cleared when collection first follows it, and it keeps them cleared for the
// final link. A section collection removes gets them cleared only in the copy its sweep reads:
// it is placed nowhere, and nothing reads its relocations after collection, so tables that go
// hold no relocations for the rest of the link. What collection neither follows nor removes
// is cleared when it ends.
class vtable_drops {
 public:
  explicit vtable_drops(uint32_t slot_log2) : slot_log2_(slot_log2) {}

  // A table over [start, start + size) of `s` whose used-entry flags are `vtable`'s.
  void add(mox_section* s, mox_vma start, mox_vma size, const elf_vtable_info* vtable) {
    const mox_vma end = start + size;
    // A table that wraps past the top of the address space covers no offset, nor does an
    // empty one; a section without relocations has none to clear.
    if (end <= start || s->reloc_count == 0) return;
    tables_.push_back({s, start, end, end, vtable});
  }

  bool empty() const { return tables_.empty(); }

  // Orders the tables once all are added.
  void index() {
    std::sort(tables_.begin(), tables_.end(), [](const table& a, const table& b) {
      if (a.section != b.section) return std::less<const mox_section*>()(a.section, b.section);
      return a.start < b.start;
    });
    for (size_t i = 0; i < tables_.size(); i++) {
      if (i == 0 || tables_[i].section != tables_[i - 1].section) {
        sections_.push_back({tables_[i].section, i, i, false});
      } else {
        tables_[i].reach = std::max(tables_[i].reach, tables_[i - 1].reach);
      }
      sections_.back().last = i;
    }
  }

  // Whether `s` holds tables whose relocations are not cleared yet; they are taken to be from
  // now on.
  bool claim(const mox_section* s) {
    const section_tables* found = find(s);
    if (found == nullptr || found->claimed) return false;
    found->claimed = true;
    return true;
  }

  // Clears, among the relocations of `s`, those of entries its tables do not use.
  void clear(const mox_section* s, elf_internal_reloc* relocs, uint32_t total) const {
    const section_tables* found = find(s);
    if (found == nullptr) return;
    const auto first = tables_.begin() + static_cast<std::ptrdiff_t>(found->first);
    const auto end = tables_.begin() + static_cast<std::ptrdiff_t>(found->last + 1);
    for (uint32_t i = 0; i < total; i++) {
      elf_internal_reloc& r = relocs[i];
      // The tables that start at or before the offset, the nearest first; `reach` says when
      // none further back ends past it.
      auto it = std::upper_bound(first, end, r.offset,
                                 [](mox_vma offset, const table& t) { return offset < t.start; });
      while (it != first) {
        --it;
        if (it->reach <= r.offset) break;
        if (r.offset >= it->end) continue;
        const mox_vma slot = (r.offset - it->start) >> slot_log2_;
        const elf_vtable_info* vtable = it->vtable;
        if (vtable->used != nullptr && slot < vtable->used_count && vtable->used[slot]) continue;
        r = elf_internal_reloc{};
        break;
      }
    }
  }

 private:
  struct table {
    mox_section* section;
    mox_vma start;
    mox_vma end;
    mox_vma reach;  // the furthest end of this table and those before it in its section
    const elf_vtable_info* vtable;
  };
  struct section_tables {
    const mox_section* section;
    size_t first, last;  // its tables
    mutable bool claimed;
  };

  const section_tables* find(const mox_section* s) const {
    auto it = std::lower_bound(sections_.begin(), sections_.end(), s,
                               [](const section_tables& t, const mox_section* key) {
                                 return std::less<const mox_section*>()(t.section, key);
                               });
    return it != sections_.end() && it->section == s ? &*it : nullptr;
  }

  uint32_t slot_log2_;
  std::vector<table> tables_;
  std::vector<section_tables> sections_;
};

struct gc_state {
  mox_link_info* info;
  elf_gc_mark_target_fn mark_hook;
  local_symbol_cache locals;
  link_order_index link_orders;
  std::vector<mox_section*> work;
  vtable_drops* drops = nullptr;
  bool failed = false;
};

bool is_elf_section(const mox_section* s) {
  return s->owner != nullptr && elf_link_is_elf_input(s->owner) && s->private_data != nullptr;
}

void push(gc_state& state, mox_section* s) {
  if (s == nullptr || s->gc_keep) return;
  s->gc_keep = 1;
  state.work.push_back(s);
}

// Clears the relocations of unused virtual-table entries of `s` in the relocations it keeps
// for the rest of the link, once.
bool clear_kept_vtable_relocs(vtable_drops& drops, mox_section* s) {
  if (!drops.claim(s)) return true;
  elf_internal_reloc* relocs = _mox_elf_link_load_relocs(*s->owner, *s, nullptr, nullptr, true);
  if (relocs == nullptr) return false;
  drops.clear(s, relocs,
              s->reloc_count * elf_backend_of(*s->owner)->class_info->relocs_per_external);
  return true;
}

// Follows the links and relocations of one marked section.
bool follow_section(gc_state& state, mox_section* s) {
  elf_section_record* rec = elf_section_data(s);
  if (rec->next_in_group != nullptr) push(state, rec->next_in_group);
  if (rec->linked_to != nullptr) push(state, rec->linked_to);
  // The index of kept code stays with it.
  for (auto [it, end] = state.link_orders.linked_to(s); it != end; ++it) push(state, it->second);
  if (state.drops != nullptr && !clear_kept_vtable_relocs(*state.drops, s)) return false;
  if (!(s->flags & SEC_RELOC) || s->reloc_count == 0 || state.mark_hook == nullptr) return true;

  mox_descriptor& input = *s->owner;
  elf_internal_reloc* relocs = _mox_elf_link_load_relocs(input, *s, nullptr, nullptr, false);
  if (relocs == nullptr) return false;
  const elf_internal_symbol* locals = state.locals.get(input, &state.failed);
  if (state.failed) {
    _mox_elf_link_release_relocs(*s, relocs);
    return false;
  }
  const uint32_t local_count = state.locals.count(input);
  elf_link_entry** hashes = elf_link_symbol_hashes(input);
  elf_link_symbol_range range = elf_link_symbols_of(input);
  const uint32_t total = s->reloc_count * elf_backend_of(input)->class_info->relocs_per_external;
  const bool eh_frame = s->name != nullptr && strcmp(s->name, ".eh_frame") == 0;
  for (uint32_t i = 0; i < total; i++) {
    const elf_internal_reloc& r = relocs[i];
    uint32_t index = r.info >> 8;
    elf_link_entry* h = nullptr;
    const elf_internal_symbol* local = nullptr;
    if (index < local_count) {
      local = &locals[index];
    } else if (hashes != nullptr && index >= range.first_global &&
               index - range.first_global < range.count - range.first_global) {
      h = elf_link_follow(hashes[index - range.first_global]);
      if (h == nullptr) continue;
    } else {
      continue;
    }
    mox_section* target = state.mark_hook(*s, state.info, &r, h, local);
    if (target == nullptr || target->gc_keep) continue;
    if (!is_elf_section(target)) {
      target->gc_keep = 1;
    } else if (eh_frame) {
      // Frames alone keep nothing; they only note what they describe.
      target->eh_frame_ref = 1;
    } else {
      push(state, target);
    }
  }
  _mox_elf_link_release_relocs(*s, relocs);
  return true;
}

bool mark_from(gc_state& state, mox_section* root) {
  push(state, root);
  while (!state.work.empty()) {
    mox_section* s = state.work.back();
    state.work.pop_back();
    if (!is_elf_section(s)) continue;
    if (!follow_section(state, s)) return false;
  }
  return true;
}

// ---- virtual tables ----

// The virtual-table record of an entry, or null.
elf_vtable_info* vtable_info(const elf_link_entry* h) { return elf_link_extra(h).vtable; }

// The virtual-table record of an entry, made (in the input's memory) when missing.
elf_vtable_info* vtable_of(mox_link_info* info, elf_link_entry* h, mox_descriptor* input) {
  elf_link_entry_extra* extra = elf_link_make_extra(info, h);
  if (extra == nullptr) return nullptr;
  if (extra->vtable == nullptr) extra->vtable = mox_alloc_object<elf_vtable_info>(input);
  return extra->vtable;
}

// How far a defined table reaches: its declared size, but no further than its section holds
// bytes past the symbol, and for a section read from a file no further than the file holds
// them. A size beyond that names slots no input has; believed, it would size the table's
// flags by a number the file never backs.
mox_vma defined_table_extent(const elf_link_entry* h) {
  mox_section* s = h->root.u.defined.section;
  const uint64_t value = h->root.u.defined.value;
  const int64_t held =
      s != nullptr && s->owner != nullptr ? _mox_section_bytes_in_file(s->owner, s) : -1;
  uint64_t end;
  if (s == nullptr) {
    end = value + undefined_vtable_limit;
  } else if (held >= 0) {
    end = std::min<uint64_t>(s->size, static_cast<uint64_t>(held));
  } else {
    // No bytes of a file to go by: the same bound as for a table not defined yet.
    end = std::min<uint64_t>(s->size, value + undefined_vtable_limit);
  }
  return static_cast<mox_vma>(std::min<uint64_t>(h->size, end > value ? end - value : 0));
}

// Takes room for `bytes` more used-slot flags from what the virtual tables of a link may take
// together: as many bytes as its inputs hold, and room for one table defined nowhere. The
// tables of sound inputs do not overlap and have one flag per slot of bytes they hold, so
// they never come near; many tables declared over the same bytes, or many that no input
// defines, would otherwise make a file's records worth many times its size.
bool take_vtable_flag_room(mox_link_info* info, uint64_t bytes) {
  elf_link_table* table = elf_link_table_of(info);
  if (table == nullptr) return true;
  if (table->vtable_flag_budget == 0) {
    // Each file once: the members of an archive count as the archive they are read from.
    uint64_t budget = undefined_vtable_limit;
    std::unordered_set<const mox_descriptor*> archives;
    for (mox_descriptor* d = info->input_descriptors; d != nullptr; d = d->next_link_input) {
      mox_descriptor* file = d->containing_archive != nullptr ? d->containing_archive : d;
      if (file != d && !archives.insert(file).second) continue;
      const int64_t size = mox_get_file_size(file);
      if (size > 0) budget += static_cast<uint64_t>(size);
    }
    table->vtable_flag_budget = budget;
  }
  if (bytes > table->vtable_flag_budget - table->vtable_flag_bytes) return false;
  table->vtable_flag_bytes += bytes;
  return true;
}

void inherit_vtable_entries(elf_link_entry* h, uint32_t slot_log2) {
  // The chain of parents whose entries are not merged yet, nearest first.
  std::vector<elf_link_entry*> chain;
  std::unordered_set<elf_link_entry*> seen;
  for (elf_link_entry* e = h; e != nullptr && vtable_info(e) != nullptr &&
                              !vtable_info(e)->merged && !vtable_info(e)->parent_is_none &&
                              seen.insert(e).second;
       e = vtable_info(e)->parent) {
    if (vtable_info(e)->parent == nullptr) break;
    chain.push_back(e);
  }
  // Parents first, so that each child takes a complete array.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    elf_vtable_info* child = vtable_info(*it);
    const elf_vtable_info* parent = vtable_info(child->parent);
    child->merged = true;
    if (parent == nullptr || parent->used == nullptr) continue;
    if (child->used == nullptr) {
      // Nothing of this table was used by itself: it shares its parent's flags.
      child->used = parent->used;
      child->used_count = parent->used_count;
      child->used_capacity = parent->used_count;
      continue;
    }
    uint32_t n = std::min(child->used_count, parent->used_count);
    for (uint32_t k = 0; k < n; k++) {
      if (parent->used[k]) child->used[k] = 1;
    }
  }
  (void)slot_log2;
}

// Adds a table that inherits from another to those whose unused entries lose their
// relocations.
void note_vtable_drop(vtable_drops& drops, elf_link_entry* h) {
  const elf_vtable_info* vtable = vtable_info(h);
  if (vtable == nullptr || vtable->parent == nullptr) return;
  if (h->root.type != MOX_LINK_HASH_DEFINED && h->root.type != MOX_LINK_HASH_DEFINED_WEAK) {
    return;
  }
  mox_section* s = h->root.u.defined.section;
  if (s == nullptr || s->owner == nullptr || !(s->flags & SEC_RELOC) || !is_elf_section(s)) {
    return;
  }
  drops.add(s, h->root.u.defined.value, h->size, vtable);
}

struct sweep_state {
  mox_link_info* info;
  const elf_backend_record* back_end;
};

}  // namespace

bool _mox_elf_gc_mark_section(mox_link_info* info, mox_section* s,
                              elf_gc_mark_target_fn mark_hook) {
  gc_state state;
  state.info = info;
  state.mark_hook = mark_hook;
  return mark_from(state, s);
}

bool _mox_elf_gc_keep_dynamic_symbol(elf_link_entry* h, mox_link_info* info) {
  if (h->root.type != MOX_LINK_HASH_DEFINED && h->root.type != MOX_LINK_HASH_DEFINED_WEAK) {
    return true;
  }
  // A shared object exports every visible definition, as does a program asked to.
  bool exported = h->def_regular && elf_visibility(h->other) != STV_HIDDEN &&
                  elf_visibility(h->other) != STV_INTERNAL &&
                  (elf_link_settings_in(info).export_dynamic || !elf_link_is_executable(info));
  if ((h->ref_dynamic || exported) && h->root.u.defined.section != nullptr) {
    h->root.u.defined.section->flags |= SEC_KEEP;
  }
  return true;
}

bool mox_elf_gc_note_vtable_inherit(mox_descriptor* input, mox_link_info* info, mox_section* s,
                                    elf_link_entry* entry, mox_vma offset) {
  elf_link_entry* child = elf_link_vtable_child(info, *input, s, offset);
  if (child == nullptr) {
    mox_error_handler("%B: %A+%lu: No symbol found for INHERIT", input, s,
                      static_cast<unsigned long>(offset));
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  elf_vtable_info* vtable = vtable_of(info, child, input);
  if (vtable == nullptr) return false;
  if (entry == nullptr) {
    // The parent is not a global symbol (the absolute section): the table inherits nothing.
    vtable->parent_is_none = true;
  } else {
    vtable->parent = entry;
  }
  return true;
}

bool mox_elf_gc_note_vtable_entry(mox_descriptor* input, mox_link_info* info, mox_section* s,
                                  elf_link_entry* h, mox_vma addend) {
  const uint32_t slot_log2 = elf_backend_of(*input)->class_info->file_align_log2;
  const mox_vma slot_size = 1u << slot_log2;
  elf_vtable_info* vtable = vtable_of(info, h, input);
  if (vtable == nullptr) return false;
  mox_vma slot = addend >> slot_log2;
  if (slot >= vtable->used_count) {
    // The flags the table has from now on, and the room they are kept in.
    uint32_t count;
    uint64_t room;
    bool defined = h->root.type == MOX_LINK_HASH_DEFINED ||
                   h->root.type == MOX_LINK_HASH_DEFINED_WEAK;
    if (defined && h->size != 0) {
      const mox_vma extent = defined_table_extent(h);
      if (addend >= extent) {
        // A slot past the end of the table: it names no entry of it.
        mox_error_handler("%B: %A: virtual table entry 0x%lx lies past the end of `%s'", input,
                          s, static_cast<unsigned long>(addend), h->root.root.key);
        return true;
      }
      // Flags for the whole table at once.
      count = static_cast<uint32_t>((uint64_t{extent} + slot_size - 1) >> slot_log2);
      room = count;
    } else {
      if (addend >= undefined_vtable_limit) {
        mox_error_handler("%B: %A: virtual table entry 0x%lx of `%s' lies past the 0x%lx bytes "
                          "a table of unknown size may have",
                          input, s, static_cast<unsigned long>(addend), h->root.root.key,
                          static_cast<unsigned long>(undefined_vtable_limit));
        mox_set_error(MOX_ERROR_BAD_VALUE);
        return false;
      }
      // Flags up to the slot; the room doubles, so that records of rising slots leave
      // old arrays that add up to no more than the last one.
      count = slot + 1;
      room = std::max<uint64_t>(count, std::min<uint64_t>(uint64_t{vtable->used_capacity} * 2,
                                                           undefined_vtable_limit >> slot_log2));
    }
    if (count > vtable->used_capacity) {
      if (!take_vtable_flag_room(info, room)) {
        mox_error_handler("%B: %A: virtual table entry 0x%lx of `%s' takes the link's tables "
                          "past the size of its inputs",
                          input, s, static_cast<unsigned long>(addend), h->root.root.key);
        mox_set_error(MOX_ERROR_BAD_VALUE);
        return false;
      }
      auto* used = static_cast<uint8_t*>(mox_alloc_zeroed(input, room));
      if (used == nullptr) return false;
      if (vtable->used != nullptr) memcpy(used, vtable->used, vtable->used_count);
      vtable->used = used;
      vtable->used_capacity = static_cast<uint32_t>(room);
    }
    vtable->used_count = count;
  }
  vtable->used[slot] = 1;
  return true;
}

bool _mox_elf_gc_collect_sections(mox_descriptor& output, mox_link_info* info) {
  const elf_backend_record* back_end = elf_backend_of(output);
  elf_link_table* table = elf_link_table_of(info);
  if (!elf_backend_has(back_end, ELF_BACKEND_SUPPORTS_GC) || info->relocatable ||
      table == nullptr || table->settings.emit_relocs) {
    mox_error_handler("Warning: gc-sections option ignored");
    return true;
  }
  uint32_t slot_log2 = back_end->class_info->file_align_log2;

  // 1. Virtual tables: each takes its parents' used entries; those of its entries that stay
  // unused lose their relocations as collection comes to them.
  mox_link_hash_traverse(
      info->hash,
      [](mox_link_hash_entry* e, void* data) {
        auto* h = reinterpret_cast<elf_link_entry*>(e);
        if (vtable_info(h) != nullptr) inherit_vtable_entries(h, *static_cast<uint32_t*>(data));
        return true;
      },
      &slot_log2);
  vtable_drops drops(slot_log2);
  mox_link_hash_traverse(
      info->hash,
      [](mox_link_hash_entry* e, void* data) {
        note_vtable_drop(*static_cast<vtable_drops*>(data), reinterpret_cast<elf_link_entry*>(e));
        return true;
      },
      &drops);
  drops.index();

  // 2. Symbols a shared object or the export list needs keep their sections.
  if (table->dynamic_sections_created && back_end->gc_keep_dynamic_hook != nullptr) {
    struct keep_walk {
      mox_link_info* info;
      elf_gc_keep_dynamic_fn hook;
    } keep{info, back_end->gc_keep_dynamic_hook};
    mox_link_hash_traverse(
        info->hash,
        [](mox_link_hash_entry* e, void* data) {
          auto* k = static_cast<keep_walk*>(data);
          return k->hook(reinterpret_cast<elf_link_entry*>(e), k->info);
        },
        &keep);
  }

  // 3. Roots and everything they reach.
  gc_state state;
  state.info = info;
  state.mark_hook = back_end->gc_mark_target_hook;
  state.drops = &drops;
  for (mox_descriptor* d = info->input_descriptors; d != nullptr; d = d->next_link_input) {
    if (!elf_link_is_elf_input(d)) continue;
    for (mox_section* s = d->first_section; s != nullptr; s = s->next) {
      if ((s->flags & SEC_KEEP) && !s->gc_keep && !mark_from(state, s)) return false;
    }
  }
  for (mox_descriptor* d = info->input_descriptors; d != nullptr; d = d->next_link_input) {
    if (!elf_link_is_elf_input(d)) continue;
    for (mox_section* s = d->first_section; s != nullptr; s = s->next) {
      if (s->gc_keep || (s->flags & SEC_CODE) || !s->eh_frame_ref) continue;
      // An exception table stays only with the code it belongs to.
      static constexpr char except_prefix[] = ".gcc_except_table.";
      if (s->name != nullptr && strncmp(s->name, except_prefix, sizeof except_prefix - 1) == 0) {
        std::string text = std::string(".text.") + (s->name + sizeof except_prefix - 1);
        mox_section* code = mox_get_section_by_name(d, text.c_str());
        if (code == nullptr || !code->gc_keep) continue;
      }
      if (!mark_from(state, s)) return false;
    }
  }

  // 4. Sweep.
  for (mox_descriptor* d = info->input_descriptors; d != nullptr; d = d->next_link_input) {
    if (!elf_link_is_elf_input(d)) continue;
    for (mox_section* s = d->first_section; s != nullptr; s = s->next) {
      if ((s->flags & (SEC_DEBUG | SEC_LINKER_CREATED)) || !(s->flags & (SEC_ALLOC | SEC_LOAD))) {
        s->gc_keep = 1;
      }
      if (s->gc_keep || (s->flags & SEC_EXCLUDE)) continue;
      s->flags |= SEC_EXCLUDE;
      const bool tables_waiting = drops.claim(s);
      if (back_end->gc_sweep_relocs_hook != nullptr && (s->flags & SEC_RELOC) &&
          s->reloc_count > 0) {
        elf_internal_reloc* relocs = _mox_elf_link_load_relocs(*d, *s, nullptr, nullptr, false);
        if (relocs == nullptr) return false;
        if (tables_waiting) {
          drops.clear(s, relocs,
                      s->reloc_count * elf_backend_of(*d)->class_info->relocs_per_external);
        }
        bool ok = back_end->gc_sweep_relocs_hook(*d, info, *s, relocs);
        _mox_elf_link_release_relocs(*s, relocs);
        if (!ok) return false;
      }
    }
  }

  // What collection kept without following it (debugging and unloaded sections, those
  // excluded before) keeps its tables' relocations cleared as well.
  if (!drops.empty()) {
    for (mox_descriptor* d = info->input_descriptors; d != nullptr; d = d->next_link_input) {
      if (!elf_link_is_elf_input(d)) continue;
      for (mox_section* s = d->first_section; s != nullptr; s = s->next) {
        if (!clear_kept_vtable_relocs(drops, s)) return false;
      }
    }
  }

  // 5. Symbols of removed sections become local; dynamic symbols are numbered anew.
  sweep_state sweep{info, back_end};
  mox_link_hash_traverse(
      info->hash,
      [](mox_link_hash_entry* e, void* data) {
        auto* w = static_cast<sweep_state*>(data);
        auto* h = reinterpret_cast<elf_link_entry*>(e);
        if (h->root.type != MOX_LINK_HASH_DEFINED && h->root.type != MOX_LINK_HASH_DEFINED_WEAK) {
          return true;
        }
        mox_section* s = h->root.u.defined.section;
        if (s == nullptr || s->gc_keep || s->owner == nullptr ||
            (s->owner->flags & FILE_DYNAMIC) || !elf_link_is_elf_input(s->owner) ||
            mox_is_absolute_section(s)) {
          return true;
        }
        if (w->back_end->force_local_hook != nullptr) w->back_end->force_local_hook(w->info, h, true);
        return true;
      },
      &sweep);
  if (table->dynamic_sections_created) {
    uint32_t section_symbols = 0;
    _mox_elf_link_number_dynamic_symbols(output, info, &section_symbols);
  }
  return true;
}
