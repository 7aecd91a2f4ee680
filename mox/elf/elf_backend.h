// The class record (sizes of the 32-bit external records and the class operations) and the
// back-end record through which each ELF target vector describes its processor to the
// generic ELF code. A hook left null is simply not called.
//
// mox/elf/ is the ELF back end: recognition, sections, symbols, relocations, versions,
// groups, layout and writing, cores and the generic ELF32 targets; arm/ holds the ARM back
// end and link/ the ELF linking. The ELF back end may use every other folder of the library.
#pragma once

#include <cstdint>
#include <cstdio>

#include "mox/elf/elf_file_data.h"
#include "mox/error.h"
#include "mox/types.h"

struct mox_link_info;
struct mox_reloc;

// ---- class record ----
struct elf_class_info {
  uint8_t file_header_size;
  uint8_t segment_header_size;
  uint8_t section_header_size;
  uint8_t rel_size;
  uint8_t rela_size;
  uint8_t symbol_size;
  uint8_t dynamic_entry_size;
  uint8_t note_header_size;
  uint8_t hash_entry_size;
  uint8_t relocs_per_external;
  uint8_t address_bits;
  uint8_t file_align_log2;
  uint8_t elf_class;
  uint8_t elf_version;

  int (*write_segment_headers)(mox_descriptor& d, const elf_internal_segment_header* headers,
                               uint32_t count);
  bool (*write_headers)(mox_descriptor& d);
  void (*write_relocs)(mox_descriptor& d, mox_section& s, bool* failed);
  void (*swap_symbol_in)(const mox_descriptor& d, const uint8_t* external,
                         const uint8_t* shndx_external, elf_internal_symbol* internal);
  void (*swap_symbol_out)(const mox_descriptor& d, const elf_internal_symbol* internal,
                          uint8_t* external, uint8_t* shndx_external);
  bool (*read_relocs)(mox_descriptor& d, mox_section& s, mox_symbol** symbols, bool dynamic);
  int32_t (*read_symbol_table)(mox_descriptor& d, mox_symbol** pointers, bool dynamic);
  void (*swap_dynamic_in)(const mox_descriptor& d, const uint8_t* external,
                          elf_internal_dynamic_entry* internal);
  void (*swap_dynamic_out)(const mox_descriptor& d, const elf_internal_dynamic_entry* internal,
                           uint8_t* external);
  void (*swap_rel_in)(const mox_descriptor& d, const uint8_t* external,
                      elf_internal_reloc* internal);
  void (*swap_rel_out)(const mox_descriptor& d, const elf_internal_reloc* internal,
                       uint8_t* external);
  void (*swap_rela_in)(const mox_descriptor& d, const uint8_t* external,
                       elf_internal_reloc* internal);
  void (*swap_rela_out)(const mox_descriptor& d, const elf_internal_reloc* internal,
                        uint8_t* external);
};

extern const elf_class_info elf32_class_info;

// ---- special-section rows ----
struct elf_special_section {
  const char* prefix;
  int prefix_length;
  int suffix_length;  // 0 exact, -1 anything after, -2 nothing or "." and anything
  uint32_t type;
  uint32_t flags;
};

// A core note handed to the note hooks: type, name and descriptor within the note data.
struct elf_core_note {
  uint32_t type;
  uint32_t name_size;
  uint32_t descriptor_size;
  const char* name;
  const uint8_t* descriptor;
  mox_file_offset descriptor_position;
};

using elf_remote_read_fn = int (*)(mox_vma address, uint8_t* buffer, int length);

// ---- hooks only the linker calls (mox/elf/link/, mox/elf/arm/arm_link*) ----
struct elf_link_entry;
struct elf_reloc_cookie;

// A step on one file of the link: the dynamic-objects file or the output.
using elf_link_hook_fn = bool (*)(mox_descriptor& d, mox_link_info* info);
using elf_archive_lookup_fn = elf_link_entry* (*)(mox_descriptor& archive, mox_link_info* info,
                                                  const char* name);
// May change the name, flags, section or value of a symbol being added, or drop it (by
// setting *name to null).
using elf_new_link_symbol_fn = bool (*)(mox_descriptor& input, mox_link_info* info,
                                        elf_internal_symbol* symbol, const char** name,
                                        mox_flags* flags, mox_section** section,
                                        mox_vma* value);
using elf_written_symbol_fn = bool (*)(mox_link_info* info, const char* name,
                                       elf_internal_symbol* symbol, mox_section* section,
                                       elf_link_entry* entry);
using elf_skip_section_dynsym_fn = bool (*)(mox_descriptor& output, mox_link_info* info,
                                            mox_section& s);
using elf_scan_relocs_fn = bool (*)(mox_descriptor& input, mox_link_info* info, mox_section& s,
                                    const elf_internal_reloc* relocs);
using elf_link_entry_fn = bool (*)(mox_link_info* info, elf_link_entry* entry);
// Relocates one input section's contents; `local_sections` gives the section of each local
// symbol (null for none).
using elf_apply_relocs_fn = bool (*)(mox_descriptor& output, mox_link_info* info,
                                     mox_descriptor& input, mox_section& s, uint8_t* contents,
                                     elf_internal_reloc* relocs,
                                     elf_internal_symbol* local_symbols,
                                     mox_section** local_sections);
using elf_complete_dynamic_symbol_fn = bool (*)(mox_descriptor& output, mox_link_info* info,
                                                elf_link_entry* entry,
                                                elf_internal_symbol* symbol);
using elf_gc_keep_dynamic_fn = bool (*)(elf_link_entry* entry, mox_link_info* info);
using elf_gc_mark_target_fn = mox_section* (*)(mox_section& s, mox_link_info* info,
                                               const elf_internal_reloc* reloc,
                                               elf_link_entry* entry,
                                               const elf_internal_symbol* local_symbol);
using elf_gc_sweep_relocs_fn = bool (*)(mox_descriptor& input, mox_link_info* info,
                                        mox_section& s, const elf_internal_reloc* relocs);
using elf_copy_indirect_fn = bool (*)(mox_link_info* info, elf_link_entry* target,
                                      elf_link_entry* indirect);
using elf_force_local_fn = void (*)(mox_link_info* info, elf_link_entry* entry,
                                    bool force_local);
using elf_merge_visibility_fn = void (*)(elf_link_entry* entry,
                                         const elf_internal_symbol* symbol, bool definition,
                                         bool dynamic);
// Writes an input section's relocations into its output section's relocation section;
// `reloc_hashes` receives, per written relocation, the entry of its global symbol.
using elf_write_input_relocs_fn = bool (*)(mox_descriptor& output, mox_section& input_section,
                                           elf_internal_section_header* input_reloc_header,
                                           elf_internal_reloc* relocs,
                                           elf_link_entry** reloc_hashes);
using elf_output_reloc_count_fn = uint32_t (*)(mox_descriptor& output,
                                               mox_section& input_section);
using elf_drop_edit_info_fn = bool (*)(mox_descriptor& input, elf_reloc_cookie* cookie,
                                       mox_link_info* info);
using elf_keep_discarded_relocs_fn = bool (*)(mox_section& s);
// What a relocation against a discarded section does in this section (bits of
// ELF_DISCARDED_*).
using elf_discarded_action_fn = uint32_t (*)(mox_section& s);
using elf_eh_address_width_fn = uint32_t (*)(mox_descriptor& d, mox_link_info* info);
using elf_eh_relative_fn = bool (*)(mox_descriptor& d, mox_link_info* info,
                                    mox_section& eh_frame);
// Encoding of the .eh_frame_hdr pointer to (output section + offset) seen from the place
// (location section + offset); the encoded value goes to *encoded.
using elf_eh_encode_address_fn = uint8_t (*)(mox_descriptor& output,
                                             mox_section* output_section, mox_vma offset,
                                             mox_section* location_section,
                                             mox_vma location_offset, mox_vma* encoded);
// May write an input section's final contents itself (true) or leave it to the caller.
using elf_final_contents_fn = bool (*)(mox_descriptor& output, mox_link_info* info,
                                       mox_section& s, uint8_t* contents);
using elf_is_common_fn = bool (*)(const elf_internal_symbol* symbol);
using elf_common_index_fn = uint32_t (*)(mox_section* s);
using elf_common_section_fn = mox_section* (*)(mox_section* s);

// Actions on a relocation against a symbol of a discarded section.
inline constexpr uint32_t ELF_DISCARDED_COMPLAIN = 1;  // report it
inline constexpr uint32_t ELF_DISCARDED_PRETEND = 2;   // use the kept copy's address

// ---- back-end flags ----
inline constexpr uint32_t ELF_BACKEND_COLLECT_CONSTRUCTORS = 1u << 0;
inline constexpr uint32_t ELF_BACKEND_SYMBOL_TYPE_MAY_CHANGE = 1u << 1;
inline constexpr uint32_t ELF_BACKEND_REL_ALLOWED = 1u << 2;
inline constexpr uint32_t ELF_BACKEND_RELA_ALLOWED = 1u << 3;
inline constexpr uint32_t ELF_BACKEND_RELA_BY_DEFAULT = 1u << 4;
inline constexpr uint32_t ELF_BACKEND_RELA_ADDEND_ADJUST = 1u << 5;
inline constexpr uint32_t ELF_BACKEND_SIGN_EXTENDED_ADDRESSES = 1u << 6;
inline constexpr uint32_t ELF_BACKEND_SEPARATE_GOT_PLT = 1u << 7;
inline constexpr uint32_t ELF_BACKEND_PLT_WRITE_PROTECTED = 1u << 8;
inline constexpr uint32_t ELF_BACKEND_PLT_SYMBOL_WANTED = 1u << 9;
inline constexpr uint32_t ELF_BACKEND_PLT_UNLOADED = 1u << 10;
inline constexpr uint32_t ELF_BACKEND_PLT_ALIGN_SHIFT = 11;  // 4 bits
inline constexpr uint32_t ELF_BACKEND_SUPPORTS_GC = 1u << 15;
inline constexpr uint32_t ELF_BACKEND_SUPPORTS_REFCOUNT = 1u << 16;
inline constexpr uint32_t ELF_BACKEND_GOT_SYMBOL_WANTED = 1u << 17;
inline constexpr uint32_t ELF_BACKEND_DYNBSS_WANTED = 1u << 18;
inline constexpr uint32_t ELF_BACKEND_ZERO_PHYSICAL_ADDRESSES = 1u << 19;

struct elf_backend_record {
  int32_t architecture;
  uint32_t elf_machine;
  uint32_t max_page_size;
  uint32_t min_page_size;
  mox_flags dynamic_section_flags;
  void (*rela_howto_setter)(mox_descriptor& d, mox_reloc* reloc,
                            const elf_internal_reloc* internal);
  void (*rel_howto_setter)(mox_descriptor& d, mox_reloc* reloc,
                           const elf_internal_reloc* internal);
  bool (*symbol_is_global_hook)(mox_descriptor& d, mox_symbol* symbol);
  bool (*recognise_hook)(mox_descriptor& d);
  void (*symbol_read_hook)(mox_descriptor& d, elf_symbol_record* symbol);
  bool (*symbol_table_read_hook)(mox_descriptor& d, elf_symbol_record* symbols, uint32_t count);
  int (*symbol_type_hook)(elf_internal_symbol* internal, int type);
  elf_archive_lookup_fn archive_map_lookup_hook;
  bool (*label_section_symbols_hook)(mox_descriptor& d);
  bool (*section_write_hook)(mox_descriptor& d, elf_internal_section_header* header);
  bool (*section_from_header_hook)(mox_descriptor& d, elf_internal_section_header* header,
                                   const char* name, uint32_t index);
  bool (*header_flags_hook)(mox_flags* flags, const elf_internal_section_header* header);
  const elf_special_section* (*special_section_attributes_hook)(mox_descriptor& d,
                                                                mox_section& s);
  bool (*section_from_segment_hook)(mox_descriptor& d, elf_internal_segment_header* header,
                                    int index, const char* kind);
  bool (*section_header_hook)(mox_descriptor& d, elf_internal_section_header* header,
                              mox_section& s);
  bool (*section_index_hook)(mox_descriptor& d, mox_section& s, int* index);
  elf_new_link_symbol_fn new_link_symbol_hook;
  elf_written_symbol_fn written_symbol_hook;
  elf_link_hook_fn make_dynamic_sections_hook;
  elf_skip_section_dynsym_fn skip_section_dynsym_hook;
  elf_scan_relocs_fn scan_relocs_hook;
  elf_link_hook_fn directives_hook;
  elf_link_entry_fn place_dynamic_symbol_hook;
  elf_link_hook_fn early_size_sections_hook;
  elf_link_hook_fn layout_dynamic_sections_hook;
  elf_apply_relocs_fn apply_relocs_hook;
  elf_complete_dynamic_symbol_fn complete_dynamic_symbol_hook;
  elf_link_hook_fn complete_dynamic_sections_hook;
  void (*begin_write_hook)(mox_descriptor& d, mox_link_info* info);
  bool (*end_write_hook)(mox_descriptor& d, bool made_by_linker);
  int (*extra_segments_hook)(mox_descriptor& d);
  bool (*segment_map_hook)(mox_descriptor& d, mox_link_info* info);
  elf_gc_keep_dynamic_fn gc_keep_dynamic_hook;
  elf_gc_mark_target_fn gc_mark_target_hook;
  elf_gc_sweep_relocs_fn gc_sweep_relocs_hook;
  void (*file_header_hook)(mox_descriptor& d, mox_link_info* info);
  const char* (*symbol_name_print_hook)(mox_descriptor& d, FILE* stream, mox_symbol* symbol);
  elf_link_hook_fn output_extra_symbols_hook;
  elf_copy_indirect_fn copy_indirect_hook;
  elf_force_local_fn force_local_hook;
  elf_link_entry_fn fix_symbol_hook;
  elf_merge_visibility_fn merge_visibility_hook;
  elf_link_entry_fn ignore_undefined_hook;
  elf_write_input_relocs_fn write_input_relocs_hook;
  elf_output_reloc_count_fn output_reloc_count_hook;
  bool (*prstatus_note_hook)(mox_descriptor& d, const elf_core_note* note);
  bool (*psinfo_note_hook)(mox_descriptor& d, const elf_core_note* note);
  void (*format_address_hook)(mox_descriptor& d, char* buffer, mox_vma address);
  void (*print_address_hook)(mox_descriptor& d, FILE* stream, mox_vma address);
  int (*reloc_class_hook)(const elf_internal_reloc* reloc);
  elf_drop_edit_info_fn drop_edit_info_hook;
  elf_keep_discarded_relocs_fn keep_discarded_relocs_hook;
  elf_discarded_action_fn discarded_action_hook;
  elf_eh_address_width_fn eh_address_width_hook;
  elf_eh_relative_fn eh_frame_relative_hook;
  elf_eh_relative_fn eh_frame_lsda_relative_hook;
  elf_eh_encode_address_fn eh_frame_encode_address_hook;
  elf_final_contents_fn final_contents_hook;
  mox_descriptor* (*file_from_memory_hook)(mox_descriptor& templ, mox_vma address,
                                           mox_vma* load_bias, elf_remote_read_fn read);
  mox_vma (*plt_symbol_value_hook)(mox_descriptor& d, uint32_t index, mox_reloc* reloc);
  elf_is_common_fn is_common_hook;
  elf_common_index_fn common_index_hook;
  elf_common_section_fn common_symbols_section_hook;
  elf_link_hook_fn combine_definitions_hook;
  mox_error_handler_type* sh_link_error_reporter;  // null: the handler in force
  const char* plt_reloc_section_name;
  uint32_t extra_machine_1;
  uint32_t extra_machine_2;
  const elf_class_info* class_info;
  const elf_special_section* section_type_table;
  uint32_t got_reserved_bytes;
  uint32_t flags;
};

inline bool elf_backend_has(const elf_backend_record* b, uint32_t bit) {
  return (b->flags & bit) != 0;
}

// The back end of an ELF descriptor (every ELF vector carries one).
const elf_backend_record* elf_backend_of(const mox_descriptor& d);
