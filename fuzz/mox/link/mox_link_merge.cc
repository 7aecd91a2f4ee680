// Merging hostile mergeable sections of up to four link inputs. Each section is: a byte of
// kind (bit 0: strings; bits 1-2: entry size 1, 2, 4 or 8; bits 3-5: alignment power 0-7;
// bit 6: a second output section; bit 7: excluded after registering), a length byte and that
// many content bytes. After the merge every offset of every merged section is mapped and the
// sections written one after another: each mapped offset must hold the byte the input had.
#include <cstdint>
#include <cstring>
#include <deque>
#include <variant>
#include <vector>

#include "fuzz/mox/held_section.h"
#include "mox/link/merge.h"
#include "mox/mox.h"

namespace {

void quiet_handler(const char*, ...) {}
void ignore_removed(mox_descriptor*, mox_section*) {}

struct merged_input {
  mox_descriptor* d = nullptr;
  mox_section* s = nullptr;
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  bool exclude_late = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mox_error_handler_type old_handler = mox_set_error_handler(quiet_handler);

  mox_descriptor* out = _mox_new_descriptor();
  out->target = &binary_vec;
  out->file_name = "out";
  mox_make_writable(out);
  out->format = MOX_FORMAT_OBJECT;
  mox_section* targets[2] = {
      mox_make_section_with_flags(out, ".rodata", SEC_ALLOC | SEC_CONTENTS),
      mox_make_section_with_flags(out, ".rodata2", SEC_ALLOC | SEC_CONTENTS)};

  std::vector<merged_input> inputs;
  std::deque<void*> records;
  mox_merge_group* groups = nullptr;
  size_t at = 0;
  while (inputs.size() < 4 && at + 2 <= size) {
    uint8_t kind = data[at];
    size_t length = data[at + 1];
    at += 2;
    if (length > size - at) length = size - at;
    merged_input in;
    in.bytes = data + at;
    in.size = length;
    in.exclude_late = (kind & 0x80) != 0;
    at += length;
    in.d = _mox_new_descriptor();
    in.d->target = &binary_vec;
    in.d->direction = MOX_DIRECTION_READ;
    in.d->format = MOX_FORMAT_OBJECT;
    in.d->file_name = "in.o";
    in.s = held_section(in.d, ".rodata", in.bytes, length,
                        SEC_ALLOC | SEC_MERGE | ((kind & 1) ? SEC_STRINGS : 0));
    in.s->entry_size = 1u << ((kind >> 1) & 3);
    in.s->alignment_power = (kind >> 3) & 7;
    in.s->output_section = targets[(kind >> 6) & 1];
    records.push_back(nullptr);
    inputs.push_back(in);
    _mox_add_merge_section(in.d, &groups, in.s, &records.back());
  }
  for (merged_input& in : inputs) {
    if (in.exclude_late) in.s->flags |= SEC_EXCLUDE;
  }
  _mox_merge_sections(out, nullptr, groups, ignore_removed);

  // Merged sections of each output section one after another, in input order.
  mox_vma next[2] = {0, 0};
  for (size_t i = 0; i < inputs.size(); ++i) {
    mox_section* s = inputs[i].s;
    if (records[i] == nullptr || (s->flags & SEC_EXCLUDE)) continue;
    int which = s->output_section == targets[0] ? 0 : 1;
    s->output_offset = next[which];
    next[which] += s->size;
  }
  targets[0]->size = next[0];
  targets[1]->size = next[1];
  targets[1]->file_position = next[0];
  bool written = true;
  for (size_t i = 0; i < inputs.size(); ++i) {
    auto* record = static_cast<mox_merge_section_info*>(records[i]);
    if (record != nullptr && !(inputs[i].s->flags & SEC_EXCLUDE))
      written = _mox_write_merged_section(out, inputs[i].s, record) && written;
  }

  const mox_memory_buffer* memory = std::get<mox_memory_buffer*>(out->stream);
  uint64_t image_size = uint64_t{next[0]} + next[1];
  if (written && memory->byte_count == image_size) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      auto* record = static_cast<mox_merge_section_info*>(records[i]);
      if (record == nullptr) continue;
      for (mox_vma offset = 0; offset <= inputs[i].size + 1; ++offset) {
        mox_section* s = inputs[i].s;
        mox_vma to = _mox_merged_section_offset(out, &s, record, offset);
        if (offset >= inputs[i].size) continue;
        if (s->flags & SEC_EXCLUDE) __builtin_trap();
        if (to >= s->size) __builtin_trap();
        int which = s->output_section == targets[0] ? 0 : 1;
        uint64_t place = (which == 0 ? 0 : uint64_t{next[0]}) + s->output_offset + to;
        if (place >= memory->byte_count || memory->buffer[place] != inputs[i].bytes[offset])
          __builtin_trap();
      }
    }
  }

  mox_close_without_writing(out);
  for (merged_input& in : inputs) mox_close_without_writing(in.d);
  mox_set_error_handler(old_handler);
  return 0;
}
