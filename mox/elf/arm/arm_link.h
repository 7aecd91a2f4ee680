// The ARM link table and entry, and the ARM link operations: the options and interworking
// glue a caller sets up, the final-link relocation of input sections, and the dynamic-link
// hooks (GOT, PLT, dynamic relocations, BE8) the generic ELF link calls. LINKING.md in
// mox/elf/link/ tells the order in which a caller drives them.
#pragma once

#include <cstdint>

#include "mox/elf/arm/arm_backend.h"
#include "mox/elf/arm/arm_symbols.h"
#include "mox/elf/link/elf_link_records.h"
#include "mox/reloc/reloc.h"

// ---- records ----
// Dynamic relocations a symbol (or a section's local symbols) needs in one input section.
struct elf32_arm_dynamic_reloc_count {
  elf32_arm_dynamic_reloc_count* next;
  mox_section* section;
  mox_size count;
  mox_size pc_count;  // of which pc-relative
};

// TLS GOT kinds (bits).
inline constexpr uint8_t ARM_GOT_UNKNOWN = 0;
inline constexpr uint8_t ARM_GOT_NORMAL = 1;
inline constexpr uint8_t ARM_GOT_TLS_GD = 2;
inline constexpr uint8_t ARM_GOT_TLS_IE = 4;

// What an ARM entry adds to the extra record (made on demand, see elf_link_entry_extra):
// only dynamic links and GOT relocations set these.
struct elf32_arm_link_entry_extra {
  elf_link_entry_extra root;
  elf32_arm_dynamic_reloc_count* dynamic_relocs;
  uint8_t tls_type;  // ARM_GOT_* bits
};

// 104 bytes on a 64-bit host: the Thumb count stays here since a static link counts every
// Thumb call.
struct elf32_arm_link_entry {
  elf_link_entry root;
  // References to the symbol's PLT entry from Thumb code (they need the Thumb stub).
  int32_t plt_thumb_refcount;
  // Offset of the symbol's ".got.plt" slot, (mox_vma)-1 for none.
  mox_vma plt_got_offset;
};

struct elf32_arm_link_table {
  elf_link_table root;
  mox_size thumb_glue_size;  // bytes used in ".glue_7t"
  mox_size arm_glue_size;    // bytes used in ".glue_7"
  mox_descriptor* glue_owner;
  bool be8;                  // code sections are written byte-swapped (BE8)
  bool target1_is_relative;  // R_ARM_TARGET1 acts as R_ARM_REL32, not R_ARM_ABS32
  uint32_t target2_type;     // the type R_ARM_TARGET2 stands for
  bool fix_v4bx;             // BX marked by R_ARM_V4BX becomes MOV PC
  bool use_blx;              // calls switch instruction sets with BLX; no glue
  uint32_t plt_header_size;
  uint32_t plt_entry_size;
  bool vxworks;
  bool symbian;
  bool use_rel;  // relocation sections are REL, not RELA
  // Link-made sections, looked up once.
  mox_section* sgot;
  mox_section* sgotplt;
  mox_section* srelgot;
  mox_section* splt;
  mox_section* srelplt;
  mox_section* sdynbss;
  mox_section* srelbss;
  mox_section* srelplt2;  // VxWorks: unloaded PLT relocations
  // The TLS module GOT slot: a count while scanning, then its offset.
  elf_got_plt_value tls_ldm_got;
  elf_local_section_cache local_section_cache;
  mox_descriptor* output;
};

inline elf32_arm_link_table* elf32_arm_link_table_of(const mox_link_info* info) {
  return reinterpret_cast<elf32_arm_link_table*>(elf_link_table_of(info));
}

// The ARM extra record of an entry of an ARM table for reading: nulls when it has none.
inline constexpr elf32_arm_link_entry_extra elf32_arm_no_extra{};
inline const elf32_arm_link_entry_extra& elf32_arm_extra(const elf_link_entry* h) {
  return h->extra != nullptr ? *reinterpret_cast<const elf32_arm_link_entry_extra*>(h->extra)
                             : elf32_arm_no_extra;
}
// The same for writing: null when the entry has none.
inline elf32_arm_link_entry_extra* elf32_arm_extra_if_made(elf_link_entry* h) {
  return reinterpret_cast<elf32_arm_link_entry_extra*>(h->extra);
}
// The same, made when missing (the ARM table makes records of this size); null with
// "Memory exhausted" on failure.
inline elf32_arm_link_entry_extra* elf32_arm_make_extra(elf32_arm_link_table* table,
                                                        elf_link_entry* h) {
  return reinterpret_cast<elf32_arm_link_entry_extra*>(elf_link_make_extra(&table->root, h));
}

// Local GOT bookkeeping of an input (its elf_file_data's local_got): per local symbol a
// count while scanning, then an offset; the TLS kinds are in elf32_arm_file_data.
inline elf_got_plt_value* elf32_arm_local_got(const mox_descriptor& d) {
  return static_cast<elf_got_plt_value*>(elf_data(d)->local_got);
}

// A field of `mask` bits (the top one the sign) read as a signed number.
inline int32_t elf32_arm_sign_extend(uint32_t value, uint32_t mask) {
  uint32_t top = mask & ~(mask >> 1);
  return static_cast<int32_t>(((value & mask) ^ top) - top);
}

// ---- tables (new_link_table slots) ----
mox_link_hash_table* elf32_arm_new_link_table(mox_descriptor& output);
mox_link_hash_table* elf32_arm_vxworks_new_link_table(mox_descriptor& output);
mox_link_hash_table* elf32_arm_symbian_new_link_table(mox_descriptor& output);
mox_hash_entry* elf32_arm_new_link_entry(mox_hash_entry* entry, mox_hash_table* table,
                                         const char* name);

// ---- options and glue (called by the caller of the link) ----
bool mox_elf32_arm_set_link_options(mox_link_info* info, bool target1_is_relative,
                                    const char* target2_name, bool fix_v4bx, bool use_blx);
bool mox_elf32_arm_choose_glue_owner(mox_descriptor* input, mox_link_info* info);
bool mox_elf32_arm_create_glue_sections(mox_descriptor* input, mox_link_info* info);
bool mox_elf32_arm_process_before_allocation(mox_descriptor* input, mox_link_info* info,
                                             bool be8);
bool mox_elf32_arm_allocate_glue_contents(mox_link_info* info);
// The address a program starting at symbol `name` gives as its entry, once the output's
// sections have their addresses: bit 0 set when the symbol is a Thumb function. False, with
// "Bad value", when no input defines `name` in a section the output places (an absolute
// symbol counts as placed).
bool mox_elf32_arm_entry_address(mox_link_info* info, const char* name, mox_vma* address);

uint32_t elf32_arm_resolve_target_reloc(const elf32_arm_link_table* table, uint32_t type);
void elf32_arm_can_use_blx(elf32_arm_link_table* table);
// Adds `increment` to the addend held in place at `place` (relocatable REL links).
void elf32_arm_add_rel_addend(mox_descriptor& d, uint8_t* place, const mox_reloc_howto* howto,
                              mox_vma increment);

// ---- final link ----
// The "unsupported" outcome of applying a relocation (the library's status 4).
inline constexpr mox_reloc_status MOX_RELOC_STATUS_UNSUPPORTED = MOX_RELOC_STATUS_UNUSED_4;

// One relocation being applied by the final link, as the dynamic-link cases see it.
struct elf32_arm_reloc_context {
  mox_descriptor* output;
  mox_link_info* info;
  elf32_arm_link_table* table;
  mox_descriptor* input;
  mox_section* section;
  uint8_t* contents;
  elf_internal_reloc* reloc;
  uint32_t type;  // after TARGET1 and TARGET2 are resolved
  const mox_reloc_howto* howto;
  elf_link_entry* entry;                    // the global symbol (followed), or null
  const elf_internal_symbol* local_symbol;  // the local symbol, or null
  uint32_t symbol_index;
  mox_section* symbol_section;  // where the symbol is defined, or null
  const char* symbol_name;
  uint8_t symbol_type;  // STT_*; STT_ARM_TFUNC (13) for Thumb functions
  mox_vma value;        // S
  mox_vma addend;       // A: with REL relocations read from the place, sign-extended
  bool unresolved;      // defined in a section without output
};

// The address a relocation names, (S + A) | T: a Thumb function's address is odd, so that a
// branch to it through a register enters Thumb state. T joins after the addend: (S | T) + A
// loses it to an odd A.
inline mox_vma elf32_arm_target_address(const elf32_arm_reloc_context& c) {
  const mox_vma address = c.value + c.addend;
  return c.symbol_type == STT_ARM_TFUNC ? address | 1 : address;
}

// The GOT, TLS and dynamic-relocation cases of the final-link relocation: answers whether it
// took the relocation, with its outcome in *status; otherwise the static rules apply.
bool elf32_arm_relocate_dynamic(elf32_arm_reloc_context& c, mox_reloc_status* status);

// Stubs of the interworking glue, written when the first call through them is relocated;
// then the call at `place` (at `offset` in `s`) is pointed at the stub. Only global symbols
// have stubs: a call to a local one (`local_target`) finds none, whatever its name.
mox_reloc_status elf32_arm_write_arm_to_thumb_stub(mox_link_info* info, const char* name,
                                                   bool local_target, mox_descriptor& input,
                                                   mox_section& s, uint8_t* place,
                                                   mox_section* target_section, mox_vma offset,
                                                   mox_vma addend, mox_vma target);
mox_reloc_status elf32_arm_write_thumb_to_arm_stub(mox_link_info* info, const char* name,
                                                   bool local_target, mox_descriptor& input,
                                                   mox_section& s, uint8_t* place,
                                                   mox_section* target_section, mox_vma offset,
                                                   mox_vma addend, mox_vma target);
mox_reloc_status elf32_arm_put_imm12(mox_descriptor& d, uint8_t* place, mox_vma value);
bool elf32_arm_final_link_with_attributes(mox_descriptor& output, mox_link_info* info);
bool elf32_arm_apply_section_relocs(mox_descriptor& output, mox_link_info* info,
                                    mox_descriptor& input, mox_section& s, uint8_t* contents,
                                    elf_internal_reloc* relocs,
                                    elf_internal_symbol* local_symbols,
                                    mox_section** local_sections);
mox_vma elf32_arm_tls_segment_base(mox_link_info* info);
mox_vma elf32_arm_tls_thread_offset(mox_link_info* info, mox_vma address);

// ---- dynamic linking, BE8 (the hooks of the back-end records) ----
// Special sections of the Symbian record, searched before the generic table.
extern const elf_special_section elf32_arm_symbian_section_types[];
bool elf32_arm_is_reloc_section_for(const elf32_arm_link_table* table, const char* name,
                                    const mox_section* s);
bool elf32_arm_create_dynamic_sections(mox_descriptor& dynobj, mox_link_info* info);
bool elf32_arm_merge_indirect_entry(mox_link_info* info, elf_link_entry* target,
                                    elf_link_entry* indirect);
bool elf32_arm_scan_relocs(mox_descriptor& input, mox_link_info* info, mox_section& s,
                           const elf_internal_reloc* relocs);
mox_section* elf32_arm_gc_keep_target(mox_section& s, mox_link_info* info,
                                      const elf_internal_reloc* reloc, elf_link_entry* entry,
                                      const elf_internal_symbol* local_symbol);
bool elf32_arm_gc_release_relocs(mox_descriptor& input, mox_link_info* info, mox_section& s,
                                 const elf_internal_reloc* relocs);
bool elf32_arm_place_dynamic_symbol(mox_link_info* info, elf_link_entry* entry);
bool elf32_arm_layout_dynamic_sections(mox_descriptor& output, mox_link_info* info);
bool elf32_arm_emit_dynamic_symbol(mox_descriptor& output, mox_link_info* info,
                                   elf_link_entry* entry, elf_internal_symbol* symbol);
bool elf32_arm_complete_dynamic_sections(mox_descriptor& output, mox_link_info* info);
int elf32_arm_dynamic_reloc_class(const elf_internal_reloc* reloc);
bool elf32_arm_note_output_symbol(mox_link_info* info, const char* name,
                                  elf_internal_symbol* symbol, mox_section* section,
                                  elf_link_entry* entry);
bool elf32_arm_swap_code_for_be8(mox_descriptor& output, mox_link_info* info, mox_section& s,
                                 uint8_t* contents);
// Whether a final link writes BE8 code (the output header then carries EF_ARM_BE8).
bool elf32_arm_link_wants_be8(mox_link_info* info);
