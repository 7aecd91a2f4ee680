// Relocations in an ELF link: reading an input section's relocation sections into one
// internal array (checked against the symbol table they name), the relocation areas of the
// output, copying adjusted input relocations into them, giving output relocations their
// final symbol indices, and the two orders of dynamic relocations.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mox/descriptor.h"
#include "mox/elf/elf_class.h"
#include "mox/elf/link/elf_link_internal.h"
#include "mox/error.h"
#include "mox/heap.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

// Symbols in the table a relocation header names (0 when it names none).
uint32_t symbol_count_of(mox_descriptor& input, const elf_internal_section_header& header) {
  elf_file_data* ed = elf_data(input);
  // A count of 0 is not an error here: the loader then accepts only relocations with symbol index
  // 0, which need no table.
  if (header.link == 0 || header.link >= ed->section_slot_count ||
      elf_index_is_reserved(header.link)) {
    return 0;
  }
  const elf_internal_section_header* table = ed->section_headers[header.link];
  const elf_class_info* cls = elf_backend_of(input)->class_info;
  if (table->type != SHT_SYMTAB && table->type != SHT_DYNSYM) return 0;
  // A table its file cannot hold has no symbols a relocation may name.
  if (!elf_range_in_file(input, table->offset, table->size)) return 0;
  // Division rounds down, so a partial symbol at the end is not counted: with 16-byte symbols, a
  // table of 40 bytes has 2.
  return table->size / cls->symbol_size;
}

// The zero test prevents a division by zero, because _mox_elf_link_load_relocs calls this before
// any entry size has been checked. A partial last entry is dropped.
uint32_t external_count(const elf_internal_section_header& header) {
  return header.entry_size != 0 ? header.size / header.entry_size : 0;
}

}  // namespace

// Fills `internal`, which needs room for the header's entry count times relocs_per_external.
// `external`, when given, must hold the raw bytes of all entries; when null a temporary buffer is
// used. After a failure part of `internal` may already be written, so its contents must not be
// used.
bool elf_link_load_reloc_section(mox_descriptor& input, mox_section& s,
                                 const elf_internal_section_header* header, void* external,
                                 elf_internal_reloc* internal) {
  const elf_class_info* cls = elf_backend_of(input)->class_info;
  void (*swap_in)(const mox_descriptor&, const uint8_t*, elf_internal_reloc*);
  // The entry size alone decides between the two relocation forms, not the section type.
  if (header->entry_size == cls->rel_size) {
    swap_in = cls->swap_rel_in;
  } else if (header->entry_size == cls->rela_size) {
    swap_in = cls->swap_rela_in;
  } else {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return false;
  }
  const uint32_t count = external_count(*header);
  const uint64_t size = static_cast<uint64_t>(count) * header->entry_size;
  std::vector<uint8_t> local;
  uint8_t* bytes = static_cast<uint8_t*>(external);
  if (bytes == nullptr) {
    // The range is tested before the resize, so a corrupt size in the header fails as a truncated
    // file instead of causing a huge allocation.
    if (!elf_range_in_file(input, header->offset, size)) {
      mox_set_error(MOX_ERROR_FILE_TRUNCATED);
      return false;
    }
    local.resize(size);
    bytes = local.data();
  }
  if (size != 0 && !elf_read_at(input, header->offset, bytes, size, MOX_ERROR_FILE_TRUNCATED)) {
    return false;
  }
  const uint32_t symbols = symbol_count_of(input, *header);
  const uint32_t per_external = cls->relocs_per_external;
  for (uint32_t i = 0; i < count; i++) {
    // Each external entry owns a group of per_external slots: with 3 per entry, entry 2 starts at
    // slot 6. The slots after the first are cleared because the array may come from malloc
    // uninitialised.
    elf_internal_reloc* r = &internal[static_cast<size_t>(i) * per_external];
    swap_in(input, bytes + static_cast<size_t>(i) * header->entry_size, r);
    for (uint32_t k = 1; k < per_external; k++) r[k] = elf_internal_reloc{};
    // The symbol index is the upper 24 bits of info and the relocation type the low 8: 0x00000516
    // is symbol 5, type 0x16.
    uint32_t index = r->info >> 8;
    // Later code uses this index to look symbols up, so one bad entry rejects the whole section.
    // Index 0 means no symbol and passes even when the count is 0.
    if (index >= symbols && index != 0) {
      mox_error_handler("%B: bad reloc symbol index (0x%lx >= 0x%lx) for offset 0x%lx in section "
                        "`%A'",
                        &input, &s, static_cast<unsigned long>(index),
                        static_cast<unsigned long>(symbols),
                        static_cast<unsigned long>(r->offset));
      mox_set_error(MOX_ERROR_BAD_VALUE);
      return false;
    }
  }
  return true;
}

// Returns the relocations of both relocation sections of `s` as one array. Callers must use the
// returned pointer, as a cached array wins over the buffers they pass. With `internal` null and
// `keep` false the result may be a heap block, so it goes to _mox_elf_link_release_relocs after
// use.
elf_internal_reloc* _mox_elf_link_load_relocs(mox_descriptor& input, mox_section& s,
                                              void* external, elf_internal_reloc* internal,
                                              bool keep) {
  elf_section_record* rec = elf_section_data(&s);
  if (rec == nullptr) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return nullptr;
  }
  if (rec->relocs != nullptr) return static_cast<elf_internal_reloc*>(rec->relocs);
  const elf_class_info* cls = elf_backend_of(input)->class_info;
  const uint32_t first = external_count(elf_reloc_header(rec));
  const uint32_t second =
      rec->second_reloc_header != nullptr ? external_count(*rec->second_reloc_header) : 0;
  const uint64_t total = (static_cast<uint64_t>(first) + second) * cls->relocs_per_external;
  // Every user of the array takes its length from the section's count: the two must agree.
  if (total == 0 || static_cast<uint64_t>(first) + second != s.reloc_count) {
    // A section without relocations ends here too, so a caller tests reloc_count first, as the
    // scan does.
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return nullptr;
  }
  // Relocation sections are bounded by the file before anything the size of their count is
  // allocated.
  const uint64_t bytes =
      static_cast<uint64_t>(first) * elf_reloc_header(rec).entry_size +
      (second != 0 ? static_cast<uint64_t>(second) * rec->second_reloc_header->entry_size : 0);
  // Only the combined length is tested here, from offset 0; where each section lies is left to the
  // reading of that section.
  if (bytes > static_cast<uint64_t>(INT64_MAX) || !elf_range_in_file(input, 0, bytes)) {
    mox_set_error(MOX_ERROR_FILE_TRUNCATED);
    return nullptr;
  }
  elf_internal_reloc* relocs = internal;
  bool allocated_on_heap = false;
  if (relocs == nullptr) {
    // A kept array belongs to the input, since the section record points to it from then on; a
    // temporary one is the caller's to release.
    if (keep) {
      relocs = static_cast<elf_internal_reloc*>(
          mox_alloc_array(&input, static_cast<size_t>(total), sizeof(elf_internal_reloc)));
    } else {
      relocs = static_cast<elf_internal_reloc*>(
          mox_malloc_array(static_cast<size_t>(total), sizeof(elf_internal_reloc)));
      allocated_on_heap = true;
    }
    if (relocs == nullptr) return nullptr;
  }
  bool ok = first == 0 ||
            elf_link_load_reloc_section(input, s, rec->reloc_header, external, relocs);
  if (ok && second != 0) {
    // The second section's entries follow the first's directly: with 4 entries in the first and
    // one slot per entry, they start at slot 4. `external` was sized for the first section, so
    // null is passed and this call reads into its own buffer.
    ok = elf_link_load_reloc_section(
        input, s, rec->second_reloc_header, nullptr,
        relocs + static_cast<size_t>(first) * cls->relocs_per_external);
  }
  if (!ok) {
    // An array supplied by the caller stays the caller's, even on failure.
    if (allocated_on_heap) free(relocs);
    return nullptr;
  }
  // Recorded only after both sections loaded, so a later call never gets a half-filled array. A
  // caller that passes its own array with `keep` must let it live as long as the record uses it.
  if (keep) rec->relocs = relocs;
  return relocs;
}

void _mox_elf_link_release_relocs(mox_section& s, elf_internal_reloc* relocs) {
  elf_section_record* rec = elf_section_data(&s);
  // Null is accepted so that a caller can release the result of a failed load without testing it.
  if (relocs == nullptr || (rec != nullptr && rec->relocs == relocs)) return;
  // Only arrays the loader took from the heap come here; pool arrays are cached.
  free(relocs);
}

// The record's counts are totals here, but _mox_elf_link_output_relocs uses the same fields as
// fill positions, so they must return to 0 in between. Otherwise the first entry copied would
// already end past header->size.
bool _mox_elf_link_size_reloc_output(mox_descriptor& output,
                                     elf_internal_section_header* header,
                                     mox_section& output_section) {
  elf_section_record* rec = elf_section_data(&output_section);
  const bool second = header == rec->second_reloc_header;
  const uint32_t count = second ? rec->second_reloc_count : rec->reloc_count;
  const uint64_t size = static_cast<uint64_t>(count) * header->entry_size;
  // The header keeps its size in 32 bits: 0x20000000 entries of 8 bytes make 0x100000000, which
  // would be cut to 0.
  if (size > 0xffffffffu) {
    mox_set_error(MOX_ERROR_FILE_TOO_BIG);
    return false;
  }
  header->size = static_cast<uint32_t>(size);
  // An empty area still gets one byte, so null contents can only mean that memory ran out.
  header->contents = static_cast<uint8_t*>(mox_alloc_zeroed(&output, size == 0 ? 1 : size));
  if (header->contents == nullptr) return false;
  // Both headers share this array, and whichever is sized first makes it. Both counts must
  // therefore be final before the first call.
  if (rec->reloc_hashes == nullptr) {
    uint64_t entries = static_cast<uint64_t>(rec->reloc_count) + rec->second_reloc_count;
    rec->reloc_hashes =
        mox_malloc_zeroed_array(entries == 0 ? 1 : static_cast<size_t>(entries),
                                sizeof(elf_link_entry*));
    if (rec->reloc_hashes == nullptr) return false;
  }
  return true;
}

// Appends one input section's relocations to the output area whose entry size matches. The area
// must have been sized before, and `relocs` must hold relocs_per_external slots for each input
// entry.
bool _mox_elf_link_output_relocs(mox_descriptor& output, mox_section& input_section,
                                 elf_internal_section_header* input_header,
                                 elf_internal_reloc* relocs, elf_link_entry**) {
  mox_section* o = input_section.output_section;
  elf_section_record* out = elf_section_data(o);
  elf_internal_section_header* header;
  uint32_t* filled;
  if (input_header->entry_size == elf_reloc_header(out).entry_size) {
    header = elf_make_reloc_header(output, out);
    if (header == nullptr) return false;
    filled = &out->reloc_count;
  } else if (out->second_reloc_header != nullptr &&
             input_header->entry_size == out->second_reloc_header->entry_size) {
    header = out->second_reloc_header;
    filled = &out->second_reloc_count;
  } else {
    mox_error_handler("%B: relocation size mismatch in %B section %A", &output,
                      input_section.owner, &input_section);
    mox_set_error(MOX_ERROR_ARCHIVE_MEMBER_WRONG_FORMAT);
    return false;
  }
  const elf_class_info* cls = elf_backend_of(output)->class_info;
  void (*swap_out)(const mox_descriptor&, const elf_internal_reloc*, uint8_t*);
  if (header->entry_size == cls->rel_size) {
    swap_out = cls->swap_rel_out;
  } else if (header->entry_size == cls->rela_size) {
    swap_out = cls->swap_rela_out;
  } else {
    _mox_internal_error(__FILE__, __LINE__, "_mox_elf_link_output_relocs");
  }
  const uint32_t count = external_count(*input_header);
  const uint64_t end = (static_cast<uint64_t>(*filled) + count) * header->entry_size;
  // Tested before anything is written, so an overfull area fails unchanged: with 80 bytes of
  // 8-byte entries and 8 filled, 3 more would end at 88.
  if (end > header->size) {
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  uint8_t* place = header->contents + static_cast<size_t>(*filled) * header->entry_size;
  for (uint32_t i = 0; i < count; i++) {
    swap_out(output, &relocs[static_cast<size_t>(i) * cls->relocs_per_external], place);
    place += header->entry_size;
  }
  *filled += count;
  return true;
}

elf_link_entry* elf_link_reloc_global_entry(mox_descriptor& input, mox_section& s,
                                            const elf_link_symbol_range& range,
                                            uint32_t reloc_info) {
  const uint32_t index = reloc_info >> 8;
  elf_link_entry** hashes = elf_link_symbol_hashes(input);
  // For a local symbol this subtraction wraps to a huge number, so the slot may be used only after
  // the range test below. With first_global 10, index 12 gives slot 2.
  const uint32_t slot = index - range.first_global;
  elf_link_entry* h = nullptr;
  if (hashes != nullptr && index >= range.first_global && index < range.count) {
    h = elf_link_follow(hashes[slot]);
  }
  // A local index, an index past the range and an input without entries all arrive here as null.
  // The error is already reported and set, so the caller only has to test the result.
  if (h == nullptr) {
    char text[16];
    snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(reloc_info));
    mox_error_handler(
        "error: %B contains a reloc (0x%s) for section %A that references a non-existent "
        "global symbol",
        &input, &s, text);
    mox_set_error(MOX_ERROR_BAD_VALUE);
  }
  return h;
}

// Gives every output relocation whose global symbol was remembered that symbol's index in
// the written symbol table.
bool elf_link_adjust_relocs(mox_descriptor& output, elf_internal_section_header* header,
                            uint32_t count, elf_link_entry** hashes) {
  const elf_class_info* cls = elf_backend_of(output)->class_info;
  void (*swap_in)(const mox_descriptor&, const uint8_t*, elf_internal_reloc*);
  void (*swap_out)(const mox_descriptor&, const elf_internal_reloc*, uint8_t*);
  if (header->entry_size == cls->rel_size) {
    swap_in = cls->swap_rel_in;
    swap_out = cls->swap_rel_out;
  } else if (header->entry_size == cls->rela_size) {
    swap_in = cls->swap_rela_in;
    swap_out = cls->swap_rela_out;
  } else {
    _mox_internal_error(__FILE__, __LINE__, "elf_link_adjust_relocs");
  }
  if (cls->relocs_per_external > 3) {
    _mox_internal_error(__FILE__, __LINE__, "elf_link_adjust_relocs");
  }
  for (uint32_t i = 0; i < count; i++) {
    elf_link_entry* h = hashes[i];
    // `hashes` runs parallel to the written entries; a null slot leaves its relocation as it was
    // written.
    if (h == nullptr) continue;
    MOX_ASSERT(h->symbol_index >= 0);
    // A negative index means the symbol was not written. Shifting it into info would name a false
    // symbol, so the entry is left alone; this step must follow the writing of the symbols.
    if (h->symbol_index < 0) continue;
    uint8_t* place = header->contents + static_cast<size_t>(i) * header->entry_size;
    elf_internal_reloc r;
    swap_in(output, place, &r);
    // Only the symbol part changes: index 5 with type 0x02 gives 0x502.
    r.info = static_cast<uint32_t>(h->symbol_index << 8) | (r.info & 0xff);
    swap_out(output, &r, place);
  }
  return true;
}
