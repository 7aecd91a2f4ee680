// Texts of the file and program headers: machine names, the per-machine e_flags text,
// segment types and section flags.
#include <cstdio>
#include <cstring>
#include <string>

#include "questry/peruse/elf_read.h"
#include "questry/peruse/names.h"

// Turns numbers from the ELF file header, program headers and section headers into display text.
// Known codes come back as string literals, while an unlisted code is formatted into a static
// buffer inside the function, so such a result lasts until the next call of the same function. The
// e_flags text is built by machine_flags_text, which hands ARM, MIPS, m68k and SH to helpers that
// append to one shared string and decodes the other machines inline. Segment types and section
// flags also depend on elf_header.machine, so the file header has to be loaded before those are
// asked for.
const char* machine_name(unsigned machine) {
  static char buffer[32];
  switch (machine) {
    case 0: return "None";
    case 1: return "WE32100";
    case 2: return "Sparc";
    case 3: return "Intel 80386";
    case 4: return "MC68000";
    case 5: return "MC88000";
    case 6: return "Intel 80486";
    case 7: return "Intel 80860";
    case 8: return "MIPS R3000";
    case 9: return "IBM System/370";
    case 10: return "MIPS R4000 big-endian";
    case 11: return "Sparc v9 (old)";
    case 15: return "HPPA";
    case 17: return "Power PC (old)";
    case 18: return "Sparc v8+";
    case 19: return "Intel 90860";
    case 20: return "PowerPC";
    case 21: return "PowerPC64";
    // Some machines answer to two numbers, a small one and a large alternative. Both labels must
    // share the return, and machine_flags_text has to list the same pair where it decodes that
    // machine, as it does for 87 and 0x9080.
    case 22: case 0xa390: return "IBM S/390";
    case 36: return "NEC V800";
    case 37: return "Fujitsu FR20";
    case 38: return "TRW RH32";
    case 39: return "MCORE";
    case 40: return "ARM";
    case 41: return "Digital Alpha (old)";
    case 42: return "Renesas / SuperH SH";
    case 43: return "Sparc v9";
    case 44: return "Siemens Tricore";
    case 45: return "ARC";
    case 46: return "Renesas H8/300";
    case 47: return "Renesas H8/300H";
    case 48: return "Renesas H8S";
    case 49: return "Renesas H8/500";
    case 50: return "Intel IA-64";
    case 51: return "Stanford MIPS-X";
    case 52: return "Motorola Coldfire";
    case 53: return "Motorola M68HC12";
    case 54: return "Fujitsu Multimedia Accelerator";
    case 55: return "Siemens PCP";
    case 56: return "Sony nCPU embedded RISC processor";
    case 57: return "Denso NDR1 microprocesspr";
    case 58: return "Motorola Star*Core processor";
    case 59: return "Toyota ME16 processor";
    case 60: return "STMicroelectronics ST100 processor";
    case 61: return "Advanced Logic Corp. TinyJ embedded processor";
    case 62: return "Advanced Micro Devices X86-64";
    case 66: return "Siemens FX66 microcontroller";
    case 67: return "STMicroelectronics ST9+ 8/16 bit microcontroller";
    case 68: return "STMicroelectronics ST7 8-bit microcontroller";
    case 69: return "Motorola MC68HC16 Microcontroller";
    case 70: return "Motorola MC68HC11 Microcontroller";
    case 71: return "Motorola MC68HC08 Microcontroller";
    case 72: return "Motorola MC68HC05 Microcontroller";
    case 73: return "Silicon Graphics SVx";
    case 74: return "STMicroelectronics ST19 8-bit microcontroller";
    case 75: return "Digital VAX";
    case 76: return "Axis Communications 32-bit embedded processor";
    case 77: return "Infineon Technologies 32-bit embedded cpu";
    case 78: return "Element 14 64-bit DSP processor";
    case 79: return "LSI Logic's 16-bit DSP processor";
    case 80: return "Educational 64-bit processor";
    case 81: return "Harvard Universitys's machine-independent object format";
    case 82: return "Vitesse Prism";
    case 83: case 0x1057: return "Atmel AVR 8-bit microcontroller";
    case 84: case 0x3330: return "Fujitsu FR30";
    case 85: case 0x7650: return "d10v";
    case 86: case 0x7676: return "d30v";
    case 87: case 0x9080: return "NEC v850";
    case 88: case 0x9041: return "Renesas M32R (formerly Mitsubishi M32r)";
    case 89: case 0xbeef: return "mn10300";
    case 90: case 0xdead: return "mn10200";
    case 91: case 99: return "picoJava";
    case 92: case 0x8472: return "OpenRISC";
    case 94: case 0xabc7: return "Tensilica Xtensa Processor";
    case 101: case 0x8217: return "Ubicom IP2xxx 8-bit microcontrollers";
    case 106: return "Analog Devices Blackfin";
    case 113: return "Altera Nios II";
    case 114: return "National Semiconductor CRX microprocessor";
    case 0x2530: return "Morpho Techologies MT processor";
    case 0x4688: return "Infineon Technologies xc16x";
    case 0x5441: return "Fujitsu FR-V";
    case 0x5aa5: return "OpenDLX";
    case 0x9026: return "Alpha";
    case 0xad45: return "Sanyo Xstormy16 CPU core";
    case 0xfeb0: return "Renesas M32c";
    case 0xfeba: return "Vitesse IQ2000";
    case 0xfebb: return "Altera Nios";
  }
  // The longest result is 11 characters of prefix plus 8 hex digits, which fits in 32 bytes. Two
  // unknown machines named in one printf call would both show the later text, because they share
  // this buffer.
  snprintf(buffer, sizeof buffer, "<unknown>: %x", machine);
  return buffer;
}

// Appends the ARM text in two stages: the two low bits that mean the same under each EABI version,
// then the bits whose meaning depends on the version in the top byte. For 0x05800000 the result is
// ", Version5 EABI, BE8".
static void arm_flags_text(uint32_t flags, std::string& text) {
  // The top byte holds the EABI version and is examined separately, so it is masked off here. What
  // stays in f is the set of bits still to be explained.
  uint32_t f = flags & 0xffffff;
  bool unknown = false;
  if (f & 0x1) {
    text += ", relocatable executable";
    // Clearing the bit matters: walk reports whatever is left in f, and a bit left standing here
    // would come out as unknown.
    f &= ~0x1u;
  }
  if (f & 0x2) {
    text += ", has entry point";
    f &= ~0x2u;
  }
  // Each EABI version gives its own meaning to the remaining bits, lowest first.
  auto walk = [&](const uint32_t* bits, const char* const* names, size_t count) {
    // Ends after at most 24 rounds, since f starts with 24 bits and loses one per round.
    while (f != 0) {
      // For an unsigned value, f & -f isolates the lowest set bit: 0x14 gives 0x4 first and 0x10
      // on the next round.
      uint32_t bit = f & -f;
      f &= ~bit;
      size_t i = 0;
      while (i < count && bits[i] != bit) ++i;
      // The two arrays run in parallel, so names[i] belongs to bits[i] and count must match both.
      // Unlisted bits are merely remembered, which yields one ", <unknown>" at the end however
      // many there are.
      if (i < count)
        text += names[i];
      else
        unknown = true;
    }
  };
  // The whole top byte is compared in place, without shifting, so the case labels are full 32-bit
  // values.
  switch (flags & 0xff000000) {
    case 0: {
      text += ", Oxa EABI";
      static const uint32_t bits[] = {0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400, 0x800};
      static const char* const names[] = {
          ", interworking enabled", ", uses APCS/26", ", uses APCS/float", ", position independent",
          ", 8 bit structure alignment", ", uses new ABI", ", uses old ABI", ", software FP",
          ", VFP", ", Maverick FP"};
      // The count is written by hand; a row added to both arrays has no effect until this number
      // grows with them.
      walk(bits, names, 10);
      break;
    }
    case 0x01000000: {
      text += ", Version1 EABI";
      static const uint32_t bits[] = {0x4};
      static const char* const names[] = {", sorted symbol tables"};
      walk(bits, names, 1);
      break;
    }
    case 0x02000000: {
      text += ", Version2 EABI";
      static const uint32_t bits[] = {0x4, 0x8, 0x10};
      static const char* const names[] = {", sorted symbol tables",
                                          ", dynamic symbols use segment index",
                                          ", mapping symbols precede others"};
      walk(bits, names, 3);
      break;
    }
    // No bit table belongs to this version, so bits remaining in f add nothing to the text.
    case 0x03000000: text += ", Version3 EABI"; break;
    case 0x04000000:
    case 0x05000000: {
      // Versions 4 and 5 share their two bits and differ just in the label.
      text += (flags & 0xff000000) == 0x04000000 ? ", Version4 EABI" : ", Version5 EABI";
      static const uint32_t bits[] = {0x400000, 0x800000};
      static const char* const names[] = {", LE8", ", BE8"};
      walk(bits, names, 2);
      break;
    }
    default:
      text += ", <unrecognized EABI>";
      // With an unrecognized version the bits cannot be named, so f is tested directly and walk is
      // not run; the flag tested after the switch stays false and the word is not added twice.
      if (f) text += ", <unknown>";
      break;
  }
  if (unknown) text += ", <unknown>";
}

// Tests independent single-bit flags. The text follows the order of the rows and not the value of
// the bits, so moving a row changes the output. Bits without a row are passed over silently.
static void append_bits(uint32_t flags, std::string& text,
                        std::initializer_list<std::pair<uint32_t, const char*>> rows) {
  for (const auto& row : rows)
    if (flags & row.first) text += row.second;
}

// Reads e_flags as a mixture of single bits and three packed fields: CPU in 0xff0000, ABI in
// 0xf000 and ISA level in the top four bits. For 0x70001005 the result is ", noreorder, cpic, o32,
// mips32r2".
static void mips_flags_text(uint32_t flags, std::string& text) {
  append_bits(flags, text, {{1, ", noreorder"}, {2, ", pic"}, {4, ", cpic"},
                            {0x10, ", ugen_reserved"}, {0x20, ", abi2"}, {0x80, ", odk first"},
                            {0x100, ", 32bitmode"}});
  switch (flags & 0xff0000) {
    // Zero means that no particular CPU is recorded, which is normal and gets no text; a nonzero
    // value outside the list is reported as unknown.
    case 0: break;
    case 0x810000: text += ", 3900"; break;
    case 0x820000: text += ", 4010"; break;
    case 0x830000: text += ", 4100"; break;
    case 0x850000: text += ", 4650"; break;
    case 0x870000: text += ", 4120"; break;
    case 0x880000: text += ", 4111"; break;
    case 0x8a0000: text += ", sb1"; break;
    case 0x910000: text += ", 5400"; break;
    case 0x980000: text += ", 5500"; break;
    case 0x990000: text += ", 9000"; break;
    default: text += ", unknown CPU"; break;
  }
  switch (flags & 0xf000) {
    case 0: break;
    case 0x1000: text += ", o32"; break;
    case 0x2000: text += ", o64"; break;
    case 0x3000: text += ", eabi32"; break;
    case 0x4000: text += ", eabi64"; break;
    default: text += ", unknown ABI"; break;
  }
  if (flags & 0x8000000) text += ", mdmx";
  if (flags & 0x4000000) text += ", mips16";
  switch (flags & 0xf0000000) {
    // Unlike the CPU and ABI fields, zero is a real value here and names the first ISA level.
    case 0: text += ", mips1"; break;
    case 0x10000000: text += ", mips2"; break;
    case 0x20000000: text += ", mips3"; break;
    case 0x30000000: text += ", mips4"; break;
    case 0x40000000: text += ", mips5"; break;
    case 0x50000000: text += ", mips32"; break;
    case 0x60000000: text += ", mips64"; break;
    case 0x70000000: text += ", mips32r2"; break;
    case 0x80000000: text += ", mips64r2"; break;
    default: text += ", unknown ISA"; break;
  }
}

// Appends the 68000 family text. The low four bits select a ColdFire ISA, and the float and mac
// bits are looked at just when that field is nonzero. For 0x15 the result is ", cf, isa B, mac".
static void m68k_flags_text(uint32_t flags, std::string& text) {
  // The mask has two bits, 0x800000 and 0x10000, and either one is enough for this text.
  if (flags & 0x810000) text += ", cpu32";
  if (flags & 0x1000000) text += ", m68000";
  if (flags & 0xf) {
    text += ", cf, isa ";
    switch (flags & 0xf) {
      // Values 1 and 2 are both ISA A, with 1 marking the variant without divide; 4 and 5 split
      // ISA B in the same way over nousp.
      case 1: text += "A"; text += ", nodiv"; break;
      case 2: text += "A"; break;
      case 3: text += "A+"; break;
      case 4: text += "B"; text += ", nousp"; break;
      case 5: text += "B"; break;
      default: text += "unknown"; break;
    }
    if (flags & 0x40) text += ", float";
    // A two-bit field rather than two flags: both bits together are a value of their own, and zero
    // adds no text.
    switch (flags & 0x30) {
      case 0x10: text += ", mac"; break;
      case 0x20: text += ", emac"; break;
      case 0x30: text += ", unknown mac"; break;
    }
  }
}

// Looks up the low five bits as an index into a table, so the position of a name is its code. The
// null entries hold the places of codes without a name and must stay, or later names would shift.
static void sh_flags_text(uint32_t flags, std::string& text) {
  static const char* const names[] = {
      nullptr, ", sh1", ", sh2", ", sh3", ", sh-dsp", ", sh3-dsp", ", sh4al-dsp", nullptr,
      ", sh3e", ", sh4", ", sh5", ", sh2e", ", sh4a", ", sh2a", nullptr, nullptr,
      ", sh4-nofpu", ", sh4a-nofpu", ", sh4-nommu-nofpu", ", sh2a-nofpu", ", sh3-nommu",
      ", sh2a-nofpu-or-sh4-nommu-nofpu", ", sh2a-nofpu-or-sh3-nommu", ", sh2a-or-sh4",
      ", sh2a-or-sh3e"};
  unsigned field = flags & 0x1f;
  // The field can reach 31 but the table ends at 24, so the index is checked against the array
  // size before use. Codes 25 to 31 and the null entries both end as ", unknown ISA".
  const char* name = field < sizeof names / sizeof names[0] ? names[field] : nullptr;
  text += name ? name : ", unknown ISA";
}

// Builds the decoded e_flags text for one machine. Pieces carry their own leading comma, so they
// can be joined without knowing which came first. The result points into a static string: the next
// call clears it, and a caller who needs the text longer has to copy it.
const char* machine_flags_text(uint32_t flags, unsigned machine) {
  static std::string text;
  text.clear();
  // Zero flags give empty text before a machine is looked at. Hence defaults such as ", mips1", ",
  // tso" or ", 32-bit" show up just when some other bit is set.
  if (flags == 0) return "";
  switch (machine) {
    case 40: arm_flags_text(flags, text); break;
    case 4: m68k_flags_text(flags, text); break;
    case 8:
    case 10: mips_flags_text(flags, text); break;
    case 15:
      // The low 16 bits are one architecture number, compared as a whole, while the bits above are
      // independent flags. For 0x80210 the text is ", PA-RISC 1.1, wide".
      switch (flags & 0xffff) {
        case 0x20b: text += ", PA-RISC 1.0"; break;
        case 0x210: text += ", PA-RISC 1.1"; break;
        case 0x214: text += ", PA-RISC 2.0"; break;
      }
      append_bits(flags, text, {{0x10000, ", trapnil"}, {0x20000, ", ext"}, {0x40000, ", lsb"},
                                {0x80000, ", wide"}, {0x100000, ", no kabp"},
                                {0x400000, ", lazyswap"}});
      break;
    case 20:
      append_bits(flags, text, {{0x80000000, ", emb"}, {0x10000, ", relocatable"},
                                {0x8000, ", relocatable-lib"}});
      break;
    case 42: sh_flags_text(flags, text); break;
    case 43:
      // The rows are not in bit order: 0xc00 gives ", ultrasparcIII, halr1", followed by the
      // memory model from the low two bits.
      append_bits(flags, text, {{0x100, ", v8+"}, {0x200, ", ultrasparcI"},
                                {0x800, ", ultrasparcIII"}, {0x400, ", halr1"},
                                {0x800000, ", ledata"}});
      // Value 3 has no case and adds nothing.
      switch (flags & 3) {
        case 0: text += ", tso"; break;
        case 1: text += ", pso"; break;
        case 2: text += ", rmo"; break;
      }
      break;
    case 50:
      text += (flags & 0x10) ? ", 64-bit" : ", 32-bit";
      if (flags & 0x20) text += ", reduced fp model";
      // Bit 0x80 implies a constant gp and its text says so, so 0x40 is tested just when 0x80 is
      // clear; otherwise the phrase would appear twice.
      if (flags & 0x80) text += ", no function descriptors, constant gp";
      else if (flags & 0x40) text += ", constant gp";
      if (flags & 0x100) text += ", absolute";
      break;
    case 75:
      append_bits(flags, text, {{1, ", non-PIC"}, {0x100, ", D-Float"}, {0x200, ", G-Float"}});
      break;
    case 87:
    case 0x9080:
      // The architecture sits in the top four bits. Zero is the base v850, reached here when lower
      // bits made the flags nonzero.
      switch (flags & 0xf0000000) {
        case 0x10000000: text += ", v850e"; break;
        case 0x20000000: text += ", v850e1"; break;
        case 0: text += ", v850"; break;
        default: text += ", unknown v850 architecture variant"; break;
      }
      break;
    case 88:
    case 0x9041:
      if ((flags & 0x30000000) == 0) text += ", m32r";
      break;
    case 91:
    case 99:
      append_bits(flags, text, {{0x10, ", new calling convention"},
                                {0x20, ", oxa calling convention"}});
      break;
    case 0x5441:
      switch (flags & 0xff000000) {
        case 0: break;
        case 0x1000000: text += ", fr500"; break;
        case 0x2000000: text += ", fr300"; break;
        case 0x3000000: text += ", simple"; break;
        case 0x4000000: text += ", tomcat"; break;
        case 0x5000000: text += ", fr400"; break;
        case 0x6000000: text += ", fr550"; break;
        case 0x7000000: text += ", fr405"; break;
        case 0x8000000: text += ", fr450"; break;
        default: text += ", fr???"; break;
      }
      break;
  }
  // Machines without a case arrive here with the string still empty, so the caller gets "" and not
  // a null pointer.
  return text.c_str();
}

// Names a program header type in three steps: types common to all machines, then the processor
// range, then the OS range. Within the ranges a machine-specific name is tried first, and an
// offset from the start of the range is the fallback.
const char* segment_type_name(uint32_t type) {
  static char buffer[32];
  switch (type) {
    case 0: return "NULL";
    case 1: return "LOAD";
    case 2: return "DYNAMIC";
    case 3: return "INTERP";
    case 4: return "NOTE";
    case 5: return "SHLIB";
    case 6: return "PHDR";
    case 7: return "TLS";
    // The GNU types lie inside the OS range tested further down, so they must be matched first;
    // otherwise 0x6474e551 would print as LOOS+474e551.
    case 0x6474e550: return "GNU_EH_FRAME";
    case 0x6474e551: return "GNU_STACK";
    case 0x6474e552: return "GNU_RELRO";
  }
  unsigned machine = elf_header.machine;
  if (type >= 0x70000000 && type <= 0x7fffffff) {
    const char* name = nullptr;
    // The same number means different things per machine: 0x70000001 is EXIDX on ARM, RTPROC on
    // MIPS and PARISC_UNWIND on PA-RISC.
    switch (machine) {
      case EM_MIPS:
      case EM_MIPS_RS3_LE:
        name = type == 0x70000000 ? "REGINFO"
               : type == 0x70000001 ? "RTPROC"
               : type == 0x70000002 ? "OPTIONS"
                                    : nullptr;
        break;
      case EM_PARISC: name = parisc_segment_type_name(type); break;
      case EM_IA_64: name = ia64_segment_type_name(type); break;
      case EM_ARM: name = type == 0x70000001 ? "EXIDX" : nullptr; break;
    }
    if (name != nullptr) return name;
    // Type 0x70000005 on ARM has no name and prints as LOPROC+5.
    snprintf(buffer, sizeof buffer, "LOPROC+%x", type - 0x70000000);
    return buffer;
  }
  if (type >= 0x60000000 && type <= 0x6fffffff) {
    const char* name = nullptr;
    if (machine == EM_PARISC) name = parisc_segment_type_name(type);
    if (machine == EM_IA_64) name = ia64_segment_type_name(type);
    if (name != nullptr) return name;
    snprintf(buffer, sizeof buffer, "LOOS+%x", type - 0x60000000);
    return buffer;
  }
  snprintf(buffer, sizeof buffer, "<unknown>: %x", type);
  return buffer;
}

extern int want_section_details;

// Describes sh_flags in one of two styles chosen by want_section_details: a hex value with full
// names, or a compact run of letters. Both peel off the lowest set bit first, so the order follows
// bit value: 0x6 gives "AX", or "[00000006]: ALLOC, EXEC" for a 32-bit file.
const char* section_flags_text(uint64_t flags) {
  static char buffer[1024];
  // One table serves both styles, so a new flag needs its letter and its name in the same row.
  static const struct {
    uint64_t bit;
    char letter;
    const char* name;
  } rows[] = {{0x1, 'W', "WRITE"},      {0x2, 'A', "ALLOC"},       {0x4, 'X', "EXEC"},
              {0x10, 'M', "MERGE"},     {0x20, 'S', "STRINGS"},    {0x40, 'I', "INFO LINK"},
              {0x80, 'L', "LINK ORDER"}, {0x100, 'O', "OS NONCONF"}, {0x200, 'G', "GROUP"},
              {0x400, 'T', "TLS"}};
  char* p = buffer;
  char* end = buffer + sizeof buffer;
  if (want_section_details) {
    int digits = is_32bit_elf ? 8 : 16;
    // The width and the precision are both given, so the number is padded with zeros to 8 or 16
    // digits. Since snprintf returns the length it wanted to write, p stays inside the buffer just
    // because the names add up to far less than 1024 characters.
    p += snprintf(p, end - p, "[%*.*x]: ", digits, digits, lo32(flags));
    // Unnamed bits are gathered into three groups and printed after the names, each group as one
    // hex value. An example is 0x00100002 in a 32-bit file: "[00100002]: ALLOC, OS (00100000)".
    uint32_t os_bits = 0, proc_bits = 0, unknown_bits = 0;
    bool first = true;
    uint64_t rest = flags;
    while (rest != 0) {
      uint64_t bit = rest & -rest;
      rest &= ~bit;
      const char* name = nullptr;
      for (const auto& row : rows)
        if (row.bit == bit) name = row.name;
      if (name != nullptr) {
        p += snprintf(p, end - p, "%s%s", first ? "" : ", ", name);
        first = false;
      } else if (bit & 0x0ff00000) {
        os_bits |= lo32(bit);
      } else if (bit & 0xf0000000) {
        proc_bits |= lo32(bit);
      } else {
        unknown_bits |= lo32(bit);
      }
    }
    if (os_bits) {
      p += snprintf(p, end - p, "%sOS (%*.*x)", first ? "" : ", ", digits, digits, os_bits);
      first = false;
    }
    if (proc_bits) {
      p += snprintf(p, end - p, "%sPROC (%*.*x)", first ? "" : ", ", digits, digits, proc_bits);
      first = false;
    }
    if (unknown_bits)
      snprintf(p, end - p, "%sUNKNOWN (%*.*x)", first ? "" : ", ", digits, digits, unknown_bits);
    return buffer;
  }
  // Several OS bits share one 'o' and several processor bits one 'p'; these flags remember that
  // the letter is already out.
  bool os_done = false, proc_done = false;
  uint64_t rest = flags;
  // Keeps one byte free for the terminating zero written after the loop.
  while (rest != 0 && p + 1 < end) {
    uint64_t bit = rest & -rest;
    // The bit must be cleared before the continue statements below, or the loop would meet the
    // same bit forever.
    rest &= ~bit;
    char letter = 0;
    for (const auto& row : rows)
      if (row.bit == bit) letter = row.letter;
    // Bit 0x10000000 has its own letter on x86-64 and must be caught before the processor mask
    // turns it into 'p'. There 0x10000006 gives "AXl"; on other machines it gives "AXp".
    if (letter == 0 && elf_header.machine == EM_X86_64 && bit == 0x10000000) letter = 'l';
    if (letter == 0) {
      if (bit & 0x0ff00000) {
        if (os_done) continue;
        os_done = true;
        letter = 'o';
      } else if (bit & 0xf0000000) {
        if (proc_done) continue;
        proc_done = true;
        letter = 'p';
      } else if (bit > 0xffffffffu && proc_done) {
        continue;  // the processor mask also cleared everything above 32 bits
      } else {
        letter = 'x';
      }
    }
    *p++ = letter;
  }
  *p = 0;
  return buffer;
}
