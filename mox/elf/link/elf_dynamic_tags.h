// The ".dynamic" tags, version-record constants and dynamic relocation classes the dynamic
// side of ELF linking writes (the few tags every ELF reader needs are in elf_constants.h).
#pragma once

#include <cstdint>

#include "mox/elf/elf_constants.h"

inline constexpr uint32_t DT_PLTRELSZ = 2;
inline constexpr uint32_t DT_PLTGOT = 3;
inline constexpr uint32_t DT_HASH = 4;
inline constexpr uint32_t DT_STRTAB = 5;
inline constexpr uint32_t DT_SYMTAB = 6;
inline constexpr uint32_t DT_RELA = 7;
inline constexpr uint32_t DT_RELASZ = 8;
inline constexpr uint32_t DT_RELAENT = 9;
inline constexpr uint32_t DT_STRSZ = 10;
inline constexpr uint32_t DT_SYMENT = 11;
inline constexpr uint32_t DT_INIT = 12;
inline constexpr uint32_t DT_FINI = 13;
inline constexpr uint32_t DT_SYMBOLIC = 16;
inline constexpr uint32_t DT_REL = 17;
inline constexpr uint32_t DT_RELSZ = 18;
inline constexpr uint32_t DT_RELENT = 19;
inline constexpr uint32_t DT_PLTREL = 20;
inline constexpr uint32_t DT_DEBUG = 21;
inline constexpr uint32_t DT_TEXTREL = 22;
inline constexpr uint32_t DT_JMPREL = 23;
inline constexpr uint32_t DT_BIND_NOW = 24;
inline constexpr uint32_t DT_INIT_ARRAY = 25;
inline constexpr uint32_t DT_FINI_ARRAY = 26;
inline constexpr uint32_t DT_INIT_ARRAYSZ = 27;
inline constexpr uint32_t DT_FINI_ARRAYSZ = 28;
inline constexpr uint32_t DT_FLAGS = 30;
inline constexpr uint32_t DT_PREINIT_ARRAY = 32;
inline constexpr uint32_t DT_PREINIT_ARRAYSZ = 33;
inline constexpr uint32_t DT_VERSYM = 0x6ffffff0;
inline constexpr uint32_t DT_RELACOUNT = 0x6ffffff9;
inline constexpr uint32_t DT_RELCOUNT = 0x6ffffffa;
inline constexpr uint32_t DT_FLAGS_1 = 0x6ffffffb;
inline constexpr uint32_t DT_VERDEF = 0x6ffffffc;
inline constexpr uint32_t DT_VERDEFNUM = 0x6ffffffd;
inline constexpr uint32_t DT_VERNEED = 0x6ffffffe;
inline constexpr uint32_t DT_VERNEEDNUM = 0x6fffffff;
inline constexpr uint32_t DT_AUXILIARY = 0x7ffffffd;
inline constexpr uint32_t DT_FILTER = 0x7fffffff;

// Whether a tag's value is an offset into ".dynstr".
inline constexpr bool elf_dynamic_tag_names_string(uint32_t tag) {
  return tag == DT_NEEDED || tag == DT_SONAME || tag == DT_RPATH || tag == DT_RUNPATH ||
         tag == DT_FILTER || tag == DT_AUXILIARY;
}

// Version records: the base definition's flag, and the sizes of the records of
// ".gnu.version_d" (definition 20, name 8) and ".gnu.version_r" (need 16, name 16).
inline constexpr uint16_t VER_FLG_BASE = 0x1;
inline constexpr uint32_t ELF_VERDEF_SIZE = 20;
inline constexpr uint32_t ELF_VERDAUX_SIZE = 8;
inline constexpr uint32_t ELF_VERNEED_SIZE = 16;
inline constexpr uint32_t ELF_VERNAUX_SIZE = 16;

// Classes of dynamic relocations, in the order sorting by offset puts equal offsets.
inline constexpr int ELF_RELOC_CLASS_NORMAL = 0;
inline constexpr int ELF_RELOC_CLASS_RELATIVE = 1;
inline constexpr int ELF_RELOC_CLASS_PLT = 2;
inline constexpr int ELF_RELOC_CLASS_COPY = 3;
