// The 32-bit ELF class: record sizes, conversions of the external records in the byte order
// of the descriptor's vector, and the writers of the file header and header tables.

#include "mox/elf/elf_class.h"

#include <bit>
#include <cstring>

#include "mox/descriptor.h"
#include "mox/elf/elf_relocs.h"
#include "mox/elf/elf_symbols.h"
#include "mox/error.h"
#include "mox/file_io.h"
#include "mox/target.h"

namespace {

// Translates 32-bit ELF records between their file bytes and host structures, and writes the file
// header and both header tables. Each converter takes its byte order from the descriptor's target
// vector; symbols and relocations first ask order_of whether they may bypass the vector's function
// pointers. The converters check no lengths, so a caller supplies a buffer that holds the whole
// record. Section numbers exist in two forms, the file's gapless header numbers and the library's
// slots, which skip 0xff00..0xffff. Symbol conversion and elf32_write_headers translate between
// them, while the plain header converters pass numbers through unchanged.
const mox_swap_set& swaps(const mox_descriptor& d) { return d.target->header; }

// The symbols and relocations of a big file are millions of small records. When a vector
// converts with the library's own big- or little-endian routines, their fields are loaded
// and stored here directly rather than through a call per field; any other routines are
// called as they are.
enum class field_order { other, big, little };

// Recognises the library's routines by function address. All four must belong to the same order,
// since the direct path replaces both widths and both directions; a vector that overrides even one
// of them gets other and keeps its own calls.
field_order order_of(const mox_swap_set& s) {
  if (s.get_32 == mox_get_32_big && s.put_32 == mox_put_32_big &&
      s.get_16 == mox_get_16_big && s.put_16 == mox_put_16_big) {
    return field_order::big;
  }
  if (s.get_32 == mox_get_32_little && s.put_32 == mox_put_32_little &&
      s.get_16 == mox_get_16_little && s.put_16 == mox_put_16_little) {
    return field_order::little;
  }
  return field_order::other;
}

// Whether the order's bytes need reversing on this host.
bool reversed(field_order order) {
  // On a little-endian host, big gives true == true, so the bytes are swapped, and little gives
  // false == true, so they are not; a big-endian host reverses both results. The value other would
  // be handled as little here, so callers rule it out before loading or storing.
  return (order == field_order::big) == (std::endian::native == std::endian::little);
}

uint32_t load_32(const uint8_t* x, field_order order) {
  uint32_t value;
  // Records may sit at any address in a raw buffer, and memcpy reads them without the alignment or
  // aliasing rules a pointer cast would have to meet.
  memcpy(&value, x, 4);
  return reversed(order) ? __builtin_bswap32(value) : value;
}

uint32_t load_16(const uint8_t* x, field_order order) {
  uint16_t value;
  memcpy(&value, x, 2);
  return reversed(order) ? __builtin_bswap16(value) : value;
}

void store_32(uint32_t value, uint8_t* x, field_order order) {
  if (reversed(order)) value = __builtin_bswap32(value);
  memcpy(x, &value, 4);
}

void store_16(uint32_t value, uint8_t* x, field_order order) {
  // Only the low 16 bits are kept, and the narrowing must come before the swap so that the two
  // bytes reversed are the ones stored.
  auto half = static_cast<uint16_t>(value);
  if (reversed(order)) half = __builtin_bswap16(half);
  memcpy(x, &half, 2);
}

}  // namespace

// The table is built at compile time, so code running in another global's initializer already
// finds it filled in.
constinit const elf_class_info elf32_class_info =
    make_elf32_class_info(elf32_swap_symbol_in, elf32_swap_symbol_out);

const elf_backend_record* elf_backend_of(const mox_descriptor& d) { return d.target->back_end; }

void elf_swap_header_in(const mox_descriptor& d, const uint8_t* x, elf_internal_header* h) {
  const mox_swap_set& s = swaps(d);
  // The identification is a string of single bytes and has no byte order, so it is copied as it
  // stands.
  memcpy(h->ident, x, 16);
  h->type = static_cast<uint16_t>(s.get_16(x + 16));
  h->machine = static_cast<uint16_t>(s.get_16(x + 18));
  h->version = s.get_32(x + 20);
  h->entry = s.get_32(x + 24);
  h->segment_header_offset = s.get_32(x + 28);
  h->section_header_offset = s.get_32(x + 32);
  h->flags = s.get_32(x + 36);
  h->file_header_size = s.get_16(x + 40);
  h->segment_header_entry_size = s.get_16(x + 42);
  h->segment_header_count = s.get_16(x + 44);
  h->section_header_entry_size = s.get_16(x + 46);
  h->section_header_count = s.get_16(x + 48);
  // This is still the file's own number, possibly the escape 0xffff; nothing here looks into
  // section header 0 or converts it to a slot.
  h->section_name_index = s.get_16(x + 50);
}

void elf_swap_header_out(const mox_descriptor& d, const elf_internal_header* h, uint8_t* x) {
  const mox_swap_set& s = swaps(d);
  memcpy(x, h->ident, 16);
  s.put_16(h->type, x + 16);
  s.put_16(h->machine, x + 18);
  s.put_32(h->version, x + 20);
  s.put_32(h->entry, x + 24);
  s.put_32(h->segment_header_offset, x + 28);
  s.put_32(h->section_header_offset, x + 32);
  s.put_32(h->flags, x + 36);
  // The masks cut each count to its 16-bit field. A count too large for its field must be escaped
  // beforehand, as elf32_write_headers does on its copy of the header.
  s.put_16(h->file_header_size & 0xffff, x + 40);
  s.put_16(h->segment_header_entry_size & 0xffff, x + 42);
  s.put_16(h->segment_header_count & 0xffff, x + 44);
  s.put_16(h->section_header_entry_size & 0xffff, x + 46);
  s.put_16(h->section_header_count & 0xffff, x + 48);
  s.put_16(h->section_name_index & 0xffff, x + 50);
}

void elf_swap_section_header_in(const mox_descriptor& d, const uint8_t* x,
                                elf_internal_section_header* h) {
  const mox_swap_set& s = swaps(d);
  h->name = s.get_32(x);
  h->type = s.get_32(x + 4);
  h->flags = s.get_32(x + 8);
  h->addr = s.get_32(x + 12);
  h->offset = s.get_32(x + 16);
  h->size = s.get_32(x + 20);
  // link and info stay in the file's numbering here; turning them into slots is left to the
  // caller, which knows what info means for the type.
  h->link = s.get_32(x + 24);
  h->info = s.get_32(x + 28);
  h->addralign = s.get_32(x + 32);
  h->entry_size = s.get_32(x + 36);
  // The remaining fields have no counterpart in the 40-byte record. They are reset so that a
  // reused structure carries no state over from an earlier header.
  h->section = nullptr;
  h->contents = nullptr;
  h->in_progress = false;
  h->processed = false;
}

void elf_swap_section_header_out(const mox_descriptor& d, const elf_internal_section_header* h,
                                 uint8_t* x) {
  const mox_swap_set& s = swaps(d);
  s.put_32(h->name, x);
  s.put_32(h->type, x + 4);
  s.put_32(h->flags, x + 8);
  s.put_32(h->addr, x + 12);
  // The external field has 32 bits, so any higher bits of the offset are dropped.
  s.put_32(static_cast<uint32_t>(h->offset), x + 16);
  s.put_32(h->size, x + 20);
  s.put_32(h->link, x + 24);
  s.put_32(h->info, x + 28);
  s.put_32(h->addralign, x + 32);
  s.put_32(h->entry_size, x + 36);
}

void elf_swap_segment_header_in(const mox_descriptor& d, const uint8_t* x,
                                elf_internal_segment_header* h) {
  const mox_swap_set& s = swaps(d);
  h->type = s.get_32(x);
  h->offset = s.get_32(x + 4);
  h->vaddr = s.get_32(x + 8);
  h->paddr = s.get_32(x + 12);
  h->filesz = s.get_32(x + 16);
  h->memsz = s.get_32(x + 20);
  // In the 32-bit layout the flags follow the memory size, unlike the 64-bit one, where they come
  // second.
  h->flags = s.get_32(x + 24);
  h->align = s.get_32(x + 28);
}

void elf_swap_segment_header_out(const mox_descriptor& d, const elf_internal_segment_header* h,
                                 uint8_t* x) {
  const mox_swap_set& s = swaps(d);
  s.put_32(h->type, x);
  s.put_32(h->offset, x + 4);
  s.put_32(h->vaddr, x + 8);
  s.put_32(h->paddr, x + 12);
  s.put_32(h->filesz, x + 16);
  s.put_32(h->memsz, x + 20);
  s.put_32(h->flags, x + 24);
  s.put_32(h->align, x + 28);
}

void elf32_swap_symbol_in(const mox_descriptor& d, const uint8_t* x, const uint8_t* shndx,
                          elf_internal_symbol* sym) {
  const mox_swap_set& s = swaps(d);
  field_order order = order_of(s);
  if (order != field_order::other) {
    sym->name = load_32(x, order);
    sym->value = load_32(x + 4, order);
    sym->size = load_32(x + 8, order);
    sym->section_index = load_16(x + 14, order);
    // The extended table is consulted only for the escape 0xffff. Its entry is a header number, so
    // 0xff05 becomes slot 0x10005, clear of the reserved values. Without a table the index stays
    // 0xffff.
    if (sym->section_index == SHN_XINDEX && shndx != nullptr) {
      sym->section_index = elf_slot_of_header(load_32(shndx, order));
    }
  } else {
    sym->name = s.get_32(x);
    sym->value = s.get_32(x + 4);
    sym->size = s.get_32(x + 8);
    sym->section_index = s.get_16(x + 14);
    if (sym->section_index == SHN_XINDEX && shndx != nullptr) {
      sym->section_index = elf_slot_of_header(s.get_32(shndx));
    }
  }
  // Info and other are single bytes, so both paths share these two lines.
  sym->info = x[12];
  sym->other = x[13];
}

void elf32_swap_symbol_out(const mox_descriptor& d, const elf_internal_symbol* sym, uint8_t* x,
                           uint8_t* shndx) {
  const mox_swap_set& s = swaps(d);
  field_order order = order_of(s);
  uint32_t index = sym->section_index;
  // A section past the reserved range is written as the escape, with the header's number in
  // the extended-index table.
  if (index > SHN_HIRESERVE) {
    // An index this large cannot fit the 16-bit field, so a caller with such symbols must supply
    // an extended-index entry.
    if (shndx == nullptr) MOX_ABORT();
    // For example, slot 0x10005 goes out as 0xff05 in the extended table and 0xffff in the symbol.
    // Reserved indexes such as SHN_ABS do not reach this branch and are stored unchanged.
    uint32_t number = elf_header_of_slot(index);
    if (order != field_order::other) store_32(number, shndx, order); else s.put_32(number, shndx);
    index = SHN_XINDEX;
  }
  if (order != field_order::other) {
    store_32(sym->name, x, order);
    store_32(sym->value, x + 4, order);
    store_32(sym->size, x + 8, order);
    store_16(index, x + 14, order);
  } else {
    s.put_32(sym->name, x);
    s.put_32(sym->value, x + 4);
    s.put_32(sym->size, x + 8);
    s.put_16(index, x + 14);
  }
  x[12] = sym->info;
  x[13] = sym->other;
}

void elf32_swap_rel_in(const mox_descriptor& d, const uint8_t* x, elf_internal_reloc* r) {
  field_order order = order_of(swaps(d));
  if (order != field_order::other) {
    r->offset = load_32(x, order);
    r->info = load_32(x + 4, order);
  } else {
    r->offset = swaps(d).get_32(x);
    r->info = swaps(d).get_32(x + 4);
  }
  // A REL record has no addend field; zeroing it gives both relocation kinds a fully set internal
  // form.
  r->addend = 0;
}

// The addend is not written, because the 8-byte record has no room for it; whatever it holds must
// reach the file another way.
void elf32_swap_rel_out(const mox_descriptor& d, const elf_internal_reloc* r, uint8_t* x) {
  field_order order = order_of(swaps(d));
  if (order != field_order::other) {
    store_32(r->offset, x, order);
    store_32(r->info, x + 4, order);
    return;
  }
  swaps(d).put_32(r->offset, x);
  swaps(d).put_32(r->info, x + 4);
}

void elf32_swap_rela_in(const mox_descriptor& d, const uint8_t* x, elf_internal_reloc* r) {
  field_order order = order_of(swaps(d));
  if (order != field_order::other) {
    r->offset = load_32(x, order);
    r->info = load_32(x + 4, order);
    // The cast restores the sign: the stored word 0xfffffffc becomes -4, as get_signed_32 delivers
    // on the other path.
    r->addend = static_cast<int32_t>(load_32(x + 8, order));
    return;
  }
  r->offset = swaps(d).get_32(x);
  r->info = swaps(d).get_32(x + 4);
  r->addend = swaps(d).get_signed_32(x + 8);
}

void elf32_swap_rela_out(const mox_descriptor& d, const elf_internal_reloc* r, uint8_t* x) {
  field_order order = order_of(swaps(d));
  if (order != field_order::other) {
    store_32(r->offset, x, order);
    store_32(r->info, x + 4, order);
    store_32(static_cast<uint32_t>(r->addend), x + 8, order);
    return;
  }
  swaps(d).put_32(r->offset, x);
  swaps(d).put_32(r->info, x + 4);
  swaps(d).put_32(static_cast<uint32_t>(r->addend), x + 8);
}

void elf32_swap_dynamic_in(const mox_descriptor& d, const uint8_t* x,
                           elf_internal_dynamic_entry* e) {
  e->tag = swaps(d).get_32(x);
  e->value = swaps(d).get_32(x + 4);
}

void elf32_swap_dynamic_out(const mox_descriptor& d, const elf_internal_dynamic_entry* e,
                            uint8_t* x) {
  swaps(d).put_32(e->tag, x);
  swaps(d).put_32(e->value, x + 4);
}

namespace {

// Whether a header's info names a section header rather than holding a count or a symbol.
bool info_names_header(const elf_internal_section_header& h) {
  // Relocation sections name their target section in info even without the flag. In a symbol table
  // info is a symbol number, which slot conversion would corrupt.
  return (h.flags & SHF_INFO_LINK) || h.type == SHT_REL || h.type == SHT_RELA;
}

}  // namespace

bool elf32_write_headers(mox_descriptor& d) {
  elf_file_data* ed = elf_data(d);
  // Escape values and renumbering go into this copy, so the descriptor's header keeps its real
  // counts and slot numbers. Header 0, in contrast, is changed in place through slots[0], which
  // must happen before the table is built below.
  elf_internal_header header = ed->header;
  // The slot count includes the 256 unused slots once it passes the reserved range: 0x10010 slots
  // mean 0xff10 headers.
  uint32_t count = elf_header_of_slot(ed->section_slot_count);
  elf_internal_section_header** slots = ed->section_headers;
  // The section count and the name table's number escape into header 0 when they pass what
  // the file header holds.
  if (count >= SHN_LORESERVE) {
    header.section_header_count = 0;
    if (slots != nullptr) slots[0]->size = count;
  }
  // A name table in slot 0x10002 is header 0xff02, which goes into header 0's link while the file
  // header gets 0xffff.
  uint32_t name_table = elf_header_of_slot(header.section_name_index);
  header.section_name_index = name_table;
  if (name_table >= SHN_LORESERVE) {
    if (slots != nullptr) slots[0]->link = name_table;
    header.section_name_index = SHN_XINDEX;
  }
  // So does a program header count the file header cannot hold, into header 0's info.
  if (header.segment_header_count >= PN_XNUM) {
    // Without a header 0 the count has nowhere to go, and the call fails before anything is
    // written.
    if (slots == nullptr || count == 0) {
      mox_set_error(MOX_ERROR_BAD_VALUE);
      return false;
    }
    slots[0]->info = header.segment_header_count;
    header.segment_header_count = PN_XNUM;
  }
  uint8_t external[52];
  elf_swap_header_out(d, &header, external);
  if (mox_seek(&d, 0, SEEK_SET) != 0 || mox_write(external, 52, &d) != 52) return false;
  if (slots == nullptr || count == 0) return true;

  auto* table = static_cast<uint8_t*>(mox_alloc_array(&d, count, 40));
  if (table == nullptr) return false;
  uint8_t* out = table;
  for (uint32_t i = 0; i < ed->section_slot_count; i++) {
    // Skipped slots do not advance the output pointer, so slots 0xfeff and 0x10000 land next to
    // each other as headers 0xfeff and 0xff00.
    if (elf_index_is_reserved(i)) continue;
    // Renumbering works on a copy, because the header in memory must go on holding slot numbers.
    elf_internal_section_header h = *slots[i];
    // Header 0 holds the escaped numbers as they are.
    if (i != 0) {
      h.link = elf_header_of_slot(h.link);
      if (info_names_header(h)) h.info = elf_header_of_slot(h.info);
    }
    elf_swap_section_header_out(d, &h, out);
    out += 40;
  }
  if (mox_seek(&d, header.section_header_offset, SEEK_SET) != 0) return false;
  return mox_write(table, static_cast<int64_t>(count) * 40, &d) ==
         static_cast<int64_t>(count) * 40;
}

// Does not seek, so the caller positions the descriptor first. A failure part way leaves the
// earlier records written.
int elf32_write_segment_headers(mox_descriptor& d, const elf_internal_segment_header* headers,
                                uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    uint8_t external[32];
    elf_swap_segment_header_out(d, &headers[i], external);
    if (mox_write(external, 32, &d) != 32) return -1;
  }
  return 0;
}

bool elf_range_in_file(mox_descriptor& d, mox_file_offset offset, uint64_t size) {
  if (offset < 0) return false;
  int64_t file_size = mox_get_file_size(&d);
  // A size the backing cannot tell (0) does not refuse anything; the read itself will.
  if (file_size <= 0) return true;
  uint64_t limit = static_cast<uint64_t>(file_size);
  // The file size is counted from the start of the backing file and the offset from the
  // descriptor's origin. With size 1000 and origin 200 the limit is 800; an origin past the end
  // leaves 0.
  if (d.origin > 0) limit = limit > static_cast<uint64_t>(d.origin) ? limit - d.origin : 0;
  // Testing the offset first keeps the subtraction from wrapping, and no sum is formed that a huge
  // size could overflow. With limit 800 and offset 700, a size of 100 passes and 101 fails.
  return static_cast<uint64_t>(offset) <= limit && size <= limit - offset;
}

bool elf_read_at(mox_descriptor& d, mox_file_offset offset, void* buffer, uint64_t size,
                 mox_error_code short_read_code) {
  if (offset < 0) {
    mox_set_error(short_read_code);
    return false;
  }
  if (mox_seek(&d, offset, SEEK_SET) != 0) return false;
  // An empty read succeeds only after the seek, so the position has moved and a failed seek is
  // still reported.
  if (size == 0) return true;
  int64_t got = mox_read(buffer, static_cast<int64_t>(size), &d);
  if (got == static_cast<int64_t>(size)) return true;
  // A system call error is kept, so that a real I/O failure is not reported as a file that is too
  // short.
  if (mox_get_error() != MOX_ERROR_SYSTEM_CALL) mox_set_error(short_read_code);
  return false;
}
