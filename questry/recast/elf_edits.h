// The few places where the copy reaches into ELF-specific data of an output.
#pragma once

#include <cstdint>

struct mox_descriptor;
struct mox_section;

// Gives an output section no file contents (the ELF "nobits" type).
void make_elf_section_nobits(mox_section* s);
// Stores a machine number in the output's ELF header.
void set_elf_machine(mox_descriptor* d, uint16_t machine);
