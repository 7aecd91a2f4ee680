// The ARM build-attribute reader over hostile section contents. Byte 0 chooses the byte
// order of the lengths; the rest is the section. Whatever is read must be written in the
// size computed for it and read back to the same attributes, and the merge of what was read
// into a second file must finish, so the writer, the list order and the merge rules all see
// what a hostile section can make.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mox/elf/arm/arm_attributes.h"
#include "mox/error.h"
#include "mox/mox.h"
#include "mox/targets.h"

namespace {

void ignore_messages(const char*, ...) {}

mox_descriptor* new_descriptor(bool big) {
  mox_descriptor templ{};
  templ.target = big ? &elf32_bigarm_vec : &elf32_littlearm_vec;
  return mox_create_descriptor("fuzz", &templ);
}

std::string describe(mox_descriptor* d) {
  elf32_arm_file_data* ad = elf32_arm_data(*d);
  std::string out;
  auto one = [&out](uint32_t tag, const arm_build_attribute& a) {
    if (tag < 4 || arm_attribute_is_default(&a)) return;
    out += std::to_string(tag) + ":" + std::to_string(a.kind) + ":";
    if (a.kind & ARM_ATTRIBUTE_INTEGER) out += std::to_string(a.integer);
    out += ":";
    if ((a.kind & ARM_ATTRIBUTE_STRING) && a.string != nullptr) out += a.string;
    out += ";";
  };
  for (uint32_t tag = 0; tag < 32; tag++) one(tag, ad->fixed_attributes[tag]);
  for (arm_build_attribute_node* p = ad->attribute_list; p != nullptr; p = p->next) {
    one(p->tag, p->attribute);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  mox_set_error_handler(ignore_messages);
  bool big = (data[0] & 1) != 0;
  // An exact-size heap copy, so that any read past the section is seen.
  std::vector<uint8_t> section(data + 1, data + size);
  mox_descriptor* d = new_descriptor(big);
  mox_descriptor* again = new_descriptor(big);
  mox_descriptor* merged = new_descriptor(big);
  if (d == nullptr || again == nullptr || merged == nullptr) abort();
  elf32_arm_parse_attributes(*d, section.data(), section.size());

  uint32_t written_size = elf32_arm_attributes_section_size(*d);
  std::vector<uint8_t> written(written_size);
  elf32_arm_write_attributes_section(*d, written.data(), written_size);
  elf32_arm_parse_attributes(*again, written.data(), written.size());
  if (describe(d) != describe(again)) abort();

  elf32_arm_merge_eabi_attributes(*d, *merged);
  elf32_arm_merge_eabi_attributes(*again, *merged);
  std::vector<uint8_t> merged_bytes(elf32_arm_attributes_section_size(*merged));
  elf32_arm_write_attributes_section(*merged, merged_bytes.data(),
                                     static_cast<uint32_t>(merged_bytes.size()));

  mox_close(d);
  mox_close(again);
  mox_close(merged);
  return 0;
}
