// Records every part of the ELF back end shares: the host-order forms of the external ELF
// records, the per-file data hung on every ELF descriptor, the per-section data, the ELF
// symbol, the version records and the output's segment plans.
#pragma once

#include <cstdint>

#include "mox/descriptor.h"
#include "mox/dwarf/stabs.h"
#include "mox/elf/elf_constants.h"
#include "mox/section.h"
#include "mox/symbol.h"
#include "mox/types.h"

struct elf_string_table;
struct elf_backend_record;
struct elf_class_info;
struct mox_stab_line_info;

// ---- host-order forms of the external records ----
struct elf_internal_header {
  uint8_t ident[16];
  uint32_t entry;
  uint32_t segment_header_offset;
  uint32_t section_header_offset;
  uint32_t version;
  uint32_t flags;
  uint16_t type;
  uint16_t machine;
  uint32_t file_header_size;
  uint32_t segment_header_entry_size;
  uint32_t segment_header_count;
  uint32_t section_header_entry_size;
  uint32_t section_header_count;
  uint32_t section_name_index;
};

struct elf_internal_section_header {
  uint32_t name;
  uint32_t type;
  uint32_t flags;
  uint32_t addr;
  uint32_t size;
  uint32_t entry_size;
  uint32_t link;
  uint32_t info;
  mox_file_offset offset;
  uint32_t addralign;
  // The two marks sit beside addralign, where the pointers' alignment leaves room: a file
  // of many sections holds a header in each section record and one in the header array.
  // Set while this header's link target is being processed, so that two string-table
  // headers linking each other cannot recurse without end.
  bool in_progress;
  // Set once the header has been turned into sections or tables, so that a header reached
  // again through a link is not attached twice.
  bool processed;
  mox_section* section;
  uint8_t* contents;
};
static_assert(sizeof(void*) != 8 || sizeof(elf_internal_section_header) == 64);

struct elf_internal_segment_header {
  uint32_t type;
  uint32_t flags;
  uint32_t offset;
  uint32_t vaddr;
  uint32_t paddr;
  uint32_t filesz;
  uint32_t memsz;
  uint32_t align;
};

struct elf_internal_symbol {
  uint32_t value;
  uint32_t size;
  uint32_t name;
  uint8_t info;
  uint8_t other;
  uint32_t section_index;
};

struct elf_internal_reloc {
  uint32_t offset;
  uint32_t info;
  int32_t addend;
};

struct elf_internal_dynamic_entry {
  uint32_t tag;
  uint32_t value;
};

// ---- version records ----
struct elf_version_def_aux {
  uint32_t name_offset;
  uint32_t next_offset;
  const char* name;
  elf_version_def_aux* next;
};

struct elf_version_definition {
  uint16_t version;
  uint16_t flags;
  uint16_t index;
  uint16_t aux_count;
  uint32_t hash;
  uint32_t aux_offset;
  uint32_t next_offset;
  mox_descriptor* owner;
  const char* node_name;
  elf_version_def_aux* aux;
  elf_version_definition* next;
  // Link use: the number the output's .gnu.version_r gives this version when it is needed
  // (symbols referring to it get version index number + 1); 0 until then.
  uint16_t output_reference;
};

struct elf_version_need_aux {
  uint32_t hash;
  uint16_t flags;
  uint16_t other;
  uint32_t name_offset;
  uint32_t next_offset;
  const char* name;
  elf_version_need_aux* next;
};

struct elf_version_need {
  uint16_t version;
  uint16_t count;
  uint32_t file_offset;
  uint32_t aux_offset;
  uint32_t next_offset;
  mox_descriptor* owner;
  const char* file_name;
  elf_version_need_aux* aux;
  elf_version_need* next;
};

// ---- output segment plans ----
inline constexpr uint32_t ELF_PLAN_FLAGS_VALID = 0x1;
inline constexpr uint32_t ELF_PLAN_PADDR_VALID = 0x2;
inline constexpr uint32_t ELF_PLAN_HOLDS_FILE_HEADER = 0x4;
inline constexpr uint32_t ELF_PLAN_HOLDS_SEGMENT_HEADERS = 0x8;
// The plan keeps an input segment whose alignment is known (`align`). The written alignment
// is always derived; this one only keeps the file offset congruent to the address for a
// back end that knows no page size.
inline constexpr uint32_t ELF_PLAN_INPUT_ALIGN = 0x10;
// A load segment that holds the headers and none of the sections keeps the address the
// headers had in its input (`virtual_address`); without sections nothing else gives one.
inline constexpr uint32_t ELF_PLAN_VADDR_VALID = 0x20;
// A core's segment, copied: the written header keeps the input's alignment (`align`) and its
// memory size (`memory_size`, at least), which its sections need not give (memory the dump
// holds no bytes of has no section); its file size is what its sections hold. One that is no
// load segment and holds no bytes keeps its input's offset (`file_offset`), and so does a load
// segment that holds none where that offset is congruent to its address and the file already
// reaches past it.
inline constexpr uint32_t ELF_PLAN_CORE_SEGMENT = 0x40;
// A copy's plan among load segments that overlap in the file or in memory: its load plans can
// hold sections in common, whose bytes the layout places once. Without it, no section with
// bytes is held by two load plans, and the layout looks for none.
inline constexpr uint32_t ELF_PLAN_OVERLAPPING_LOADS = 0x80;

struct elf_segment_plan {
  elf_segment_plan* next;
  uint32_t type;
  uint32_t flags;
  mox_vma physical_address;
  uint32_t bits;
  uint32_t section_count;
  mox_section** sections;
  uint32_t align;  // with ELF_PLAN_INPUT_ALIGN or ELF_PLAN_CORE_SEGMENT
  mox_vma virtual_address;  // with ELF_PLAN_VADDR_VALID
  uint32_t memory_size;  // with ELF_PLAN_CORE_SEGMENT
  uint32_t file_offset;  // with ELF_PLAN_CORE_SEGMENT
  // An earlier plan whose array of sections this one shares (segments of a copy over the
  // same ranges), or null.
  const elf_segment_plan* same_sections_as;
};

class elf_load_address_finder;

// ---- per-file data ----
struct elf_file_data {
  // In memory, header.section_name_index, section_headers and every index into them, the
  // headers' links and infos and symbols' section indexes are slots: a header numbered
  // 0xff00 or more sits 256 higher (elf_slot_of_header), and slots 0xff00..0xffff name no
  // section. The file holds the headers' own numbers; reading and writing convert.
  elf_internal_header header;
  elf_internal_section_header** section_headers;
  elf_internal_segment_header* segment_headers;
  elf_segment_plan* segment_plans;
  elf_string_table* section_names;
  uint32_t local_symbol_count;
  uint32_t global_symbol_count;
  uint32_t section_slot_count;
  uint32_t section_symbol_count;
  mox_symbol** section_symbols;

  elf_internal_section_header symtab_header;
  elf_internal_section_header shstrtab_header;
  elf_internal_section_header strtab_header;
  elf_internal_section_header dynsym_header;
  elf_internal_section_header dynstr_header;
  elf_internal_section_header versym_header;
  elf_internal_section_header verneed_header;
  elf_internal_section_header verdef_header;
  elf_internal_section_header symtab_shndx_header;

  uint32_t symtab_index;
  uint32_t shstrtab_index;
  uint32_t strtab_index;
  uint32_t dynsym_index;
  uint32_t symtab_shndx_index;
  uint32_t versym_index;
  uint32_t verdef_index;
  uint32_t verneed_index;

  mox_file_offset next_file_position;
  mox_vma gp_value;

  int32_t core_signal;
  int32_t core_pid;
  int32_t core_thread_id;
  const char* core_program;
  const char* core_command;

  void* link_symbol_hashes;
  void* local_got;
  const char* needed_name;
  uint32_t segment_headers_size;
  mox_stab_line_info* stabs_line_state;
  void* dwarf1_state;
  void* dwarf2_state;

  mox_section* eh_frame_header_section;
  elf_internal_section_header** groups;
  int32_t group_count;  // 0: not scanned yet, -1: the file has none
  // A block of the entries of `signature_table` (symbols signature_first onwards, of which
  // signature_count are held), kept while groups are named after their signatures.
  const elf_internal_section_header* signature_table;
  elf_internal_symbol* signature_symbols;
  uint32_t signature_first;
  uint32_t signature_count;
  uint32_t verdef_count;
  uint32_t verneed_count;
  uint32_t stack_flags;
  bool relro;
  elf_version_definition* verdefs;
  elf_version_need* verneeds;
  int32_t library_class;
  bool needed_recorded;  // a linked shared object whose DT_NEEDED entry the output has
  bool made_by_linker;
  bool unsorted_symbols;
  bool flags_set;

  // Raw member words of each group header (parallel to `groups`): the words are kept as
  // read, and the header pointers they name live in `group_members`.
  elf_internal_section_header*** group_members;
  uint32_t* group_member_counts;
  // Per header index, the group that first lists it (-1: none) and the group a GROUP header
  // is (-1: not one).
  int32_t* first_group_of;
  int32_t* group_of_header;
  // Number of SYMTAB-or-DYNSYM headers, and the headers whose link names each header (in
  // index order: linkers[linker_start[i] .. linker_start[i + 1])), built once when read.
  uint32_t symbol_table_header_count;
  // The link of the first SYMTAB header (0: none), noted with that index: before the symbol
  // table is read, it tells which string table holds the symbol names, for a message about
  // a table whose own name cannot be read.
  uint32_t first_symtab_link;
  uint32_t* linker_start;
  uint32_t* linkers;
  // Depth of the link-driven recursion while headers become sections.
  uint32_t header_depth;
  // While the section headers become sections: the segments indexed for their load
  // addresses.
  const elf_load_address_finder* load_addresses;
};

// ---- per-section data ----
struct elf_section_record {
  elf_internal_section_header this_header;
  // Made when the section gets relocations (elf_make_reloc_header), null before: most
  // sections have none, and the records of a file of many sections would carry a header each.
  // Readers go through elf_reloc_header.
  elf_internal_section_header* reloc_header;
  elf_internal_section_header* second_reloc_header;
  uint32_t reloc_count;
  uint32_t second_reloc_count;
  uint32_t this_index;
  uint32_t reloc_index;
  uint32_t second_reloc_index;
  int32_t dynamic_index;
  mox_section* linked_to;
  void* reloc_hashes;
  // Internal relocations (elf_internal_reloc) the link has read and keeps.
  void* relocs;
  // Back-end counts of dynamic relocations for local symbols of this section.
  void* local_dynamic_relocs;
  mox_section* dynamic_reloc_section;
  union {
    const char* name;
    mox_symbol* symbol;
  } group;
  mox_section* group_section;
  mox_section* next_in_group;
  void* editing_info;
  // A copied table that links to another table (relocations, hash and version tables, the
  // dynamic section and symbols): the input section its input header linked to, and for
  // relocations the input section its input name named. The copy's links name their output
  // sections, whatever those are called now.
  mox_section* copied_link;
  mox_section* copied_info;
};

// ---- the ELF symbol ----
struct elf_symbol_record {
  mox_symbol symbol;
  elf_internal_symbol internal;
  uint16_t version;
};

inline elf_file_data* elf_data(const mox_descriptor& d) {
  return static_cast<elf_file_data*>(d.private_data);
}
inline elf_section_record* elf_section_data(const mox_section* s) {
  return static_cast<elf_section_record*>(s->private_data);
}

// A header with every field zero: the relocation header of a section that has none.
extern const elf_internal_section_header elf_no_reloc_header;
inline const elf_internal_section_header& elf_reloc_header(const elf_section_record* rec) {
  return rec->reloc_header != nullptr ? *rec->reloc_header : elf_no_reloc_header;
}
// The record's relocation header, made zeroed in the descriptor's memory when it has none;
// null when memory runs out.
elf_internal_section_header* elf_make_reloc_header(mox_descriptor& d, elf_section_record* rec);
