// The operations of ELF linking: the link table and its entries, adding the symbols of
// objects, shared objects and archives, the relocation scan, dynamic sections and symbols,
// section collection and duplicate sections, exception-frame editing, and the final link.
// The records are in elf_link_records.h; LINKING.md tells the order a caller follows.
#pragma once

#include <cstdint>

#include "mox/elf/elf_backend.h"
#include "mox/elf/link/elf_link_records.h"

// ---- link table and entries ----
mox_hash_entry* _mox_elf_new_link_entry(mox_hash_entry* entry, mox_hash_table* table,
                                        const char* name);
bool _mox_elf_init_link_table(elf_link_table* table, mox_descriptor& d,
                              mox_hash_new_entry_fn new_entry, uint32_t entry_size);
// new_link_table slot of ELF vectors without their own table.
mox_link_hash_table* _mox_elf_new_link_table(mox_descriptor& d);
// free_link_table slot of the ELF vectors: also releases what the table holds on the heap.
void _mox_elf_free_link_table(mox_link_hash_table* table);
// copy_indirect_hook of the generic vectors; false only when a back end's part of the move
// found no memory.
bool _mox_elf_merge_indirect_entry(mox_link_info* info, elf_link_entry* target,
                                   elf_link_entry* indirect);
void _mox_elf_hide_link_entry(mox_link_info* info, elf_link_entry* entry, bool force_local);
// Section of local symbol `index` of `input`, through a small cache; `fallback` when the
// symbol's section index names no section.
mox_section* _mox_elf_section_of_local_symbol(elf_local_section_cache* cache,
                                              mox_descriptor& input, uint32_t index,
                                              mox_section* fallback);
elf_needed_entry* mox_elf_needed_list(mox_link_info* info);
elf_needed_entry* mox_elf_runpath_list(mox_link_info* info);

// ---- adding symbols ----
// add_link_symbols slot of the ELF vectors.
bool elf_link_add_file_symbols(mox_descriptor& input, mox_link_info* info);
bool elf_link_add_object_symbols(mox_descriptor& input, mox_link_info* info);
bool elf_link_add_archive_members(mox_descriptor& archive, mox_link_info* info);
// Enters `name` as a reference of a regular object, as an input's undefined symbol would be:
// an archive added afterwards includes the member that defines it. For the entry symbol,
// before the first input is added.
bool mox_elf_link_add_reference(mox_link_info* info, const char* name);
elf_link_entry* _mox_elf_link_find_archive_symbol(mox_descriptor& archive, mox_link_info* info,
                                                  const char* name);
elf_link_entry* _mox_elf_link_define_section_symbol(mox_descriptor& d, mox_link_info* info,
                                                    mox_section* s, const char* name);
bool mox_elf_link_make_dynamic(mox_link_info* info, elf_link_entry* entry);
bool mox_elf_link_note_assignment(mox_descriptor* output, mox_link_info* info,
                                  const char* name, bool provided, bool hidden);
int mox_elf_link_make_local_dynamic(mox_link_info* info, mox_descriptor* input,
                                    uint32_t symbol_index);
int64_t _mox_elf_link_local_dynamic_index(mox_link_info* info, mox_descriptor* input,
                                          uint32_t symbol_index);
bool mox_elf_link_make_undefweak_dynamic(mox_link_info* info, elf_link_entry* entry);
bool _mox_elf_link_symbol_binds_locally(const elf_link_entry* entry, mox_link_info* info,
                                        bool protected_functions_local);
bool _mox_elf_link_symbol_is_dynamic(const elf_link_entry* entry, mox_link_info* info,
                                     bool ignore_protected);
// -1 failure, 0 added (or, without `add`, absent), 1 already present.
int elf_link_add_needed_entry(mox_descriptor& input, mox_link_info* info, const char* name,
                              bool add);

// ---- the relocation scan ----
// Hands every kept section with relocations of every regular ELF input to the back end's
// scan_relocs_hook. Run once, after all inputs are added and duplicate sections dropped.
bool mox_elf_link_scan_relocs(mox_link_info* info);

// ---- dynamic sections, dynamic symbols and versions ----
bool _mox_elf_link_create_got(mox_descriptor& d, mox_link_info* info);
bool _mox_elf_link_create_dynstr(mox_descriptor& d, mox_link_info* info);
bool _mox_elf_link_create_dynamic(mox_descriptor& d, mox_link_info* info);
bool _mox_elf_link_create_plt(mox_descriptor& d, mox_link_info* info);
bool _mox_elf_link_skip_section_dynsym(mox_descriptor& output, mox_link_info* info,
                                       mox_section& s);
uint32_t _mox_elf_link_number_dynamic_symbols(mox_descriptor& output, mox_link_info* info,
                                              uint32_t* section_symbol_count);
bool _mox_elf_link_append_dt_entry(mox_link_info* info, uint32_t tag, mox_vma value);
bool mox_elf_link_layout_dynamic(mox_descriptor* output, const char* soname, const char* rpath,
                                 const char* filter, const char* const* auxiliary_filters,
                                 mox_link_info* info, mox_section** interp,
                                 elf_version_tree* versions);
bool mox_elf_size_dynsym_hash_dynstr(mox_descriptor* output, mox_link_info* info);
mox_section* _mox_elf_link_pick_output_section(mox_descriptor& output, mox_link_info* info);

// ---- collection, duplicates, commons ----
// drop_unused_sections slot of the ELF vectors.
bool _mox_elf_gc_collect_sections(mox_descriptor& output, mox_link_info* info);
bool _mox_elf_gc_mark_section(mox_link_info* info, mox_section* s,
                              elf_gc_mark_target_fn mark_hook);
bool _mox_elf_gc_keep_dynamic_symbol(elf_link_entry* entry, mox_link_info* info);
// Virtual-table records of section collection; the link's table gives the entries' extra
// records that hold them.
bool mox_elf_gc_note_vtable_inherit(mox_descriptor* input, mox_link_info* info, mox_section* s,
                                    elf_link_entry* entry, mox_vma offset);
bool mox_elf_gc_note_vtable_entry(mox_descriptor* input, mox_link_info* info, mox_section* s,
                                  elf_link_entry* entry, mox_vma addend);
bool mox_elf_gc_assign_got_offsets(mox_descriptor* output, mox_link_info* info);
bool mox_elf_gc_link_with_commons(mox_descriptor* output, mox_link_info* info);
// Whether the relocation at `offset` of the cookie's section names a symbol of a discarded
// section (`cookie` is an elf_reloc_cookie).
bool mox_elf_reloc_target_discarded(mox_vma offset, void* cookie);
bool mox_elf_drop_discarded_info(mox_descriptor* output, mox_link_info* info);
// check_duplicate_section slot of the ELF vectors.
void _mox_elf_section_already_linked(mox_descriptor& d, mox_section& s);
bool _mox_elf_is_common_symbol(const elf_internal_symbol* symbol);
uint32_t _mox_elf_common_index(mox_section* s);
mox_section* _mox_elf_common_symbols_section(mox_section* s);

// ---- mergeable sections and symbols-only inputs (link_symbols_only and
// merge_mergeable_sections slots) ----
bool _mox_elf_merge_mergeable_sections(mox_descriptor& output, mox_link_info* info);
// Moves a global symbol defined in a merged section to where its bytes went (once; the
// merge slot does it for every symbol).
bool _mox_elf_link_map_merged_symbol(elf_link_entry* entry, mox_descriptor* output);
void _mox_elf_link_symbols_only(mox_section& s, mox_link_info* info);
// Offset in the output of an offset of an input section that a link editor changed.
mox_vma _mox_elf_output_offset_of(mox_descriptor& output, mox_link_info* info, mox_section& s,
                                  mox_vma offset);

// ---- exception frames ----
bool _mox_elf_edit_eh_frame(mox_descriptor& input, mox_link_info* info, mox_section& s,
                            bool (*reloc_deleted)(mox_vma offset, void* cookie), void* cookie);
bool _mox_elf_eh_frame_header_size(mox_descriptor& output, mox_link_info* info);
bool _mox_elf_eh_frame_header_needed(mox_link_info* info);
bool _mox_elf_write_eh_frame_header(mox_descriptor& output, mox_link_info* info);
bool _mox_elf_write_section_eh_frame(mox_descriptor& output, mox_link_info* info,
                                     mox_section& s, uint8_t* contents);
// Output offset, (mox_vma)-1 for a removed entry, (mox_vma)-2 for a field that needs no
// relocation any more.
mox_vma _mox_elf_eh_frame_offset_of(mox_descriptor& output, mox_link_info* info,
                                    mox_section& s, mox_vma offset);
uint32_t _mox_elf_eh_address_width(mox_descriptor& d, mox_link_info* info);
bool _mox_elf_eh_may_be_relative(mox_descriptor& d, mox_link_info* info, mox_section& eh_frame);
uint8_t _mox_elf_eh_encode_relative(mox_descriptor& output, mox_section* output_section,
                                    mox_vma offset, mox_section* location_section,
                                    mox_vma location_offset, mox_vma* encoded);

// ---- final link and output relocations ----
bool elf_link_final_output(mox_descriptor& output, mox_link_info* info);
// The internal relocations of an input section: its cached ones, or both of its relocation
// sections read (into `internal`, or memory of the input when `keep`, else the heap).
elf_internal_reloc* _mox_elf_link_load_relocs(mox_descriptor& input, mox_section& s,
                                              void* external, elf_internal_reloc* internal,
                                              bool keep);
// Releases relocations that _mox_elf_link_load_relocs read onto the heap.
void _mox_elf_link_release_relocs(mox_section& s, elf_internal_reloc* relocs);
bool elf_link_load_reloc_section(mox_descriptor& input, mox_section& s,
                                 const elf_internal_section_header* reloc_header,
                                 void* external, elf_internal_reloc* internal);
bool _mox_elf_link_size_reloc_output(mox_descriptor& output,
                                     elf_internal_section_header* reloc_header,
                                     mox_section& output_section);
bool _mox_elf_link_output_relocs(mox_descriptor& output, mox_section& input_section,
                                 elf_internal_section_header* input_reloc_header,
                                 elf_internal_reloc* relocs, elf_link_entry** reloc_hashes);
uint32_t _mox_elf_discarded_reloc_action(mox_section& s);
mox_section* _mox_elf_kept_section(mox_section* s);
// Whether two sections (of two files) define the same symbols, as copies of one link-once
// section or group member do.
bool _mox_elf_same_group_symbols(mox_section* a, mox_section* b);
// Output address of the section an SHF_LINK_ORDER input names through sh_link.
mox_vma elf_link_order_address(mox_link_order* order);
