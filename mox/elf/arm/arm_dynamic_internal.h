// Helpers the ARM dynamic-link files share (the checked ARM link table, the per-file local
// GOT table, per-section counts of dynamic relocations, relocation sizes, instruction words
// in the order the output's code uses, and writing one dynamic relocation) and nothing
// outside them uses.
#pragma once

#include <cstdint>

#include "mox/elf/arm/arm_link.h"
#include "mox/elf/arm/arm_reloc_types.h"

// The types that may need a PLT entry or become a dynamic relocation in a shared output:
// branches, calls and words (ABS12 only in VxWorks).
inline bool elf32_arm_is_branch_or_word(const elf32_arm_link_table* table, uint32_t type) {
  switch (type) {
    case R_ARM_PC24:
    case R_ARM_ABS32:
    case R_ARM_REL32:
    case R_ARM_THM_CALL:
    case R_ARM_PLT32:
    case R_ARM_CALL:
    case R_ARM_JUMP24:
    case R_ARM_PREL31: return true;
    case R_ARM_ABS12: return table->vxworks;
    default: return false;
  }
}

// Bytes of the Thumb stub before a PLT entry that Thumb code calls without BLX.
inline constexpr uint32_t ARM_PLT_THUMB_STUB_SIZE = 4;

// The ARM link table of a link, or null when the link's table is another kind (a foreign
// output linking ARM inputs): the ARM hooks then leave the link alone.
elf32_arm_link_table* elf32_arm_checked_link_table(mox_link_info* info);

inline elf32_arm_link_entry* elf32_arm_entry(elf_link_entry* h) {
  return reinterpret_cast<elf32_arm_link_entry*>(h);
}

// Per input: the GOT words of its local symbols (counts while scanning, offsets after; the
// file data's local_got) and their TLS kinds (the ARM file data's local_tls_types), made on
// first need for every local symbol of the file.
struct elf32_arm_local_got_view {
  uint32_t count;  // 0: the file has no table
  elf_got_plt_value* words;
  uint8_t* tls_types;
};
// The file's table; with `make`, made when missing (count 0 with `make` only on failure).
elf32_arm_local_got_view elf32_arm_local_got_of(mox_descriptor& input, bool make);

// Number of local symbols of an input (its first global index; what the relocation code
// treats as local).
uint32_t elf32_arm_local_symbol_count(mox_descriptor& input);

// Bytes of one dynamic relocation of the link (REL 8, RELA 12).
uint32_t elf32_arm_reloc_size(const elf32_arm_link_table* table);

// Writes relocation `r` at the next free entry of `s` (its reloc_count counts the entries
// written); false (with an assertion report) when the section has no room left.
bool elf32_arm_append_dynamic_reloc(mox_descriptor& output, const elf32_arm_link_table* table,
                                    mox_section* s, const elf_internal_reloc& r);

// Stores an ARM instruction word or a Thumb halfword the link makes itself, in the byte
// order of the output's code (reversed in BE8 outputs).
void elf32_arm_put_arm_insn(const elf32_arm_link_table* table, mox_descriptor& output,
                            uint32_t insn, uint8_t* place);
void elf32_arm_put_thumb_insn(const elf32_arm_link_table* table, mox_descriptor& output,
                              uint32_t insn, uint8_t* place);

// Makes the GOT sections once per link (in the dynamic-objects file) and keeps them.
bool create_got_section(mox_descriptor& dynobj, mox_link_info* info);

// Output address of a link-made section (0 while it has no output).
mox_vma elf32_arm_section_address(const mox_section* s);

// Whether the dynamic linker completes the symbol (it has a dynamic symbol, or is local in a
// shared object whose own slots the link fills).
inline bool completed_dynamically(bool dynamic, bool shared, const elf_link_entry* h) {
  return dynamic && (shared || !h->forced_local) && (h->dynamic_index != -1 || h->forced_local);
}

// An undefined weak symbol of other than default visibility: it resolves to zero here.
inline bool hidden_undefined_weak(const elf_link_entry* h) {
  return h != nullptr && elf_visibility(h->other) != STV_DEFAULT &&
         h->root.type == MOX_LINK_HASH_UNDEFINED_WEAK;
}
