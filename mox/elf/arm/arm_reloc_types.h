// The ARM relocation types the link code names (the ELF for the ARM Architecture numbers).
// The relocation descriptions themselves are the tables of arm_reloc_tables.cc.
#pragma once

#include <cstdint>

// Gives the ARM link code its relocation type numbers as compile-time constants, each with one
// definition shared by all the sources that include it. The link code takes a type from the low
// byte of a relocation's info word, so a constant must keep the number that object files carry.
// Order matters for the thread-local types: the relocation code tests them as the ranges 17 to 19
// and 104 to 108, so a new name inside either range would count as thread-local there.
inline constexpr uint32_t R_ARM_NONE = 0;
inline constexpr uint32_t R_ARM_PC24 = 1;
inline constexpr uint32_t R_ARM_ABS32 = 2;
inline constexpr uint32_t R_ARM_REL32 = 3;
inline constexpr uint32_t R_ARM_ABS16 = 5;
inline constexpr uint32_t R_ARM_ABS12 = 6;
inline constexpr uint32_t R_ARM_THM_ABS5 = 7;
inline constexpr uint32_t R_ARM_ABS8 = 8;
inline constexpr uint32_t R_ARM_THM_CALL = 10;
inline constexpr uint32_t R_ARM_XPC25 = 15;
inline constexpr uint32_t R_ARM_THM_XPC22 = 16;
inline constexpr uint32_t R_ARM_TLS_DTPMOD32 = 17;
inline constexpr uint32_t R_ARM_TLS_DTPOFF32 = 18;
inline constexpr uint32_t R_ARM_TLS_TPOFF32 = 19;
inline constexpr uint32_t R_ARM_COPY = 20;
inline constexpr uint32_t R_ARM_GLOB_DAT = 21;
inline constexpr uint32_t R_ARM_JUMP_SLOT = 22;
inline constexpr uint32_t R_ARM_RELATIVE = 23;
inline constexpr uint32_t R_ARM_GOTOFF32 = 24;
inline constexpr uint32_t R_ARM_GOTPC = 25;
inline constexpr uint32_t R_ARM_GOT32 = 26;
inline constexpr uint32_t R_ARM_PLT32 = 27;
inline constexpr uint32_t R_ARM_CALL = 28;
inline constexpr uint32_t R_ARM_JUMP24 = 29;
inline constexpr uint32_t R_ARM_THM_JUMP24 = 30;
inline constexpr uint32_t R_ARM_ALU_PCREL_7_0 = 32;
inline constexpr uint32_t R_ARM_ALU_PCREL_15_8 = 33;
inline constexpr uint32_t R_ARM_ALU_PCREL_23_15 = 34;
// The static dispatch has no case for this type or for R_ARM_TARGET2, because types pass through
// elf32_arm_resolve_target_reloc first.
inline constexpr uint32_t R_ARM_TARGET1 = 38;
inline constexpr uint32_t R_ARM_V4BX = 40;
inline constexpr uint32_t R_ARM_TARGET2 = 41;
inline constexpr uint32_t R_ARM_PREL31 = 42;
inline constexpr uint32_t R_ARM_THM_JUMP19 = 51;
inline constexpr uint32_t R_ARM_THM_JUMP6 = 52;
inline constexpr uint32_t R_ARM_GOT_PREL = 96;
inline constexpr uint32_t R_ARM_GNU_VTENTRY = 100;
inline constexpr uint32_t R_ARM_GNU_VTINHERIT = 101;
inline constexpr uint32_t R_ARM_THM_JUMP11 = 102;
inline constexpr uint32_t R_ARM_THM_JUMP8 = 103;
inline constexpr uint32_t R_ARM_TLS_GD32 = 104;
inline constexpr uint32_t R_ARM_TLS_LDM32 = 105;
inline constexpr uint32_t R_ARM_TLS_LDO32 = 106;
inline constexpr uint32_t R_ARM_TLS_IE32 = 107;
inline constexpr uint32_t R_ARM_TLS_LE32 = 108;
