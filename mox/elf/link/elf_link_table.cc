// The ELF link table and its entries: making and releasing them, moving what an indirect
// symbol collected to the symbol it stands for, making a symbol local, the lists of needed
// libraries, and the small cache of local-symbol sections.

#include <cstdlib>
#include <cstring>

#include "mox/descriptor.h"
#include "mox/elf/elf_sections.h"
#include "mox/elf/elf_string_table.h"
#include "mox/elf/elf_symbols.h"
#include "mox/elf/link/elf_link_internal.h"
#include "mox/error.h"
#include "mox/heap.h"
#include "mox/link/stabs.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

// Builds and frees the symbol table of an ELF link and keeps its entries consistent while symbols
// are redirected or hidden. Table setup records the starting GOT and PLT values that the entry
// constructor copies into new entries, so setup comes before any symbol is entered. Merging and
// hiding both change an entry's dynamic index together with its reference in the shared dynamic
// string table. The section cache is separate, with its state in a struct the caller supplies.
elf_link_table* table_of(mox_hash_table* table) {
  return reinterpret_cast<elf_link_table*>(table);
}

}  // namespace

elf_link_entry* elf_link_follow(elf_link_entry* h) {
  uint64_t steps = 0;
  // Redirecting entries may be chained, so both kinds are followed in one loop. A null argument
  // and a chain given up both yield null, which a caller must test for.
  while (h != nullptr && (h->root.type == MOX_LINK_HASH_INDIRECT ||
                          h->root.type == MOX_LINK_HASH_WARNING)) {
    h = reinterpret_cast<elf_link_entry*>(h->root.type == MOX_LINK_HASH_INDIRECT
                                              ? h->root.u.indirect.target
                                              : h->root.u.warning.real);
    // Symbol addition refuses loops it can see; a chain this long is one it could not.
    if (++steps > (1u << 24)) return nullptr;
  }
  return h;
}

mox_hash_entry* _mox_elf_new_link_entry(mox_hash_entry* entry, mox_hash_table* table,
                                        const char* name) {
  if (entry == nullptr) {
    entry = static_cast<mox_hash_entry*>(mox_hash_allocate(table, sizeof(elf_link_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = _mox_link_hash_new_entry(entry, table, name);
  if (entry == nullptr) return nullptr;
  auto* h = reinterpret_cast<elf_link_entry*>(entry);
  elf_link_table* t = table_of(table);
  // The base constructor has filled the root and the reset below would wipe it, so it is saved
  // here and put back afterwards.
  mox_link_hash_entry root = h->root;
  *h = elf_link_entry{};
  h->root = root;
  h->symbol_index = -1;
  h->dynamic_index = -1;
  h->got = t->init_got_refcount;
  h->plt = t->init_plt_refcount;
  // The ELF symbol reader clears this once it has entered the symbol.
  h->non_elf = 1;
  return entry;
}

bool _mox_elf_init_link_table(elf_link_table* table, mox_descriptor& d,
                              mox_hash_new_entry_fn new_entry, uint32_t entry_size) {
  *table = elf_link_table{};
  const elf_backend_record* back_end = elf_backend_of(d);
  // With reference counting a count starts at 0 and rises; without it the start is -1, which the
  // merge below treats as nothing counted yet.
  int32_t initial = elf_backend_has(back_end, ELF_BACKEND_SUPPORTS_REFCOUNT) ? 0 : -1;
  table->init_got_refcount.refcount = initial;
  table->init_plt_refcount.refcount = initial;
  table->init_got_offset.offset = ELF_NO_OFFSET;
  table->init_plt_offset.offset = ELF_NO_OFFSET;
  // Slot 0 of an ELF dynamic symbol table is the reserved null symbol, so counting starts at 1.
  table->dynamic_symbol_count = 1;
  table->extra_size = sizeof(elf_link_entry_extra);
  table->output = &d;
  if (!_mox_link_hash_table_init(&table->root, &d, new_entry, entry_size)) return false;
  table->root.kind = MOX_LINK_ELF_HASH_TABLE;
  return true;
}

mox_link_hash_table* _mox_elf_new_link_table(mox_descriptor& d) {
  auto* table = static_cast<elf_link_table*>(mox_malloc(sizeof(elf_link_table)));
  if (table == nullptr) return nullptr;
  if (!_mox_elf_init_link_table(table, d, _mox_elf_new_link_entry, sizeof(elf_link_entry))) {
    free(table);
    return nullptr;
  }
  return &table->root;
}

void _mox_elf_free_link_table(mox_link_hash_table* hash) {
  if (hash == nullptr) return;
  if (hash->kind != MOX_LINK_ELF_HASH_TABLE) {
    _mox_generic_link_hash_table_free(hash);
    return;
  }
  auto* table = reinterpret_cast<elf_link_table*>(hash);
  if (table->dynstr != nullptr) elf_string_table_free(table->dynstr);
  elf_link_free_versioned_names(table->versioned_names);
  elf_link_release_vtable_children(table);
  if (table->stab_info != nullptr) {
    _mox_free_stab_info(table->stab_info);
    free(table->stab_info);
  }
  free(table->eh_info.table);
  mox_hash_table_free(&table->root.table);
  free(table);
}

// The reference flags are joined for every caller, but counts and the dynamic index move only when
// the source really is an indirect symbol; otherwise it keeps them as a symbol of its own.
bool _mox_elf_merge_indirect_entry(mox_link_info* info, elf_link_entry* target,
                                   elf_link_entry* indirect) {
  target->ref_dynamic |= indirect->ref_dynamic;
  target->ref_regular |= indirect->ref_regular;
  target->ref_regular_nonweak |= indirect->ref_regular_nonweak;
  target->non_got_ref |= indirect->non_got_ref;
  target->needs_plt |= indirect->needs_plt;
  target->pointer_equality_needed |= indirect->pointer_equality_needed;
  if (indirect->root.type != MOX_LINK_HASH_INDIRECT) return true;
  elf_link_table* table = elf_link_table_of(info);
  if (table == nullptr) return true;
  const int32_t got_initial = table->init_got_refcount.refcount;
  const int32_t plt_initial = table->init_plt_refcount.refcount;
  // The count is moved, not copied, so a second merge adds nothing. With a start of -1, a target
  // at -1 and a source at 2, the target is first raised to 0 and ends at 2, not 1; the source
  // returns to -1.
  if (indirect->got.refcount > got_initial) {
    if (target->got.refcount < 0) target->got.refcount = 0;
    target->got.refcount += indirect->got.refcount;
    indirect->got.refcount = got_initial;
  }
  if (indirect->plt.refcount > plt_initial) {
    if (target->plt.refcount < 0) target->plt.refcount = 0;
    target->plt.refcount += indirect->plt.refcount;
    indirect->plt.refcount = plt_initial;
  }
  if (indirect->dynamic_index != -1) {
    // The target takes over the source's dynamic index and name, so the string table reference
    // held for its own name is given up first.
    if (target->dynamic_index != -1 && table->dynstr != nullptr) {
      elf_string_table_delref(table->dynstr, target->dynstr_index);
    }
    target->dynamic_index = indirect->dynamic_index;
    target->dynstr_index = indirect->dynstr_index;
    indirect->dynamic_index = -1;
    indirect->dynstr_index = 0;
  }
  return true;
}

void _mox_elf_hide_link_entry(mox_link_info* info, elf_link_entry* entry, bool force_local) {
  elf_link_table* table = elf_link_table_of(info);
  if (table != nullptr) entry->plt = table->init_plt_offset;
  entry->needs_plt = 0;
  if (!force_local) return;
  entry->forced_local = 1;
  // The index also tells whether a string reference is held: setting it to -1 keeps a repeated
  // hide from releasing the same name twice.
  if (entry->dynamic_index != -1) {
    entry->dynamic_index = -1;
    if (table != nullptr && table->dynstr != nullptr) {
      elf_string_table_delref(table->dynstr, entry->dynstr_index);
    }
  }
}

elf_needed_entry* mox_elf_needed_list(mox_link_info* info) {
  elf_link_table* table = elf_link_table_of(info);
  return table != nullptr ? table->needed : nullptr;
}

elf_needed_entry* mox_elf_runpath_list(mox_link_info* info) {
  elf_link_table* table = elf_link_table_of(info);
  return table != nullptr ? table->runpath : nullptr;
}

mox_section* _mox_elf_section_of_local_symbol(elf_local_section_cache* cache,
                                              mox_descriptor& input, uint32_t index,
                                              mox_section* fallback) {
  // Symbol indexes mean something only within one input, so a change of input empties every slot.
  // A 32-bit index widened to 64 bits is never negative, which leaves -1 free as the empty mark.
  if (cache->owner != &input) {
    cache->owner = &input;
    for (int64_t& slot : cache->indexes) slot = -1;
  }
  // Indexes 32 apart share a slot, so 5 and 37 evict each other; the stored index tells which one
  // is present.
  size_t slot = index % 32;
  if (cache->indexes[slot] == static_cast<int64_t>(index)) return cache->sections[slot];
  elf_file_data* ed = elf_data(input);
  elf_internal_symbol symbol;
  if (_mox_elf_read_symbols(input, &ed->symtab_header, 1, index, &symbol) == nullptr) {
    return nullptr;
  }
  cache->indexes[slot] = index;
  cache->sections[slot] = fallback;
  uint32_t shndx = symbol.section_index;
  // Index 0 means undefined and the reserved range holds values such as SHN_ABS and SHN_COMMON,
  // none of which names a section header, so those symbols keep the fallback.
  if ((shndx >= 1 && shndx < SHN_LORESERVE) || shndx > SHN_HIRESERVE) {
    mox_section* s = _mox_elf_section_for_index(input, shndx);
    if (s != nullptr) cache->sections[slot] = s;
  }
  return cache->sections[slot];
}
