// Stab type codes the converter reads and writes, and the size of one stab entry in a stab
// section.
#pragma once

inline constexpr int N_UNDF = 0x00;
inline constexpr int N_FN_SEQ = 0x0c;
inline constexpr int N_WARNING = 0x1e;
inline constexpr int N_FN = 0x1f;
inline constexpr int N_GSYM = 0x20;
inline constexpr int N_FNAME = 0x22;
inline constexpr int N_FUN = 0x24;
inline constexpr int N_STSYM = 0x26;
inline constexpr int N_LCSYM = 0x28;
inline constexpr int N_MAIN = 0x2a;
inline constexpr int N_ROSYM = 0x2c;
inline constexpr int N_OBJ = 0x38;
inline constexpr int N_OPT = 0x3c;
inline constexpr int N_RSYM = 0x40;
inline constexpr int N_SLINE = 0x44;
inline constexpr int N_ENDM = 0x62;
inline constexpr int N_SO = 0x64;
inline constexpr int N_LSYM = 0x80;
inline constexpr int N_BINCL = 0x82;
inline constexpr int N_SOL = 0x84;
inline constexpr int N_PSYM = 0xa0;
inline constexpr int N_EINCL = 0xa2;
inline constexpr int N_LBRAC = 0xc0;
inline constexpr int N_EXCL = 0xc2;
inline constexpr int N_RBRAC = 0xe0;
inline constexpr int N_BCOMM = 0xe2;
inline constexpr int N_ECOMM = 0xe4;

// string offset (4), type (1), other (1), desc (2), value (4)
inline constexpr unsigned stab_entry_size = 12;
