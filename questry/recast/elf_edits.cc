// The few places where the copy reaches into ELF-specific data of an output.
#include "questry/recast/elf_edits.h"

// The ELF records come with the ELF back end; a library without it has no ELF outputs.
#if __has_include("mox/elf/elf_file_data.h")
#include "mox/elf/elf_file_data.h"

namespace {
constexpr uint32_t elf_section_type_nobits = 8;
}

void make_elf_section_nobits(mox_section* s) {
  elf_section_record* record = elf_section_data(s);
  if (record) record->this_header.type = elf_section_type_nobits;
}

void set_elf_machine(mox_descriptor* d, uint16_t machine) {
  elf_file_data* data = elf_data(*d);
  if (data) data->header.machine = machine;
}
#else
void make_elf_section_nobits(mox_section*) {}
void set_elf_machine(mox_descriptor*, uint16_t) {}
#endif
