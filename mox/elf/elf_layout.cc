// Laying out an ELF output: the file header, one section header per section and relocation
// section, section numbering (in slots, the reserved range skipped; the file's own numbers
// have no gap and are made on writing), the section-name table, the symbol table, links
// between headers, and file positions.

#include "mox/elf/elf_layout.h"

#include <cstring>
#include <vector>

#include "mox/architecture.h"
#include "mox/descriptor.h"
#include "mox/elf/elf_copy.h"
#include "mox/elf/elf_layout_internal.h"
#include "mox/elf/elf_sections.h"
#include "mox/elf/elf_string_table.h"
#include "mox/elf/elf_symbols.h"
#include "mox/error.h"
#include "mox/file_io.h"
#include "mox/link/link.h"
#include "mox/section.h"
#include "mox/string_table.h"
#include "mox/target.h"

namespace {

uint32_t next_number(uint32_t n) { return n + 1 == SHN_LORESERVE ? 0x10000 : n + 1; }

char* pool_concat(mox_descriptor& d, const char* a, const char* b) {
  size_t la = strlen(a), lb = strlen(b);
  auto* text = static_cast<char*>(mox_alloc(&d, la + lb + 1));
  if (text == nullptr) return nullptr;
  memcpy(text, a, la);
  memcpy(text + la, b, lb + 1);
  return text;
}

// Whether the output gets a symbol table. A copy writes one only for the symbols it was
// given: the "has symbols" flag it carries over from its input says nothing about what is
// left after stripping, and a table of section symbols alone is no symbol table to keep.
// A link says by the flag whether it writes its symbols.
bool writes_symbol_table(const mox_descriptor& d, const mox_link_info* info) {
  if (d.symbol_count > 0) return true;
  if (info != nullptr) return (d.flags & FILE_HAS_SYMBOLS) != 0;
  // A group names its signature through the symbol table: a copy that keeps a group keeps a
  // table even when every symbol was stripped, or the group could not be read back.
  for (const mox_section* s = d.first_section; s != nullptr; s = s->next) {
    if (s->flags & SEC_GROUP) return true;
  }
  return false;
}

bool build_reloc_header(mox_descriptor& d, elf_internal_section_header* h, mox_section& s,
                        bool rela) {
  elf_file_data* ed = elf_data(d);
  const elf_class_info* cls = elf_backend_of(d)->class_info;
  char* name = pool_concat(d, rela ? ".rela" : ".rel", s.name);
  if (name == nullptr) return false;
  int64_t index = elf_string_table_add(ed->section_names, name, false);
  if (index == -1) return false;
  *h = {};
  h->name = static_cast<uint32_t>(index);
  h->type = rela ? SHT_RELA : SHT_REL;
  h->entry_size = rela ? cls->rela_size : cls->rel_size;
  h->addralign = 1u << cls->file_align_log2;
  return true;
}

bool build_section_header(mox_descriptor& d, mox_section& s) {
  elf_file_data* ed = elf_data(d);
  const elf_backend_record* back_end = elf_backend_of(d);
  const elf_class_info* cls = back_end->class_info;
  elf_section_record* rec = elf_section_data(&s);
  elf_internal_section_header* h = &rec->this_header;
  int64_t name = elf_string_table_add(ed->section_names, s.name, false);
  if (name == -1) return false;
  h->name = static_cast<uint32_t>(name);
  elf_size_group_for_output(d, s);
  h->addr = ((s.flags & SEC_ALLOC) || s.address_set) ? s.vma : 0;
  h->offset = 0;
  h->size = s.size;
  h->link = 0;
  h->addralign = 1u << s.alignment_power;
  h->section = &s;
  h->contents = nullptr;
  if (h->type == SHT_NULL) {
    if (s.flags & SEC_GROUP) {
      h->type = SHT_GROUP;
    } else if ((s.flags & SEC_ALLOC) &&
               (!(s.flags & (SEC_LOAD | SEC_CONTENTS)) || (s.flags & SEC_NOLOAD))) {
      h->type = SHT_NOBITS;
    } else {
      h->type = SHT_PROGBITS;
    }
  } else if (h->type == SHT_NOBITS && (s.flags & SEC_CONTENTS) &&
             !((s.flags & SEC_ALLOC) && (s.flags & SEC_NOLOAD))) {
    // A NOBITS type that came with the name (".bss") or from the input takes no room in the
    // file. A section that has been given contents (its flags set, or added from a file)
    // is written like any other; as NOBITS its bytes would land on the next section's.
    h->type = SHT_PROGBITS;
  }
  switch (h->type) {
    case SHT_GROUP: h->entry_size = 4; break;
    case SHT_RELA:
      if (elf_backend_has(back_end, ELF_BACKEND_RELA_ALLOWED)) h->entry_size = cls->rela_size;
      break;
    case SHT_REL:
      if (elf_backend_has(back_end, ELF_BACKEND_REL_ALLOWED)) h->entry_size = cls->rel_size;
      break;
    case SHT_HASH: h->entry_size = cls->hash_entry_size; break;
    case SHT_DYNAMIC: h->entry_size = cls->dynamic_entry_size; break;
    case SHT_DYNSYM: h->entry_size = cls->symbol_size; break;
    case SHT_GNU_versym: h->entry_size = 2; break;
    case SHT_GNU_verdef:
      h->entry_size = 0;
      if (h->info == 0) h->info = ed->verdef_count;
      else MOX_ASSERT(ed->verdef_count == 0 || h->info == ed->verdef_count);
      break;
    case SHT_GNU_verneed:
      h->entry_size = 0;
      if (h->info == 0) h->info = ed->verneed_count;
      else MOX_ASSERT(ed->verneed_count == 0 || h->info == ed->verneed_count);
      break;
    default: break;
  }
  uint32_t flags = h->flags & SHF_LINK_ORDER;
  if (s.flags & SEC_ALLOC) flags |= SHF_ALLOC;
  if (!(s.flags & SEC_READONLY)) flags |= SHF_WRITE;
  if (s.flags & SEC_CODE) flags |= SHF_EXECINSTR;
  if (s.flags & SEC_MERGE) {
    flags |= SHF_MERGE;
    h->entry_size = s.entry_size;
    if (s.flags & SEC_STRINGS) flags |= SHF_STRINGS;
  }
  if (!(s.flags & SEC_GROUP) && elf_section_in_written_group(d, s)) flags |= SHF_GROUP;
  if (s.flags & SEC_THREAD_LOCAL) flags |= SHF_TLS;
  h->flags = flags;
  if (back_end->section_header_hook != nullptr && !back_end->section_header_hook(d, h, s)) {
    return false;
  }
  if (s.flags & SEC_RELOC) {
    elf_internal_section_header* reloc = elf_make_reloc_header(d, rec);
    return reloc != nullptr && build_reloc_header(d, reloc, s, s.uses_rela);
  }
  return true;
}

// Numbers the sections and builds the slot array; false on failure.
bool number_sections(mox_descriptor& d, mox_link_info* info) {
  elf_file_data* ed = elf_data(d);
  elf_string_table* names = ed->section_names;
  elf_string_table_clear_refs(names);
  uint32_t n = 1;
  // Groups come ahead of their members in files a later link reads.
  const bool groups_first = info == nullptr || info->relocatable;
  if (groups_first) {
    for (mox_section* s = d.first_section; s != nullptr; s = s->next) {
      if (!(s->flags & SEC_GROUP)) continue;
      elf_section_record* rec = elf_section_data(s);
      rec->this_index = n;
      s->target_index = static_cast<int32_t>(n);
      n = next_number(n);
      elf_string_table_addref(names, rec->this_header.name);
    }
  }
  for (mox_section* s = d.first_section; s != nullptr; s = s->next) {
    elf_section_record* rec = elf_section_data(s);
    if (!((s->flags & SEC_GROUP) && groups_first)) {
      rec->this_index = n;
      s->target_index = static_cast<int32_t>(n);
      n = next_number(n);
      elf_string_table_addref(names, rec->this_header.name);
    }
    if (s->flags & SEC_RELOC) {
      rec->reloc_index = n;
      n = next_number(n);
      elf_string_table_addref(names, elf_reloc_header(rec).name);
    }
    if (rec->second_reloc_header != nullptr) {
      rec->second_reloc_index = n;
      n = next_number(n);
      elf_string_table_addref(names, rec->second_reloc_header->name);
    }
  }
  ed->shstrtab_index = n;
  n = next_number(n);
  ed->header.section_name_index = ed->shstrtab_index;
  elf_string_table_addref(names, ed->shstrtab_header.name);
  bool symbols = writes_symbol_table(d, info);
  if (symbols) {
    ed->symtab_index = n;
    n = next_number(n);
    elf_string_table_addref(names, ed->symtab_header.name);
    if (n > 0xfefe) {
      int64_t index = elf_string_table_add(names, ".symtab_shndx", false);
      if (index == -1) return false;
      ed->symtab_shndx_header.name = static_cast<uint32_t>(index);
      ed->symtab_shndx_index = n;
      n = next_number(n);
    }
    ed->strtab_index = n;
    n = next_number(n);
    elf_string_table_addref(names, ed->strtab_header.name);
  }
  elf_string_table_finalize(names);
  ed->shstrtab_header.size = elf_string_table_size(names);
  ed->section_slot_count = n;
  ed->header.section_header_count = elf_header_of_slot(n);

  // The slot array.
  auto** slots = static_cast<elf_internal_section_header**>(
      mox_alloc_zeroed_array(&d, n, sizeof(elf_internal_section_header*)));
  auto* zero = mox_alloc_object<elf_internal_section_header>(&d);
  if (slots == nullptr || zero == nullptr) return false;
  ed->section_headers = slots;
  slots[0] = zero;
  slots[ed->shstrtab_index] = &ed->shstrtab_header;
  if (symbols) {
    slots[ed->symtab_index] = &ed->symtab_header;
    if (ed->symtab_shndx_index != 0) {
      slots[ed->symtab_shndx_index] = &ed->symtab_shndx_header;
      ed->symtab_shndx_header.link = ed->symtab_index;
    }
    slots[ed->strtab_index] = &ed->strtab_header;
    ed->symtab_header.link = ed->strtab_index;
  }
  for (mox_section* s = d.first_section; s != nullptr; s = s->next) {
    elf_section_record* rec = elf_section_data(s);
    slots[rec->this_index] = &rec->this_header;
    if (s->flags & SEC_RELOC) {
      elf_internal_section_header* reloc = elf_make_reloc_header(d, rec);
      if (reloc == nullptr) return false;
      slots[rec->reloc_index] = reloc;
      reloc->link = ed->symtab_index;
      reloc->info = rec->this_index;
    }
    if (rec->second_reloc_header != nullptr) {
      slots[rec->second_reloc_index] = rec->second_reloc_header;
      rec->second_reloc_header->link = ed->symtab_index;
      rec->second_reloc_header->info = rec->this_index;
    }
  }
  for (uint32_t i = 0; i < n; i++) {
    if (slots[i] == nullptr) slots[i] = zero;
  }
  return true;
}

uint32_t index_of_named(mox_descriptor& d, const char* name) {
  mox_section* s = mox_get_section_by_name(&d, name);
  return s != nullptr ? elf_section_data(s)->this_index : 0;
}

// The link of a table that links to another table: for a copy, the output section of the
// input section its input linked to; a copy that removed that section cannot be written.
// A table made by name links to the section of the name its type gives.
bool table_link(mox_descriptor& d, mox_section* s, const char* name, uint32_t* link) {
  mox_section* source = elf_section_data(s)->copied_link;
  if (source == nullptr) {
    *link = index_of_named(d, name);
    return true;
  }
  mox_section* o = source->output_section;
  if (o == nullptr || o->owner != &d || o->private_data == nullptr) {
    mox_error_handler("%B: sh_link of section `%A' points to removed section `%A' of `%B'", &d,
                      s, source, source->owner);
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  *link = elf_section_data(o)->this_index;
  return true;
}

// The section a relocation section's info names: for a copy, the output section of the
// section its input name named; otherwise the section its own name names. 0: none.
uint32_t relocated_section(mox_descriptor& d, mox_section* s, uint32_t type) {
  elf_section_record* rec = elf_section_data(s);
  if (rec->copied_link != nullptr || rec->copied_info != nullptr) {
    mox_section* o = rec->copied_info != nullptr ? rec->copied_info->output_section : nullptr;
    return o != nullptr && o->owner == &d && o->private_data != nullptr
               ? elf_section_data(o)->this_index
               : 0;
  }
  const char* prefix = type == SHT_RELA ? ".rela" : ".rel";
  size_t length = strlen(prefix);
  return strncmp(s->name, prefix, length) == 0 ? index_of_named(d, s->name + length) : 0;
}

bool resolve_links(mox_descriptor& d) {
  elf_file_data* ed = elf_data(d);
  const elf_backend_record* back_end = elf_backend_of(d);
  for (mox_section* s = d.first_section; s != nullptr; s = s->next) {
    elf_section_record* rec = elf_section_data(s);
    elf_internal_section_header* h = &rec->this_header;
    if (h->flags & SHF_LINK_ORDER) {
      mox_section* linked = rec->linked_to;
      if (linked != nullptr) {
        mox_section* o = linked->owner == &d ? linked : linked->output_section;
        if (o == nullptr || o->owner != &d || o->private_data == nullptr) {
          mox_error_handler("%B: sh_link of section `%A' points to removed section `%A' of `%B'",
                            &d, s, linked, linked->owner);
          mox_set_error(MOX_ERROR_BAD_VALUE);
          return false;
        }
        h->link = elf_section_data(o)->this_index;
      } else {
        mox_error_handler_type report = back_end->sh_link_error_reporter != nullptr
                                            ? *back_end->sh_link_error_reporter
                                            : mox_error_handler;
        report("%B: warning: sh_link not set for section `%A'", &d, s);
      }
    }
    switch (h->type) {
      case SHT_STRTAB: {
        size_t length = strlen(s->name);
        if (length >= 8 && strncmp(s->name, ".stab", 5) == 0 &&
            strcmp(s->name + length - 3, "str") == 0) {
          std::vector<char> base(s->name, s->name + length - 3);
          base.push_back('\0');
          mox_section* stab = mox_get_section_by_name(&d, base.data());
          if (stab != nullptr) {
            elf_section_record* srec = elf_section_data(stab);
            srec->this_header.link = rec->this_index;
            if (srec->this_header.entry_size == 0) srec->this_header.entry_size = 12;
          }
        }
        break;
      }
      case SHT_REL:
      case SHT_RELA: {
        if (!table_link(d, s, ".dynsym", &h->link)) return false;
        uint32_t target = relocated_section(d, s, h->type);
        if (target != 0) h->info = target;
        break;
      }
      case SHT_HASH:
      case SHT_GNU_HASH:
      case SHT_GNU_versym:
        if (!table_link(d, s, ".dynsym", &h->link)) return false;
        break;
      case SHT_DYNAMIC:
      case SHT_DYNSYM:
      case SHT_GNU_verdef:
      case SHT_GNU_verneed:
        if (!table_link(d, s, ".dynstr", &h->link)) return false;
        break;
      case SHT_GROUP:
        h->link = ed->symtab_index;
        break;
      case SHT_GNU_LIBLIST:
        if (!table_link(d, s, (s->flags & SEC_ALLOC) ? ".dynstr" : ".gnu.libstr", &h->link)) {
          return false;
        }
        break;
      default:
        break;
    }
  }
  // Names become their final offsets in the name table.
  elf_string_table* names = ed->section_names;
  for (mox_section* s = d.first_section; s != nullptr; s = s->next) {
    elf_section_record* rec = elf_section_data(s);
    rec->this_header.name = elf_string_table_offset(names, rec->this_header.name);
    if (s->flags & SEC_RELOC) {
      elf_internal_section_header* reloc = elf_make_reloc_header(d, rec);
      if (reloc == nullptr) return false;
      reloc->name = elf_string_table_offset(names, reloc->name);
    }
    if (rec->second_reloc_header != nullptr) {
      rec->second_reloc_header->name =
          elf_string_table_offset(names, rec->second_reloc_header->name);
    }
  }
  ed->shstrtab_header.name = elf_string_table_offset(names, ed->shstrtab_header.name);
  if (ed->symtab_index != 0) {
    ed->symtab_header.name = elf_string_table_offset(names, ed->symtab_header.name);
    if (ed->symtab_shndx_index != 0) {
      ed->symtab_shndx_header.name = elf_string_table_offset(names, ed->symtab_shndx_header.name);
    }
    ed->strtab_header.name = elf_string_table_offset(names, ed->strtab_header.name);
  }
  return true;
}

}  // namespace

bool elf_type_links_by_name(uint32_t type) {
  return type == SHT_REL || type == SHT_RELA || elf_type_is_dynamic_table(type);
}

mox_file_offset _mox_elf_place_header_in_file(elf_internal_section_header* h,
                                              mox_file_offset offset, bool align) {
  if (align && h->addralign > 1) {
    uint64_t a = h->addralign;
    uint64_t rounded = (static_cast<uint64_t>(offset) + a - 1) / a * a;
    offset = rounded > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX
                                                          : static_cast<mox_file_offset>(rounded);
  }
  h->offset = offset;
  if (h->section != nullptr) h->section->file_position = offset;
  if (h->type != SHT_NOBITS) offset += h->size;
  return offset;
}

namespace {

// The layout proper; false leaves the output half prepared.
bool lay_out(mox_descriptor& d, mox_link_info* info) {
  elf_file_data* ed = elf_data(d);
  const elf_backend_record* back_end = elf_backend_of(d);
  const elf_class_info* cls = back_end->class_info;
  if (back_end->begin_write_hook != nullptr) back_end->begin_write_hook(d, info);

  // 2. The file header.
  if (ed->section_names == nullptr) ed->section_names = elf_string_table_create();
  if (ed->section_names == nullptr) return false;
  // A name for each section, besides those of relocation sections and the tables.
  elf_string_table_reserve(ed->section_names, d.section_count);
  elf_internal_header& h = ed->header;
  h.ident[0] = 0x7f;
  h.ident[1] = 'E';
  h.ident[2] = 'L';
  h.ident[3] = 'F';
  h.ident[EI_CLASS] = cls->elf_class;
  h.ident[EI_DATA] = d.target->byte_order == MOX_BYTE_ORDER_BIG ? ELFDATA2MSB : ELFDATA2LSB;
  h.ident[EI_VERSION] = cls->elf_version;
  if (d.flags & FILE_DYNAMIC) {
    h.type = ET_DYN;
  } else if (d.flags & FILE_EXECUTABLE) {
    h.type = ET_EXEC;
  } else if (d.format == MOX_FORMAT_CORE) {
    h.type = ET_CORE;
  } else {
    h.type = ET_REL;
  }
  // A generic output keeps a machine number carried over from its input.
  if (back_end->elf_machine != 0 || h.machine == 0) {
    bool known = d.architecture != nullptr && d.architecture->arch_code != MOX_ARCH_UNKNOWN;
    h.machine = known ? static_cast<uint16_t>(back_end->elf_machine) : 0;
  }
  h.version = cls->elf_version;
  h.file_header_size = cls->file_header_size;
  h.segment_header_offset = 0;
  h.segment_header_entry_size = 0;
  h.segment_header_count = 0;
  h.entry = d.start_address;
  h.section_header_entry_size = cls->section_header_size;
  int64_t symtab_name = elf_string_table_add(ed->section_names, ".symtab", false);
  int64_t strtab_name = elf_string_table_add(ed->section_names, ".strtab", false);
  int64_t shstrtab_name = elf_string_table_add(ed->section_names, ".shstrtab", false);
  if (symtab_name == -1 || strtab_name == -1 || shstrtab_name == -1) return false;
  ed->symtab_header.name = static_cast<uint32_t>(symtab_name);
  ed->strtab_header.name = static_cast<uint32_t>(strtab_name);
  ed->shstrtab_header.name = static_cast<uint32_t>(shstrtab_name);

  if (back_end->file_header_hook != nullptr) back_end->file_header_hook(d, info);

  // 4. Section headers.
  for (mox_section* s = d.first_section; s != nullptr; s = s->next) {
    mox_prefetch_section_lookups(&ed->section_names->table, s);
    if (s->private_data == nullptr || !build_section_header(d, *s)) return false;
  }
  // 5-7. Numbers, slots, links and names.
  if (!number_sections(d, info) || !resolve_links(d)) return false;

  // 8. The symbol table and group contents.
  mox_string_table* strings = nullptr;
  if (info == nullptr && ed->symtab_index != 0) {
    strings = elf_write_symbol_table(d);
    if (strings == nullptr) return false;
  }
  if (info == nullptr) {
    bool failed = false;
    for (mox_section* s = d.first_section; s != nullptr && !failed; s = s->next) {
      mox_elf_set_group_contents(d, *s, &failed);
    }
    if (failed) {
      if (strings != nullptr) _mox_string_table_free(strings);
      return false;
    }
  }

  // 9. The section-name table's header.
  elf_internal_section_header& shstrtab = ed->shstrtab_header;
  shstrtab.type = SHT_STRTAB;
  shstrtab.flags = shstrtab.addr = shstrtab.entry_size = shstrtab.link = shstrtab.info = 0;
  shstrtab.size = elf_string_table_size(ed->section_names);
  shstrtab.addralign = 1;

  // 10-11. Positions, then the symbol tables after everything else. Nothing is written until
  // all of them are known to fit the file.
  bool ok = elf_layout_segments(d, info);
  const bool symbol_tables = ok && info == nullptr && ed->symtab_index != 0;
  if (symbol_tables) {
    mox_file_offset off = ed->next_file_position;
    off = _mox_elf_place_header_in_file(&ed->symtab_header, off, true);
    if (ed->symtab_shndx_index != 0 && ed->symtab_shndx_header.size != 0) {
      off = _mox_elf_place_header_in_file(&ed->symtab_shndx_header, off, true);
    }
    off = _mox_elf_place_header_in_file(&ed->strtab_header, off, true);
    ed->next_file_position = off;
  }
  ok = ok && elf_output_placement_fits(d) && elf_write_segment_headers(d);
  if (ok && symbol_tables) {
    ok = elf_write_symbol_entries(d, strings) &&
         mox_seek(&d, ed->strtab_header.offset, SEEK_SET) == 0 &&
         _mox_string_table_emit(&d, strings);
  }
  if (strings != nullptr) _mox_string_table_free(strings);
  if (!ok) return false;
  d.output_started = true;
  return true;
}

}  // namespace

bool _mox_elf_layout_output_file(mox_descriptor& d, mox_link_info* info) {
  if (d.output_started) return true;
  elf_file_data* ed = elf_data(d);
  // The magic number in the header is set by a layout only. Without a begun output it tells
  // that a layout failed: its names are final and the symbol array reordered, so a second
  // one would build on that; the failure stands, with the error code it left.
  if (ed->header.ident[0] == 0x7f) return false;
  if (lay_out(d, info)) return true;
  // Nothing reads the names of a failed layout; they go now, whatever the output's format.
  elf_string_table_free(ed->section_names);
  ed->section_names = nullptr;
  return false;
}

int32_t _mox_elf_headers_size(mox_descriptor& d, bool relocatable) {
  elf_file_data* ed = elf_data(d);
  const elf_class_info* cls = elf_backend_of(d)->class_info;
  int32_t size = cls->file_header_size;
  if (relocatable) return size;
  if (ed->segment_headers_size != 0) return size + static_cast<int32_t>(ed->segment_headers_size);
  uint32_t count = 0;
  if (ed->segment_plans != nullptr) {
    for (elf_segment_plan* p = ed->segment_plans; p != nullptr; p = p->next) count++;
  } else {
    count = elf_estimate_segment_count(d);
  }
  ed->segment_headers_size = count * cls->segment_header_size;
  return size + static_cast<int32_t>(ed->segment_headers_size);
}
