// Recognition of ELF object and core files (the recognize slots of every ELF vector), the
// allocation of the per-file data, the core-file queries, and reading an ELF image out of a
// target's memory.
#pragma once

#include "mox/elf/elf_backend.h"

const mox_target_vector* mox_elf32_recognise_object(mox_descriptor& d);
const mox_target_vector* mox_elf32_recognise_core(mox_descriptor& d);
bool _mox_elf_new_file_data(mox_descriptor& d);
bool _mox_elf_new_core_data(mox_descriptor& d);

const char* _mox_elf_core_command_name(mox_descriptor& core);
int _mox_elf_core_signal_number(mox_descriptor& core);
bool _mox_elf_core_matches_program(mox_descriptor& core, mox_descriptor& program);

mox_descriptor* mox_elf32_file_from_target_memory(mox_descriptor& templ, mox_vma address,
                                                  mox_vma* load_bias, elf_remote_read_fn read);
