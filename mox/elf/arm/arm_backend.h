// The ARM back end's records: per-file data with the build attributes, the per-section
// record, the three back-end records, and the hooks the generic ELF code calls while an
// ARM file is read or written.
//
// mox/elf/arm/ holds the ARM back end: its six target vectors, relocation descriptions,
// e_flags and build attributes, architecture records, Thumb and mapping symbols and the
// line lookup. It builds on the generic ELF code and may use the whole library.
#pragma once

#include <cstdint>

#include "mox/elf/elf_backend.h"
#include "mox/elf/elf_file_data.h"

// ---- build attributes held per file ----
inline constexpr uint32_t ARM_ATTRIBUTE_INTEGER = 1;
inline constexpr uint32_t ARM_ATTRIBUTE_STRING = 2;

struct arm_build_attribute {
  uint32_t kind;
  uint32_t integer;
  const char* string;  // in the descriptor's memory, or null
};

struct arm_build_attribute_node {
  arm_build_attribute_node* next;
  uint32_t tag;
  arm_build_attribute attribute;
};

struct elf32_arm_enclosing_index;

struct elf32_arm_file_data {
  elf_file_data elf;
  void* local_tls_types;
  arm_build_attribute fixed_attributes[32];
  arm_build_attribute_node* attribute_list;
  // Last node of the list: attributes mostly arrive in tag order, and then go at the end.
  arm_build_attribute_node* attribute_tail;
  // Sorted function candidates of the last symbol array the line lookup was given.
  elf32_arm_enclosing_index* enclosing_index;
};

struct elf32_arm_mapping_entry {
  uint32_t address;
  char kind;
};

struct elf32_arm_section_record {
  elf_section_record elf;
  uint32_t mapping_count;
  elf32_arm_mapping_entry* mapping;
  uint32_t mapping_capacity;  // entries the array `mapping` (in the file's memory) has room for
  // False once the section has left the set of ARM sections a lookup may find.
  bool linked;
};

// The ARM data of a descriptor made by one of the ARM vectors as an object, else null.
elf32_arm_file_data* elf32_arm_data(const mox_descriptor& d);

extern const elf_class_info elf32_arm_class_info;
extern const elf_backend_record elf32_arm_backend;
extern const elf_backend_record elf32_arm_vxworks_backend;
extern const elf_backend_record elf32_arm_symbian_backend;

// ---- slots and hooks ----
bool elf32_arm_new_file_data(mox_descriptor& d);
bool elf32_arm_new_section_record(mox_descriptor& d, mox_section& s);
elf32_arm_section_record* elf32_arm_section_record_of(const mox_section* s);
void elf32_arm_unlink_section(mox_section* s);
bool elf32_arm_close_file(mox_descriptor& d);
bool elf32_arm_recognise_file(mox_descriptor& d);
bool elf32_arm_section_from_header(mox_descriptor& d, elf_internal_section_header* header,
                                   const char* name, uint32_t index);
bool elf32_arm_note_section_flags(mox_flags* flags, const elf_internal_section_header* header);
bool elf32_arm_set_section_type(mox_descriptor& d, elf_internal_section_header* header,
                                mox_section& s);
void elf32_arm_adjust_file_header(mox_descriptor& d, mox_link_info* info);
bool elf32_arm_finish_output_file(mox_descriptor& d, bool made_by_linker);
bool elf32_arm_vxworks_finish_output_file(mox_descriptor& d, bool made_by_linker);
void elf32_arm_symbian_prepare_output_file(mox_descriptor& d, mox_link_info* info);
int elf32_arm_extra_segment_count(mox_descriptor& d);
bool elf32_arm_add_exidx_segment(mox_descriptor& d, mox_link_info* info);
bool elf32_arm_symbian_add_dynamic_segment(mox_descriptor& d, mox_link_info* info);
bool elf32_arm_read_prstatus_note(mox_descriptor& d, const elf_core_note* note);
bool elf32_arm_read_psinfo_note(mox_descriptor& d, const elf_core_note* note);
