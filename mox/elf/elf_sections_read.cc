// Turning the section headers of a file being read into library sections: the dispatch by
// section type, the plain maker, string sections, indexes and the links resolved after all
// headers are read.

#include <cinttypes>
#include <cstring>

#include "mox/descriptor.h"
#include "mox/elf/elf_class.h"
#include "mox/elf/elf_load_address.h"
#include "mox/elf/elf_sections.h"
#include "mox/elf/elf_symbols.h"
#include "mox/error.h"
#include "mox/number.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

// Link chains of real files are a handful of headers deep; a longer one is malformed.
constexpr uint32_t max_header_depth = 64;

// Index 0 passes this test. Code for which 0 means "none", such as the sh_info test in
// process_relocs, has to rule it out itself.
bool valid_index(const elf_file_data* ed, uint32_t index) {
  return index < ed->section_slot_count && !elf_index_is_reserved(index);
}

elf_internal_section_header* header_at(const elf_file_data* ed, uint32_t index) {
  return ed->section_headers[index];
}

// The headers whose link is `index`, in index order.
bool build_linker_index(mox_descriptor& d) {
  // Built once, by a counting sort, from the links as they stand at the first call; a link that
  // process_relocs or the SHT_DYNAMIC case rewrites later does not move its header in the lists.
  // Afterwards the headers linking to i are linkers[linker_start[i]] up to, but not including,
  // linkers[linker_start[i + 1]].
  elf_file_data* ed = elf_data(d);
  if (ed->linker_start != nullptr) return true;
  uint32_t count = ed->section_slot_count;
  auto* start = static_cast<uint32_t*>(mox_alloc_zeroed_array(&d, count + 1u, 4));
  auto* list = static_cast<uint32_t*>(mox_alloc_array(&d, count, 4));
  if (start == nullptr || list == nullptr) return false;
  for (uint32_t j = 1; j < count; j++) {
    if (elf_index_is_reserved(j)) continue;
    uint32_t link = header_at(ed, j)->link;
    // Counts are kept one place up, so that the running sum below turns them into start positions.
    // With five slots, where headers 1 to 4 link to 3, 0, 0 and 3, the counts sum to start = 0, 2,
    // 2, 2, 4, 4 and the list becomes 2, 3, 1, 4: headers 2 and 3 link to 0, headers 1 and 4 to 3.
    // Links past the table are left out.
    if (link < count) start[link + 1]++;
  }
  for (uint32_t i = 0; i < count; i++) start[i + 1] += start[i];
  auto* fill = static_cast<uint32_t*>(mox_alloc_array(&d, count, 4));
  if (fill == nullptr) return false;
  // The second pass advances these positions as it places headers, so it works on a copy; start
  // itself must keep the beginnings of the ranges.
  memcpy(fill, start, count * sizeof(uint32_t));
  for (uint32_t j = 1; j < count; j++) {
    if (elf_index_is_reserved(j)) continue;
    uint32_t link = header_at(ed, j)->link;
    if (link < count) list[fill[link]++] = j;
  }
  // Published only once the three arrays exist and are filled, because a non-null linker_start is
  // what tells the next call that the index is complete.
  ed->linker_start = start;
  ed->linkers = list;
  ed->symbol_table_header_count = 0;
  ed->first_symtab_link = 0;
  for (uint32_t j = 1; j < count; j++) {
    if (elf_index_is_reserved(j)) continue;
    uint32_t type = header_at(ed, j)->type;
    if (type == SHT_SYMTAB || type == SHT_DYNSYM) ed->symbol_table_header_count++;
    if (type == SHT_SYMTAB && ed->first_symtab_link == 0) {
      ed->first_symtab_link = header_at(ed, j)->link;
    }
  }
  return true;
}

// Records the extended-index table and points its slot at the copy kept in the file data, so that
// later lookups by index see that copy. Repeating the call for the same table succeeds; a
// different second table fails.
bool process_symtab_shndx(mox_descriptor& d, uint32_t index, elf_internal_section_header* hdr) {
  elf_file_data* ed = elf_data(d);
  if (ed->symtab_shndx_index == index) return true;
  // The one symbol table has one extended-index table; with two, which one holds its
  // section indexes cannot be told.
  if (ed->symtab_shndx_index != 0) return false;
  ed->symtab_shndx_index = index;
  ed->symtab_shndx_header = *hdr;
  ed->section_headers[index] = &ed->symtab_shndx_header;
  return true;
}

// The extended-index table of the symbol table at `index`: searched after it first, then
// before it.
bool find_symtab_shndx(mox_descriptor& d, uint32_t index) {
  elf_file_data* ed = elf_data(d);
  if (ed->symtab_shndx_index != 0 &&
      header_at(ed, ed->symtab_shndx_index)->link == index) {
    return true;
  }
  // The list is in index order, so the first entry above `index` ends the search, and until then
  // the lowest entry below it is remembered. For a symbol table at 5 with extended-index tables at
  // 3, 4 and 8 the answer is 8; with just 3 and 4 it is 3.
  if (!build_linker_index(d)) return false;
  uint32_t found = 0;
  for (uint32_t k = ed->linker_start[index]; k < ed->linker_start[index + 1]; k++) {
    uint32_t j = ed->linkers[k];
    if (header_at(ed, j)->type != SHT_SYMTAB_SHNDX) continue;
    if (j > index) {
      found = j;
      break;
    }
    if (found == 0) found = j;
  }
  // Having no such table is normal and counts as success.
  if (found == 0) return true;
  return _mox_elf_sections_from_header(d, found);
}

// What a string table becomes depends on who uses it. The section-name table and the symbol
// table's strings are kept as headers in the file data, with no library section; the dynamic
// symbols' strings are kept there and also get a section; the rest become plain sections. The
// tests run in that order, so a table holding both section and symbol names is recorded here as
// the section-name table.
bool process_strtab(mox_descriptor& d, uint32_t index, elf_internal_section_header* hdr,
                    const char* name) {
  elf_file_data* ed = elf_data(d);
  if (hdr->section != nullptr) return true;
  if (ed->header.section_name_index == index) {
    ed->shstrtab_header = *hdr;
    ed->section_headers[index] = &ed->shstrtab_header;
    ed->shstrtab_index = index;
    return true;
  }
  if (ed->symtab_index != 0 && ed->symtab_header.link == index) {
    ed->strtab_header = *hdr;
    ed->section_headers[index] = &ed->strtab_header;
    ed->strtab_index = index;
    return true;
  }
  if (ed->dynsym_index != 0 && ed->dynsym_header.link == index) {
    ed->dynstr_header = *hdr;
    ed->section_headers[index] = &ed->dynstr_header;
    // The copy is passed on, not hdr: the slot now points at it, so it is the header that must
    // receive the section pointer.
    return _mox_elf_make_section_from_header(d, &ed->dynstr_header, name, index);
  }
  // Both symbol tables are known and neither links here, so there is no user left to look for.
  if (ed->symtab_index != 0 && ed->dynsym_index != 0) {
    return _mox_elf_make_section_from_header(d, hdr, name, index);
  }
  // A symbol table that has not been read yet may still claim this string table. The headers that
  // link here are therefore read first, and after each one the code checks whether it turned out
  // to be a symbol table.
  if (!build_linker_index(d)) return false;
  for (uint32_t k = ed->linker_start[index]; k < ed->linker_start[index + 1]; k++) {
    uint32_t j = ed->linkers[k];
    // A string table linked to itself would lead straight back into this call, so it is rejected.
    if (j == index) return false;
    if (!_mox_elf_sections_from_header(d, j)) return false;
    if (ed->symtab_index == j) {
      ed->strtab_header = *hdr;
      ed->section_headers[index] = &ed->strtab_header;
      ed->strtab_index = index;
      return true;
    }
    if (ed->dynsym_index == j) {
      ed->dynstr_header = *hdr;
      ed->section_headers[index] = &ed->dynstr_header;
      return _mox_elf_make_section_from_header(d, &ed->dynstr_header, name, index);
    }
  }
  return _mox_elf_make_section_from_header(d, hdr, name, index);
}

// Attaches a relocation section to the section it applies to, as a kept header and a count; the
// entries themselves are not read here. A section that does not use the file's symbol table, or
// has no usable target, becomes a plain section instead, as dynamic relocations do.
bool process_relocs(mox_descriptor& d, uint32_t index, elf_internal_section_header* hdr,
                    const char* name) {
  elf_file_data* ed = elf_data(d);
  const elf_class_info* cls = elf_backend_of(d)->class_info;
  uint32_t wanted = hdr->type == SHT_RELA ? cls->rela_size : cls->rel_size;
  if (hdr->entry_size != wanted) return false;
  if (hdr->link >= ed->section_slot_count || elf_index_is_reserved(hdr->link)) {
    mox_error_handler("%B: invalid link %lu for reloc section %s (index %u)", &d,
                      static_cast<unsigned long>(elf_header_of_slot(hdr->link)), name,
                      elf_header_of_slot(index));
    return _mox_elf_make_section_from_header(d, hdr, name, index);
  }
  uint32_t linked_type = header_at(ed, hdr->link)->type;
  if (linked_type != SHT_SYMTAB && linked_type != SHT_DYNSYM) {
    if (!build_linker_index(d)) return false;
    // A link to something other than a symbol table is redirected when the file has exactly one
    // SHT_SYMTAB or SHT_DYNSYM header, since there is then no doubt which one is meant. With
    // several, the link stays as it is and the section ends up as a plain one.
    if (ed->symbol_table_header_count == 1) {
      for (uint32_t j = 1; j < ed->section_slot_count; j++) {
        if (elf_index_is_reserved(j)) continue;
        uint32_t type = header_at(ed, j)->type;
        if (type == SHT_SYMTAB || type == SHT_DYNSYM) {
          hdr->link = j;
          break;
        }
      }
    }
  }
  // Looked up again because the link may just have been redirected. Reading the symbol table now
  // matters: the test against symtab_index below would otherwise fail for relocation sections
  // placed before it in the file.
  linked_type = header_at(ed, hdr->link)->type;
  if ((linked_type == SHT_SYMTAB || linked_type == SHT_DYNSYM) &&
      !_mox_elf_sections_from_header(d, hdr->link)) {
    return false;
  }
  // A relocation section cannot itself be the target, and sh_info 0 names no section.
  bool target_ok = hdr->info != 0 && valid_index(ed, hdr->info) &&
                   header_at(ed, hdr->info)->type != SHT_REL &&
                   header_at(ed, hdr->info)->type != SHT_RELA;
  if (ed->symtab_index == 0 || hdr->link != ed->symtab_index || !target_ok) {
    return _mox_elf_make_section_from_header(d, hdr, name, index);
  }
  if (!_mox_elf_sections_from_header(d, hdr->info)) return false;
  mox_section* target = header_at(ed, hdr->info)->section;
  // A target can be read successfully and still have no library section, as with the section-name
  // table; there is then nothing to attach the relocations to.
  if (target == nullptr) return false;
  elf_section_record* rec = elf_section_data(target);
  // A partial last entry is not counted: 100 bytes of 12-byte entries give 8.
  uint32_t count = hdr->entry_size != 0 ? hdr->size / hdr->entry_size : 0;
  elf_internal_section_header* kept;
  // The test is on the count, so a first relocation section without entries does not make the next
  // one the second; that one takes the branch below as well.
  if ((target->flags & SEC_RELOC) && target->reloc_count != 0) {
    // A section keeps the headers of two relocation sections; the relocations of a third
    // would be counted with no header to read them from, and every reader trusts the count.
    if (rec->second_reloc_header != nullptr) return false;
    kept = mox_alloc_object<elf_internal_section_header>(&d);
    if (kept == nullptr) return false;
    *kept = *hdr;
    rec->second_reloc_header = kept;
    rec->second_reloc_count = count;
  } else {
    kept = elf_make_reloc_header(d, rec);
    if (kept == nullptr) return false;
    *kept = *hdr;
    rec->reloc_count = count;
  }
  ed->section_headers[index] = kept;
  // Added in 64 bits so that a sum beyond the 32-bit count is noticed instead of wrapping:
  // 0xffffffff + 1 would otherwise become 0.
  uint64_t total = static_cast<uint64_t>(target->reloc_count) + count;
  if (total > 0xffffffffu) return false;
  target->reloc_count = static_cast<uint32_t>(total);
  target->flags |= SEC_RELOC;
  target->relocs = nullptr;
  target->reloc_file_position = hdr->offset;
  // An empty relocation section leaves the form alone, so it cannot override the one set by a
  // section that has entries. With two non-empty ones, the later read decides.
  if (hdr->size != 0) target->uses_rela = hdr->type == SHT_RELA;
  d.flags |= FILE_HAS_RELOCS;
  return true;
}

// Makes the group's section, named after its signature symbol and not after its own header, then
// links it to the members made so far. Members made later link themselves in through join_group,
// so group and members may be read in either order.
bool process_group(mox_descriptor& d, uint32_t index, elf_internal_section_header* hdr) {
  elf_file_data* ed = elf_data(d);
  if (hdr->entry_size != 4) return false;
  const char* name = elf_group_signature_symbol(d, hdr);
  if (name == nullptr) return false;
  if (!_mox_elf_make_section_from_header(d, hdr, name, index)) return false;
  mox_section* s = hdr->section;
  if (hdr->contents != nullptr && ed->group_of_header != nullptr &&
      ed->group_of_header[index] >= 0) {
    int32_t g = ed->group_of_header[index];
    uint32_t flag_word = d.target->header.get_32(hdr->contents);
    if (flag_word & GRP_COMDAT) s->flags |= SEC_LINK_ONCE;
    elf_internal_section_header** members = ed->group_members[g];
    // Searched from the last member back. One that is already in the circular list is enough,
    // since the others are reached from it.
    for (uint32_t k = ed->group_member_counts[g]; k-- > 0;) {
      mox_section* member = members[k]->section;
      if (member != nullptr && elf_section_data(member)->next_in_group != nullptr) {
        elf_section_data(s)->next_in_group = member;
        break;
      }
    }
  }
  return true;
}

// Reads one header by its type. The symbol tables, string tables and attached relocation sections
// may move their slot to a copy, so after this call the header has to be fetched through its slot
// again; `hdr` may be the old one.
bool dispatch(mox_descriptor& d, uint32_t index, elf_internal_section_header* hdr,
              const char* name) {
  elf_file_data* ed = elf_data(d);
  const elf_backend_record* back_end = elf_backend_of(d);
  const elf_class_info* cls = back_end->class_info;
  switch (hdr->type) {
    case SHT_NULL:
    case SHT_SHLIB:
      return true;
    case SHT_PROGBITS:
    case SHT_HASH:
    case SHT_NOTE:
    case SHT_NOBITS:
    case SHT_INIT_ARRAY:
    case SHT_FINI_ARRAY:
    case SHT_PREINIT_ARRAY:
    case SHT_GNU_LIBLIST:
      return _mox_elf_make_section_from_header(d, hdr, name, index);
    case SHT_SYMTAB: {
      if (ed->symtab_index == index) return true;
      if (hdr->entry_size != cls->symbol_size) return false;
      // A file has one symbol table: a second would replace the first after its string
      // table and relocation sections were attached to it.
      if (ed->symtab_index != 0) return false;
      // Set before find_symtab_shndx runs, so that a nested read which needs the symbol table
      // finds it recorded.
      ed->symtab_index = index;
      ed->symtab_header = *hdr;
      ed->section_headers[index] = &ed->symtab_header;
      d.flags |= FILE_HAS_SYMBOLS;
      // The symbol table normally gets no library section; one that is loaded with a dynamic file
      // does, because its bytes are part of the memory image.
      if ((hdr->flags & SHF_ALLOC) && (d.flags & FILE_DYNAMIC) &&
          !_mox_elf_make_section_from_header(d, &ed->symtab_header, name, index)) {
        return false;
      }
      return find_symtab_shndx(d, index);
    }
    case SHT_DYNSYM:
      if (ed->dynsym_index == index) return true;
      if (hdr->entry_size != cls->symbol_size) return false;
      // Likewise one dynamic symbol table.
      if (ed->dynsym_index != 0) return false;
      ed->dynsym_index = index;
      ed->dynsym_header = *hdr;
      ed->section_headers[index] = &ed->dynsym_header;
      d.flags |= FILE_HAS_SYMBOLS;
      return _mox_elf_make_section_from_header(d, &ed->dynsym_header, name, index);
    case SHT_SYMTAB_SHNDX:
      return process_symtab_shndx(d, index, hdr);
    case SHT_STRTAB:
      return process_strtab(d, index, hdr, name);
    case SHT_REL:
    case SHT_RELA:
      return process_relocs(d, index, hdr, name);
    case SHT_DYNAMIC: {
      if (!_mox_elf_make_section_from_header(d, hdr, name, index)) return false;
      if (!valid_index(ed, hdr->link)) return false;
      if (header_at(ed, hdr->link)->type != SHT_STRTAB) {
        // The dynamic section needs the dynamic string table. If its link points elsewhere, the
        // link of the dynamic symbol table is used, found by type when that table has not been
        // read yet.
        uint32_t dynsym = ed->dynsym_index;
        if (dynsym == 0) {
          for (uint32_t j = 1; j < ed->section_slot_count; j++) {
            if (!elf_index_is_reserved(j) && header_at(ed, j)->type == SHT_DYNSYM) {
              dynsym = j;
              break;
            }
          }
        }
        if (dynsym != 0) {
          hdr->link = header_at(ed, dynsym)->link;
          // The section record holds its own copy of the header, taken when the section was made,
          // so the new link must be stored there too.
          if (hdr->section != nullptr) elf_section_data(hdr->section)->this_header.link = hdr->link;
        }
      }
      return true;
    }
    case SHT_GNU_verdef:
      ed->verdef_index = index;
      // The copy is taken before the section is made, and the slot stays on hdr, so the section
      // pointer set below reaches hdr and not this copy. The two cases after this one work the
      // same way.
      ed->verdef_header = *hdr;
      return _mox_elf_make_section_from_header(d, hdr, name, index);
    case SHT_GNU_verneed:
      ed->verneed_index = index;
      ed->verneed_header = *hdr;
      return _mox_elf_make_section_from_header(d, hdr, name, index);
    case SHT_GNU_versym:
      if (hdr->entry_size != 2) return false;
      ed->versym_index = index;
      ed->versym_header = *hdr;
      return _mox_elf_make_section_from_header(d, hdr, name, index);
    case SHT_GROUP:
      return process_group(d, index, hdr);
    default:
      // Without a hook, a type not listed above is passed over: no section is made and reading
      // goes on.
      if (back_end->section_from_header_hook == nullptr) return true;
      return back_end->section_from_header_hook(d, hdr, name, index);
  }
}

// The load address of an allocated section from the program headers, when any of them has
// a physical address. Reading a file indexes its segments once; a section made outside that
// reading indexes them for itself.
void set_load_address(mox_descriptor& d, mox_section* s, const elf_internal_section_header* hdr) {
  elf_file_data* ed = elf_data(d);
  uint32_t count = ed->header.segment_header_count;
  // The caller has already set lma to the section's own address, which stands when there are no
  // segments.
  if (ed->segment_headers == nullptr || count == 0) return;
  const bool loaded = (s->flags & SEC_LOAD) != 0;
  if (ed->load_addresses != nullptr) {
    ed->load_addresses->find(*hdr, loaded, &s->lma);
    return;
  }
  elf_load_address_finder(ed->segment_headers, count).find(*hdr, loaded, &s->lma);
}

// Joins a new SHF_GROUP section to its group's circular list.
bool join_group(mox_descriptor& d, mox_section* s, uint32_t index) {
  elf_file_data* ed = elf_data(d);
  // A count of 0 makes each call scan again; the code below uses the group tables only when the
  // count is positive.
  if (ed->group_count == 0 && !elf_scan_groups(d)) return false;
  elf_section_record* rec = elf_section_data(s);
  if (ed->group_count > 0 && index < ed->section_slot_count && ed->first_group_of[index] >= 0) {
    int32_t g = ed->first_group_of[index];
    elf_internal_section_header** members = ed->group_members[g];
    bool joined = false;
    for (uint32_t k = 0; k < ed->group_member_counts[g]; k++) {
      mox_section* other = members[k]->section;
      // The new section is already stored in its header, so it can meet itself in the member list
      // and must be skipped.
      if (other == nullptr || other == s) continue;
      elf_section_record* orec = elf_section_data(other);
      if (orec->next_in_group == nullptr) continue;
      // Inserts s right after the member found: with a list A, B, back to A and A found, adding C
      // gives A, C, B, back to A. The new link is set first, since the next line overwrites the
      // old one.
      rec->next_in_group = orec->next_in_group;
      orec->next_in_group = s;
      rec->group.name = orec->group.name;
      joined = true;
      break;
    }
    if (!joined) {
      const char* name = elf_group_signature_symbol(d, ed->groups[g]);
      if (name == nullptr) return false;
      // The first member forms a list of one that points to itself. That also makes next_in_group
      // non-null, which is how the loop above recognises a joined member.
      rec->next_in_group = s;
      rec->group.name = name;
    }
    if (ed->groups[g]->section != nullptr) {
      elf_section_data(ed->groups[g]->section)->next_in_group = s;
    }
  }
  // The section claims to be in a group but no group lists it. This is reported, and the section
  // is kept.
  if (rec->group.name == nullptr) mox_error_handler("%B: no group info for section %A", &d, s);
  return true;
}

}  // namespace

// Reads the header at `index` and, through dispatch, the headers it depends on, each at most once.
// Handlers call back into this function, so headers may be read in a different order from the
// file's.
bool _mox_elf_sections_from_header(mox_descriptor& d, uint32_t index) {
  elf_file_data* ed = elf_data(d);
  if (!valid_index(ed, index)) return false;
  elf_internal_section_header* hdr = header_at(ed, index);
  // A header met again while it is still being read means the links form a cycle. This test comes
  // before the one on `processed`.
  if (hdr->in_progress || ed->header_depth >= max_header_depth) return false;
  // A header counts as processed even if its dispatch failed: the failure goes to the first
  // caller, and later calls return true without trying again.
  if (hdr->processed) return true;
  const char* name = _mox_elf_string_at(d, ed->header.section_name_index, hdr->name);
  if (name == nullptr) return false;
  hdr->in_progress = true;
  ed->header_depth++;
  bool ok = dispatch(d, index, hdr, name);
  ed->header_depth--;
  hdr->in_progress = false;
  // The slot may now point at a copy kept elsewhere; both are done.
  hdr->processed = true;
  // A copy made during dispatch was taken while in_progress was set. Unless the flag is cleared
  // there as well, the next call for this index would be refused as a cycle.
  header_at(ed, index)->processed = true;
  header_at(ed, index)->in_progress = false;
  return ok;
}

// Makes the library section of a header: address, size and alignment first, then flags derived
// from the ELF type and flags, then group membership, and last the load address. On a failure
// after the section has been made, the section stays in the descriptor.
bool _mox_elf_make_section_from_header(mox_descriptor& d, elf_internal_section_header* hdr,
                                       const char* name, uint32_t index) {
  if (hdr->section != nullptr) {
    MOX_ASSERT(strcmp(hdr->section->name, name) == 0);
    return true;
  }
  // The format allows no alignment but 0 and the powers of two. Another would be taken as the
  // power below it, and a copy or link would lay the section out far from where any other
  // reader expects it, padding the file up to that place.
  if (hdr->addralign & (hdr->addralign - 1)) {
    mox_error_handler("%B: section `%s' has alignment 0x%lx, which is not a power of two", &d,
                      name, static_cast<unsigned long>(hdr->addralign));
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  mox_section* s = mox_make_section_anyway(&d, name);
  if (s == nullptr) return false;
  elf_section_record* rec = elf_section_data(s);
  if (rec == nullptr) return false;
  // Set before the header is copied into the record, so that both carry the pointer.
  hdr->section = s;
  rec->this_header = *hdr;
  rec->this_index = index;
  s->target_index = static_cast<int32_t>(index);
  s->file_position = hdr->offset;
  s->vma = s->lma = hdr->addr;
  s->address_set = 1;
  s->size = hdr->size;
  // Exact, since other alignments were refused above: 16 gives 4.
  s->alignment_power = mox_floor_log2(hdr->addralign);

  // Typical results: an allocated, executable SHT_PROGBITS section gets CONTENTS, ALLOC, LOAD,
  // READONLY and CODE; an allocated, writable one gets CONTENTS, ALLOC, LOAD and DATA; an
  // allocated, writable SHT_NOBITS section gets ALLOC alone.
  mox_flags flags = SEC_NO_FLAGS;
  if (hdr->type != SHT_NOBITS) flags |= SEC_CONTENTS;
  if (hdr->type == SHT_GROUP) flags |= SEC_GROUP | SEC_EXCLUDE;
  if (hdr->flags & SHF_ALLOC) {
    flags |= SEC_ALLOC;
    if (hdr->type != SHT_NOBITS) flags |= SEC_LOAD;
  }
  if (!(hdr->flags & SHF_WRITE)) flags |= SEC_READONLY;
  if (hdr->flags & SHF_EXECINSTR) {
    flags |= SEC_CODE;
  } else if (flags & SEC_LOAD) {
    flags |= SEC_DATA;
  }
  if (hdr->flags & SHF_MERGE) {
    flags |= SEC_MERGE;
    s->entry_size = hdr->entry_size;
    // SHF_STRINGS has an effect only together with SHF_MERGE.
    if (hdr->flags & SHF_STRINGS) flags |= SEC_STRINGS;
  }
  if (hdr->flags & SHF_TLS) flags |= SEC_THREAD_LOCAL;
  s->flags = flags;

  if ((hdr->flags & SHF_GROUP) && !join_group(d, s, index)) return false;
  flags = s->flags;

  if (!(hdr->flags & SHF_ALLOC) && elf_is_debugging_name(name)) flags |= SEC_DEBUG;
  // Must follow join_group: a section with this name prefix that belongs to a group is left to the
  // group's own handling of duplicates.
  if (strncmp(name, ".gnu.linkonce", 13) == 0 && rec->next_in_group == nullptr) {
    flags |= SEC_LINK_ONCE;
  }
  const elf_backend_record* back_end = elf_backend_of(d);
  if (back_end->header_flags_hook != nullptr && !back_end->header_flags_hook(&flags, hdr)) {
    return false;
  }
  // Stored before the load address is looked up, because set_load_address reads SEC_LOAD from the
  // section and the hook may have changed it.
  s->flags = flags;
  if (flags & SEC_ALLOC) set_load_address(d, s, hdr);
  return true;
}

// Loads a string table on first use and keeps it in the header's `contents`, in memory allocated
// from the descriptor. A copy of the header made later, as in process_strtab, carries the pointer
// along, so the table is not read twice.
char* _mox_elf_load_string_section(mox_descriptor& d, uint32_t index) {
  elf_file_data* ed = elf_data(d);
  if (index >= ed->section_slot_count) return nullptr;
  elf_internal_section_header* hdr = header_at(ed, index);
  if (hdr->contents != nullptr) return reinterpret_cast<char*>(hdr->contents);
  // One byte is added to the size below; where size_t has 32 bits this size would wrap to 0.
  if (hdr->size == 0xffffffffu) return nullptr;
  // Checked before allocating, so that a size beyond the end of the file does not cause a huge
  // allocation.
  if (!elf_range_in_file(d, hdr->offset, hdr->size)) {
    mox_set_error(MOX_ERROR_FILE_TRUNCATED);
    return nullptr;
  }
  auto* buffer = static_cast<uint8_t*>(mox_alloc(&d, static_cast<size_t>(hdr->size) + 1));
  if (buffer == nullptr) return nullptr;
  if (!elf_read_at(d, hdr->offset, buffer, hdr->size, MOX_ERROR_FILE_TRUNCATED)) {
    return nullptr;
  }
  // Ends a last string that has no terminator of its own, so a string starting anywhere inside the
  // table can be read as a C string.
  buffer[hdr->size] = 0;
  hdr->contents = buffer;
  return reinterpret_cast<char*>(buffer);
}

namespace {

// Whether string table `index` holds the symbol names: before the symbol table has been read
// (while the section names are), its link is found through the linker index.
bool holds_symbol_names(mox_descriptor& d, uint32_t index) {
  elf_file_data* ed = elf_data(d);
  // Once the symbol table has been read its own header answers; 0 in symtab_index means not yet.
  if (ed->symtab_index != 0) return ed->symtab_header.link == index;
  return build_linker_index(d) && ed->first_symtab_link == index;
}

// The name of string table `index` for a message about a bad offset in it, found without a
// message of its own. A table's name lies in the section-name table, which may be the very
// table at fault, and a compiler's objects keep the section names and the symbol names in
// one table: a table whose name cannot be read is named for what it holds.
const char* string_table_name(mox_descriptor& d, uint32_t index) {
  elf_file_data* ed = elf_data(d);
  uint32_t names_index = ed->header.section_name_index;
  uint32_t name = header_at(ed, index)->name;
  if (name == 0) return "";
  // Uses the loaded bytes directly: _mox_elf_string_at would report a bad name offset by calling
  // this function, and would not come to an end when the section-name table's own name is the bad
  // one.
  if (names_index < ed->section_slot_count) {
    const char* names = _mox_elf_load_string_section(d, names_index);
    if (names != nullptr && name < header_at(ed, names_index)->size) return names + name;
  }
  if (holds_symbol_names(d, index)) return ".strtab";
  return index == names_index ? ".shstrtab" : "";
}

}  // namespace

// Returns null when the table cannot be read, but an empty string, after a message, when the
// offset lies outside it. One bad name therefore does not stop the reading of a file. In a table
// of 20 bytes, 19 is the last valid offset.
const char* _mox_elf_string_at(mox_descriptor& d, uint32_t index, uint32_t offset) {
  // Answered without touching the table, so nameless headers work even where there is no usable
  // table.
  if (offset == 0) return "";
  elf_file_data* ed = elf_data(d);
  if (index >= ed->section_slot_count) return nullptr;
  const char* strings = _mox_elf_load_string_section(d, index);
  if (strings == nullptr) return nullptr;
  elf_internal_section_header* hdr = header_at(ed, index);
  if (offset >= hdr->size) {
    mox_error_handler("%B: invalid string offset %u >= %lu for section `%s'", &d, offset,
                      static_cast<unsigned long>(hdr->size), string_table_name(d, index));
    return "";
  }
  return strings + offset;
}

// Null has two meanings here: the index is past the table, or the header has no library section,
// as is usual for the symbol table.
mox_section* _mox_elf_section_for_index(mox_descriptor& d, uint32_t index) {
  elf_file_data* ed = elf_data(d);
  if (index >= ed->section_slot_count) return nullptr;
  return header_at(ed, index)->section;
}

// Gives the section's own index when it belongs to `d` and has one, otherwise the reserved index
// of an absolute, common or undefined section, otherwise what the back end's hook supplies. The
// result is 64 bits wide so that -1, returned with an error set, cannot be mistaken for a 32-bit
// index.
int64_t _mox_elf_section_index(mox_descriptor& d, mox_section* s) {
  if (s->private_data != nullptr && s->owner == &d) {
    uint32_t index = elf_section_data(s)->this_index;
    // Index 0 means that none has been assigned, so the section is tried as one of the special
    // ones.
    if (index != 0) return index;
  }
  int64_t result = -1;
  if (mox_is_absolute_section(s)) {
    result = SHN_ABS;
  } else if (s->flags & SEC_COMMON) {
    result = SHN_COMMON;
  } else if (mox_is_undefined_section(s)) {
    result = SHN_UNDEF;
  }
  const elf_backend_record* back_end = elf_backend_of(d);
  if (result == -1 && back_end->section_index_hook != nullptr) {
    int hook_index = -1;
    if (back_end->section_index_hook(d, *s, &hook_index)) result = hook_index;
  }
  if (result == -1) mox_set_error(MOX_ERROR_NONREPRESENTABLE_SECTION);
  return result;
}

// True for a member of a group as well as for the group section, since both have next_in_group
// set.
bool _mox_elf_section_is_group(mox_descriptor&, mox_section& s) {
  return s.private_data != nullptr && elf_section_data(&s)->next_in_group != nullptr;
}

// Must run after the headers have been read, because it follows links to sections that may come
// later in the file. Errors are reported and remembered in `result` while the loops go on, so one
// call reports them together.
bool _mox_elf_link_sections_after_read(mox_descriptor& d) {
  elf_file_data* ed = elf_data(d);
  bool result = true;
  const elf_backend_record* back_end = elf_backend_of(d);
  for (mox_section* s = d.first_section; s != nullptr; s = s->next) {
    elf_section_record* rec = elf_section_data(s);
    if (rec == nullptr || !(rec->this_header.flags & SHF_LINK_ORDER)) continue;
    uint32_t link = rec->this_header.link;
    if (link != 0) {
      mox_section* linked = valid_index(ed, link) ? header_at(ed, link)->section : nullptr;
      if (linked == nullptr) {
        mox_error_handler("%B: sh_link [%d] in section `%A' is incorrect", &d, s,
                          static_cast<int>(elf_header_of_slot(link)));
        result = false;
      } else {
        rec->linked_to = linked;
      }
    } else {
      // A missing link gives just a warning and does not change the result. The back end holds a
      // pointer to its handler variable, so the handler is the one set at this moment.
      mox_error_handler_type report = back_end->sh_link_error_reporter != nullptr
                                          ? *back_end->sh_link_error_reporter
                                          : mox_error_handler;
      report("%B: warning: sh_link not set for section `%A'", &d, s);
    }
  }
  if (ed->group_count <= 0) return result;
  for (int32_t g = 0; g < ed->group_count; g++) {
    elf_internal_section_header* group = ed->groups[g];
    for (uint32_t k = 0; k < ed->group_member_counts[g]; k++) {
      elf_internal_section_header* member = ed->group_members[g][k];
      if (member->section != nullptr) {
        elf_section_data(member->section)->group_section = group->section;
      } else if (member->type == SHT_REL || member->type == SHT_RELA) {
        // Relocations attached to their target have no section of their own, so their 4-byte entry
        // is taken out of the group's size. A group of a flag word and four members has 20 bytes;
        // with two such relocation sections among them it shrinks to 12.
        if (group->section != nullptr && group->section->size >= 4) group->section->size -= 4;
      } else {
        const char* member_name =
            _mox_elf_string_at(d, ed->header.section_name_index, member->name);
        const char* group_name = group->section != nullptr ? group->section->name : "";
        mox_error_handler("%B: unknown [%d] section `%s' in group [%s]", &d,
                          static_cast<int>(member->type), member_name ? member_name : "",
                          group_name);
        result = false;
      }
    }
  }
  return result;
}

// Returns the first header in index order with this name, through its slot, so the caller gets the
// copy where one has replaced the original. Until the section-name table's header has been
// recorded its size is 0 and the answer is null.
elf_internal_section_header* _mox_elf_find_header_by_name(mox_descriptor& d, const char* name) {
  elf_file_data* ed = elf_data(d);
  if (ed->section_headers == nullptr || ed->shstrtab_header.size == 0) return nullptr;
  for (uint32_t i = 1; i < ed->section_slot_count; i++) {
    if (elf_index_is_reserved(i)) continue;
    const char* text = _mox_elf_string_at(d, ed->header.section_name_index,
                                          header_at(ed, i)->name);
    if (text != nullptr && strcmp(text, name) == 0) return header_at(ed, i);
  }
  return nullptr;
}
