// Writing an ELF output once it is laid out: relocation sections, the contents held by
// headers, the section-name table, the file header with the section header table, and last
// whatever makes the file reach the end of every section it places.

#include <algorithm>

#include "mox/descriptor.h"
#include "mox/elf/elf_layout.h"
#include "mox/elf/elf_layout_internal.h"
#include "mox/elf/elf_string_table.h"
#include "mox/error.h"
#include "mox/file_io.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

// Makes the file reach the end of every placed section that takes room in it. A section is
// aligned when it is placed, and the padding before it is written only by the bytes of the
// section itself or of what follows; an empty section placed last (a relocation section a
// strip emptied, behind an unaligned string table) would otherwise lie past the end, and
// readers refuse a section that reaches beyond the file. Where nothing lies beyond what was
// written, the file is left as it is.
bool reach_section_ends(mox_descriptor& d) {
  const elf_file_data* ed = elf_data(d);
  uint64_t end = 0;
  for (uint32_t k = 1; k < ed->section_slot_count; k++) {
    if (ed->section_slot_count > 0xff00 && elf_index_is_reserved(k)) continue;
    const elf_internal_section_header* h = ed->section_headers[k];
    if (h->type == SHT_NOBITS || h->offset < 0) continue;
    end = std::max(end, static_cast<uint64_t>(h->offset) + h->size);
  }
  if (end == 0 || !mox_has_file_size(&d)) return true;
  if (mox_flush(&d) != 0) return false;
  // The file header is written by now: a size of 0 is a size that could not be read.
  const int64_t size = mox_get_file_size(&d);
  if (size <= 0) {
    mox_set_error(MOX_ERROR_SYSTEM_CALL);
    return false;
  }
  if (static_cast<uint64_t>(size) >= end) return true;
  // The last byte is enough: what lies before it reads as zeros, like the padding between
  // sections that the layout skips over.
  const uint8_t zero = 0;
  return mox_seek(&d, static_cast<mox_file_offset>(end) - 1, SEEK_SET) == 0 &&
         mox_write(&zero, 1, &d) == 1;
}

}  // namespace

bool _mox_elf_write_object_file(mox_descriptor& d) {
  elf_file_data* ed = elf_data(d);
  const elf_backend_record* back_end = elf_backend_of(d);
  const elf_class_info* cls = back_end->class_info;
  if (!d.output_started && !_mox_elf_layout_output_file(d, nullptr)) return false;
  bool failed = false;
  for (mox_section* s = d.first_section; s != nullptr && !failed; s = s->next) {
    cls->write_relocs(d, *s, &failed);
  }
  if (failed) return false;
  // The relocation sections go last; what they hold is known only now.
  _mox_elf_place_reloc_sections(d);
  if (!elf_output_placement_fits(d)) return false;
  for (uint32_t k = 1; k < ed->section_slot_count; k++) {
    if (ed->section_slot_count > 0xff00 && elf_index_is_reserved(k)) continue;
    elf_internal_section_header* h = ed->section_headers[k];
    if (back_end->section_write_hook != nullptr && !back_end->section_write_hook(d, h)) {
      return false;
    }
    if (h->contents == nullptr || h->size == 0) continue;
    if (h->offset < 0 || mox_seek(&d, h->offset, SEEK_SET) != 0 ||
        mox_write(h->contents, h->size, &d) != h->size) {
      return false;
    }
  }
  if (ed->section_names != nullptr) {
    if (mox_seek(&d, ed->shstrtab_header.offset, SEEK_SET) != 0 ||
        !elf_string_table_write(&d, ed->section_names)) {
      return false;
    }
    // Written names are needed no more; core outputs would otherwise keep them to the end.
    elf_string_table_free(ed->section_names);
    ed->section_names = nullptr;
  }
  if (back_end->end_write_hook != nullptr) back_end->end_write_hook(d, ed->made_by_linker);
  return cls->write_headers(d) && reach_section_ends(d);
}

bool _mox_elf_write_core_file(mox_descriptor& d) { return _mox_elf_write_object_file(d); }

bool _mox_elf_store_section_contents(mox_descriptor& d, mox_section& s, const void* data,
                                     mox_file_offset offset, mox_size count) {
  if (!d.output_started && !_mox_elf_layout_output_file(d, nullptr)) return false;
  elf_section_record* rec = elf_section_data(&s);
  if (rec == nullptr || rec->this_header.offset < 0) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return false;
  }
  if (count == 0) return true;
  if (mox_seek(&d, rec->this_header.offset + offset, SEEK_SET) != 0) return false;
  return mox_write(data, count, &d) == count;
}
