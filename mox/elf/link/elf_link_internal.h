// Helpers the ELF link source files share and nothing outside them uses.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "mox/elf/link/elf_link.h"
#include "mox/section.h"

// Whether a section was dropped by the duplicate-section check: it has a kept copy, or its
// output is the absolute section without being a symbols-only input.
inline bool elf_link_section_discarded(const mox_section* s) {
  // The standard sections (absolute, undefined, common) belong to no file and stay.
  if (s == nullptr || s->owner == nullptr) return false;
  if (s->kept_section != nullptr) return true;
  return s->output_section != nullptr && mox_is_absolute_section(s->output_section) &&
         s->info_kind != MOX_SECTION_INFO_JUST_SYMS;
}

// Whether a section takes no part in the output: dropped by the duplicate check, by
// collection or by an editor, or placed nowhere.
inline bool elf_link_section_dropped(const mox_section* s) {
  return elf_link_section_discarded(s) || (s->flags & SEC_EXCLUDE) != 0 ||
         s->output_section == nullptr || mox_is_absolute_section(s->output_section);
}

// Whether a descriptor is an ELF object of the same class as the link (the only inputs the
// ELF passes look at).
bool elf_link_is_elf_input(const mox_descriptor* d);

// Whether an input may enter a link: every section it claims lies in its file (else
// MOX_ERROR_FILE_TRUNCATED), and an object has no relocation section the reader could not
// attach, no note section of broken notes and no relocations of another form than the link's
// (`link_uses_rela`) (else a message and MOX_ERROR_BAD_VALUE).
bool elf_link_input_sound(mox_descriptor& input, bool link_uses_rela);

// Section of an input symbol's section index, with the reserved indexes mapped to the
// standard sections (null for an index that names nothing).
mox_section* elf_link_section_of_index(mox_descriptor& input, uint32_t index);

// The symbol table header an input's symbols are added from (.symtab, or .dynsym of a
// shared object), its symbol count, and the index of its first global symbol.
struct elf_link_symbol_range {
  const elf_internal_section_header* header;
  uint32_t count;
  uint32_t first_global;
  // The table lies (partly) outside its file: a hostile header. `count` is then 0.
  bool outside_file;
};
elf_link_symbol_range elf_link_symbols_of(mox_descriptor& input);

// The entry of the global symbol a relocation of `input` (in section `s`, symbol table
// `range`) names, followed to what it stands for. Null when the input has no entry for it,
// after "error: %B contains a reloc (0x%s) for section %A that references a non-existent
// global symbol" and MOX_ERROR_BAD_VALUE.
elf_link_entry* elf_link_reloc_global_entry(mox_descriptor& input, mox_section& s,
                                            const elf_link_symbol_range& range,
                                            uint32_t reloc_info);

// Result of deciding between an existing entry and a new definition.
struct elf_merge_result {
  elf_link_entry* entry;
  bool skip;              // the new symbol adds nothing
  bool override;          // an old definition overrides the new one
  bool type_change_ok;
  bool size_change_ok;
  uint32_t old_alignment;       // of a common the new definition replaces (0: none)
  mox_descriptor* old_file;     // the file the entry was known from
};

// `name_hash` is the name's hash (mox_hash_string).
bool _mox_elf_link_merge_definition(mox_descriptor& input, mox_link_info* info,
                                    const char* name, uint32_t name_hash,
                                    const elf_internal_symbol* symbol, mox_section** section,
                                    mox_vma* value, elf_merge_result* result);
bool _mox_elf_link_add_default_version(mox_descriptor& input, mox_link_info* info,
                                       elf_link_entry* entry, const char* name,
                                       const elf_internal_symbol* symbol, mox_section** section,
                                       mox_vma* value, bool* dynsym, bool override);

// The file that owns an entry's definition or reference, for messages.
mox_descriptor* elf_link_entry_file(const elf_link_entry* h);

// Gives every output relocation whose global symbol was remembered in `hashes` that symbol's
// index in the written symbol table.
bool elf_link_adjust_relocs(mox_descriptor& output, elf_internal_section_header* header,
                            uint32_t count, elf_link_entry** hashes);

// ---- the final link ----

// The symbol string table (.strtab) of a linked output: every name once, in the order of
// first use, offset 0 the empty string. Kept as the bytes themselves with an open-addressing
// index of their offsets, so that a million names cost little beyond their own bytes.
class elf_link_string_pool {
 public:
  elf_link_string_pool() : bytes_(1, '\0') {}
  // Offset of `name`, added when new; UINT32_MAX when the table would pass 4 GB. `hash` is
  // the name's hash as the library's tables make it (mox_hash_string), which a link entry
  // keeps for its name.
  uint32_t add(const char* name, uint32_t hash) { return add(name, hash, unknown_length); }
  uint32_t add(const char* name) {
    size_t length;
    const uint32_t hash = mox_hash_string(name, &length);
    return add(name, hash, length);
  }
  // Brings the slot a name of this hash goes to into the cache ahead of its add.
  void prefetch(uint32_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[slot_of(hash)]);
  }
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
  const char* data() const { return bytes_.data(); }
  // Makes room ahead for about `names` names of `bytes` bytes in all, so a big table is
  // neither rehashed nor copied while it fills.
  void reserve(uint64_t names, uint64_t bytes);

 private:
  static constexpr size_t unknown_length = SIZE_MAX;
  // `length` is the name's when the caller has it (hashing measures it), else unknown_length:
  // a name already present needs none.
  uint32_t add(const char* name, uint32_t hash, size_t length);
  void rehash(size_t capacity);
  // The library's hash is mixed first, since the slot comes from its upper bits.
  static uint32_t mixed(uint32_t hash) { return hash * 0x9e3779b1u; }
  size_t slot_of(uint32_t hash) const {
    return static_cast<size_t>((static_cast<uint64_t>(mixed(hash)) * slots_.size()) >> 32);
  }
  std::vector<char> bytes_;
  // (mixed hash << 32) | (offset + 1), 0 for an empty slot; any number of slots, a mixed hash
  // going to slot (hash * count) >> 32.
  std::vector<uint64_t> slots_;
  size_t used_ = 0;
};

// What the final link keeps while it writes one output.
struct elf_final_link_state {
  mox_descriptor* output;
  mox_link_info* info;
  elf_link_table* table;
  const elf_backend_record* back_end;
  const elf_class_info* cls;
  elf_link_string_pool strings;  // .strtab
  // External symbols not yet written, flushed in blocks at the table's next position.
  std::vector<uint8_t> symbol_buffer;
  uint32_t buffered;
  mox_file_offset symtab_next;  // file position of the next block
  uint32_t symbol_count;        // symbols written or buffered, the null one included
  // The extended section index of every symbol, when the output needs them (written whole
  // after the table).
  bool extended_indexes;
  std::vector<uint8_t> shndx;
  // Dynamic sections of the dynamic-objects file, when the link has them.
  mox_section* dynsym;
  mox_section* hash;
  mox_section* versym;
  bool failed;
  // The kept copy found for each discarded section relocations name (null: none).
  std::unordered_map<mox_section*, mox_section*> kept_sections;
  // The groups a relocatable output keeps, with the symbol that names each: a global's
  // entry, whose index the global walk gives, or the index a local was written at.
  struct kept_group {
    mox_section* output_group;
    elf_link_entry* signature;
    uint32_t signature_index;
  };
  std::vector<kept_group> groups;
};

// Writes one symbol of the output's .symtab (after the back end's written_symbol_hook).
bool elf_link_write_symbol(elf_final_link_state& state, const char* name,
                           elf_internal_symbol* symbol, mox_section* section,
                           elf_link_entry* entry);
bool elf_link_write_buffered_symbols(elf_final_link_state& state);
// Writes one global symbol (traversal of the link table): forced-local ones in the first
// walk (`local_walk`), the others in the second.
bool elf_link_output_extsym(elf_final_link_state& state, elf_link_entry* entry, bool local_walk);
bool elf_link_check_versioned_symbol(mox_link_info* info, const elf_backend_record* back_end,
                                     elf_link_entry* entry);
void elf_link_free_versioned_names(elf_versioned_name_cache* cache);
// The table an inheritance record at `offset` of `s` speaks for: the first global of the
// input defined there, or null (elf_link_vtable_children.cc). The input's index is kept in
// the link's table until elf_link_release_vtable_children.
elf_link_entry* elf_link_vtable_child(mox_link_info* info, mox_descriptor& input,
                                      const mox_section* s, mox_vma offset);
void elf_link_release_vtable_children(elf_link_table* table);
// The dynamic side of the final link (elf_link_final_dynamic.cc): the sort of the dynamic
// relocations (the number of relative ones), the completed ".dynamic" entries, and the
// contents of the link-made sections.
uint32_t elf_link_sort_dynamic_relocs(elf_final_link_state& state);
bool elf_link_complete_dynamic(elf_final_link_state& state, uint32_t relative_count);
bool elf_link_write_link_made_sections(elf_final_link_state& state);
// ELF index of an output section, or 0 when it has none.
uint32_t elf_link_output_section_index(mox_descriptor& output, mox_section* s);
// What the values of TLS symbols count from in a final link: the start of the TLS segment.
// An output without one (collection removed every TLS section, or a file typed a symbol TLS
// outside them) counts from 0, as the back ends resolve relocations against such a symbol.
mox_vma elf_link_tls_base(const elf_final_link_state& state);
