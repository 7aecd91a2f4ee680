// Writing an edited ".eh_frame" at the final link: every kept entry goes to the place the
// editor gave it, CIEs get the 'z' and 'R' they were marked to gain, FDEs point to the CIE
// they now use, pc-relative pointers are corrected for the distance their entry moved,
// pointers marked to become pc-relative become so, and each FDE's initial location goes into
// the ".eh_frame_hdr" lookup table when its section is loaded. The contents handed in are the
// input's, relocated at their input offsets.

#include <algorithm>
#include <cstring>
#include <vector>

#include "mox/descriptor.h"
#include "mox/elf/link/eh_frame.h"
#include "mox/error.h"
#include "mox/heap.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

eh_frame_section_info* frame_info_of(mox_section& s) {
  elf_section_record* rec = elf_section_data(&s);
  if (s.info_kind != MOX_SECTION_INFO_EH_FRAME || rec == nullptr) return nullptr;
  return static_cast<eh_frame_section_info*>(rec->editing_info);
}

// Entry offsets of every edited input become offsets in their output sections, so entries
// of different inputs (an FDE and the CIE of an earlier input it now uses) can be related.
void adjust_offsets(mox_link_info* info) {
  for (mox_descriptor* d = info->input_descriptors; d != nullptr; d = d->next_link_input) {
    for (mox_section* s = d->first_section; s != nullptr; s = s->next) {
      eh_frame_section_info* sec_info = frame_info_of(*s);
      if (sec_info == nullptr) continue;
      for (uint32_t i = 0; i < sec_info->count; i++) {
        sec_info->entries[i].offset += s->output_offset;
        sec_info->entries[i].new_offset += s->output_offset;
      }
    }
  }
}

// A pc-relative value written at `from` that must now be read at `to`: it still names the
// same address. Zero means "none" to readers of frames and stays.
void move_relative(const mox_descriptor& d, uint8_t* field, uint32_t width, uint8_t encoding,
                   mox_vma from, mox_vma to) {
  uint64_t value = eh_read_encoded_value(d, field, width, encoding);
  if (value == 0 || from == to) return;
  eh_write_encoded_value(d, field, width, value + from - to);
}

class writer {
 public:
  writer(mox_descriptor& output, mox_section& s, elf_link_table& table, const uint8_t* contents,
         uint32_t pointer_size)
      : input_(*s.owner), hdr_(table.eh_info), in_(contents), ptr_(pointer_size),
        in_table_(eh_frames_loaded(s)) {
    base_ = s.output_section->vma + s.output_offset;
    if (mox_section* got = mox_get_section_by_name(&output, ".got")) got_ = got->vma;
  }

  // Writes entry `e` from input offset `from` to output offset `to` (both section-relative)
  // in `out`, `size` bytes long.
  void write(const eh_frame_entry& e, uint32_t from, uint32_t to, uint32_t size, uint8_t* out) {
    const uint8_t* record = in_ + from;
    uint8_t* dst = out + to;
    if (!e.is_cie && e.size == 4) {
      memcpy(dst, record, 4);
      return;
    }
    if (e.is_cie) {
      write_cie(e, record, from, to, dst);
    } else {
      write_fde(e, record, from, to, dst);
    }
    if (size != e.size) input_.target->data.put_32(size - 4, dst);
  }

 private:
  uint8_t relative_encoding() const { return DW_EH_PE_pcrel | (ptr_ == 8 ? DW_EH_PE_sdata8 : DW_EH_PE_sdata4); }

  void write_cie(const eh_frame_entry& e, const uint8_t* record, uint32_t from, uint32_t to,
                 uint8_t* dst) {
    eh_cie_layout layout;
    if (!eh_parse_cie(record, e.size, from, ptr_, &layout)) {
      // The editor read this record; relocation does not change its shape.
      MOX_ASSERT(false);
      memcpy(dst, record, e.size);
      return;
    }
    const bool lsda_relative = e.make_lsda_relative && e.need_lsda_relative;
    uint32_t shift = 0;  // how far the augmentation data moved within the entry
    if (!e.make_relative && !lsda_relative) {
      memcpy(dst, record, e.size);
    } else {
      uint8_t* w = dst;
      auto copy = [&](uint32_t begin, uint32_t end) {
        memcpy(w, record + begin, end - begin);
        w += end - begin;
      };
      copy(0, layout.augmentation_offset);
      if (e.add_augmentation_size) *w++ = 'z';
      copy(layout.augmentation_offset, layout.augmentation_offset + layout.augmentation_length);
      if (e.add_fde_encoding) *w++ = 'R';
      *w++ = '\0';
      if (layout.has_z) {
        copy(layout.after_augmentation, layout.augmentation_size_offset);
        eh_write_uleb128_fixed(w, layout.augmentation_size_length,
                               layout.augmentation_size + e.add_fde_encoding);
        w += layout.augmentation_size_length;
        copy(layout.augmentation_data_offset, layout.augmentation_data_end);
        if (e.add_fde_encoding) *w++ = relative_encoding();
      } else {
        copy(layout.after_augmentation, layout.instructions_offset);
        if (e.add_augmentation_size) {
          *w++ = 1;  // the augmentation data is the 'R' encoding alone
          *w++ = relative_encoding();
        }
      }
      copy(layout.instructions_offset, e.size);
      shift = e.add_fde_encoding;
      if (e.make_relative && layout.fde_encoding_offset != 0) {
        dst[layout.fde_encoding_offset + shift] |= DW_EH_PE_pcrel;
      }
      if (lsda_relative && layout.lsda_encoding_offset != 0) {
        dst[layout.lsda_encoding_offset + shift] |= DW_EH_PE_pcrel;
      }
    }
    if (e.personality_relative && layout.personality_offset != 0) {
      move_relative(input_, dst + layout.personality_offset + shift, layout.personality_width,
                    layout.personality_encoding, base_ + from + layout.personality_offset,
                    base_ + to + layout.personality_offset + shift);
    }
  }

  void write_fde(const eh_frame_entry& e, const uint8_t* record, uint32_t from, uint32_t to,
                 uint8_t* dst) {
    const eh_frame_entry& cie = *e.cie;
    const mox_swap_set& swaps = input_.target->data;
    const uint32_t width = eh_encoded_value_size(e.fde_encoding, ptr_);
    const uint32_t header_end = 8 + 2 * width;
    if (cie.add_augmentation_size) {
      // The CIE gained 'z': this FDE gains an empty augmentation.
      memcpy(dst, record, header_end);
      dst[header_end] = 0;
      memcpy(dst + header_end + 1, record + header_end, e.size - header_end);
    } else {
      memcpy(dst, record, e.size);
    }
    // Both offsets are in output-section terms, so the CIE may lie in an earlier input.
    MOX_ASSERT(cie.new_offset < e.new_offset + 4);
    swaps.put_32(e.new_offset + 4 - cie.new_offset, dst + 4);

    const mox_vma field_in = base_ + from + 8;
    const mox_vma field_out = base_ + to + 8;
    const uint64_t value = eh_read_encoded_value(input_, dst + 8, width, e.fde_encoding);
    mox_vma address = 0;
    bool known = true;
    switch (eh_application(e.fde_encoding)) {
      case DW_EH_PE_absptr:
        address = static_cast<mox_vma>(value);
        if (cie.make_relative) eh_write_encoded_value(input_, dst + 8, width, value - field_out);
        break;
      case DW_EH_PE_pcrel:
        address = static_cast<mox_vma>(value) + field_in;
        eh_write_encoded_value(input_, dst + 8, width, value + field_in - field_out);
        break;
      case DW_EH_PE_datarel: address = static_cast<mox_vma>(value) + got_; break;
      default: known = false; break;
    }
    if (in_table_ && hdr_.table_wanted && hdr_.table != nullptr) {
      if (!known) {
        // The editor gives the table up for bases it cannot follow; a caller that asked for
        // a table after editing gets none rather than a wrong one.
        MOX_ASSERT(false);
        hdr_.table_wanted = false;
      } else if (hdr_.table_count < hdr_.table_allocated) {
        hdr_.table[hdr_.table_count++] = eh_frame_table_row{address, base_ + to};
      } else {
        MOX_ASSERT(false);
      }
    }

    if (e.lsda_encoding == DW_EH_PE_omit || e.lsda_offset == 0) return;
    const uint32_t lsda = 8 + e.lsda_offset;
    const uint32_t lsda_width = eh_encoded_value_size(e.lsda_encoding, ptr_);
    uint8_t* field = dst + lsda;
    if (eh_application(e.lsda_encoding) == DW_EH_PE_absptr) {
      if (!(cie.make_lsda_relative && cie.need_lsda_relative)) return;
      const uint64_t target = eh_read_encoded_value(input_, field, lsda_width, e.lsda_encoding);
      if (target != 0) eh_write_encoded_value(input_, field, lsda_width, target - (base_ + to + lsda));
    } else if (eh_application(e.lsda_encoding) == DW_EH_PE_pcrel) {
      move_relative(input_, field, lsda_width, e.lsda_encoding, base_ + from + lsda,
                    base_ + to + lsda);
    }
  }

  mox_descriptor& input_;
  elf_eh_frame_header_info& hdr_;
  const uint8_t* in_;
  uint32_t ptr_;
  bool in_table_;  // the editor counted this section's FDEs for the lookup table
  mox_vma base_ = 0;  // address of the section's output place
  mox_vma got_ = 0;
};

}  // namespace

bool _mox_elf_write_section_eh_frame(mox_descriptor& output, mox_link_info* info,
                                     mox_section& s, uint8_t* contents) {
  elf_link_table* table = elf_link_table_of(info);
  eh_frame_section_info* sec_info = frame_info_of(s);
  if (table == nullptr || sec_info == nullptr || s.owner == nullptr) {
    return mox_set_section_contents(&output, s.output_section, contents, s.output_offset, s.size);
  }
  elf_eh_frame_header_info& hdr = table->eh_info;
  if (!hdr.offsets_adjusted) {
    adjust_offsets(info);
    hdr.offsets_adjusted = true;
    if (hdr.table_wanted && hdr.table == nullptr) {
      hdr.table = static_cast<eh_frame_table_row*>(
          mox_malloc_array(std::max<uint32_t>(hdr.fde_count, 1), sizeof(eh_frame_table_row)));
      hdr.table_allocated = hdr.table != nullptr ? hdr.fde_count : 0;
      hdr.table_count = 0;
      if (hdr.table == nullptr) hdr.table_wanted = false;
    }
  }

  const uint32_t pointer_size = eh_pointer_size(*s.owner, info);
  const mox_vma adjust = s.output_offset;
  // Pad to the section's alignment by growing the last kept entry, when the output section
  // has room, so that no zero word between two inputs' frames reads as a terminator.
  const uint64_t alignment = uint64_t{1} << std::min<uint32_t>(s.alignment_power, 31);
  uint32_t pad = static_cast<uint32_t>((alignment - s.size % alignment) % alignment);
  int64_t last = -1;
  for (uint32_t i = 0; i < sec_info->count; i++) {
    if (!sec_info->entries[i].removed) last = i;
  }
  if (pad != 0 &&
      (last < 0 || (!sec_info->entries[last].is_cie && sec_info->entries[last].size == 4) ||
       uint64_t{s.output_offset} + s.size + pad > s.output_section->size)) {
    pad = 0;
  }

  std::vector<uint8_t> out(static_cast<size_t>(s.size) + pad, 0);
  writer w(output, s, *table, contents, pointer_size);
  for (uint32_t i = 0; i < sec_info->count; i++) {
    const eh_frame_entry& e = sec_info->entries[i];
    if (e.removed) continue;
    const uint32_t from = e.offset - adjust;
    const uint32_t to = e.new_offset - adjust;
    uint32_t size = eh_entry_output_size(e, pointer_size);
    if (static_cast<int64_t>(i) == last) size += pad;
    if (uint64_t{from} + e.size > s.raw_size || uint64_t{to} + size > out.size()) {
      MOX_ASSERT(false);
      continue;
    }
    w.write(e, from, to, size, out.data());
  }
  s.size += pad;
  return mox_set_section_contents(&output, s.output_section, out.data(), s.output_offset, s.size);
}
