// The exception-frame hooks every ELF back-end record carries: the pointer size of a file's
// frames, whether FDE and LSDA pointers may be made pc-relative, and the encoding of the
// ".eh_frame" address that ".eh_frame_hdr" holds.

#include "mox/descriptor.h"
#include "mox/elf/elf_constants.h"
#include "mox/elf/link/eh_frame.h"
#include "mox/section.h"
#include "mox/target.h"

uint32_t _mox_elf_eh_address_width(mox_descriptor& d, mox_link_info*) {
  return elf_backend_of(d)->class_info->elf_class == ELFCLASS64 ? 8 : 4;
}

bool _mox_elf_eh_may_be_relative(mox_descriptor&, mox_link_info*, mox_section&) { return true; }

uint8_t _mox_elf_eh_encode_relative(mox_descriptor&, mox_section* output_section, mox_vma offset,
                                    mox_section* location_section, mox_vma location_offset,
                                    mox_vma* encoded) {
  *encoded = output_section->vma + offset -
             (location_section->output_offset + location_section->output_section->vma +
              location_offset);
  return DW_EH_PE_pcrel | DW_EH_PE_sdata4;
}

uint32_t eh_pointer_size(mox_descriptor& d, mox_link_info* info) {
  const elf_backend_record* back_end = elf_backend_of(d);
  return back_end->eh_address_width_hook != nullptr ? back_end->eh_address_width_hook(d, info) : 4;
}
