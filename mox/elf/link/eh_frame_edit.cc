// Editing an input ".eh_frame" once its link has placed the sections: a CIE equal to the one
// before it (in this input or the previous one) is dropped and its FDEs use that one, FDEs
// of discarded code are dropped, trailing DW_CFA_nop padding goes, and in a shared link
// absolute FDE and LSDA pointers are marked to become pc-relative. Each entry's place in the
// output is decided here; eh_frame_write.cc moves the bytes there at the final link. The FDEs
// of a section the program loads are counted for the lookup table of ".eh_frame_hdr".
//
// Input that cannot be read as expected is never reported: the section stays as it is, the
// lookup table of ".eh_frame_hdr" (which could no longer name every FDE) is given up, and
// the next section does not merge with CIEs seen before.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "mox/descriptor.h"
#include "mox/elf/elf_constants.h"
#include "mox/elf/link/eh_frame.h"
#include "mox/elf/link/elf_link_internal.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

// The relocations of the section being edited, in offset order.
struct reloc_view {
  const elf_reloc_cookie* cookie = nullptr;
  std::vector<elf_internal_reloc> sorted;  // a copy, when the cookie's are not in order
  const elf_internal_reloc* begin = nullptr;
  const elf_internal_reloc* end = nullptr;

  explicit reloc_view(const elf_reloc_cookie* c) : cookie(c) {
    if (c == nullptr || c->relocs == nullptr || c->rel_end == nullptr) return;
    begin = c->relocs;
    end = c->rel_end;
    if (!c->relocs_sorted) {
      sorted.assign(begin, end);
      std::stable_sort(sorted.begin(), sorted.end(),
                       [](const elf_internal_reloc& a, const elf_internal_reloc& b) {
                         return a.offset < b.offset;
                       });
      begin = sorted.data();
      end = begin + sorted.size();
    }
  }

  const elf_internal_reloc* at(uint32_t offset) const {
    const elf_internal_reloc* r =
        std::lower_bound(begin, end, offset, [](const elf_internal_reloc& a, uint32_t o) {
          return a.offset < o;
        });
    return r != end && r->offset == offset ? r : nullptr;
  }

  // Whether a relocation other than at `allowed` or `also` changes a byte of [first, last),
  // each field taken to be `width` bytes wide.
  bool touches(uint32_t first, uint32_t last, uint32_t width, uint32_t allowed,
               uint32_t also) const {
    const uint32_t from = first > width - 1 ? first - (width - 1) : 0;
    const elf_internal_reloc* r =
        std::lower_bound(begin, end, from, [](const elf_internal_reloc& a, uint32_t o) {
          return a.offset < o;
        });
    for (; r != end && r->offset < last; r++) {
      if (r->offset != allowed && r->offset != also) return true;
    }
    return false;
  }

  // The link entry of the global symbol a relocation names; null for a local symbol or none.
  elf_link_entry* global_entry(const elf_internal_reloc& r, bool* local) const {
    const uint32_t index = r.info >> 8;
    *local = false;
    if (index == 0) return nullptr;
    const bool global = index >= cookie->local_count || cookie->local_symbols == nullptr ||
                        elf_st_bind(cookie->local_symbols[index].info) != STB_LOCAL;
    if (!global || cookie->symbol_hashes == nullptr || index < cookie->first_global) {
      *local = true;
      return nullptr;
    }
    return elf_link_follow(cookie->symbol_hashes[index - cookie->first_global]);
  }
};

// An entry while the section is read: FDEs name their CIE by its index here, or (a CIE of an
// earlier section) by its record.
struct parsed_entry {
  eh_frame_entry entry;
  int64_t cie_index;  // -1: entry.cie is already the CIE's record
};

void give_up(elf_eh_frame_header_info& hdr) {
  hdr.table_wanted = false;
  hdr.last_cie = eh_cie_fields{};
  hdr.last_cie_section = nullptr;
  hdr.last_cie_entry = nullptr;
}

bool same_cie(const eh_cie_fields& a, const eh_cie_fields& b) {
  if (a.initial_instructions_length == EH_CIE_NEVER_EQUAL ||
      b.initial_instructions_length == EH_CIE_NEVER_EQUAL) {
    return false;
  }
  return a.output_section == b.output_section && a.length == b.length &&
         a.version == b.version && strcmp(a.augmentation, b.augmentation) == 0 &&
         strcmp(a.augmentation, "eh") != 0 && a.code_align == b.code_align &&
         a.data_align == b.data_align && a.return_address_register == b.return_address_register &&
         a.augmentation_size == b.augmentation_size &&
         a.personality_entry == b.personality_entry &&
         a.personality_value == b.personality_value &&
         a.personality_encoding == b.personality_encoding && a.lsda_encoding == b.lsda_encoding &&
         a.fde_encoding == b.fde_encoding &&
         a.initial_instructions_length == b.initial_instructions_length &&
         memcmp(a.initial_instructions, b.initial_instructions, a.initial_instructions_length) == 0;
}

bool same_changes(const eh_frame_entry& a, const eh_frame_entry& b) {
  return a.make_relative == b.make_relative && a.make_lsda_relative == b.make_lsda_relative &&
         a.add_augmentation_size == b.add_augmentation_size &&
         a.add_fde_encoding == b.add_fde_encoding;
}

class editor {
 public:
  editor(mox_descriptor& input, mox_link_info* info, mox_section& s, const uint8_t* data,
         uint32_t length, uint32_t pointer_size, elf_eh_frame_header_info& hdr,
         bool (*reloc_deleted)(mox_vma, void*), void* cookie)
      : input_(input), info_(info), s_(s), data_(data), length_(length), ptr_(pointer_size),
        hdr_(hdr), reloc_deleted_(reloc_deleted), cookie_(cookie),
        relocs_(static_cast<const elf_reloc_cookie*>(cookie)) {
    const elf_backend_record* back_end = elf_backend_of(input);
    const bool shared = elf_link_is_shared(info);
    may_relative_ = shared && back_end->eh_frame_relative_hook != nullptr &&
                    back_end->eh_frame_relative_hook(input, info, s);
    may_lsda_relative_ = shared && back_end->eh_frame_lsda_relative_hook != nullptr &&
                         back_end->eh_frame_lsda_relative_hook(input, info, s);
    table_ok_ = hdr.table_wanted;
    in_table_ = eh_frames_loaded(s);
  }

  bool parse() {
    uint32_t pos = 0;
    while (pos < length_) {
      if (length_ - pos < 4) return false;
      const uint32_t length = input_.target->data.get_32(data_ + pos);
      // 0xffffffff introduces the 64-bit format, which .eh_frame does not use.
      if (length == 0xffffffff || length > length_ - pos - 4) return false;
      parsed_entry p{};
      p.cie_index = -1;
      p.entry.offset = pos;
      p.entry.size = length + 4;
      p.entry.fde_encoding = p.entry.lsda_encoding = DW_EH_PE_omit;
      if (length == 0) {
        // A terminator ends the section.
        if (pos + 4 != length_) return false;
        entries_.push_back(p);
        break;
      }
      if (length < 4) return false;
      const uint32_t id = input_.target->data.get_32(data_ + pos + 4);
      if (!(id == 0 ? take_cie(p) : take_fde(p, id))) return false;
      entries_.push_back(p);
      pos += length + 4;
    }
    return true;
  }

  // Stores the result in the section; false when there is no memory for it.
  bool commit(bool* changed) {
    const size_t count = entries_.size();
    auto* array =
        static_cast<eh_frame_entry*>(mox_alloc_array(&input_, count, sizeof(eh_frame_entry)));
    auto* sec_info = mox_alloc_object<eh_frame_section_info>(&input_);
    if (array == nullptr || sec_info == nullptr) return false;
    for (size_t i = 0; i < count; i++) {
      array[i] = entries_[i].entry;
      if (entries_[i].cie_index >= 0) array[i].cie = &array[entries_[i].cie_index];
    }
    uint32_t offset = 0;
    for (size_t i = 0; i < count; i++) {
      if (array[i].removed) continue;
      array[i].new_offset = offset;
      offset += eh_entry_output_size(array[i], ptr_);
    }
    sec_info->count = sec_info->allocated = static_cast<uint32_t>(count);
    sec_info->entries = array;
    if (last_cie_here_ >= 0) {
      hdr_.last_cie_entry = &array[last_cie_here_];
      hdr_.last_cie_section = &s_;
    }
    hdr_.fde_count += fde_count_;
    if (!table_ok_) hdr_.table_wanted = false;

    elf_section_data(&s_)->editing_info = sec_info;
    s_.info_kind = MOX_SECTION_INFO_EH_FRAME;
    s_.raw_size = length_;
    s_.size = offset;
    if (offset == 0) s_.flags |= SEC_EXCLUDE;
    *changed = offset != length_;
    return true;
  }

 private:
  // The record of the CIE that FDEs now use, from this section or an earlier one.
  const eh_frame_entry& current_cie() const {
    return current_cie_index_ >= 0 ? entries_[current_cie_index_].entry : *current_cie_record_;
  }

  bool take_cie(parsed_entry& p) {
    eh_frame_entry& e = p.entry;
    const uint8_t* record = data_ + e.offset;
    eh_cie_layout layout;
    if (!eh_parse_cie(record, e.size, e.offset, ptr_, &layout)) return false;
    // The final link relocates the section before the writer reads this CIE again: a
    // relocation anywhere but at its pointers could give it another shape.
    constexpr uint32_t none = UINT32_MAX;
    const uint32_t personality =
        layout.personality_offset != 0 ? e.offset + layout.personality_offset : none;
    const uint32_t eh_data = layout.is_eh ? e.offset + layout.after_augmentation : none;
    if (relocs_.touches(e.offset, e.offset + e.size, ptr_, personality, eh_data)) return false;
    e.is_cie = 1;
    e.fde_encoding = eh_effective_fde_encoding(layout);
    e.lsda_encoding = layout.lsda_encoding;
    e.personality_relative = layout.personality_offset != 0 &&
                             eh_application(layout.personality_encoding) == DW_EH_PE_pcrel;

    eh_cie_fields fields{};
    fields.length = e.size - 4;
    fields.version = layout.version;
    memcpy(fields.augmentation, record + layout.augmentation_offset, layout.augmentation_length);
    fields.code_align = layout.code_align;
    fields.data_align = layout.data_align;
    fields.return_address_register = layout.return_address_register;
    fields.augmentation_size = layout.augmentation_size;
    fields.output_section = s_.output_section;
    fields.personality_encoding = layout.personality_encoding;
    fields.lsda_encoding = layout.lsda_encoding;
    fields.fde_encoding = layout.fde_encoding;
    bool comparable = true;
    if (layout.personality_offset != 0) {
      fields.personality_value = static_cast<mox_vma>(eh_read_encoded_value(
          input_, record + layout.personality_offset, layout.personality_width,
          layout.personality_encoding));
      const elf_internal_reloc* r = relocs_.at(e.offset + layout.personality_offset);
      if (r != nullptr) {
        bool local = false;
        fields.personality_entry = relocs_.global_entry(*r, &local);
        // A local routine or a lost entry cannot be told apart from another one.
        if (local || ((r->info >> 8) != 0 && fields.personality_entry == nullptr)) {
          comparable = false;
        }
      } else if (e.personality_relative) {
        comparable = false;  // the value depends on where the pointer lies
      }
    }
    const uint32_t instructions = e.size - layout.instructions_offset;
    if (!comparable || instructions > EH_CIE_KEPT_INSTRUCTIONS) {
      fields.initial_instructions_length = EH_CIE_NEVER_EQUAL;
    } else {
      fields.initial_instructions_length = static_cast<uint8_t>(instructions);
      memcpy(fields.initial_instructions, record + layout.instructions_offset, instructions);
    }

    if (may_relative_ && !layout.is_eh) mark_relative(e, layout);
    if (may_lsda_relative_ && layout.lsda_encoding != DW_EH_PE_omit &&
        eh_application(layout.lsda_encoding) == DW_EH_PE_absptr) {
      e.make_lsda_relative = 1;
    }

    section_cie_offset_ = static_cast<int64_t>(e.offset);
    section_cie_layout_ = layout;
    const bool have_last = last_cie_here_ >= 0 || hdr_.last_cie_entry != nullptr;
    const eh_frame_entry* last =
        last_cie_here_ >= 0 ? &entries_[last_cie_here_].entry : hdr_.last_cie_entry;
    if (!info_->relocatable && have_last && same_cie(fields, hdr_.last_cie) &&
        same_changes(e, *last)) {
      e.removed = 1;
      // FDEs that follow use the earlier CIE.
      current_cie_index_ = last_cie_here_;
      current_cie_record_ = hdr_.last_cie_entry;
      return true;
    }
    hdr_.last_cie = fields;
    last_cie_here_ = static_cast<int64_t>(entries_.size());
    current_cie_index_ = last_cie_here_;
    current_cie_record_ = nullptr;
    return true;
  }

  // A CIE whose FDE pointers are absolute gets pc-relative ones, with the 'z' and 'R' it
  // lacks added, when the added bytes cannot disturb the fields after them.
  void mark_relative(eh_frame_entry& e, const eh_cie_layout& layout) {
    const uint8_t encoding = layout.fde_encoding;
    if (encoding != DW_EH_PE_omit) {
      if (eh_application(encoding) != DW_EH_PE_absptr ||
          eh_encoded_value_size(encoding, ptr_) != ptr_) {
        return;
      }
      e.make_relative = 1;
      return;
    }
    if (layout.has_z) {
      // The 'R' letter shifts the personality pointer by one byte, which an aligned one
      // cannot take; its encoding byte must fit the augmentation size as written.
      if (layout.personality_offset != 0 &&
          eh_application(layout.personality_encoding) == DW_EH_PE_aligned) {
        return;
      }
      const uint64_t room = uint64_t{1} << std::min<uint32_t>(7 * layout.augmentation_size_length, 40);
      if (uint64_t{layout.augmentation_size} + 1 >= room) return;
    }
    e.make_relative = 1;
    e.add_fde_encoding = 1;
    e.add_augmentation_size = layout.has_z ? 0 : 1;
  }

  bool take_fde(parsed_entry& p, uint32_t id) {
    eh_frame_entry& e = p.entry;
    // The CIE pointer counts back from its own field to the section's last CIE.
    if (section_cie_offset_ < 0 || id > e.offset + 4 ||
        e.offset + 4 - id != static_cast<uint64_t>(section_cie_offset_)) {
      return false;
    }
    eh_fde_layout layout;
    if (!eh_parse_fde(data_ + e.offset, e.size, section_cie_layout_, ptr_, &layout)) return false;
    const eh_frame_entry& cie = current_cie();
    p.cie_index = current_cie_index_;
    e.cie = current_cie_index_ >= 0 ? nullptr : current_cie_record_;
    e.fde_encoding = cie.fde_encoding;
    e.lsda_encoding = cie.lsda_encoding;
    if (layout.lsda_offset != 0) {
      if (layout.lsda_offset - 8 > 0xff) return false;
      e.lsda_offset = static_cast<uint8_t>(layout.lsda_offset - 8);
    }

    const uint32_t location = e.offset + 8;
    if (relocs_.at(location) == nullptr) return false;
    if (reloc_deleted_ != nullptr && reloc_deleted_(location, cookie_)) {
      e.removed = 1;
    } else if (in_table_) {
      fde_count_++;
      const uint8_t base = eh_application(e.fde_encoding);
      // The lookup table knows where absolute, pc-relative and .got-relative pointers lead;
      // in a shared object they must all be pc-relative.
      if ((base != DW_EH_PE_absptr && base != DW_EH_PE_pcrel && base != DW_EH_PE_datarel) ||
          (e.fde_encoding & DW_EH_PE_indirect) != 0) {
        table_ok_ = false;
      }
      if (elf_link_is_shared(info_) && base != DW_EH_PE_pcrel && !cie.make_relative) {
        table_ok_ = false;
      }
    }

    bool set_loc = false;
    const uint8_t* start = data_ + e.offset + layout.instructions_offset;
    const uint8_t* end = data_ + e.offset + e.size;
    const uint8_t* last = eh_instructions_end(start, end, layout.width, &set_loc);
    // An address a DW_CFA_set_loc gives would stay absolute while its FDE became relative.
    if (set_loc && cie.make_relative) return false;
    e.size = static_cast<uint32_t>(last - (data_ + e.offset));
    return true;
  }

  mox_descriptor& input_;
  mox_link_info* info_;
  mox_section& s_;
  const uint8_t* data_;
  uint32_t length_;
  uint32_t ptr_;
  elf_eh_frame_header_info& hdr_;
  bool (*reloc_deleted_)(mox_vma, void*);
  void* cookie_;
  reloc_view relocs_;
  bool may_relative_ = false;
  bool may_lsda_relative_ = false;
  bool table_ok_ = false;
  bool in_table_ = false;  // the section's FDEs get rows in the lookup table
  uint32_t fde_count_ = 0;
  std::vector<parsed_entry> entries_;
  // The last CIE record of this section (FDEs must name it) and its layout.
  int64_t section_cie_offset_ = -1;
  eh_cie_layout section_cie_layout_{};
  // The CIE FDEs use: an entry of this section (index) or a record of an earlier one.
  int64_t current_cie_index_ = -1;
  eh_frame_entry* current_cie_record_ = nullptr;
  // The last kept CIE, when it is one of this section's entries.
  int64_t last_cie_here_ = -1;
};

}  // namespace

uint32_t eh_entry_output_size(const eh_frame_entry& entry, uint32_t pointer_size) {
  if (entry.removed) return 0;
  if (!entry.is_cie && entry.size == 4) return 4;
  uint32_t size = entry.size;
  if (entry.is_cie) {
    size += 2 * (entry.add_augmentation_size + entry.add_fde_encoding);
  } else if (entry.cie != nullptr && entry.cie->add_augmentation_size) {
    size += 1;
  }
  return (size + pointer_size - 1) / pointer_size * pointer_size;
}

bool _mox_elf_edit_eh_frame(mox_descriptor& input, mox_link_info* info, mox_section& s,
                            bool (*reloc_deleted)(mox_vma offset, void* cookie), void* cookie) {
  elf_link_table* table = elf_link_table_of(info);
  // A section without contents (an ".eh_frame" of type NOBITS) holds no records to edit: it
  // is linked as it stands, and its size, which no file bytes back, is never allocated.
  if (table == nullptr || s.size == 0 || !(s.flags & SEC_CONTENTS) ||
      s.output_section == nullptr || mox_is_absolute_section(s.output_section)) {
    return false;
  }
  // A section is edited once; input offsets are gone afterwards.
  if (s.info_kind != MOX_SECTION_INFO_NONE || elf_section_data(&s) == nullptr) return false;
  elf_eh_frame_header_info& hdr = table->eh_info;

  uint8_t* contents = nullptr;
  if (!mox_malloc_and_get_section(&input, &s, &contents)) {
    free(contents);
    give_up(hdr);
    return false;
  }
  std::unique_ptr<uint8_t, decltype(&free)> hold(contents, free);
  const uint32_t length = s.raw_size != 0 ? s.raw_size : s.size;
  const bool has_relocs = (s.flags & SEC_RELOC) != 0 && s.reloc_count != 0;
  if (length == 4 && input.target->data.get_32(contents) == 0 && !has_relocs) return false;

  const uint32_t pointer_size = eh_pointer_size(input, info);
  if (pointer_size != 4 && pointer_size != 8) {
    give_up(hdr);
    return false;
  }
  editor e(input, info, s, contents, length, pointer_size, hdr, reloc_deleted, cookie);
  bool changed = false;
  if (!e.parse() || !e.commit(&changed)) {
    give_up(hdr);
    return false;
  }
  return changed;
}
