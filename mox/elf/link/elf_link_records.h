// The one definition of the records an ELF link run keeps: the link table and its entries,
// the exception-frame editing state and lookup-table information, the relocation cookie the
// section editors use, version-script records and the small lists the dynamic link keeps.
// The ARM extensions of the table and entry live in mox/elf/arm/arm_link.h.
//
// mox/elf/link/ is the place of ELF linking (symbols, dynamic sections, collection, final
// link, exception frames); it may use the whole library. LINKING.md tells how a caller drives
// a link.
#pragma once

#include <cstdint>
#include <cstring>

#include "mox/elf/elf_file_data.h"
#include "mox/elf/elf_segments.h"
#include "mox/elf/link/elf_link_settings.h"
#include "mox/error.h"
#include "mox/link/link.h"
#include "mox/types.h"

struct elf_string_table;
struct elf_versioned_name_cache;
struct elf_vtable_child_index;
struct mox_merge_group;
struct mox_stab_info;
struct elf_link_entry;

// A GOT or PLT word of a symbol: a reference count while relocations are scanned, then the
// offset of its slot or entry ((mox_vma)-1, the same bits as a count of -1, for none).
union elf_got_plt_value {
  int32_t refcount;
  mox_vma offset;
};
inline constexpr mox_vma ELF_NO_OFFSET = static_cast<mox_vma>(-1);

// ---- version scripts ----
struct elf_version_expression {
  elf_version_expression* next;
  const char* pattern;  // a name, or a shell pattern when `wildcard` is set
  bool wildcard;
  bool matched;  // some symbol matched it (undefined versions are those that never do)
};

struct elf_version_tree;
struct elf_version_dependency {
  elf_version_dependency* next;
  elf_version_tree* version;
};

struct elf_version_tree {
  elf_version_tree* next;
  const char* name;  // "" for the anonymous version
  // Version number: 0 for the anonymous version, 1, 2, ... for named ones in script order;
  // its symbols get version index number + 1.
  uint32_t index;
  elf_version_expression* globals;
  elf_version_expression* locals;
  elf_version_dependency* dependencies;
  int64_t name_index;  // the name in .dynstr
  bool used;
};

// ---- per-symbol records ----
// Virtual-table bookkeeping for section collection: the table this one inherits from and the
// slots some relocation uses (one flag per slot of 1 << file_align_log2 bytes).
struct elf_vtable_info {
  elf_link_entry* parent;
  uint8_t* used;       // `used_count` flags, in room for `used_capacity`
  uint32_t used_count;
  uint32_t used_capacity;
  bool merged;         // already merged with its parents' flags
  bool parent_is_none;  // the table inherits from nothing (a VTINHERIT against a null parent)
};

// What a plain static link never sets, kept out of the entries in one record made on demand
// (elf_link_make_extra) from the link table's pool: an entry without one reads as all null.
// A back end may extend it (its first member is this record); the table's extra_size says
// how large the records of its entries are.
struct elf_link_entry_extra {
  // For a weak definition in a shared object: the strong definition at the same place.
  elf_link_entry* weak_alias;
  // Version: the definition read from a shared object, or the output's version tree.
  union {
    elf_version_definition* definition;
    elf_version_tree* tree;
  } version;
  elf_vtable_info* vtable;
};

struct elf_link_entry {
  mox_link_hash_entry root;
  // A link holds one entry per global name, so the fields are ordered to leave no padding
  // (type, other and the flags share eight bytes), indexes take 32 bits (an ELF symbol or
  // string index never needs more), and what only dynamic links, version scripts and
  // virtual-table collection use lives in the `extra` record: 96 bytes on a 64-bit host.
  // Index of the symbol in the output's .symtab once written (-1: not written; -2: not
  // written and not to be written by the global walk).
  int32_t symbol_index;
  // Index in .dynsym (-1: not dynamic), and the name's index in the .dynstr table.
  int32_t dynamic_index;
  uint32_t dynstr_index;
  elf_got_plt_value got;
  elf_got_plt_value plt;
  mox_size size;
  uint8_t type;   // STT_* of the definition
  uint8_t other;  // st_other; visibility in the low two bits

  uint32_t ref_regular : 1;          // referenced from a regular object
  uint32_t def_regular : 1;          // defined in a regular object
  uint32_t ref_dynamic : 1;          // referenced from a shared object
  uint32_t def_dynamic : 1;          // defined in a shared object
  uint32_t ref_regular_nonweak : 1;  // referenced non-weakly from a regular object
  uint32_t dynamic_adjusted : 1;     // the back end placed it (place_dynamic_symbol_hook)
  uint32_t needs_copy : 1;           // gets a copy relocation
  uint32_t needs_plt : 1;
  uint32_t non_elf : 1;              // made by a reader that is not the ELF one
  uint32_t hidden_version : 1;       // its version is hidden (name@VER, not name@@VER)
  uint32_t forced_local : 1;
  uint32_t dynamic : 1;              // wanted in .dynsym (exported)
  uint32_t mark : 1;                 // reached by section collection
  uint32_t non_got_ref : 1;          // a reference that needs the symbol's own address
  uint32_t dynamic_def : 1;          // the definition in force came from a shared object
  uint32_t dynamic_weak : 1;         // the shared object's definition was weak
  uint32_t pointer_equality_needed : 1;
  uint32_t made_by_link : 1;         // made by the link itself (glue and table symbols)
  uint32_t is_weak_alias : 1;        // the extra record's `weak_alias` is set
  uint32_t versioned : 1;            // the name carries a version
  uint32_t merged_value : 1;         // value and section already mapped into merged output
  uint32_t unused_bits : 27;

  // Weak alias, version and virtual-table bookkeeping; null until one of them is set.
  elf_link_entry_extra* extra;
};

// Visibility (st_other & 3).
inline constexpr uint8_t STV_DEFAULT = 0;
inline constexpr uint8_t STV_INTERNAL = 1;
inline constexpr uint8_t STV_HIDDEN = 2;
inline constexpr uint8_t STV_PROTECTED = 3;
inline constexpr uint8_t elf_visibility(uint8_t other) { return other & 3; }

// ---- exception frames ----
// One CIE or FDE of an input ".eh_frame".
struct eh_frame_entry {
  eh_frame_entry* cie;  // FDE: the CIE it uses
  uint32_t size;        // with the length word
  uint32_t offset;      // in the input section
  uint32_t new_offset;  // in the output section
  uint8_t fde_encoding;
  uint8_t lsda_encoding;
  uint8_t lsda_offset;  // of the LSDA pointer within the FDE, after its CIE pointer
  uint8_t is_cie : 1;                  // 0x1
  uint8_t removed : 1;                 // 0x2
  uint8_t add_augmentation_size : 1;   // 0x4
  uint8_t add_fde_encoding : 1;        // 0x8
  uint8_t make_relative : 1;           // 0x10
  uint8_t make_lsda_relative : 1;      // 0x20
  uint8_t need_lsda_relative : 1;      // 0x40
  uint8_t personality_relative : 1;    // 0x80
};

// Editing state of one input ".eh_frame" (its section's editing_info).
struct eh_frame_section_info {
  uint32_t count;
  uint32_t allocated;
  eh_frame_entry* entries;
};

// The fields of a CIE that decide whether a later CIE is the same one.
struct eh_cie_fields {
  uint32_t length;
  uint8_t version;
  char augmentation[20];
  uint32_t code_align;
  int32_t data_align;
  uint32_t return_address_register;
  uint32_t augmentation_size;
  // The personality routine: a global symbol when a relocation names one, else a value.
  elf_link_entry* personality_entry;
  mox_vma personality_value;
  mox_section* output_section;
  uint8_t personality_encoding;
  uint8_t lsda_encoding;
  uint8_t fde_encoding;
  uint8_t initial_instructions_length;
  uint8_t initial_instructions[50];
};

struct eh_frame_table_row {
  mox_vma initial_location;
  mox_vma fde_address;
};

// What the link keeps for ".eh_frame_hdr" (in the ELF link table).
struct elf_eh_frame_header_info {
  eh_cie_fields last_cie;
  mox_section* last_cie_section;
  eh_frame_entry* last_cie_entry;
  mox_section* header_section;  // ".eh_frame_hdr", or null
  uint32_t fde_count;
  uint32_t table_allocated;
  uint32_t table_count;  // rows filled so far by the writer of edited sections
  eh_frame_table_row* table;
  bool table_wanted;      // a lookup table is built
  bool offsets_adjusted;  // input entry offsets were made output offsets
};

// ---- relocations seen by the section editors and collection ----
// Where an editor's test finds the relocations of the section it edits and the symbols they
// name; relocations are searched by offset.
struct elf_reloc_cookie {
  const elf_internal_reloc* relocs;
  const elf_internal_reloc* rel;  // next relocation to look at
  const elf_internal_reloc* rel_end;
  elf_internal_symbol* local_symbols;
  elf_link_entry** symbol_hashes;  // the input's entries of its global symbols
  mox_descriptor* input;
  uint32_t local_count;   // local symbols (first-global index)
  uint32_t first_global;  // index of the first global symbol in the input's table
  bool relocs_sorted;     // the relocations are in offset order
};

// ---- lists the dynamic link keeps ----
// A local symbol that goes into .dynsym.
struct elf_local_dynamic_symbol {
  elf_local_dynamic_symbol* next;
  mox_descriptor* input;
  uint32_t input_index;
  int64_t dynamic_index;
  elf_internal_symbol symbol;  // its name moved into .dynstr
};

// A shared object the link has loaded.
struct elf_loaded_object {
  elf_loaded_object* next;
  mox_descriptor* input;
};

// Section of a local symbol, for the last few symbols asked about.
struct elf_local_section_cache {
  mox_descriptor* owner;
  int64_t indexes[32];
  mox_section* sections[32];
};

// ---- the table ----
struct elf_link_table {
  mox_link_hash_table root;
  elf_link_settings settings;
  bool dynamic_sections_created;
  // The input that holds the link-made dynamic sections (the dynamic-objects file).
  mox_descriptor* dynobj;
  // Initial GOT and PLT words of new entries: counts 0 (back ends that count references) or
  // -1, and offsets -1.
  elf_got_plt_value init_got_refcount;
  elf_got_plt_value init_plt_refcount;
  elf_got_plt_value init_got_offset;
  elf_got_plt_value init_plt_offset;
  // Dynamic symbols (index 0 is the null symbol, so it starts at 1).
  uint32_t dynamic_symbol_count;
  // Size of the entries' extra records (a back end's may extend elf_link_entry_extra).
  uint32_t extra_size;
  elf_string_table* dynstr;
  uint32_t bucket_count;
  elf_needed_entry* needed;
  elf_needed_entry* runpath;
  // "_GLOBAL_OFFSET_TABLE_" and "_PROCEDURE_LINKAGE_TABLE_", when made.
  elf_link_entry* got_symbol;
  elf_link_entry* plt_symbol;
  // Mergeable sections (groups) and stabs merging of the run.
  mox_merge_group* merge_info;
  mox_stab_info* stab_info;
  elf_eh_frame_header_info eh_info;
  elf_local_dynamic_symbol* dynamic_locals;
  uint32_t dynamic_local_count;
  elf_loaded_object* loaded;
  // The first output section of the TLS segment (its alignment the segment's), once known.
  mox_section* tls_section;
  mox_size tls_size;
  // DT_FLAGS and DT_FLAGS_1 of the output.
  uint32_t dynamic_flags;
  uint32_t dynamic_flags_1;
  mox_descriptor* output;
  // Per loaded shared object, the names it defines in a version a reference may see; read
  // once, when an undefined reference first asks (heap, freed with the table).
  elf_versioned_name_cache* versioned_names;
  // Bytes the used-slot flags of all virtual tables have taken, and what they may take (set
  // at the first table, from the sizes of the inputs).
  uint64_t vtable_flag_bytes;
  uint64_t vtable_flag_budget;
  // The defined globals of the input whose virtual-table inheritance records the scan reads,
  // by place (heap, made at the input's first record, freed when the scan ends).
  elf_vtable_child_index* vtable_children;
};

// Dynamic flags (DT_FLAGS) the link sets itself.
inline constexpr uint32_t DF_SYMBOLIC = 0x2;
inline constexpr uint32_t DF_TEXTREL = 0x4;
inline constexpr uint32_t DF_BIND_NOW = 0x8;
inline constexpr uint32_t DF_STATIC_TLS = 0x10;

// The ELF table of a link run, or null when the info's table is another kind.
inline elf_link_table* elf_link_table_of(const mox_link_info* info) {
  if (info == nullptr || info->hash == nullptr || info->hash->kind != MOX_LINK_ELF_HASH_TABLE) {
    return nullptr;
  }
  return reinterpret_cast<elf_link_table*>(info->hash);
}

// The extra record of an entry for reading: a record of nulls when the entry has none.
inline constexpr elf_link_entry_extra elf_link_no_extra{};
inline const elf_link_entry_extra& elf_link_extra(const elf_link_entry* h) {
  return h->extra != nullptr ? *h->extra : elf_link_no_extra;
}

// The extra record of an entry for writing, made (zeroed, from the table's pool) when it has
// none; null with "Memory exhausted" on failure.
inline elf_link_entry_extra* elf_link_make_extra(elf_link_table* table, elf_link_entry* h) {
  if (h->extra != nullptr) return h->extra;
  void* block = mox_hash_allocate(&table->root.table, table->extra_size);
  if (block == nullptr) return nullptr;
  memset(block, 0, table->extra_size);
  h->extra = static_cast<elf_link_entry_extra*>(block);
  return h->extra;
}

// The same for an entry of a link's table; "Invalid operation" when the link has no ELF table.
inline elf_link_entry_extra* elf_link_make_extra(mox_link_info* info, elf_link_entry* h) {
  elf_link_table* table = elf_link_table_of(info);
  if (table == nullptr) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return nullptr;
  }
  return elf_link_make_extra(table, h);
}

// The entries of an input's global symbols, indexed by symbol index − first global index.
inline elf_link_entry** elf_link_symbol_hashes(const mox_descriptor& d) {
  return static_cast<elf_link_entry**>(elf_data(d)->link_symbol_hashes);
}

// Follows indirect and warning entries to the entry they stand for.
elf_link_entry* elf_link_follow(elf_link_entry* h);
