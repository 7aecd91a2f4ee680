// Numbers of the 32-bit ELF format that the back end reads and writes: file types, section
// types and flags, special section indexes, segment types and flags, symbol bindings and
// types, note and dynamic tags. Defined here from the format itself, not from a system
// header, so that the back end does not depend on what the host happens to ship.
#pragma once

#include <cstdint>

// ---- identification ----
inline constexpr int EI_CLASS = 4;
inline constexpr int EI_DATA = 5;
inline constexpr int EI_VERSION = 6;
inline constexpr int EI_OSABI = 7;
inline constexpr uint8_t ELFCLASS32 = 1;
inline constexpr uint8_t ELFCLASS64 = 2;
inline constexpr uint8_t ELFDATA2LSB = 1;
inline constexpr uint8_t ELFDATA2MSB = 2;
inline constexpr uint8_t EV_CURRENT = 1;

// ---- file types ----
inline constexpr uint32_t ET_NONE = 0;
inline constexpr uint32_t ET_REL = 1;
inline constexpr uint32_t ET_EXEC = 2;
inline constexpr uint32_t ET_DYN = 3;
inline constexpr uint32_t ET_CORE = 4;

// ---- section types ----
inline constexpr uint32_t SHT_NULL = 0;
inline constexpr uint32_t SHT_PROGBITS = 1;
inline constexpr uint32_t SHT_SYMTAB = 2;
inline constexpr uint32_t SHT_STRTAB = 3;
inline constexpr uint32_t SHT_RELA = 4;
inline constexpr uint32_t SHT_HASH = 5;
inline constexpr uint32_t SHT_DYNAMIC = 6;
inline constexpr uint32_t SHT_NOTE = 7;
inline constexpr uint32_t SHT_NOBITS = 8;
inline constexpr uint32_t SHT_REL = 9;
inline constexpr uint32_t SHT_SHLIB = 10;
inline constexpr uint32_t SHT_DYNSYM = 11;
inline constexpr uint32_t SHT_INIT_ARRAY = 14;
inline constexpr uint32_t SHT_FINI_ARRAY = 15;
inline constexpr uint32_t SHT_PREINIT_ARRAY = 16;
inline constexpr uint32_t SHT_GROUP = 17;
inline constexpr uint32_t SHT_SYMTAB_SHNDX = 18;
inline constexpr uint32_t SHT_GNU_HASH = 0x6ffffff6;
inline constexpr uint32_t SHT_GNU_LIBLIST = 0x6ffffff7;
inline constexpr uint32_t SHT_GNU_verdef = 0x6ffffffd;
inline constexpr uint32_t SHT_GNU_verneed = 0x6ffffffe;
inline constexpr uint32_t SHT_GNU_versym = 0x6fffffff;

// The tables a linked file keeps for its dynamic linking: its dynamic symbols, and the tables
// over them or over the strings of dynamic linking (hash tables of both kinds, dynamic section,
// versions, library list). An object has none of what they index.
inline constexpr bool elf_type_is_dynamic_table(uint32_t type) {
  switch (type) {
    case SHT_HASH:
    case SHT_GNU_HASH:
    case SHT_DYNAMIC:
    case SHT_DYNSYM:
    case SHT_GNU_LIBLIST:
    case SHT_GNU_verdef:
    case SHT_GNU_verneed:
    case SHT_GNU_versym:
      return true;
    default:
      return false;
  }
}

// ---- section flags ----
inline constexpr uint32_t SHF_WRITE = 0x1;
inline constexpr uint32_t SHF_ALLOC = 0x2;
inline constexpr uint32_t SHF_EXECINSTR = 0x4;
inline constexpr uint32_t SHF_MERGE = 0x10;
inline constexpr uint32_t SHF_STRINGS = 0x20;
inline constexpr uint32_t SHF_INFO_LINK = 0x40;
inline constexpr uint32_t SHF_LINK_ORDER = 0x80;
inline constexpr uint32_t SHF_GROUP = 0x200;
inline constexpr uint32_t SHF_TLS = 0x400;

inline constexpr uint32_t GRP_COMDAT = 1;

// ---- special section indexes ----
inline constexpr uint32_t SHN_UNDEF = 0;
inline constexpr uint32_t SHN_LORESERVE = 0xff00;
inline constexpr uint32_t SHN_ABS = 0xfff1;
inline constexpr uint32_t SHN_COMMON = 0xfff2;
inline constexpr uint32_t SHN_XINDEX = 0xffff;
inline constexpr uint32_t SHN_HIRESERVE = 0xffff;

// Placeholders for an output symbol defined relative to one of the output's own tables.
inline constexpr uint32_t ELF_PLACEHOLDER_SYMTAB = 0xff40;
inline constexpr uint32_t ELF_PLACEHOLDER_DYNSYM = 0xff41;
inline constexpr uint32_t ELF_PLACEHOLDER_STRTAB = 0xff42;
inline constexpr uint32_t ELF_PLACEHOLDER_SHSTRTAB = 0xff43;
inline constexpr uint32_t ELF_PLACEHOLDER_SHNDX = 0xff44;

// True for indexes 0xff00..0xffff, which never name a section header directly.
inline constexpr bool elf_index_is_reserved(uint32_t index) {
  return index >= SHN_LORESERVE && index <= SHN_HIRESERVE;
}

// A file numbers its section headers 0, 1, 2, ... without a gap, and its links, infos, group
// words and extended symbol indexes hold those numbers. Inside the library a header numbered
// 0xff00 or more sits in the slot 256 higher, so that a symbol's section index in
// 0xff00..0xffff keeps its reserved meaning (absolute, common, ...) and names no header.
// A number too large for any slot saturates, and so stays beyond every slot count.
inline constexpr uint32_t elf_slot_of_header(uint32_t number) {
  if (number < SHN_LORESERVE) return number;
  return number > UINT32_MAX - 256 ? UINT32_MAX : number + 256;
}

// The file's number of the header in `slot`; a slot past the reserved range moves down.
inline constexpr uint32_t elf_header_of_slot(uint32_t slot) {
  return slot > SHN_HIRESERVE ? slot - 256 : slot;
}

// ---- segment types and flags ----
// A file header holds at most 0xfffe as its program header count: this value says the count is
// in section header 0's info, as a section count from 0xff00 on is in its size.
inline constexpr uint32_t PN_XNUM = 0xffff;
inline constexpr uint32_t PT_NULL = 0;
inline constexpr uint32_t PT_LOAD = 1;
inline constexpr uint32_t PT_DYNAMIC = 2;
inline constexpr uint32_t PT_INTERP = 3;
inline constexpr uint32_t PT_NOTE = 4;
inline constexpr uint32_t PT_SHLIB = 5;
inline constexpr uint32_t PT_PHDR = 6;
inline constexpr uint32_t PT_TLS = 7;
inline constexpr uint32_t PT_GNU_EH_FRAME = 0x6474e550;
inline constexpr uint32_t PT_GNU_STACK = 0x6474e551;
inline constexpr uint32_t PT_GNU_RELRO = 0x6474e552;
inline constexpr uint32_t PF_X = 1;
inline constexpr uint32_t PF_W = 2;
inline constexpr uint32_t PF_R = 4;

// ---- symbols ----
inline constexpr uint8_t STB_LOCAL = 0;
inline constexpr uint8_t STB_GLOBAL = 1;
inline constexpr uint8_t STB_WEAK = 2;
inline constexpr uint8_t STT_NOTYPE = 0;
inline constexpr uint8_t STT_OBJECT = 1;
inline constexpr uint8_t STT_FUNC = 2;
inline constexpr uint8_t STT_SECTION = 3;
inline constexpr uint8_t STT_FILE = 4;
inline constexpr uint8_t STT_TLS = 6;
inline constexpr uint8_t elf_st_bind(uint8_t info) { return info >> 4; }
inline constexpr uint8_t elf_st_type(uint8_t info) { return info & 0xf; }
inline constexpr uint8_t elf_st_info(uint8_t bind, uint8_t type) {
  return static_cast<uint8_t>((bind << 4) | (type & 0xf));
}

// ---- dynamic tags ----
inline constexpr uint32_t DT_NULL = 0;
inline constexpr uint32_t DT_NEEDED = 1;
inline constexpr uint32_t DT_SONAME = 14;
inline constexpr uint32_t DT_RPATH = 15;
inline constexpr uint32_t DT_RUNPATH = 29;

// ---- notes ----
inline constexpr uint32_t NT_PRSTATUS = 1;
inline constexpr uint32_t NT_FPREGSET = 2;
inline constexpr uint32_t NT_PRPSINFO = 3;
inline constexpr uint32_t NT_AUXV = 6;
inline constexpr uint32_t NT_PSINFO = 13;
inline constexpr uint32_t NT_PRXFPREG = 0x46e62b7f;
