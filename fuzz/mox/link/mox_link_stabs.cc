// Stabs merging over hostile ".stab"/".stabstr" contents of up to three link inputs. The
// first byte chooses which value fields the "deleted symbol" test answers for; then each
// input is: a count byte, that many 12-byte entries (big-endian), a length byte and that many
// string bytes. The inputs are merged, collected entries dropped, everything written to an
// output in memory, and offsets mapped; the written entries must name the strings their
// inputs named.
#include <cstdint>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "fuzz/mox/held_section.h"
#include "mox/link/stabs.h"
#include "mox/mox.h"

namespace {

// The pointers lead into the fuzzer's input and own nothing; the sizes are already cut to what the
// input holds.
struct input_bytes {
  const uint8_t* stabs;
  size_t stab_size;
  const uint8_t* strings;
  size_t string_size;
};

uint8_t deleted_mask;
// The low three bits of the entry number are tested against the mask. Offset 32 lies in entry 2,
// so mask 2 deletes it and mask 5 keeps it; entries 0, 8, 16 and so on are never deleted.
bool deleted(mox_size offset, void*) { return ((offset / 12) & 7 & deleted_mask) != 0; }

void quiet_handler(const char*, ...) {}

// One input through all the stages. A null info means that merging gave no record, and the final
// check then skips the input.
struct linked {
  mox_descriptor* d = nullptr;
  mox_section* stab = nullptr;
  mox_section* strings = nullptr;
  mox_stab_section_info* info = nullptr;
  input_bytes bytes{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  deleted_mask = data[0];
  size_t at = 1;
  std::vector<input_bytes> parts;
  while (parts.size() < 3 && at < size) {
    input_bytes part{};
    size_t count = data[at++];
    part.stabs = data + at;
    // The count is cut to the bytes left, so the last entry may be partial: count 2 takes 24 bytes
    // of 30, but only 10 of 10.
    part.stab_size = count * 12 < size - at ? count * 12 : size - at;
    at += part.stab_size;
    // Entries may use up the input; the length is then 0 and no byte is read for it.
    size_t length = at < size ? data[at++] : 0;
    part.strings = data + at;
    part.string_size = length < size - at ? length : size - at;
    at += part.string_size;
    parts.push_back(part);
  }
  mox_error_handler_type old_handler = mox_set_error_handler(quiet_handler);

  mox_stab_info info{};
  std::vector<linked> inputs(parts.size());
  mox_size string_offset = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    linked& in = inputs[i];
    in.bytes = parts[i];
    in.d = _mox_new_descriptor();
    in.d->target = &binary_vec;
    in.d->direction = MOX_DIRECTION_READ;
    in.d->format = MOX_FORMAT_OBJECT;
    in.d->file_name = "in.o";
    in.stab = held_section(in.d, ".stab", parts[i].stabs, parts[i].stab_size);
    in.strings = held_section(in.d, ".stabstr", parts[i].strings, parts[i].string_size);
    void* record = nullptr;
    // Only the first input passes a place for the string offset. After a failure the loop goes on
    // with info null, but a stab section that exists is still laid out and written below.
    if (in.stab == nullptr || in.strings == nullptr ||
        !_mox_link_section_stabs(in.d, &info, in.stab, in.strings, &record,
                                 i == 0 ? &string_offset : nullptr))
      continue;
    in.info = static_cast<mox_stab_section_info*>(record);
    // Entries are dropped before the layout, because the offsets below are summed from the section
    // sizes as they stand afterwards.
    if (in.info != nullptr) _mox_discard_section_stabs(in.d, in.stab, in.info, deleted, nullptr);
  }

  // The output: every input's entries one after another, then the strings.
  mox_descriptor* out = _mox_new_descriptor();
  out->target = &binary_vec;
  out->file_name = "out";
  mox_make_writable(out);
  out->format = MOX_FORMAT_OBJECT;
  mox_section* stab_out = mox_make_section_with_flags(out, ".stab", SEC_ALLOC | SEC_CONTENTS);
  mox_section* str_out = mox_make_section_with_flags(out, ".stabstr", SEC_ALLOC | SEC_CONTENTS);
  mox_size total = 0;
  for (linked& in : inputs) {
    if (in.stab == nullptr) continue;
    in.stab->output_section = stab_out;
    // Sections follow one another without gaps: sizes 24 and 36 give offsets 0 and 24 and a total
    // of 60.
    in.stab->output_offset = total;
    total += in.stab->size;
  }
  stab_out->size = total;
  mox_size strings_size = info.stabstr != nullptr ? info.stabstr->size : 0;
  str_out->size = strings_size;
  // The strings start right after the last entry, which is where the check looks for them in the
  // image.
  str_out->lma = str_out->vma = total;
  if (info.stabstr != nullptr) info.stabstr->output_section = str_out;

  bool written = true;
  for (linked& in : inputs) {
    if (in.stab == nullptr || in.stab->size == 0) continue;
    // The writer gets a copy it may change, since the check compares against the untouched input.
    // The added byte keeps the vector from being empty.
    std::vector<uint8_t> contents(in.bytes.stabs, in.bytes.stabs + in.bytes.stab_size);
    contents.resize(contents.size() + 1);
    // The call stands before "&& written" so that every section is still written after an earlier
    // failure.
    written = _mox_write_section_stabs(out, &info, in.stab, in.info, contents.data()) && written;
  }
  written = _mox_write_stab_strings(out, &info) && written;

  const mox_memory_buffer* memory = std::get<mox_memory_buffer*>(out->stream);
  if (written && info.stabstr != nullptr && memory->byte_count >= uint64_t{total} + strings_size) {
    const uint8_t* image = memory->buffer;
    const char* merged = reinterpret_cast<const char*>(image + total);
    for (linked& in : inputs) {
      if (in.info == nullptr) continue;
      mox_size base = 0;
      mox_size next_base = 0;
      for (uint32_t j = 0; j < in.info->count; ++j) {
        const uint8_t* entry = in.bytes.stabs + j * 12;
        // Type 0 marks the header of a unit, whose value field holds the size of that unit's
        // strings. With headers of 10 and 20, the second unit starts at 10, so its string index 3
        // means input byte 13. The header itself already uses the new base.
        if (entry[4] == 0) {
          base = next_base;
          next_base += mox_get_32_big(entry + 8);
        }
        mox_vma to = _mox_stab_offset_after_merge(in.stab, in.info, j * 12);
        uint32_t index = in.info->string_indexes[j];
        // A removed entry has no place in the output, so its offset must map to the all-ones
        // value.
        if (index == MOX_STAB_REMOVED) {
          if (to != 0xffffffff) __builtin_trap();
          continue;
        }
        // A kept entry must land on a whole 12-byte slot inside the section's size after dropping.
        if (to >= in.stab->size || to % 12 != 0) __builtin_trap();
        const uint8_t* out_entry = image + in.stab->output_offset + to;
        if (mox_get_32_big(out_entry) != index || index >= strings_size) __builtin_trap();
        // A terminator must exist before the end of the merged strings, or the strcmp below would
        // run past them.
        if (memchr(merged + index, '\0', strings_size - index) == nullptr) __builtin_trap();
        // The entry names the string its input named.
        mox_size from = base + mox_get_32_big(entry);
        const char* original = reinterpret_cast<const char*>(in.bytes.strings) + from;
        if (from >= in.bytes.string_size || strcmp(original, merged + index) != 0)
          __builtin_trap();
      }
    }
  }
  _mox_free_stab_info(&info);

  // The image checked above belongs to the output's memory stream, so the output is closed only
  // once the check is done.
  mox_close_without_writing(out);
  for (linked& in : inputs) mox_close_without_writing(in.d);
  mox_set_error_handler(old_handler);
  return 0;
}
