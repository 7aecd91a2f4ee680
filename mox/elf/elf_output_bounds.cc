// How far into its file an ELF output may reach. A 32-bit file records every file position
// (a section's offset, the offsets of the program and section header tables) in 32 bits, and
// readers add sizes to them in 32 bits: a position beyond those would be cut when written, and
// put a section on top of the file header or of another section. Whatever the layout places
// is held against that limit before a byte of it is written, so that such an output is
// refused with "File too big" rather than written to gigabytes of sparse, unreadable file.

#include <cstdint>

#include "mox/descriptor.h"
#include "mox/elf/elf_backend.h"
#include "mox/elf/elf_class.h"
#include "mox/elf/elf_constants.h"
#include "mox/elf/elf_file_data.h"
#include "mox/elf/elf_layout_internal.h"
#include "mox/error.h"

namespace {

// The last position a file of the output's class can name, and where its ranges must end.
uint64_t last_position(const mox_descriptor& d) {
  return elf_backend_of(d)->class_info->elf_class == ELFCLASS32 ? uint64_t{0xffffffffu}
                                                                : uint64_t{INT64_MAX};
}

}  // namespace

bool elf_output_range_fits(mox_descriptor& d, mox_file_offset offset, uint64_t size) {
  const uint64_t last = last_position(d);
  if (offset >= 0 && static_cast<uint64_t>(offset) <= last &&
      size <= last - static_cast<uint64_t>(offset)) {
    return true;
  }
  mox_set_error(MOX_ERROR_FILE_TOO_BIG);
  return false;
}

bool elf_output_placement_fits(mox_descriptor& d) {
  const elf_file_data* ed = elf_data(d);
  const elf_internal_header& header = ed->header;
  if (header.segment_header_count != 0 &&
      !elf_output_range_fits(d, header.segment_header_offset,
                             uint64_t{elf_reserved_segment_headers(d)} *
                                 header.segment_header_entry_size)) {
    return false;
  }
  for (uint32_t k = 1; k < ed->section_slot_count; k++) {
    if (ed->section_slot_count > 0xff00 && elf_index_is_reserved(k)) continue;
    const elf_internal_section_header* h = ed->section_headers[k];
    if (h->offset < 0) continue;  // not placed yet: checked when it is
    const uint64_t size = h->type == SHT_NOBITS ? 0 : h->size;
    if (!elf_output_range_fits(d, h->offset, size)) return false;
  }
  return true;
}
