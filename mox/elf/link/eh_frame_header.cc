// ".eh_frame_hdr": whether a link keeps it and with a lookup table, its size once the frames
// are edited, and its contents at the end of the final link: version 1, the encoded address
// of ".eh_frame", and with a table the FDE count and one (initial location, FDE address) pair
// per FDE sorted by initial location, both relative to the header, as run-time unwinders
// search them.

#include <algorithm>
#include <cstring>
#include <vector>

#include "mox/descriptor.h"
#include "mox/elf/link/eh_frame.h"
#include "mox/elf/link/elf_link_internal.h"
#include "mox/error.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

constexpr uint32_t kHeaderSize = 8;
constexpr uint32_t kTableStart = 12;
constexpr uint32_t kRowSize = 8;

bool placed(const mox_section* s) {
  return s != nullptr && s->output_section != nullptr && !mox_is_absolute_section(s->output_section);
}

// Whether some regular input keeps an ".eh_frame" with more than an empty CIE's worth where
// the program loads it.
bool frames_kept(mox_link_info* info) {
  for (mox_descriptor* d = info->input_descriptors; d != nullptr; d = d->next_link_input) {
    if (!elf_link_is_elf_input(d) || (d->flags & FILE_DYNAMIC)) continue;
    for (mox_section* s = d->first_section; s != nullptr; s = s->next) {
      if (s->name != nullptr && strcmp(s->name, ".eh_frame") == 0 && s->size > 8 &&
          (s->flags & SEC_EXCLUDE) == 0 && eh_frames_loaded(*s)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

bool eh_frames_loaded(const mox_section& s) {
  constexpr mox_flags loaded = SEC_ALLOC | SEC_LOAD;
  return placed(&s) && (s.output_section->flags & loaded) == loaded;
}

bool _mox_elf_eh_frame_header_needed(mox_link_info* info) {
  elf_link_table* table = elf_link_table_of(info);
  if (table == nullptr) return true;
  elf_eh_frame_header_info& hdr = table->eh_info;
  mox_section* header = hdr.header_section;
  if (header == nullptr) return true;
  if (!placed(header)) {
    hdr.header_section = nullptr;
    return true;
  }
  const elf_link_settings& settings = table->settings;
  if (settings.eh_frame_header && !settings.traditional_format && frames_kept(info)) {
    hdr.table_wanted = true;
    return true;
  }
  header->flags |= SEC_EXCLUDE;
  hdr.header_section = nullptr;
  return true;
}

bool _mox_elf_eh_frame_header_size(mox_descriptor& output, mox_link_info* info) {
  elf_link_table* table = elf_link_table_of(info);
  if (table == nullptr || table->eh_info.header_section == nullptr ||
      output.target->flavour != MOX_FLAVOUR_ELF || elf_data(output) == nullptr) {
    return false;
  }
  elf_eh_frame_header_info& hdr = table->eh_info;
  const uint64_t with_table = kTableStart + uint64_t{kRowSize} * hdr.fde_count;
  if (with_table > UINT32_MAX) hdr.table_wanted = false;
  hdr.header_section->size = hdr.table_wanted ? static_cast<mox_size>(with_table) : kHeaderSize;
  // The program headers are counted again with the PT_GNU_EH_FRAME the header brings.
  elf_data(output)->segment_headers_size = 0;
  elf_data(output)->eh_frame_header_section = hdr.header_section;
  return true;
}

bool _mox_elf_write_eh_frame_header(mox_descriptor& output, mox_link_info* info) {
  elf_link_table* table = elf_link_table_of(info);
  if (table == nullptr) return true;
  elf_eh_frame_header_info& hdr = table->eh_info;
  mox_section* header = hdr.header_section;
  if (!placed(header)) return true;
  if (header->size < kHeaderSize) {
    MOX_ASSERT(false);
    return true;
  }
  const mox_swap_set& swaps = output.target->data;
  std::vector<uint8_t> bytes(header->size, 0);
  bytes[0] = 1;
  const elf_backend_record* back_end = elf_backend_of(output);
  mox_section* frames = mox_get_section_by_name(&output, ".eh_frame");
  if (frames != nullptr && back_end->eh_frame_encode_address_hook != nullptr) {
    mox_vma value = 0;
    bytes[1] = back_end->eh_frame_encode_address_hook(output, frames, 0, header, 4, &value);
    swaps.put_32(value, &bytes[4]);
  } else {
    bytes[1] = DW_EH_PE_omit;
  }

  const uint32_t rows = hdr.table_count;
  bool with_table = hdr.table_wanted && hdr.table != nullptr;
  if (with_table && (rows != hdr.fde_count || header->size < kTableStart + uint64_t{kRowSize} * rows)) {
    // Every counted FDE should have been written once; a table that misses one would send
    // the unwinder to the wrong frame.
    MOX_ASSERT(false);
    with_table = false;
  }
  if (with_table) {
    bytes[2] = DW_EH_PE_udata4;
    bytes[3] = DW_EH_PE_datarel | DW_EH_PE_sdata4;
    swaps.put_32(rows, &bytes[8]);
    std::stable_sort(hdr.table, hdr.table + rows,
                     [](const eh_frame_table_row& a, const eh_frame_table_row& b) {
                       return a.initial_location < b.initial_location;
                     });
    const mox_vma at = header->output_section->vma + header->output_offset;
    for (uint32_t i = 0; i < rows; i++) {
      uint8_t* row = &bytes[kTableStart + static_cast<size_t>(i) * kRowSize];
      swaps.put_32(hdr.table[i].initial_location - at, row);
      swaps.put_32(hdr.table[i].fde_address - at, row + 4);
    }
  } else {
    bytes[2] = DW_EH_PE_omit;
    bytes[3] = DW_EH_PE_omit;
  }
  return mox_set_section_contents(&output, header->output_section, bytes.data(),
                                  header->output_offset, header->size);
}
