// The generic final link: filling output sections from their link orders (copying input
// sections with their relocations applied, filling with a pattern, emitting relocations),
// building the output symbol table from the inputs and the link table, the process-wide
// table of link-once sections already kept, and the moving of symbols out of dropped output
// sections. The ELF final link uses the link-order operations and the already-linked table
// too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mox/hash_table.h"
#include "mox/link/link.h"
#include "mox/types.h"

// A symbol a format wants written with its own input even when it is global or weak, rather
// than among the link's global symbols at the end.
inline constexpr mox_flags SYM_KEEP_IN_PLACE = 0x400;

// ---- link orders ----
// A zeroed link order of type MOX_LINK_ORDER_UNDEFINED from d's pool, appended to the
// section's list; null on allocation failure.
mox_link_order* mox_append_link_order(mox_descriptor* d, mox_section* s);
// Link orders of a list that emit relocations (section and symbol relocations).
uint32_t _mox_reloc_link_order_count(const mox_link_order* first);
// Emits one relocation of a section or symbol relocation order into a relocatable output.
bool _mox_generic_reloc_link_order(mox_descriptor* output, mox_link_info* info,
                                   mox_section* section, mox_link_order* order);
// Fills the output section for a data order, or copies the input of an indirect order on
// behalf of a linker other than the generic one.
bool _mox_default_link_order(mox_descriptor* output, mox_link_info* info, mox_section* section,
                             mox_link_order* order);
// Copies the input section of an indirect order, relocated, into the output section. A caller
// other than the generic linker (`generic_linker` false) has not given the input's symbols
// their final values yet; this does so first.
bool _mox_copy_input_section_link_order(mox_descriptor* output, mox_link_info* info,
                                        mox_section* output_section, mox_link_order* order,
                                        bool generic_linker);

// ---- output symbols ----
// Appends a symbol to the output's symbol array, whose room (`*room` pointers) starts at 124
// and doubles whenever the count has reached it.
bool _mox_generic_link_add_output_symbol(mox_descriptor* output, size_t* room,
                                         mox_symbol* symbol);
// The output symbols one input contributes: its local symbols as the link's settings keep
// them, its global ones only where they stay in place.
bool _mox_generic_link_output_symbols(mox_descriptor* output, mox_descriptor* input,
                                      mox_link_info* info, size_t* room);
// Gives a symbol the section, value and flags of its link entry.
void set_symbol_from_hash(mox_symbol* symbol, mox_link_hash_entry* entry);
// What the traversal below is given.
struct mox_generic_write_global_symbol_info {
  mox_link_info* info;
  mox_descriptor* output;
  size_t* room;
};
// Link-table traversal callback (data: mox_generic_write_global_symbol_info) that writes the
// global symbols no input wrote.
bool _mox_generic_link_write_global_symbol(mox_link_hash_entry* entry, void* data);

// ---- dropped output sections ----
// Whether an output section was taken out of the output's section list.
bool _mox_output_section_removed(const mox_descriptor* output, const mox_section* section);
// Symbols defined in sections whose output section was excluded and removed become absolute,
// at the address they would have had.
void _mox_move_symbols_of_dropped_sections(mox_descriptor* output, mox_link_info* info);

// ---- link-once sections already kept ----
struct mox_already_linked_node {
  mox_already_linked_node* next;
  mox_section* section;
};

// Entry of the already-linked table: the kept sections of one key, newest first.
struct mox_already_linked_entry {
  mox_hash_entry root;  // key: the section name, or the key the ELF linker derives from it
  mox_already_linked_node* first;
};

bool mox_already_linked_table_init();
// The key's entry, made when absent (the key is copied); null on allocation failure.
mox_already_linked_entry* mox_already_linked_table_lookup(const char* name);
// Puts the section at the front of the entry's list.
bool mox_already_linked_table_insert(mox_already_linked_entry* entry, mox_section* section);
void mox_already_linked_table_traverse(bool (*function)(mox_already_linked_entry* entry,
                                                        void* data),
                                       void* data);
void mox_already_linked_table_free();
