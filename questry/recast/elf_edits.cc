// The few places where the copy reaches into ELF-specific data of its input and output.
#include "questry/recast/elf_edits.h"

// The ELF records come with the ELF back end; a library without it has no ELF outputs.
#if __has_include("mox/elf/elf_file_data.h")
#include <cstring>

#include "mox/elf/elf32_generic.h"
#include "mox/elf/elf_class.h"
#include "mox/elf/elf_copy.h"
#include "mox/elf/elf_file_data.h"
#include "mox/elf/elf_sections.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {
// Changes and queries the ELF records the library hangs on descriptors and sections. The group
// functions work as a pair: one finds the symbol that signs an input group, and the carrying pass
// stores it in the record of that group's copy, which must exist by then. The functions for added
// sections and sections without contents go by the type already in the section's record, so the
// type must be set before they are asked. Edits change records in memory, not bytes of the file.
// In a build without the ELF back end, stubs with neutral answers take their place.
constexpr uint32_t elf_section_type_nobits = 8;
}

// Checks only that a record exists, not the flavour of the owner: the caller passes sections of an
// ELF descriptor.
void make_elf_section_nobits(mox_section* s) {
  elf_section_record* record = elf_section_data(s);
  if (record) record->this_header.type = elf_section_type_nobits;
}

bool keep_elf_section_links(mox_descriptor* input, mox_section* in, mox_descriptor* output,
                            mox_section* out) {
  return mox_elf_copy_section_links(*input, *in, *output, *out);
}

// Without ELF data on the descriptor the number is dropped silently; the caller gets no sign of
// it.
void set_elf_machine(mox_descriptor* d, uint16_t machine) {
  elf_file_data* data = elf_data(*d);
  if (data) data->header.machine = machine;
}

bool elf_output_is_generic(const mox_descriptor* output) { return elf_is_generic_file(*output); }

namespace {

// The flavour tells what `private_data` points at, so this test has to pass before `elf_data` is
// used on a descriptor that may be of another format.
bool is_elf_descriptor(const mox_descriptor* d) {
  return d != nullptr && d->target != nullptr && d->target->flavour == MOX_FLAVOUR_ELF &&
         d->private_data != nullptr;
}

}  // namespace

mox_symbol* elf_group_signature(mox_descriptor* input, mox_section* group, mox_symbol** symbols,
                                int32_t count) {
  if (!is_elf_descriptor(input) || !(group->flags & SEC_GROUP) || group->private_data == nullptr)
    return nullptr;
  const elf_internal_section_header& header = elf_section_data(group)->this_header;
  const elf_file_data* data = elf_data(*input);
  // `info` is an index into the table that `link` names. Unless that is the symbol table `symbols`
  // was read from, the index would pick an unrelated symbol.
  if (header.type != SHT_GROUP || data->symtab_index == 0 || header.link != data->symtab_index)
    return nullptr;
  // Index 0 is ELF's reserved null symbol, which the array leaves out: with a count of 3, `info`
  // may be 1 to 3 and 3 picks symbols[2]. A negative count is refused before the cast, which would
  // turn it into a huge limit.
  if (header.info == 0 || count <= 0 || header.info > static_cast<uint32_t>(count)) return nullptr;
  return symbols[header.info - 1];
}

bool elf_group_keeps_a_member(mox_descriptor* input, mox_section* group,
                              bool (*kept)(mox_descriptor*, mox_section*)) {
  if (!is_elf_descriptor(input) || !(group->flags & SEC_GROUP) || group->private_data == nullptr)
    return true;
  bool found = false;
  // `found` holds just the latest answer, so the walk must end at the first kept member, which the
  // false result asks for. A group with no members leaves it false.
  elf_walk_group_members(elf_section_data(group)->next_in_group, [&](mox_section* member) {
    found = kept(input, member);
    return !found;
  });
  return found;
}

void carry_elf_group_signatures(mox_descriptor* input, mox_symbol** symbols, int32_t count) {
  for (mox_section* s = input->first_section; s != nullptr; s = s->next) {
    mox_section* out = s->output_section;
    // A section dropped from the copy has no output section, and an output of another format has
    // no group record to fill.
    if (out == nullptr || out->private_data == nullptr || !is_elf_descriptor(out->owner)) continue;
    mox_symbol* signature = elf_group_signature(input, s, symbols, count);
    // Without a signature the output's field stays as it was rather than being cleared.
    if (signature != nullptr) elf_section_data(out)->group.symbol = signature;
  }
}

bool elf_output_writes_table(mox_descriptor* input, mox_descriptor* output, const char* name) {
  if (!is_elf_descriptor(output)) return false;
  if (strcmp(name, ".shstrtab") == 0) return true;
  if (strcmp(name, ".symtab") == 0 || strcmp(name, ".strtab") == 0 ||
      strcmp(name, ".symtab_shndx") == 0) {
    return is_elf_descriptor(input) && elf_data(*input)->symtab_index != 0;
  }
  if (strncmp(name, ".rel", 4) != 0) return false;
  // ".rela" also begins with ".rel", so the longer prefix decides the form: ".rela.text" is
  // matched against ".text" of a section that uses rela, ".rel.text" against one that does not.
  const bool rela = strncmp(name, ".rela", 5) == 0;
  for (const mox_section* s = output->first_section; s != nullptr; s = s->next) {
    if (!(s->flags & SEC_RELOC)) continue;
    size_t prefix = s->uses_rela ? 5 : 4;
    // The form is compared first, so that five characters are skipped only in a name known to have
    // them.
    if (s->uses_rela == rela && strcmp(name + prefix, s->name) == 0) return true;
  }
  return false;
}

namespace {

// The table a section of this type links to when made by name, and the size of its entries
// (0: entries of no fixed size).
struct table_type {
  uint32_t type;
  const char* link;
  uint32_t link_type;
  uint32_t entry;
};

// Whether notes (a 12-byte header giving the sizes of a name and a descriptor, each padded
// to 4 bytes) fill the bytes exactly.
bool whole_notes(const mox_descriptor* output, const uint8_t* contents, uint32_t size) {
  // The sum is 64-bit so that sizes near the 32-bit limit cannot wrap round to a valid position.
  uint64_t at = 0;
  while (at < size) {
    if (size - at < 12) return false;
    uint64_t name = output->target->header.get_32(contents + at);
    uint64_t descriptor = output->target->header.get_32(contents + at + 4);
    // A name of 5 bytes and a descriptor of 1 advance by 12 + 8 + 4 = 24.
    at += 12 + ((name + 3) & ~uint64_t{3}) + ((descriptor + 3) & ~uint64_t{3});
  }
  // A last note whose sizes reach past the end leaves `at` above `size` and fails here; empty
  // contents pass.
  return at == size;
}

}  // namespace

// `*entry` and `*link` are set as soon as the type is found in the table, whatever the result; for
// notes and types not listed they stay untouched.
added_table_fit elf_added_section_fit(mox_descriptor* output, mox_section* s,
                                      const uint8_t* contents, uint32_t size, uint32_t* entry,
                                      const char** link) {
  if (!is_elf_descriptor(output) || s->private_data == nullptr) return added_table_fit::fits;
  if (elf_section_data(s)->this_header.type == SHT_NOTE) {
    return whole_notes(output, contents, size) ? added_table_fit::fits
                                               : added_table_fit::partial_notes;
  }
  const elf_backend_record* back_end = elf_backend_of(*output);
  const elf_class_info* cls = back_end->class_info;
  // A symbol table made by name links to nothing: only the writer's own has strings. The
  // writer gives relocation sections the entry size of a form its target writes, and none
  // to the other form.
  const table_type tables[] = {
      {SHT_REL, ".dynsym", SHT_DYNSYM,
       elf_backend_has(back_end, ELF_BACKEND_REL_ALLOWED) ? cls->rel_size : 0u},
      {SHT_RELA, ".dynsym", SHT_DYNSYM,
       elf_backend_has(back_end, ELF_BACKEND_RELA_ALLOWED) ? cls->rela_size : 0u},
      {SHT_HASH, ".dynsym", SHT_DYNSYM, cls->hash_entry_size},
      {SHT_GNU_versym, ".dynsym", SHT_DYNSYM, 2},
      {SHT_DYNSYM, ".dynstr", SHT_STRTAB, cls->symbol_size},
      {SHT_DYNAMIC, ".dynstr", SHT_STRTAB, cls->dynamic_entry_size},
      {SHT_GNU_verdef, ".dynstr", SHT_STRTAB, 0},
      {SHT_GNU_verneed, ".dynstr", SHT_STRTAB, 0},
      {SHT_SYMTAB, ".strtab", SHT_STRTAB, cls->symbol_size},
  };
  uint32_t type = elf_section_data(s)->this_header.type;
  for (const table_type& t : tables) {
    if (t.type != type) continue;
    *entry = t.entry;
    *link = t.link;
    // Entry size 0 has two meanings: for relocations the target does not write this form, for the
    // version tables the entries vary in size and the size check is skipped.
    if (t.entry == 0 && (type == SHT_REL || type == SHT_RELA)) {
      return added_table_fit::foreign_form;
    }
    // For example, 5 bytes of SHT_GNU_versym with entries of 2 leave a remainder of 1. Empty
    // contents pass.
    if (t.entry != 0 && size % t.entry != 0) return added_table_fit::partial_entries;
    mox_section* target = type == SHT_SYMTAB ? nullptr : mox_get_section_by_name(output, t.link);
    // The right name is not enough: a ".dynsym" of another type cannot serve as the link.
    if (target == nullptr || target->private_data == nullptr ||
        elf_section_data(target)->this_header.type != t.link_type) {
      return added_table_fit::no_link;
    }
    return added_table_fit::fits;
  }
  return added_table_fit::fits;
}

bool leave_elf_section_without_contents(mox_section* s) {
  elf_section_record* record = elf_section_data(s);
  if (record == nullptr || !is_elf_descriptor(s->owner)) return true;
  switch (record->this_header.type) {
    case SHT_NULL:
    case SHT_NOBITS:
    case SHT_GROUP:  // the writer makes a group's words
      return true;
    case SHT_PROGBITS:
      // Plain program data has no inner format, so it can lose its bytes by a change of type
      // alone.
      record->this_header.type = SHT_NOBITS;
      return true;
    default:
      return false;
  }
}
#else
// These stubs let callers go on without conditions of their own: no name is taken, every added
// section fits, and no group is found.
bool elf_output_writes_table(mox_descriptor*, mox_descriptor*, const char*) { return false; }
added_table_fit elf_added_section_fit(mox_descriptor*, mox_section*, const uint8_t*, uint32_t,
                                      uint32_t*, const char**) {
  return added_table_fit::fits;
}
bool leave_elf_section_without_contents(mox_section*) { return true; }
void make_elf_section_nobits(mox_section*) {}
bool keep_elf_section_links(mox_descriptor*, mox_section*, mox_descriptor*, mox_section*) {
  return true;
}
void set_elf_machine(mox_descriptor*, uint16_t) {}
bool elf_output_is_generic(const mox_descriptor*) { return false; }
mox_symbol* elf_group_signature(mox_descriptor*, mox_section*, mox_symbol**, int32_t) {
  return nullptr;
}
bool elf_group_keeps_a_member(mox_descriptor*, mox_section*,
                              bool (*)(mox_descriptor*, mox_section*)) {
  return true;
}
void carry_elf_group_signatures(mox_descriptor*, mox_symbol**, int32_t) {}
#endif
