// Editing and writing hostile ".eh_frame" sections the way an ELF link does: up to four
// inputs are edited in turn (CIEs merged across them, FDEs of "discarded" code dropped, in a
// static, shared or relocatable link), placed one after another, asked for the output offset
// of every byte before and after the final write, written, and the ".eh_frame_hdr" table
// built. The library's assertion reports end the run, so an inconsistency the editor only
// notes is found as well as a crash.
//
// Input: a flags byte (1 shared, 2 relocatable, 4 header, 8 relocations only at multiples of
// 4, 16 relocations out of order), a byte whose bits say which FDEs count as discarded, the
// input count less one (low two bits), then each input but the last as a big-endian 16-bit
// length and its bytes, and the last input as the rest.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/mox/held_section.h"
#include "mox/elf/link/eh_frame.h"
#include "mox/elf/link/elf_link.h"
#include "mox/mox.h"
#include "mox/targets.h"

namespace {

bool store(mox_descriptor&, mox_section&, const void*, mox_file_offset, mox_size) { return true; }

const mox_target_vector& vector() {
  static const mox_target_vector v = [] {
    mox_target_vector copy = elf32_bigarm_vec;
    copy.set_section_contents = store;
    return copy;
  }();
  return v;
}

void abort_on_report(const char*, ...) { abort(); }

uint8_t discarded_bits = 0;
bool discarded(mox_vma offset, void*) { return (discarded_bits >> ((offset / 4) % 8)) & 1; }

mox_descriptor* new_elf(const char* name) {
  mox_descriptor* d = _mox_new_descriptor();
  d->target = &vector();
  d->file_name = name;
  if (!mox_make_writable(d) || !mox_init_format(d, MOX_FORMAT_OBJECT)) abort();
  return d;
}

constexpr mox_flags kFrameFlags = SEC_ALLOC | SEC_LOAD | SEC_READONLY | SEC_DATA;

struct input {
  mox_descriptor* d = nullptr;
  mox_section* frames = nullptr;
  std::vector<uint8_t> original;
  std::vector<elf_internal_reloc> relocs;
  elf_reloc_cookie cookie{};
};

// The entries of an edited section must tile its new size.
void check_layout(const mox_section& s) {
  if (s.info_kind != MOX_SECTION_INFO_EH_FRAME) return;
  auto* info = static_cast<eh_frame_section_info*>(elf_section_data(&s)->editing_info);
  uint64_t total = 0;
  for (uint32_t i = 0; i < info->count; i++) {
    const eh_frame_entry& e = info->entries[i];
    if (e.removed) continue;
    if (e.new_offset != total) abort();
    total += eh_entry_output_size(e, 4);
  }
  if (total != s.size) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  mox_set_error_handler(abort_on_report);
  const uint8_t flags = data[0];
  discarded_bits = data[1];
  const size_t count = (data[2] & 3) + 1;
  data += 3;
  size -= 3;

  mox_descriptor* output = new_elf("out");
  mox_section* out_frames = mox_make_section_with_flags(output, ".eh_frame", kFrameFlags | SEC_CONTENTS);
  mox_section* out_header = mox_make_section_with_flags(output, ".eh_frame_hdr", kFrameFlags | SEC_CONTENTS);
  out_frames->vma = 0x9000;
  out_header->vma = 0x8f00;
  mox_link_info info{};
  info.relocatable = (flags & 2) != 0;
  info.output = output;
  info.hash = output->target->new_link_table(*output);
  if (info.hash == nullptr) abort();
  if (flags & 1) mox_elf_link_settings_of(&info)->output = ELF_LINK_OUTPUT_SHARED;
  elf_link_table* table = elf_link_table_of(&info);
  elf_link_entry* personalities[2] = {
      reinterpret_cast<elf_link_entry*>(mox_link_hash_lookup(info.hash, "p0", true, false, false)),
      reinterpret_cast<elf_link_entry*>(mox_link_hash_lookup(info.hash, "p1", true, false, false)),
  };
  elf_internal_symbol locals[2] = {};

  std::vector<std::unique_ptr<input>> inputs;
  mox_descriptor** tail = &info.input_descriptors;
  for (size_t i = 0; i < count; i++) {
    size_t length = size;
    if (i + 1 < count) {
      if (size < 2) break;
      length = std::min<size_t>((size_t{data[0]} << 8) | data[1], size - 2);
      data += 2;
      size -= 2;
    }
    auto in = std::make_unique<input>();
    in->d = new_elf("in.o");
    in->original.assign(data, data + length);
    data += length;
    size -= length;
    in->frames = held_section(in->d, ".eh_frame", in->original.data(), length, kFrameFlags);
    if (in->frames == nullptr) abort();
    in->frames->alignment_power = 2;
    in->frames->output_section = out_frames;
    for (uint32_t o = 0; o < length; o++) {
      if ((flags & 8) && o % 4 != 0) continue;
      in->relocs.push_back({o, ((o % 3) + 1) << 8 | 2, 0});  // symbol 1 local, 2 and 3 global
    }
    if (!in->relocs.empty()) {
      in->frames->flags |= SEC_RELOC;
      in->frames->reloc_count = static_cast<uint32_t>(in->relocs.size());
    }
    in->cookie.input = in->d;
    if (flags & 16) std::reverse(in->relocs.begin(), in->relocs.end());
    in->cookie.relocs = in->cookie.rel = in->relocs.data();
    in->cookie.rel_end = in->relocs.data() + in->relocs.size();
    in->cookie.relocs_sorted = (flags & 16) == 0;
    in->cookie.local_symbols = locals;
    in->cookie.local_count = 2;
    in->cookie.first_global = 2;
    in->cookie.symbol_hashes = personalities;
    *tail = in->d;
    tail = &in->d->next_link_input;
    inputs.push_back(std::move(in));
  }

  if ((flags & 4) && !inputs.empty()) {
    mox_section* header = mox_make_section_with_flags(
        inputs.front()->d, ".eh_frame_hdr", kFrameFlags | SEC_CONTENTS | SEC_LINKER_CREATED);
    header->alignment_power = 2;
    header->output_section = out_header;
    table->eh_info.header_section = header;
    _mox_elf_eh_frame_header_needed(&info);
  }
  for (auto& in : inputs) {
    _mox_elf_edit_eh_frame(*in->d, &info, *in->frames, discarded, &in->cookie);
    check_layout(*in->frames);
  }
  _mox_elf_eh_frame_header_size(*output, &info);

  mox_vma offset = 0;
  for (auto& in : inputs) {
    offset = (offset + 3) & ~mox_vma{3};
    in->frames->output_offset = offset;
    offset += in->frames->size;
  }
  out_frames->size = offset;
  if (table->eh_info.header_section != nullptr) out_header->size = table->eh_info.header_section->size;

  for (auto& in : inputs) {
    const mox_size raw = in->frames->raw_size != 0 ? in->frames->raw_size : in->frames->size;
    for (mox_vma o = 0; o <= raw; o++) _mox_elf_eh_frame_offset_of(*output, &info, *in->frames, o);
  }
  for (auto& in : inputs) {
    std::vector<uint8_t> contents = in->original;
    contents.resize(std::max<size_t>(contents.size(), in->frames->size) + 1);
    if (!(in->frames->flags & SEC_EXCLUDE) &&
        !_mox_elf_write_section_eh_frame(*output, &info, *in->frames, contents.data())) {
      abort();
    }
    for (mox_vma o = 0; o <= in->frames->raw_size; o++) {
      _mox_elf_eh_frame_offset_of(*output, &info, *in->frames, o);
    }
  }
  if (!_mox_elf_write_eh_frame_header(*output, &info)) abort();

  _mox_elf_free_link_table(info.hash);
  for (auto& in : inputs) mox_close_without_writing(in->d);
  mox_close_without_writing(output);
  return 0;
}
