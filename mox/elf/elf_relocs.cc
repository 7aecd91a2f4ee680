// Reading and writing ELF relocation sections.

#include "mox/elf/elf_relocs.h"

#include <vector>

#include "mox/descriptor.h"
#include "mox/elf/elf32_generic.h"
#include "mox/elf/elf_class.h"
#include "mox/elf/elf_sections.h"
#include "mox/elf/elf_symbols.h"
#include "mox/error.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

// One relocation section into `out`; `symbol_count` bounds the symbol indexes.
bool read_reloc_section(mox_descriptor& d, mox_section& s, const elf_internal_section_header& h,
                        uint32_t count, mox_reloc* out, mox_symbol** symbols,
                        uint32_t symbol_count, bool dynamic) {
  const elf_backend_record* back_end = elf_backend_of(d);
  const elf_class_info* cls = back_end->class_info;
  uint32_t entry = h.entry_size;
  // The entry size, not the section's type, decides between the forms with and without addends.
  // Any other size would make the steps below misread the table.
  if (entry != cls->rel_size && entry != cls->rela_size) {
    MOX_ASSERT(false);
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  uint64_t size = static_cast<uint64_t>(count) * entry;
  // The count must fit both the section and the file before it sizes a buffer.
  if (size > h.size || !elf_range_in_file(d, h.offset, size)) {
    mox_set_error(MOX_ERROR_FILE_TRUNCATED);
    return false;
  }
  // A linked file records addresses, and its ordinary relocations are turned into offsets in their
  // section: 0x8048010 in a section at 0x8048000 becomes 0x10. Dynamic relocations keep the
  // address, and mox_elf32_write_relocs() adds the section's address back.
  bool relative = !dynamic && mox_is_linked_file(d.flags);
  bool rela = entry == cls->rela_size;
  // A small section is read into a buffer of the stack, so that reading many small
  // relocation sections allocates nothing for them; a larger one into the heap.
  uint8_t small[4096];
  std::vector<uint8_t> large;
  uint8_t* bytes = small;
  if (size > sizeof small) {
    large.resize(size);
    bytes = large.data();
  }
  if (!elf_read_at(d, h.offset, bytes, size, MOX_ERROR_FILE_TRUNCATED)) return false;
  for (uint32_t i = 0; i < count; i++) {
    elf_internal_reloc r;
    const uint8_t* x = bytes + static_cast<size_t>(i) * entry;
    if (rela) cls->swap_rela_in(d, x, &r); else cls->swap_rel_in(d, x, &r);
    mox_reloc* reloc = &out[i];
    reloc->address = relative ? r.offset - s.vma : r.offset;
    // The low 8 bits are the type and the rest the symbol index: 0x502 is type 2 against symbol 5,
    // which is symbols[4], because the array leaves out the file's null symbol 0. For the same
    // reason an index equal to symbol_count is still valid.
    uint32_t index = r.info >> 8;
    if (index == 0) {
      // Index 0 means no symbol; the absolute section's symbol stands for it, and the writer turns
      // that back into 0.
      reloc->symbol_ref = mox_absolute_section()->symbol_ref;
    } else if (index > symbol_count || symbols == nullptr) {
      // A bad index is reported but does not fail the read: the relocation is kept, against the
      // absolute section.
      mox_error_handler("%s(%s): relocation %d has invalid symbol index %ld", d.file_name,
                        s.name, static_cast<int>(i), static_cast<long>(index));
      reloc->symbol_ref = mox_absolute_section()->symbol_ref;
    } else {
      // Points at the slot in the caller's array, not at the symbol, so that array must stay in
      // place as long as the relocations are used.
      reloc->symbol_ref = &symbols[index - 1];
    }
    reloc->addend = static_cast<mox_vma>(r.addend);
    // The ordinary table is not zeroed when allocated, so this null is what remains if the back
    // end has neither setter.
    reloc->howto = nullptr;
    if (rela) {
      // The setter of the entry's own form is preferred; a back end that has just the other one
      // gets it for both.
      if (back_end->rela_howto_setter != nullptr) back_end->rela_howto_setter(d, reloc, &r);
      else if (back_end->rel_howto_setter != nullptr) back_end->rel_howto_setter(d, reloc, &r);
    } else {
      if (back_end->rel_howto_setter != nullptr) back_end->rel_howto_setter(d, reloc, &r);
      else if (back_end->rela_howto_setter != nullptr) back_end->rela_howto_setter(d, reloc, &r);
    }
  }
  return true;
}

}  // namespace

// Reads the relocations once and keeps them in s.relocs. Ordinary ones come from the one or two
// relocation headers recorded for the section; with `dynamic`, the section is itself the
// relocation table.
bool mox_elf32_read_section_relocs(mox_descriptor& d, mox_section& s, mox_symbol** symbols,
                                   bool dynamic) {
  // A later call returns the table of the first one, with its symbol pointers, whatever `symbols`
  // it passes.
  if (s.relocs != nullptr) return true;
  elf_section_record* rec = elf_section_data(&s);
  // No ELF record means nothing to read. This succeeds with s.relocs still null, as do the empty
  // cases below, so callers must test the pointer.
  if (rec == nullptr) return true;
  // Has to be the count of the table `symbols` came from, as it bounds the indexes.
  uint32_t symbol_count = dynamic ? d.dynamic_symbol_count : d.symbol_count;
  if (!dynamic) {
    if (!(s.flags & SEC_RELOC) || s.reloc_count == 0) return true;
    const elf_internal_section_header& first = elf_reloc_header(rec);
    const elf_internal_section_header* second = rec->second_reloc_header;
    uint32_t count1 = first.entry_size != 0 ? first.size / first.entry_size : 0;
    uint32_t count2 = second != nullptr && second->entry_size != 0
                          ? second->size / second->entry_size
                          : 0;
    // The array is sized by s.reloc_count but filled by the headers' counts, so the two must
    // agree: 5 and 3 entries need a count of 8. The sum is made in 64 bits, so that two large
    // counts cannot wrap round to a match. The recorded file position may be that of either
    // header.
    if (static_cast<uint64_t>(count1) + count2 != s.reloc_count ||
        (s.reloc_file_position != first.offset &&
         (second == nullptr || s.reloc_file_position != second->offset))) {
      MOX_ASSERT(false);
      mox_set_error(MOX_ERROR_BAD_VALUE);
      return false;
    }
    // Every field of every relocation is set as it is read.
    auto* relocs =
        static_cast<mox_reloc*>(mox_alloc_array(&d, s.reloc_count, sizeof(mox_reloc)));
    if (relocs == nullptr) return false;
    if (!read_reloc_section(d, s, first, count1, relocs, symbols, symbol_count, false)) {
      return false;
    }
    // The second table follows the first in the same array, from element count1 on.
    if (second != nullptr && !read_reloc_section(d, s, *second, count2, relocs + count1,
                                                  symbols, symbol_count, false)) {
      return false;
    }
    // Stored after both reads have succeeded; a half-filled table would be taken for a finished
    // one by the next call.
    s.relocs = relocs;
    return true;
  }
  const elf_internal_section_header& h = rec->this_header;
  // Also keeps the division below from a zero entry size.
  if (h.size == 0 || h.entry_size == 0) return true;
  uint32_t count = h.size / h.entry_size;
  auto* relocs = static_cast<mox_reloc*>(mox_alloc_zeroed_array(&d, count, sizeof(mox_reloc)));
  if (relocs == nullptr) return false;
  if (!read_reloc_section(d, s, h, count, relocs, symbols, symbol_count, true)) return false;
  s.relocs = relocs;
  return true;
}

// Whether the section's relocations share one form, all with addends or all without. Two
// relocation sections of different types are refused when both have entries.
bool elf_relocs_of_one_form(mox_descriptor& d, mox_section& s) {
  const elf_section_record* rec = elf_section_data(&s);
  if (rec == nullptr || rec->second_reloc_header == nullptr) return true;
  // A relocation section without entries says nothing of their form.
  const elf_internal_section_header& second = *rec->second_reloc_header;
  const elf_internal_section_header& first = elf_reloc_header(rec);
  if (second.size == 0 || first.size == 0 || second.type == first.type) {
    return true;
  }
  mox_error_handler("%B: section `%A' has relocations both with and without explicit addends",
                    &d, &s);
  mox_set_error(MOX_ERROR_BAD_VALUE);
  return false;
}

int64_t _mox_elf_reloc_table_bound(mox_descriptor& d, mox_section& s) {
  // Counts come from relocation headers; refuse ones the file cannot hold.
  elf_section_record* rec = elf_section_data(&s);
  // Applies to files being read; the headers of an output do not yet describe bytes in a file. It
  // is done here because callers allocate by the result.
  if (rec != nullptr && d.direction == MOX_DIRECTION_READ && (s.flags & SEC_RELOC) &&
      s.reloc_count != 0) {
    const elf_internal_section_header* second = rec->second_reloc_header;
    const elf_internal_section_header& first = elf_reloc_header(rec);
    if (!elf_range_in_file(d, first.offset, first.size) ||
        (second != nullptr && !elf_range_in_file(d, second->offset, second->size))) {
      mox_set_error(MOX_ERROR_FILE_TRUNCATED);
      return -1;
    }
  }
  // Room for one pointer per relocation and the closing null: 3 relocations with 8-byte pointers
  // give 32. The sum is made in 64 bits, so the largest count does not wrap.
  return (static_cast<int64_t>(s.reloc_count) + 1) * static_cast<int64_t>(sizeof(mox_reloc*));
}

// Fills `array`, which must have the size _mox_elf_reloc_table_bound() gives, with pointers into
// s.relocs. The relocations are not copied, so a change made through the array is a change to the
// section's own.
int32_t _mox_elf_read_relocs(mox_descriptor& d, mox_section& s, mox_reloc** array,
                             mox_symbol** symbols) {
  if (!elf_backend_of(d)->class_info->read_relocs(d, s, symbols, false)) return -1;
  uint32_t count = s.relocs != nullptr ? s.reloc_count : 0;
  for (uint32_t i = 0; i < count; i++) array[i] = &s.relocs[i];
  array[count] = nullptr;
  return static_cast<int32_t>(count);
}

namespace {

// Picks loaded relocation sections whose link is the dynamic symbol table. The bound and the
// reader below both count with this test and then divide by the entry size, so it has to refuse an
// entry size of 0.
bool is_dynamic_reloc_section(mox_descriptor& d, mox_section* s) {
  elf_file_data* ed = elf_data(d);
  elf_section_record* rec = elf_section_data(s);
  if (rec == nullptr || !(s->flags & SEC_LOAD)) return false;
  uint32_t type = rec->this_header.type;
  return (type == SHT_REL || type == SHT_RELA) && rec->this_header.link == ed->dynsym_index &&
         rec->this_header.entry_size != 0;
}

}  // namespace

int64_t _mox_elf_dynamic_reloc_table_bound(mox_descriptor& d) {
  if (elf_data(d)->dynsym_index == 0) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return -1;
  }
  // Starts at 1 for the closing null.
  int64_t count = 1;
  for (mox_section* s = d.first_section; s != nullptr; s = s->next) {
    if (!is_dynamic_reloc_section(d, s)) continue;
    elf_section_record* rec = elf_section_data(s);
    // Checked before it is counted, so that a size the file cannot hold does not become a huge
    // allocation in the caller.
    if (!elf_range_in_file(d, rec->this_header.offset, rec->this_header.size)) {
      mox_set_error(MOX_ERROR_FILE_TRUNCATED);
      return -1;
    }
    count += rec->this_header.size / rec->this_header.entry_size;
  }
  return count * static_cast<int64_t>(sizeof(mox_reloc*));
}

// Gathers the relocations of the dynamic relocation sections into one null-terminated array. It
// must count just as _mox_elf_dynamic_reloc_table_bound() does, since nothing here checks the
// array's length.
int32_t _mox_elf_read_dynamic_relocs(mox_descriptor& d, mox_reloc** array, mox_symbol** symbols) {
  if (elf_data(d)->dynsym_index == 0) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return -1;
  }
  const elf_class_info* cls = elf_backend_of(d)->class_info;
  int32_t total = 0;
  for (mox_section* s = d.first_section; s != nullptr; s = s->next) {
    if (!is_dynamic_reloc_section(d, s)) continue;
    if (!cls->read_relocs(d, *s, symbols, true)) return -1;
    elf_section_record* rec = elf_section_data(s);
    // Taken from the section's own header, as in the bound; s->reloc_count plays no part for
    // dynamic relocations.
    uint32_t count = rec->this_header.size / rec->this_header.entry_size;
    for (uint32_t i = 0; i < count && s->relocs != nullptr; i++) array[total++] = &s->relocs[i];
  }
  array[total] = nullptr;
  return total;
}

// Replaces another target's relocation description by the output's own of the same width and kind,
// a 32-bit pc-relative one by way of MOX_RELOC_32_PCREL for example. On failure the relocation is
// left as it was.
bool _mox_elf_check_reloc_for_output(mox_descriptor& output, mox_reloc* reloc) {
  const mox_reloc_howto* old = reloc->howto;
  // A generic output that took the input's processor (its machine number) computes no
  // relocation: each keeps its own type and addend. One that names no processor cannot
  // carry another target's types, which are converted as for any other output.
  if (elf_is_generic_file(output) && elf_data(output)->header.machine != 0) {
    reloc->howto = elf32_generic_howto(old->type);
    return true;
  }
  mox_reloc_code code = static_cast<mox_reloc_code>(0);
  bool known = true;
  if (old->pc_relative) {
    switch (old->bit_size) {
      case 8: code = MOX_RELOC_8_PCREL; break;
      case 12: code = MOX_RELOC_12_PCREL; break;
      case 16: code = MOX_RELOC_16_PCREL; break;
      case 24: code = MOX_RELOC_24_PCREL; break;
      case 32: code = MOX_RELOC_32_PCREL; break;
      case 64: code = MOX_RELOC_64_PCREL; break;
      default: known = false; break;
    }
  } else {
    switch (old->bit_size) {
      case 8: code = MOX_RELOC_8; break;
      case 14: code = MOX_RELOC_14; break;
      case 16: code = MOX_RELOC_16; break;
      case 26: code = MOX_RELOC_26; break;
      case 32: code = MOX_RELOC_32; break;
      case 64: code = MOX_RELOC_64; break;
      default: known = false; break;
    }
  }
  // Fails both for a width without a code and for a code the output's target has no description
  // of.
  const mox_reloc_howto* replacement =
      known ? output.target->howto_for_code(output, code) : nullptr;
  if (replacement == nullptr) {
    // Some descriptions have no name (the empty rows of a table); print what the C library
    // of a 32-bit host printed for one rather than hand "%s" a null pointer.
    mox_error_handler("%B: unsupported relocation type %s", &output,
                      old->name != nullptr ? old->name : "(null)");
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  // The two descriptions differ on whether the relocation's own address is counted in the addend,
  // so it is moved in or out. At address 0x10, an addend of -4 becomes 0xc when the replacement
  // has pcrel_offset set and the old one does not.
  if (old->pc_relative && old->pcrel_offset != replacement->pcrel_offset) {
    if (replacement->pcrel_offset) reloc->addend += reloc->address;
    else reloc->addend -= reloc->address;
  }
  reloc->howto = replacement;
  return true;
}

// Encodes a section's output relocations into memory and hangs them on the relocation header.
// `failed` is read as well as written: once it is set, calls for further sections do nothing.
void mox_elf32_write_relocs(mox_descriptor& d, mox_section& s, bool* failed) {
  if (*failed || !(s.flags & SEC_RELOC) || s.reloc_count == 0 || s.output_relocs == nullptr) {
    return;
  }
  elf_internal_section_header* reloc = elf_make_reloc_header(d, elf_section_data(&s));
  if (reloc == nullptr) {
    *failed = true;
    return;
  }
  elf_internal_section_header& h = *reloc;
  const elf_class_info* cls = elf_backend_of(d)->class_info;
  uint32_t entry;
  bool rela;
  // The header's type settles the form for the whole section, so its relocations are written with
  // one entry size.
  if (h.type == SHT_RELA) {
    entry = cls->rela_size;
    rela = true;
  } else if (h.type == SHT_REL) {
    entry = cls->rel_size;
    rela = false;
  } else {
    MOX_ABORT();
  }
  uint64_t size = static_cast<uint64_t>(entry) * s.reloc_count;
  // The header's size field has 32 bits: with 12-byte entries, 357913941 relocations still fit and
  // one more does not.
  if (size > 0xffffffffu) {
    mox_set_error(MOX_ERROR_FILE_TOO_BIG);
    *failed = true;
    return;
  }
  h.size = static_cast<uint32_t>(size);
  // Allocated on the descriptor and not freed here, since the header keeps pointing at it as the
  // section's contents.
  auto* buffer = static_cast<uint8_t*>(mox_alloc(&d, size));
  if (buffer == nullptr) {
    *failed = true;
    return;
  }
  h.contents = buffer;
  bool executable = mox_is_linked_file(d.flags);
  mox_symbol* last_symbol = nullptr;
  int64_t last_index = 0;
  // A relocation's symbol is reached through two pointers into tables of millions of
  // entries; they are fetched a few relocations ahead, the slot first, then the symbol.
  constexpr uint32_t slot_ahead = 16;
  constexpr uint32_t symbol_ahead = 8;
  for (uint32_t i = 0; i < s.reloc_count; i++) {
    if (i + slot_ahead < s.reloc_count) {
      __builtin_prefetch(s.output_relocs[i + slot_ahead]->symbol_ref);
    }
    if (i + symbol_ahead < s.reloc_count) {
      // Unlike the prefetch above, this one really reads the slot, which was asked for 8
      // relocations earlier. Each symbol_ref must therefore be a valid pointer.
      __builtin_prefetch(*s.output_relocs[i + symbol_ahead]->symbol_ref);
    }
    mox_reloc* reloc = s.output_relocs[i];
    mox_symbol* symbol = *reloc->symbol_ref;
    int64_t index;
    // Neighbouring relocations often share a symbol, which saves the lookup. The test of i keeps
    // the initial null last_symbol from counting as a match.
    if (symbol == last_symbol && i != 0) {
      // An absolute symbol of value 0 adds nothing and is written as index 0, no symbol. One with
      // another value needs its entry in the symbol table.
      index = last_index;
    } else if (mox_is_absolute_section(symbol->section) && symbol->value == 0) {
      index = 0;
    } else {
      index = _mox_elf_output_symbol_index(d, symbol);
      if (index == -1) {
        *failed = true;
        return;
      }
    }
    last_symbol = symbol;
    last_index = index;
    // A symbol owned by a file of another target marks a relocation described in that target's
    // terms. The conversion can change both howto and addend, so it has to come before the entry
    // is built from them.
    if (symbol->owner != nullptr && symbol->owner->target != d.target &&
        !_mox_elf_check_reloc_for_output(d, reloc)) {
      *failed = true;
      return;
    }
    elf_internal_reloc r;
    // The reverse of the reader: in a linked output, offset 0x10 in a section at 0x8048000 is
    // written as 0x8048010.
    r.offset = executable ? reloc->address + s.vma : reloc->address;
    // Index 5 and type 2 give 0x502. The type keeps its low 8 bits, which leaves 24 for the index.
    r.info = static_cast<uint32_t>(index << 8) | (reloc->howto->type & 0xff);
    r.addend = static_cast<int32_t>(reloc->addend);
    uint8_t* x = buffer + static_cast<size_t>(i) * entry;
    if (rela) cls->swap_rela_out(d, &r, x); else cls->swap_rel_out(d, &r, x);
  }
}
