// Texts for the numbers of the file header, dynamic tags, section types, symbols, versions
// and notes.
#include "questry/peruse/names.h"

#include <cstdio>

#include "questry/peruse/elf_read.h"

// Translates numeric ELF codes into names, partly by switch and partly by searching tables of
// these code and name pairs. Lookups that depend on the machine try common names first, then the
// table for elf_header.machine, and finally print the number with the range it falls in. The
// header must therefore be loaded before tags, section types, symbols or notes are named. Fallback
// texts are written to a static buffer in each function, which the next fallback in that function
// overwrites.
struct code_name {
  uint32_t code;
  const char* name;
};

// Takes the array by reference so that its length N is deduced and need not be passed. The search
// is linear and the first match wins. Null means that the code is not listed, which lets callers
// go on to a fallback.
template <size_t N>
static const char* find_name(const code_name (&table)[N], uint32_t code) {
  for (const code_name& row : table)
    if (row.code == code) return row.name;
  return nullptr;
}

const char* elf_class_name(unsigned value) {
  static char buffer[32];
  switch (value) {
    case 0: return "none";
    case 1: return "ELF32";
    case 2: return "ELF64";
  }
  // The result may be this static buffer or a literal, so callers must neither free nor keep it.
  snprintf(buffer, sizeof buffer, "<unknown: %x>", value);
  return buffer;
}

const char* data_encoding_name(unsigned value) {
  static char buffer[32];
  switch (value) {
    case 0: return "none";
    case 1: return "2's complement, little endian";
    case 2: return "2's complement, big endian";
  }
  snprintf(buffer, sizeof buffer, "<unknown: %x>", value);
  return buffer;
}

// Names the OS ABI byte of the file header. section_type_name also calls it for the ABI number
// packed into some IA-64 section types.
const char* osabi_name(unsigned value) {
  static char buffer[32];
  switch (value) {
    case 0: return "UNIX - System V";
    case 1: return "UNIX - HP-UX";
    case 2: return "UNIX - NetBSD";
    case 3: return "UNIX - Linux";
    case 4: return "Oxa OS";
    case 6: return "UNIX - Solaris";
    case 7: return "UNIX - AIX";
    case 8: return "UNIX - IRIX";
    case 9: return "UNIX - FreeBSD";
    case 10: return "UNIX - TRU64";
    case 11: return "Novell - Modesto";
    case 12: return "UNIX - OpenBSD";
    case 13: return "VMS - OpenVMS";
    case 14: return "HP - Non-Stop Kernel";
    case 15: return "Amiga Research OS";
    case 97: return "ARM";
    case 255: return "Standalone App";
  }
  snprintf(buffer, sizeof buffer, "<unknown: %x>", value);
  return buffer;
}

const char* file_type_name(unsigned value) {
  static char buffer[32];
  switch (value) {
    case 0: return "NONE (None)";
    case 1: return "REL (Relocatable file)";
    case 2: return "EXEC (Executable file)";
    case 3: return "DYN (Shared object file)";
    case 4: return "CORE (Core file)";
  }
  // The OS and processor ranges are told apart by the high byte, 0xfe or 0xff: 0xfe01 prints as
  // "OS Specific: (fe01)". Numbers outside both ranges are unknown.
  if (value >= 0xfe00 && value <= 0xfeff)
    snprintf(buffer, sizeof buffer, "OS Specific: (%x)", value);
  else if (value >= 0xff00 && value <= 0xffff)
    snprintf(buffer, sizeof buffer, "Processor Specific: (%x)", value);
  else
    snprintf(buffer, sizeof buffer, "<unknown>: %x", value);
  return buffer;
}

// Tags with one name on all machines. Several lie in the OS range or in the processor range, such
// as 0x7fffffff, so this table has to be searched before the range tests in dynamic_tag_name.
static const code_name common_tags[] = {
    {0, "NULL"}, {1, "NEEDED"}, {2, "PLTRELSZ"}, {3, "PLTGOT"}, {4, "HASH"}, {5, "STRTAB"},
    {6, "SYMTAB"}, {7, "RELA"}, {8, "RELASZ"}, {9, "RELAENT"}, {10, "STRSZ"}, {11, "SYMENT"},
    {12, "INIT"}, {13, "FINI"}, {14, "SONAME"}, {15, "RPATH"}, {16, "SYMBOLIC"}, {17, "REL"},
    {18, "RELSZ"}, {19, "RELENT"}, {20, "PLTREL"}, {21, "DEBUG"}, {22, "TEXTREL"},
    {23, "JMPREL"}, {24, "BIND_NOW"}, {25, "INIT_ARRAY"}, {26, "FINI_ARRAY"},
    {27, "INIT_ARRAYSZ"}, {28, "FINI_ARRAYSZ"}, {29, "RUNPATH"}, {30, "FLAGS"},
    {32, "PREINIT_ARRAY"}, {33, "PREINIT_ARRAYSZ"}, {0x6ffffdf5, "GNU_PRELINKED"},
    {0x6ffffdf6, "GNU_CONFLICTSZ"}, {0x6ffffdf7, "GNU_LIBLISTSZ"}, {0x6ffffdf8, "CHECKSUM"},
    {0x6ffffdf9, "PLTPADSZ"}, {0x6ffffdfa, "MOVEENT"}, {0x6ffffdfb, "MOVESZ"},
    {0x6ffffdfc, "FEATURE"}, {0x6ffffdfd, "POSFLAG_1"}, {0x6ffffdfe, "SYMINSZ"},
    {0x6ffffdff, "SYMINENT"}, {0x6ffffe00, "ADDRRNGLO"}, {0x6ffffef6, "TLSDESC_PLT"},
    {0x6ffffef7, "TLSDESC_GOT"}, {0x6ffffef8, "GNU_CONFLICT"}, {0x6ffffef9, "GNU_LIBLIST"},
    {0x6ffffefa, "CONFIG"}, {0x6ffffefb, "DEPAUDIT"}, {0x6ffffefc, "AUDIT"},
    {0x6ffffefd, "PLTPAD"}, {0x6ffffefe, "MOVETAB"}, {0x6ffffeff, "SYMINFO"},
    {0x6ffffff0, "VERSYM"}, {0x6ffffff9, "RELACOUNT"}, {0x6ffffffa, "RELCOUNT"},
    {0x6ffffffb, "FLAGS_1"}, {0x6ffffffc, "VERDEF"}, {0x6ffffffd, "VERDEFNUM"},
    {0x6ffffffe, "VERNEED"}, {0x6fffffff, "VERNEEDNUM"}, {0x7ffffffd, "AUXILIARY"},
    {0x7ffffffe, "USED"}, {0x7fffffff, "FILTER"},
};

// Valid for MIPS files alone: the same numbers have other meanings elsewhere, and 0x70000001 is
// SPARC_REGISTER on SPARC v9. The codes have gaps, so the table is searched and not indexed.
static const code_name mips_tags[] = {
    {0x70000001, "MIPS_RLD_VERSION"}, {0x70000002, "MIPS_TIME_STAMP"},
    {0x70000003, "MIPS_ICHECKSUM"}, {0x70000004, "MIPS_IVERSION"}, {0x70000005, "MIPS_FLAGS"},
    {0x70000006, "MIPS_BASE_ADDRESS"}, {0x70000007, "MIPS_MSYM"},
    {0x70000008, "MIPS_CONFLICT"}, {0x70000009, "MIPS_LIBLIST"},
    {0x7000000a, "MIPS_LOCAL_GOTNO"}, {0x7000000b, "MIPS_CONFLICTNO"},
    {0x70000010, "MIPS_LIBLISTNO"}, {0x70000011, "MIPS_SYMTABNO"},
    {0x70000012, "MIPS_UNREFEXTNO"}, {0x70000013, "MIPS_GOTSYM"},
    {0x70000014, "MIPS_HIPAGENO"}, {0x70000016, "MIPS_RLD_MAP"},
    {0x70000017, "MIPS_DELTA_CLASS"}, {0x70000018, "MIPS_DELTA_CLASS_NO"},
    {0x70000019, "MIPS_DELTA_INSTANCE"}, {0x7000001a, "MIPS_DELTA_INSTANCE_NO"},
    {0x7000001b, "MIPS_DELTA_RELOC"}, {0x7000001c, "MIPS_DELTA_RELOC_NO"},
    {0x7000001d, "MIPS_DELTA_SYM"}, {0x7000001e, "MIPS_DELTA_SYM_NO"},
    {0x70000020, "MIPS_DELTA_CLASSSYM"}, {0x70000021, "MIPS_DELTA_CLASSSYM_NO"},
    {0x70000022, "MIPS_CXX_FLAGS"}, {0x70000023, "MIPS_PIXIE_INIT"},
    {0x70000024, "MIPS_SYMBOL_LIB"}, {0x70000025, "MIPS_LOCALPAGE_GOTIDX"},
    {0x70000026, "MIPS_LOCAL_GOTIDX"}, {0x70000027, "MIPS_HIDDEN_GOTIDX"},
    {0x70000028, "MIPS_PROTECTED_GOTIDX"}, {0x70000029, "MIPS_OPTIONS"},
    {0x7000002a, "MIPS_INTERFACE"}, {0x7000002b, "MIPS_DYNSTR_ALIGN"},
    {0x7000002c, "MIPS_INTERFACE_SIZE"}, {0x7000002d, "MIPS_RLD_TEXT_RESOLVE_ADDR"},
    {0x7000002e, "MIPS_PERF_SUFFIX"}, {0x7000002f, "MIPS_COMPACT_SIZE"},
    {0x70000030, "MIPS_GP_VALUE"}, {0x70000031, "MIPS_AUX_DYNAMIC"},
};

// These PA-RISC tags start at 0x60000000, in the OS range, and so are consulted in a different
// branch from the MIPS ones.
static const code_name parisc_tags[] = {
    {0x60000000, "HP_LOAD_MAP"}, {0x60000001, "HP_DLD_FLAGS"}, {0x60000002, "HP_DLD_HOOK"},
    {0x60000003, "HP_UX10_INIT"}, {0x60000004, "HP_UX10_INITSZ"}, {0x60000005, "HP_PREINIT"},
    {0x60000006, "HP_PREINITSZ"}, {0x60000007, "HP_NEEDED"}, {0x60000008, "HP_TIME_STAMP"},
    {0x60000009, "HP_CHECKSUM"}, {0x6000000a, "HP_GST_SIZE"}, {0x6000000b, "HP_GST_VERSION"},
    {0x6000000c, "HP_GST_HASHVAL"}, {0x6000000d, "HP_GST_EPLTREL"},
    {0x6000000e, "HP_GST_EPLTRELSZ"}, {0x6000000f, "HP_FILTERED"},
    {0x60000010, "HP_FILTER_TLS"}, {0x60000011, "HP_COMPAT_FILTERED"},
    {0x60000012, "HP_LAZYLOAD"}, {0x60000013, "HP_BIND_NOW_COUNT"}, {0x60000014, "PLT"},
    {0x60000015, "PLT_SIZE"}, {0x60000016, "DLT"}, {0x60000017, "DLT_SIZE"},
};

// Names a dynamic section tag in the order common table, processor range, OS range, unknown. The
// order matters because the common table holds values from both ranges.
const char* dynamic_tag_name(uint64_t tag) {
  // Larger than the buffers elsewhere because "Operating System specific: " with 8 hex digits
  // takes 35 characters and a terminator.
  static char buffer[64];
  unsigned machine = elf_header.machine;
  // Tags of 64-bit files can exceed 32 bits. Without this test the cast would turn 0x100000001
  // into 1 and report NEEDED.
  if (tag <= 0xffffffffu) {
    const char* name = find_name(common_tags, static_cast<uint32_t>(tag));
    if (name != nullptr) return name;
  }
  if (tag >= 0x70000000 && tag <= 0x7fffffff) {
    const char* name = nullptr;
    // The range test above guarantees that the value fits in 32 bits.
    uint32_t t = static_cast<uint32_t>(tag);
    switch (machine) {
      case EM_MIPS:
      case EM_MIPS_RS3_LE: name = find_name(mips_tags, t); break;
      case EM_PPC: name = t == 0x70000000 ? "PPC_GOT" : nullptr; break;
      // 21 is the number that machine_name lists as PowerPC64.
      case 21:
        name = t == 0x70000000 ? "PPC64_GLINK"
               : t == 0x70000001 ? "PPC64_OPD"
               : t == 0x70000002 ? "PPC64_OPDSZ"
                                 : nullptr;
        break;
      case EM_SPARCV9: name = t == 0x70000001 ? "SPARC_REGISTER" : nullptr; break;
      case EM_IA_64: name = t == 0x70000000 ? "IA_64_PLT_RESERVE" : nullptr; break;
      case EM_ALPHA: name = t == 0x70000000 ? "ALPHA_PLTRO" : nullptr; break;
    }
    if (name != nullptr) return name;
    // Reached both by machines without a case and by tags that the machine's own names do not
    // cover.
    snprintf(buffer, sizeof buffer, "Processor Specific: %x", lo32(tag));
    return buffer;
  }
  // Tags compare as signed: from 0x80000000 up they fall below the processor range too.
  int64_t signed_tag = is_32bit_elf ? static_cast<int32_t>(lo32(tag)) : static_cast<int64_t>(tag);
  // In a 32-bit file 0x80000000 turns negative and enters this branch, but the inner tests use the
  // unsigned tag, so it matches neither range and still ends as "<unknown>: 80000000".
  if (signed_tag < 0x70000000) {
    // PA-RISC claims the whole OS range and has names for part of it; an unlisted value such as
    // 0x60000020 is shown as OS specific.
    if (machine == EM_PARISC && tag >= 0x60000000 && tag <= 0x6fffffff) {
      const char* name = find_name(parisc_tags, static_cast<uint32_t>(tag));
      if (name != nullptr) return name;
      snprintf(buffer, sizeof buffer, "Operating System specific: %x", lo32(tag));
      return buffer;
    }
    // Other machines use narrower limits: 0x6000000d is OS specific, while 0x6000000c falls
    // through to unknown.
    if (machine != EM_PARISC && tag >= 0x6000000d && tag <= 0x6ffff000) {
      snprintf(buffer, sizeof buffer, "Operating System specific: %x", lo32(tag));
      return buffer;
    }
  }
  snprintf(buffer, sizeof buffer, "<unknown>: %x", lo32(tag));
  return buffer;
}

// Covers PA-RISC types from both the OS range and the processor range, so segment_type_name calls
// it from both branches. A null result makes that caller print LOOS+ or LOPROC+ with the offset.
const char* parisc_segment_type_name(uint32_t type) {
  static const code_name table[] = {
      {0x60000000, "HP_TLS"}, {0x60000001, "HP_CORE_NONE"}, {0x60000002, "HP_CORE_VERSION"},
      {0x60000003, "HP_CORE_KERNEL"}, {0x60000004, "HP_CORE_COMM"},
      {0x60000005, "HP_CORE_PROC"}, {0x60000006, "HP_CORE_LOADABLE"},
      {0x60000007, "HP_CORE_STACK"}, {0x60000008, "HP_CORE_SHM"}, {0x60000009, "HP_CORE_MMF"},
      {0x60000010, "HP_PARALLEL"}, {0x60000011, "HP_FASTBIND"}, {0x60000012, "HP_OPT_ANNOT"},
      {0x60000013, "HP_HSL_ANNOT"}, {0x60000014, "HP_STACK"},
      {0x60000015, "HP_CORE_UTSNAME"}, {0x70000000, "PARISC_ARCHEXT"},
      {0x70000001, "PARISC_UNWIND"}, {0x70000002, "PARISC_WEAKORDER"},
  };
  return find_name(table, type);
}

// The IA-64 counterpart, with the same null convention and both ranges in one table.
const char* ia64_segment_type_name(uint32_t type) {
  static const code_name table[] = {
      {0x60000000, "HP_TLS"}, {0x60000012, "HP_OPT_ANNOT"}, {0x60000013, "HP_HSL_ANNOT"},
      {0x60000014, "HP_STACK"}, {0x70000000, "IA_64_ARCHEXT"}, {0x70000001, "IA_64_UNWIND"},
  };
  return find_name(table, type);
}

// Section types number independently of dynamic tags: 0x70000001 is MIPS_MSYM here but
// MIPS_RLD_VERSION in mips_tags, so the two tables must not be merged.
static const code_name mips_section_types[] = {
    {0x70000000, "MIPS_LIBLIST"}, {0x70000001, "MIPS_MSYM"}, {0x70000002, "MIPS_CONFLICT"},
    {0x70000003, "MIPS_GPTAB"}, {0x70000004, "MIPS_UCODE"}, {0x70000005, "MIPS_DEBUG"},
    {0x70000006, "MIPS_REGINFO"}, {0x70000007, "MIPS_PACKAGE"}, {0x70000008, "MIPS_PACKSYM"},
    {0x70000009, "MIPS_RELD"}, {0x7000000b, "MIPS_IFACE"}, {0x7000000c, "MIPS_CONTENT"},
    {0x7000000d, "MIPS_OPTIONS"}, {0x70000010, "MIPS_SHDR"}, {0x70000011, "MIPS_FDESC"},
    {0x70000012, "MIPS_EXTSYM"}, {0x70000013, "MIPS_DENSE"}, {0x70000014, "MIPS_PDESC"},
    {0x70000015, "MIPS_LOCSYM"}, {0x70000016, "MIPS_AUXSYM"}, {0x70000017, "MIPS_OPTSYM"},
    {0x70000018, "MIPS_LOCSTR"}, {0x70000019, "MIPS_LINE"}, {0x7000001a, "MIPS_RFDESC"},
    {0x7000001b, "MIPS_DELTASYM"}, {0x7000001c, "MIPS_DELTAINST"},
    {0x7000001d, "MIPS_DELTACLASS"}, {0x7000001e, "MIPS_DWARF"},
    {0x7000001f, "MIPS_DELTADECL"}, {0x70000020, "MIPS_SYMBOL_LIB"},
    {0x70000021, "MIPS_EVENTS"}, {0x70000022, "MIPS_TRANSLATE"}, {0x70000023, "MIPS_PIXIE"},
    {0x70000024, "MIPS_XLATE"}, {0x70000025, "MIPS_XLATE_DEBUG"}, {0x70000026, "MIPS_WHIRL"},
    {0x70000027, "MIPS_EH_REGION"}, {0x70000028, "MIPS_XLATE_OLD"},
    {0x70000029, "MIPS_PDR_EXCEPTION"},
};

// Just these types are named for PA-RISC; others in the processor range come out as LOPROC+ and
// the offset.
static const code_name parisc_section_types[] = {
    {0x70000000, "PARISC_EXT"}, {0x70000001, "PARISC_UNWIND"}, {0x70000002, "PARISC_DOC"},
    {0x70000003, "PARISC_ANNOT"}, {0x70000004, "PARISC_DLKM"}, {0x70000008, "PARISC_SYMEXTN"},
    {0x70000009, "PARISC_STUBS"},
};

// Names a section type by searching the common table, then the machine's own types, and at last
// giving an offset from the start of the range: 0x70000042 becomes LOPROC+42 where no name exists.
const char* section_type_name(uint32_t type) {
  static char buffer[32];
  // Some names appear under two codes, for instance VERDEF for 0x6ffffffc and 0x6ffffffd. The
  // entries at 0x6ffffff0 and above would be taken for OS or processor offsets if this table were
  // not searched first.
  static const code_name common[] = {
      {0, "NULL"}, {1, "PROGBITS"}, {2, "SYMTAB"}, {3, "STRTAB"}, {4, "RELA"}, {5, "HASH"},
      {6, "DYNAMIC"}, {7, "NOTE"}, {8, "NOBITS"}, {9, "REL"}, {10, "SHLIB"}, {11, "DYNSYM"},
      {14, "INIT_ARRAY"}, {15, "FINI_ARRAY"}, {16, "PREINIT_ARRAY"}, {17, "GROUP"},
      {18, "SYMTAB SECTION INDICIES"}, {0x6ffffff0, "VERSYM"}, {0x6fffffff, "VERSYM"},
      {0x6ffffff7, "GNU_LIBLIST"}, {0x6ffffffc, "VERDEF"}, {0x6ffffffd, "VERDEF"},
      {0x6ffffffe, "VERNEED"}, {0x7ffffffd, "AUXILIARY"}, {0x7fffffff, "FILTER"},
  };
  const char* name = find_name(common, type);
  if (name != nullptr) return name;
  if (type >= 0x70000000 && type <= 0x7fffffff) {
    switch (elf_header.machine) {
      case EM_MIPS:
      case EM_MIPS_RS3_LE: name = find_name(mips_section_types, type); break;
      case EM_PARISC: name = find_name(parisc_section_types, type); break;
      case EM_ARM:
        name = type == 0x70000001 ? "ARM_EXIDX"
               : type == 0x70000002 ? "ARM_PREEMPTMAP"
               : type == 0x70000003 ? "ARM_ATTRIBUTES"
                                    : nullptr;
        break;
      case EM_IA_64:
        // From 0x78000000 to 0x78ffffff, bits 16 to 23 carry an OS ABI number: 0x78010000 gives 1
        // and so "UNIX - HP-UX". An unlisted ABI returns the static buffer of osabi_name.
        if (type == 0x70000000) name = "IA_64_EXT";
        else if (type == 0x70000001) name = "IA_64_UNWIND";
        else if (type == 0x79000000) name = "IA_64_PRIORITY_INIT";
        else if (type >= 0x78000000 && type <= 0x78ffffff) name = osabi_name((type >> 16) & 0xff);
        break;
      case EM_X86_64: name = type == 0x70000001 ? "X86_64_UNWIND" : nullptr; break;
    }
    // Null here means that neither the common table nor the machine knows the type.
    if (name != nullptr) return name;
    snprintf(buffer, sizeof buffer, "LOPROC+%x", type - 0x70000000);
  } else if (type >= 0x60000000 && type <= 0x6fffffff) {
    snprintf(buffer, sizeof buffer, "LOOS+%x", type - 0x60000000);
  } else if (type >= 0x80000000) {
    // The upper half of the number space is the user range, counted from 0x80000000.
    snprintf(buffer, sizeof buffer, "LOUSER+%x", type - 0x80000000);
  } else {
    // Remaining are unlisted numbers below 0x60000000; type 12, for example, prints as "<unknown>:
    // c".
    snprintf(buffer, sizeof buffer, "<unknown>: %x", type);
  }
  return buffer;
}

const char* symbol_binding_name(unsigned binding) {
  static char buffer[32];
  switch (binding) {
    case 0: return "LOCAL";
    case 1: return "GLOBAL";
    case 2: return "WEAK";
  }
  // Values 10 to 12 are for the OS and 13 to 15 for the processor, the same split that
  // symbol_type_name uses.
  if (binding >= 10 && binding <= 12)
    snprintf(buffer, sizeof buffer, "<OS specific>: %d", binding);
  else if (binding >= 13 && binding <= 15)
    snprintf(buffer, sizeof buffer, "<processor specific>: %d", binding);
  else
    snprintf(buffer, sizeof buffer, "<unknown>: %d", binding);
  return buffer;
}

// Names a symbol type. Types 0 to 6 are common; from 10 up the machine is asked first, and the
// general OS or processor text is the fallback.
const char* symbol_type_name(unsigned type) {
  static char buffer[32];
  switch (type) {
    case 0: return "NOTYPE";
    case 1: return "OBJECT";
    case 2: return "FUNC";
    case 3: return "SECTION";
    case 4: return "FILE";
    case 5: return "COMMON";
    case 6: return "TLS";
  }
  unsigned machine = elf_header.machine;
  if (type >= 10 && type <= 12) {
    if (machine == EM_PARISC && type == 11) return "HP_OPAQUE";
    if (machine == EM_PARISC && type == 12) return "HP_STUB";
    snprintf(buffer, sizeof buffer, "<OS specific>: %d", type);
  } else if (type >= 13 && type <= 15) {
    // Type 13 has three meanings depending on the machine, so it cannot be put in the switch
    // above.
    if (type == 13 && machine == EM_ARM) return "THUMB_FUNC";
    if (type == 13 && machine == EM_SPARCV9) return "REGISTER";
    if (type == 13 && machine == EM_PARISC) return "PARISC_MILLI";
    snprintf(buffer, sizeof buffer, "<processor specific>: %d", type);
  } else {
    snprintf(buffer, sizeof buffer, "<unknown>: %d", type);
  }
  return buffer;
}

const char* symbol_visibility_name(unsigned visibility) {
  static const char* const names[] = {"DEFAULT", "INTERNAL", "HIDDEN", "PROTECTED"};
  // Visibility occupies the low two bits. The mask also keeps the index within the four names,
  // whatever other bits are passed in.
  return names[visibility & 3];
}

// Compares the whole value and not single bits, so a MIPS value that combines 4 with other bits
// prints as "<other>: " and hex. Zero gives empty text.
const char* symbol_other_name(unsigned other) {
  static char buffer[32];
  if (other == 0) return "";
  if (elf_header.machine == EM_MIPS) {
    if (other == 4) return "OPTIONAL";
    if (other == 0xf0) return "MIPS16";
  }
  snprintf(buffer, sizeof buffer, "<other>: %x", other);
  return buffer;
}

// Names a section index taken straight from a symbol. Special values are tested before the ranges
// because they lie inside them: 0xfff1 would otherwise print as RSV[0xfff1].
const char* symbol_index_name(uint32_t index) {
  static char buffer[32];
  if (index == 0) return "UND";
  if (index == 0xfff1) return "ABS";
  if (index == 0xfff2) return "COM";
  // Byte 7 of the identification is the OS ABI, and 1 is the value osabi_name shows as HP-UX.
  // Elsewhere the same index prints as PRC[0xff00].
  if (index == 0xff00 && elf_header.machine == EM_IA_64 && elf_header.ident[7] == 1)
    return "ANSI_COM";
  if (index == 0xff02 && elf_header.machine == EM_X86_64) return "LARGE_COM";
  // The three ranges join without gaps from 0xff00 to 0xffff; what is left is an ordinary section
  // number, padded to three places.
  if (index >= 0xff00 && index <= 0xff1f)
    snprintf(buffer, sizeof buffer, "PRC[0x%04x]", index);
  else if (index >= 0xff20 && index <= 0xff3f)
    snprintf(buffer, sizeof buffer, "OS [0x%04x]", index);
  else if (index >= 0xff40 && index <= 0xffff)
    snprintf(buffer, sizeof buffer, "RSV[0x%04x]", index);
  else
    snprintf(buffer, sizeof buffer, "%3d", index);
  return buffer;
}

// Chooses between the reserved names and a plain number. An index from the extended table may be a
// real section number of 0xff00 or more: 0xfff1 then prints as 65521 and not as ABS. Below 0xff00
// both kinds read the same, so the numeric overload handles them.
const char* symbol_index_name(const elf_symbol& symbol) {
  if (!symbol.extended_index || symbol.shndx < 0xff00) return symbol_index_name(symbol.shndx);
  static char buffer[16];
  snprintf(buffer, sizeof buffer, "%3u", symbol.shndx);
  return buffer;
}

// Joins the flag names with bars, using length as the write position so that each piece starts
// where the last one ended. Flags 3 give "BASE | WEAK " with a trailing space.
const char* version_flags_text(unsigned flags) {
  static char buffer[40];
  if (flags == 0) return "none";
  buffer[0] = 0;
  int length = 0;
  if (flags & 1) length += snprintf(buffer + length, sizeof buffer - length, "BASE ");
  if (flags & 2) {
    if (flags & 1) length += snprintf(buffer + length, sizeof buffer - length, "| ");
    length += snprintf(buffer + length, sizeof buffer - length, "WEAK ");
  }
  // A value above 3 means that some bit other than the two named ones is set; 5 gives "BASE |
  // <unknown>".
  if (flags > 3) snprintf(buffer + length, sizeof buffer - length, "| <unknown>");
  return buffer;
}

const char* note_type_name(uint32_t type) {
  static char buffer[64];
  // Type 4 is a core file, where note numbers have their own meanings: 1 is NT_PRSTATUS there and
  // NT_VERSION in other files. Numbers missing from the chosen list share the fallback below.
  if (elf_header.type == 4) {
    switch (type) {
      case 1: return "NT_PRSTATUS (prstatus structure)";
      case 2: return "NT_FPREGSET (floating point registers)";
      case 3: return "NT_PRPSINFO (prpsinfo structure)";
      case 4: return "NT_TASKSTRUCT (task structure)";
      case 6: return "NT_AUXV (auxiliary vector)";
      case 10: return "NT_PSTATUS (pstatus structure)";
      case 12: return "NT_FPREGS (floating point registers)";
      case 13: return "NT_PSINFO (psinfo structure)";
      case 16: return "NT_LWPSTATUS (lwpstatus_t structure)";
      case 17: return "NT_LWPSINFO (lwpsinfo_t structure)";
      case 18: return "NT_WIN32PSTATUS (win32_pstatus structure)";
      case 0x46e62b7f: return "NT_PRXFPREG (user_xfpregs structure)";
    }
  } else {
    switch (type) {
      case 1: return "NT_VERSION (version)";
      case 2: return "NT_ARCH (architecture)";
    }
  }
  snprintf(buffer, sizeof buffer, "Unknown note type: (0x%08x)", type);
  return buffer;
}
