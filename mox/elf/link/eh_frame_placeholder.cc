// PLACEHOLDER for the exception-frame editing of the ELF linker. Until that code exists no
// ".eh_frame" is edited: every input's frames are copied as they are, no ".eh_frame_hdr"
// table is built, and offsets map to themselves. The whole file is replaced by the real
// code, which also fills the four exception-frame hooks of the back-end records.

#include "mox/elf/link/elf_link.h"
#include "mox/error.h"

bool _mox_elf_edit_eh_frame(mox_descriptor&, mox_link_info*, mox_section&,
                            bool (*)(mox_vma, void*), void*) {
  return false;
}

bool _mox_elf_eh_frame_header_size(mox_descriptor&, mox_link_info*) { return true; }

bool _mox_elf_eh_frame_header_needed(mox_link_info*) { return false; }

bool _mox_elf_write_eh_frame_header(mox_descriptor&, mox_link_info*) { return true; }

bool _mox_elf_write_section_eh_frame(mox_descriptor&, mox_link_info*, mox_section&, uint8_t*) {
  mox_set_error(MOX_ERROR_INVALID_OPERATION);
  return false;
}

mox_vma _mox_elf_eh_frame_offset_of(mox_descriptor&, mox_link_info*, mox_section&,
                                    mox_vma offset) {
  return offset;
}

uint32_t _mox_elf_eh_address_width(mox_descriptor&, mox_link_info*) { return 4; }

bool _mox_elf_eh_may_be_relative(mox_descriptor&, mox_link_info*, mox_section&) { return true; }

uint8_t _mox_elf_eh_encode_relative(mox_descriptor&, mox_section* output_section, mox_vma offset,
                                    mox_section* location_section, mox_vma location_offset,
                                    mox_vma* encoded) {
  *encoded = output_section->vma + offset -
             (location_section->output_offset + location_section->output_section->vma +
              location_offset);
  return 0x1b;
}
