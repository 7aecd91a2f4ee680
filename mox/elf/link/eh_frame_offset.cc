// Where an offset of an edited input ".eh_frame" lies in the output: the output offset of
// the same byte, (mox_vma)-1 when its entry was removed, or (mox_vma)-2 for a pointer field
// that the writer makes pc-relative, which then needs no dynamic relocation.

#include <algorithm>

#include "mox/elf/link/eh_frame.h"
#include "mox/error.h"
#include "mox/section.h"

mox_vma _mox_elf_eh_frame_offset_of(mox_descriptor&, mox_link_info* info, mox_section& s,
                                    mox_vma offset) {
  elf_link_table* table = elf_link_table_of(info);
  elf_section_record* rec = elf_section_data(&s);
  if (table == nullptr || rec == nullptr || s.info_kind != MOX_SECTION_INFO_EH_FRAME ||
      rec->editing_info == nullptr) {
    return offset;
  }
  auto* sec_info = static_cast<eh_frame_section_info*>(rec->editing_info);
  if (offset >= s.raw_size) return offset - s.raw_size + s.size;
  elf_eh_frame_header_info& hdr = table->eh_info;
  const mox_vma adjust = hdr.offsets_adjusted ? s.output_offset : 0;
  const mox_vma target = offset + adjust;

  // Entries cover the section without gaps; the one holding the offset is the last that
  // starts at or before it (trailing padding an entry gave up still belongs to it).
  eh_frame_entry* begin = sec_info->entries;
  eh_frame_entry* end = begin + sec_info->count;
  eh_frame_entry* after = std::upper_bound(
      begin, end, target, [](mox_vma o, const eh_frame_entry& e) { return o < e.offset; });
  if (after == begin) MOX_ABORT();
  const eh_frame_entry& e = *(after - 1);
  if (e.removed) return static_cast<mox_vma>(-1);

  mox_vma extra = 0;
  if (e.is_cie) {
    extra = e.add_augmentation_size + e.add_fde_encoding;
  } else if (e.cie != nullptr) {
    eh_frame_entry& cie = *e.cie;
    if (cie.make_relative && target == e.offset + 8) return static_cast<mox_vma>(-2);
    if (cie.make_lsda_relative && e.lsda_offset != 0 && target == e.offset + 8 + e.lsda_offset &&
        (cie.need_lsda_relative || !hdr.offsets_adjusted)) {
      cie.need_lsda_relative = 1;
      return static_cast<mox_vma>(-2);
    }
    extra = cie.add_augmentation_size;
  }
  return target - e.offset + e.new_offset + extra - adjust;
}
