// The few places where the copy reaches into ELF-specific data of its input and output.
#include "questry/recast/elf_edits.h"

// The ELF records come with the ELF back end; a library without it has no ELF outputs.
#if __has_include("mox/elf/elf_file_data.h")
#include "mox/elf/elf_copy.h"
#include "mox/elf/elf_file_data.h"
#include "mox/elf/elf_sections.h"
#include "mox/target.h"

namespace {
constexpr uint32_t elf_section_type_nobits = 8;
}

void make_elf_section_nobits(mox_section* s) {
  elf_section_record* record = elf_section_data(s);
  if (record) record->this_header.type = elf_section_type_nobits;
}

void keep_elf_section_links(mox_descriptor* input, mox_section* in, mox_descriptor* output,
                            mox_section* out) {
  mox_elf_copy_section_links(*input, *in, *output, *out);
}

void set_elf_machine(mox_descriptor* d, uint16_t machine) {
  elf_file_data* data = elf_data(*d);
  if (data) data->header.machine = machine;
}

namespace {

bool is_elf_descriptor(const mox_descriptor* d) {
  return d != nullptr && d->target != nullptr && d->target->flavour == MOX_FLAVOUR_ELF &&
         d->private_data != nullptr;
}

}  // namespace

mox_symbol* elf_group_signature(mox_descriptor* input, mox_section* group, mox_symbol** symbols,
                                int32_t count) {
  if (!is_elf_descriptor(input) || !(group->flags & SEC_GROUP) || group->private_data == nullptr)
    return nullptr;
  const elf_internal_section_header& header = elf_section_data(group)->this_header;
  const elf_file_data* data = elf_data(*input);
  if (header.type != SHT_GROUP || data->symtab_index == 0 || header.link != data->symtab_index)
    return nullptr;
  if (header.info == 0 || count <= 0 || header.info > static_cast<uint32_t>(count)) return nullptr;
  return symbols[header.info - 1];
}

bool elf_group_keeps_a_member(mox_descriptor* input, mox_section* group,
                              bool (*kept)(mox_descriptor*, mox_section*)) {
  if (!is_elf_descriptor(input) || !(group->flags & SEC_GROUP) || group->private_data == nullptr)
    return true;
  bool found = false;
  elf_walk_group_members(elf_section_data(group)->next_in_group, [&](mox_section* member) {
    found = kept(input, member);
    return !found;
  });
  return found;
}

void carry_elf_group_signatures(mox_descriptor* input, mox_symbol** symbols, int32_t count) {
  for (mox_section* s = input->first_section; s != nullptr; s = s->next) {
    mox_section* out = s->output_section;
    if (out == nullptr || out->private_data == nullptr || !is_elf_descriptor(out->owner)) continue;
    mox_symbol* signature = elf_group_signature(input, s, symbols, count);
    if (signature != nullptr) elf_section_data(out)->group.symbol = signature;
  }
}
#else
void make_elf_section_nobits(mox_section*) {}
void keep_elf_section_links(mox_descriptor*, mox_section*, mox_descriptor*, mox_section*) {}
void set_elf_machine(mox_descriptor*, uint16_t) {}
mox_symbol* elf_group_signature(mox_descriptor*, mox_section*, mox_symbol**, int32_t) {
  return nullptr;
}
bool elf_group_keeps_a_member(mox_descriptor*, mox_section*,
                              bool (*)(mox_descriptor*, mox_section*)) {
  return true;
}
void carry_elf_group_signatures(mox_descriptor*, mox_symbol**, int32_t) {}
#endif
