// Private data carried from an ELF input to an ELF output by the copy slots, and the
// SHT_GROUP contents written on output. Every slot does nothing when either file is not ELF.

#include "mox/elf/elf_copy.h"

#include <cstring>

#include "mox/descriptor.h"
#include "mox/elf/elf_layout.h"
#include "mox/elf/elf_relocs.h"
#include "mox/elf/elf_sections.h"
#include "mox/elf/elf_symbols.h"
#include "mox/error.h"
#include "mox/link/link.h"
#include "mox/section.h"
#include "mox/target.h"

bool elf_is_elf_file(const mox_descriptor& d) {
  return d.target != nullptr && d.target->flavour == MOX_FLAVOUR_ELF &&
         d.private_data != nullptr;
}

bool _mox_elf_copy_file_flags(mox_descriptor& input, mox_descriptor& output) {
  if (!elf_is_elf_file(input) || !elf_is_elf_file(output)) return true;
  elf_file_data* in = elf_data(input);
  elf_file_data* out = elf_data(output);
  MOX_ASSERT(!out->flags_set || out->header.flags == in->header.flags);
  out->gp_value = in->gp_value;
  out->header.flags = in->header.flags;
  out->flags_set = true;
  // Generic outputs keep the input's machine: without it the copy would lose what the file
  // is for (the generic back end's own machine number is 0).
  if (elf_backend_of(output)->elf_machine == 0 && out->header.machine == 0) {
    out->header.machine = in->header.machine;
  }
  return true;
}

namespace {

// Group membership (when asked) and the link-order link of an input section, on its copy.
// A group's own section stays a group whatever its name: a group whose signature is its
// member's section symbol is named after that section (".text.f"), and the type a special
// section's name gives would make it a member's twin instead.
void copy_section_links(const elf_section_record& in, elf_section_record& out, bool group) {
  if (group) {
    if (in.this_header.type == SHT_GROUP) out.this_header.type = SHT_GROUP;
    if (in.this_header.flags & SHF_GROUP) out.this_header.flags |= SHF_GROUP;
    out.next_in_group = in.next_in_group;
    out.group = in.group;
  }
  if (in.this_header.flags & SHF_LINK_ORDER) {
    out.this_header.flags |= SHF_LINK_ORDER;
    out.linked_to = in.linked_to;
  }
}

// Groups made by a linker are not carried into a copy.
bool group_is_carried(const elf_section_record& in) {
  return in.group_section == nullptr || !(in.group_section->flags & SEC_LINKER_CREATED);
}

// Whether a section's own ELF type stands over the one its copy's name gave: a name does not
// make a table, notes or an array of what the section holds. Rows that say plain bytes, or
// none, are kept.
bool own_type_stands(uint32_t own, uint32_t named) {
  return own != SHT_NULL && named != SHT_NULL && named != SHT_PROGBITS && named != SHT_NOBITS;
}

}  // namespace

bool _mox_elf_prepare_section_copy(mox_descriptor& input, mox_section& in_s,
                                   mox_descriptor& output, mox_section& out_s,
                                   mox_link_info* info) {
  if (!elf_is_elf_file(input) || !elf_is_elf_file(output)) return true;
  elf_section_record* in = elf_section_data(&in_s);
  elf_section_record* out = elf_section_data(&out_s);
  if (in == nullptr || out == nullptr) return true;
  // A copy keeps the type the input's header gives: the special-section rows only guess from
  // the name, and a prefix row guesses wrong for a name such as ".relro_padding", which would
  // otherwise be written as relocations and fail to read back. Sections made by name without
  // an ELF input keep the row's type, and so does a link, whose inputs share one output, but
  // only a type of plain bytes or one its first input has (or the link made it with): raw
  // bytes under a relocation section's name would be written as another section's relocations.
  const uint32_t own = in->this_header.type;
  uint32_t& type = out->this_header.type;
  if (type == 0 || (info == nullptr && own != SHT_NULL) ||
      (!(in_s.flags & SEC_LINKER_CREATED) && own_type_stands(own, type))) {
    type = own;
  }
  // A copy and a relocatable link keep groups; a final link's output has none.
  copy_section_links(*in, *out, (info == nullptr || info->relocatable) && group_is_carried(*in));
  out_s.uses_rela = in_s.uses_rela;
  return true;
}

namespace {

// What a copied table's links name in its input: the section its header linked to, and for
// relocations the section their name names (".rel.plt" the ".plt"), which the writer gives
// as their info. The output links to the copies of those sections, whatever they are called
// now; only sections made by name find theirs by name. A table linked to one of the tables
// the copy writes anew (the symbol table, its strings, the section names) cannot keep its
// link: what it indexes is not there any more. Such a table is refused, naming the file and
// the section; written with a link to another table, or to none, no reader would find its
// names or symbols.
bool remember_input_links(mox_descriptor& input, mox_section& in_s, elf_section_record& out) {
  const elf_section_record* in = elf_section_data(&in_s);
  if (!elf_type_links_by_name(in->this_header.type)) return true;
  const uint32_t link = in->this_header.link;
  mox_section* linked = _mox_elf_section_for_index(input, link);
  if (linked == nullptr || linked->owner != &input) {
    linked = nullptr;
    if (link != 0) {
      const elf_file_data* ed = elf_data(input);
      const char* name =
          _mox_elf_string_at(input, ed->header.section_name_index, ed->section_headers[link]->name);
      mox_error_handler("%B: section `%A' links to `%s', which a copy writes anew", &input,
                        &in_s, name != nullptr ? name : "");
      mox_set_error(MOX_ERROR_BAD_VALUE);
      return false;
    }
  }
  out.copied_link = linked;
  if (in->this_header.type == SHT_REL || in->this_header.type == SHT_RELA) {
    const char* prefix = in->this_header.type == SHT_RELA ? ".rela" : ".rel";
    size_t length = strlen(prefix);
    out.copied_info = strncmp(in_s.name, prefix, length) == 0
                          ? mox_get_section_by_name(&input, in_s.name + length)
                          : nullptr;
  }
  return true;
}

// The details of a table that a copy keeps with its type: the count its info holds, and
// what its links name; false when its links cannot be kept.
bool copy_table_details(mox_descriptor& input, mox_section& in_s, elf_section_record& out) {
  const uint32_t type = elf_section_data(&in_s)->this_header.type;
  if (type == SHT_SYMTAB || type == SHT_DYNSYM || type == SHT_GNU_verdef ||
      type == SHT_GNU_verneed) {
    out.this_header.info = elf_section_data(&in_s)->this_header.info;
  }
  return remember_input_links(input, in_s, out);
}

// A copy writes the relocations it keeps of a section in one relocation section, of one form.
bool relocs_can_be_kept(mox_descriptor& input, mox_section& in_s, const mox_section& out_s) {
  return !(out_s.flags & SEC_RELOC) || elf_relocs_of_one_form(input, in_s);
}

}  // namespace

bool mox_elf_copy_section_links(mox_descriptor& input, mox_section& in_s, mox_descriptor& output,
                                mox_section& out_s) {
  if (!elf_is_elf_file(input) || !elf_is_elf_file(output)) return true;
  elf_section_record* in = elf_section_data(&in_s);
  elf_section_record* out = elf_section_data(&out_s);
  if (in == nullptr || out == nullptr) return true;
  if (!relocs_can_be_kept(input, in_s, out_s)) return false;
  // A name does not make a table: a section whose name a special row gives a type of
  // structured contents (".symtab" of a type the reader did not take as a symbol table) keeps
  // its own type, as in any other copy, and a table that keeps its type keeps its link and
  // info as any other copy writes them.
  const uint32_t own = in->this_header.type;
  if (own_type_stands(own, out->this_header.type)) out->this_header.type = own;
  if (out->this_header.type == own && !copy_table_details(input, in_s, *out)) return false;
  copy_section_links(*in, *out, group_is_carried(*in));
  // Relocations keep their form: written with explicit addends instead, those of a section
  // whose bytes hold them in place would lose them.
  out_s.uses_rela = in_s.uses_rela;
  return true;
}

bool _mox_elf_copy_section_details(mox_descriptor& input, mox_section& in_s,
                                   mox_descriptor& output, mox_section& out_s) {
  if (!elf_is_elf_file(output)) return true;
  elf_section_record* out = elf_section_data(&out_s);
  if (!elf_is_elf_file(input)) {
    // A section of another format has no ELF type of its own: its bytes are written as bytes
    // (or as room without them), whatever table, notes or array its name would make them.
    if (out != nullptr && own_type_stands(SHT_PROGBITS, out->this_header.type)) {
      out->this_header.type = SHT_NULL;
    }
    return true;
  }
  elf_section_record* in = elf_section_data(&in_s);
  if (in == nullptr || out == nullptr) return true;
  out->this_header.entry_size = in->this_header.entry_size;
  if (!relocs_can_be_kept(input, in_s, out_s) || !copy_table_details(input, in_s, *out)) {
    return false;
  }
  return _mox_elf_prepare_section_copy(input, in_s, output, out_s, nullptr);
}

bool _mox_elf_copy_symbol_details(mox_descriptor& input, mox_symbol* in_sym,
                                  mox_descriptor& output, mox_symbol* out_sym) {
  if (!elf_is_elf_file(input) || !elf_is_elf_file(output)) return true;
  elf_symbol_record* in = elf_symbol_of(in_sym);
  elf_symbol_record* out = elf_symbol_of(out_sym);
  if (in == nullptr || out == nullptr) return true;
  if (!mox_is_absolute_section(in_sym->section)) return true;
  elf_file_data* ed = elf_data(input);
  uint32_t index = in->internal.section_index;
  uint32_t placeholder = index;
  if (index == ed->symtab_index) {
    placeholder = ELF_PLACEHOLDER_SYMTAB;
  } else if (index == ed->dynsym_index) {
    placeholder = ELF_PLACEHOLDER_DYNSYM;
  } else if (index == ed->strtab_index) {
    placeholder = ELF_PLACEHOLDER_STRTAB;
  } else if (index == ed->shstrtab_index) {
    placeholder = ELF_PLACEHOLDER_SHSTRTAB;
  } else if (index == ed->symtab_shndx_index) {
    placeholder = ELF_PLACEHOLDER_SHNDX;
  }
  out->internal.section_index = placeholder;
  return true;
}

bool _mox_elf_same_section_type(mox_descriptor* d1, mox_section* s1, mox_descriptor* d2,
                                mox_section* s2) {
  if (s1 == nullptr || s2 == nullptr || d1 == nullptr || d2 == nullptr ||
      !elf_is_elf_file(*d1) || !elf_is_elf_file(*d2)) {
    return true;
  }
  return elf_section_data(s1)->this_header.type == elf_section_data(s2)->this_header.type;
}

mox_section* elf_group_member_output(const mox_descriptor& output, const mox_section& member) {
  mox_section* o = member.output_section;
  return o != nullptr && o->owner == &output && o->private_data != nullptr ? o : nullptr;
}

bool elf_section_in_written_group(const mox_descriptor& output, const mox_section& s) {
  const elf_section_record* rec = elf_section_data(&s);
  if (rec == nullptr || rec->group.name == nullptr || rec->next_in_group == nullptr) return false;
  // Members made in this file name each other; copied and linked ones name their input's
  // members, whose group section says whether the output has the group.
  const mox_section* peer = rec->next_in_group;
  if (peer->owner == &output) return true;
  const elf_section_record* peer_rec = elf_section_data(peer);
  const mox_section* group = peer_rec != nullptr ? peer_rec->group_section : nullptr;
  const mox_section* o = group != nullptr ? elf_group_member_output(output, *group) : nullptr;
  return o != nullptr && (o->flags & SEC_GROUP) && !(o->flags & SEC_LINKER_CREATED);
}

void elf_size_group_for_output(const mox_descriptor& output, mox_section& s) {
  if (!(s.flags & SEC_GROUP) || (s.flags & SEC_LINKER_CREATED) || s.contents != nullptr) return;
  // A group is made of whole words. The reader takes none of a part word at the end of a
  // malformed input's group, and another reader would refuse the group for it.
  s.size &= ~mox_size{3};
  uint64_t missing = 0;
  elf_walk_group_members(elf_section_data(&s)->next_in_group, [&](mox_section* m) {
    if (elf_group_member_output(output, *m) == nullptr) missing++;
    return true;
  });
  // A list longer than the group (a malformed input) keeps the size and is refused when the
  // words are written.
  if (missing != 0 && 4 * (missing + 1) <= s.size) s.size -= static_cast<mox_size>(4 * missing);
}

bool elf_write_group_members(mox_descriptor& output, mox_section& s) {
  elf_section_record* rec = elf_section_data(&s);
  bool given = s.contents != nullptr;
  if (!given) {
    auto* buffer = static_cast<uint8_t*>(mox_alloc_zeroed(&output, s.size == 0 ? 4 : s.size));
    if (buffer == nullptr) return false;
    s.contents = buffer;
  }
  rec->this_header.contents = s.contents;
  // Member words are written backwards from the end; the word at 0 is the flag word. A
  // member list that does not fill the section exactly (a section in two groups) is refused.
  // A word holds the member's header number in the file, not its slot. A copied or linked
  // group lists the output sections of its members, and leaves out those the output lacks.
  uint32_t position = s.size / 4;
  bool overflow = false;
  bool closed = elf_walk_group_members(rec->next_in_group, [&](mox_section* m) {
    uint32_t index = 0;
    if (!given) {
      const mox_section* o = elf_group_member_output(output, *m);
      if (o == nullptr) return true;
      index = elf_section_data(o)->this_index;
    } else if (m->private_data != nullptr) {
      index = elf_section_data(m)->this_index;
    }
    if (position <= 1) {
      overflow = true;
      return false;
    }
    position--;
    output.target->header.put_32(elf_header_of_slot(index), s.contents + 4 * position);
    return true;
  });
  if (overflow || !closed || position != 1 || s.size < 4) {
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  output.target->header.put_32((s.flags & SEC_LINK_ONCE) ? GRP_COMDAT : 0, s.contents);
  return true;
}

void mox_elf_set_group_contents(mox_descriptor& output, mox_section& s, bool* failed) {
  if (*failed || !(s.flags & SEC_GROUP) || (s.flags & SEC_LINKER_CREATED)) return;
  elf_file_data* ed = elf_data(output);
  elf_section_record* rec = elf_section_data(&s);
  uintptr_t info = 0;
  mox_symbol* signature = rec->group.symbol;
  if (signature != nullptr && signature->user_data.i != 0) {
    info = signature->user_data.i;
  } else if (ed->section_symbols != nullptr && static_cast<uint32_t>(s.index) <
                                                   ed->section_symbol_count &&
             ed->section_symbols[s.index] != nullptr) {
    info = ed->section_symbols[s.index]->user_data.i;
  } else {
    info = static_cast<uint32_t>(s.target_index);
  }
  rec->this_header.info = static_cast<uint32_t>(info);
  if (!elf_write_group_members(output, s)) *failed = true;
}
