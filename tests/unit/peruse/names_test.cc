// The name tables and the header texts that depend on the machine.
#include <gtest/gtest.h>

#include "questry/peruse/elf_read.h"
#include "questry/peruse/names.h"
#include "questry/peruse/options.h"

// Checks the texts chosen for numeric ELF codes, many of which change meaning with the machine.
// Some functions take the machine as an argument; others read it from the global elf_header, which
// set_machine fills together with the OS ABI byte at ident[7]. Section flag texts also depend on
// want_section_details and is_32bit_elf. These settings persist between calls and tests, so each
// group of checks has to establish the ones it relies on.
static void set_machine(unsigned machine, unsigned osabi = 0) {
  elf_header.machine = machine;
  elf_header.ident[7] = osabi;
}

TEST(PeruseNames, ArmFlagTexts) {
  struct Row {
    uint32_t flags;
    const char* text;
  } rows[] = {
      {0, ""},
      {0x05000002, ", has entry point, Version5 EABI"},
      {0x05000200, ", Version5 EABI, <unknown>"},
      {0x00000204, ", Oxa EABI, interworking enabled, software FP"},
      {0x00000206, ", has entry point, Oxa EABI, interworking enabled, software FP"},
      {0x03000010, ", Version3 EABI"},
      {0x04001000, ", Version4 EABI, <unknown>"},
      {0x05800000, ", Version5 EABI, BE8"},
      {0x02000018, ", Version2 EABI, dynamic symbols use segment index, "
                   "mapping symbols precede others"},
      {0x01000008, ", Version1 EABI, <unknown>"},
      {0x07000004, ", <unrecognized EABI>, <unknown>"},
      {0x07000000, ", <unrecognized EABI>"},
      {0x00001000, ", Oxa EABI, <unknown>"},
  };
  for (const Row& row : rows)
    EXPECT_STREQ(machine_flags_text(row.flags, 40), row.text) << std::hex << row.flags;
}

TEST(PeruseNames, OtherMachineFlagTexts) {
  // Several fields share the word: the low 7 is 1 + 2 + 4 for noreorder, pic and cpic, 0x1000 is
  // o32 and the top digit 7 is mips32r2. Machine 10 is decoded the same way as machine 8.
  EXPECT_STREQ(machine_flags_text(0x70001007, 8), ", noreorder, pic, cpic, o32, mips32r2");
  EXPECT_STREQ(machine_flags_text(0x50004000, 10), ", eabi64, mips32");
  EXPECT_STREQ(machine_flags_text(0x2, 43), ", rmo");
  EXPECT_STREQ(machine_flags_text(0x80010000, 20), ", emb, relocatable");
  EXPECT_STREQ(machine_flags_text(0x0e, 42), ", unknown ISA");
  EXPECT_STREQ(machine_flags_text(0x14, 42), ", sh3-nommu");
  EXPECT_STREQ(machine_flags_text(0x10, 50), ", 64-bit");
  // A machine without flag texts gives an empty string, even when bits are set.
  EXPECT_STREQ(machine_flags_text(0x1, 62), "");
}

TEST(PeruseNames, SectionFlagLetters) {
  set_machine(40);
  want_section_details = 0;
  EXPECT_STREQ(section_flags_text(0x6), "AX");
  EXPECT_STREQ(section_flags_text(0x243), "WAIG");
  // The whole OS range collapses into a single 'o', however many of its bits are set, and the
  // unnamed bit 0x8 becomes 'x'.
  EXPECT_STREQ(section_flags_text(0x0ff00008), "xo");
  EXPECT_STREQ(section_flags_text(0xf0000001), "Wp");
  EXPECT_STREQ(section_flags_text(0x100000000ull), "x");
  EXPECT_STREQ(section_flags_text(0x1f0000000ull), "p");
  set_machine(62);
  // On machine 62 the bit 0x10000000 has its own letter 'l'; elsewhere it would count as processor
  // specific.
  EXPECT_STREQ(section_flags_text(0x10000002), "Al");
  set_machine(40);
}

TEST(PeruseNames, SectionFlagDetails) {
  set_machine(40);
  want_section_details = 1;
  is_32bit_elf = true;
  EXPECT_STREQ(section_flags_text(0), "[00000000]: ");
  EXPECT_STREQ(section_flags_text(0x206), "[00000206]: ALLOC, EXEC, GROUP");
  // Bits without a name are grouped by range: 0x30100001 is 0x1 for WRITE, 0x00100000 for the OS
  // part and 0x30000000 for the processor part.
  EXPECT_STREQ(section_flags_text(0x30100001),
               "[30100001]: WRITE, OS (00100000), PROC (30000000)");
  EXPECT_STREQ(section_flags_text(0x8), "[00000008]: UNKNOWN (00000008)");
  is_32bit_elf = false;
  // The file class sets the width of the number, 16 digits here against 8 for a 32-bit file.
  EXPECT_STREQ(section_flags_text(0x400), "[0000000000000400]: TLS");
  is_32bit_elf = true;
  // Goes back to the short letters, since the setting is global and would change later calls of
  // section_flags_text.
  want_section_details = 0;
}

TEST(PeruseNames, TypeAndTagNames) {
  set_machine(40);
  EXPECT_STREQ(section_type_name(0x6ffffffd), "VERDEF");
  EXPECT_STREQ(section_type_name(0x6fffffff), "VERSYM");
  // Unnamed values in a range print as a hexadecimal distance from its start: 0x6ffffff5 -
  // 0x60000000 = 0xffffff5.
  EXPECT_STREQ(section_type_name(0x6ffffff5), "LOOS+ffffff5");
  EXPECT_STREQ(section_type_name(0x70000003), "ARM_ATTRIBUTES");
  EXPECT_STREQ(section_type_name(0x70000099), "LOPROC+99");
  EXPECT_STREQ(section_type_name(0x80000001), "LOUSER+1");
  EXPECT_STREQ(section_type_name(18), "SYMTAB SECTION INDICIES");
  // The fallback number is hexadecimal, so type 19 shows as 13.
  EXPECT_STREQ(section_type_name(19), "<unknown>: 13");
  // The same tag has a proper name once the machine is 15, as checked below; on machine 40 only
  // its range is known.
  EXPECT_STREQ(dynamic_tag_name(0x6000000d), "Operating System specific: 6000000d");
  EXPECT_STREQ(dynamic_tag_name(0x60000000), "<unknown>: 60000000");
  EXPECT_STREQ(dynamic_tag_name(0x70000001), "Processor Specific: 70000001");
  set_machine(15);
  EXPECT_STREQ(dynamic_tag_name(0x6000000d), "HP_GST_EPLTREL");
  EXPECT_STREQ(section_type_name(0x70000001), "PARISC_UNWIND");
  set_machine(8);
  EXPECT_STREQ(dynamic_tag_name(0x70000005), "MIPS_FLAGS");
  EXPECT_STREQ(segment_type_name(0x70000000), "REGINFO");
  set_machine(40);
  EXPECT_STREQ(segment_type_name(0x70000001), "EXIDX");
  EXPECT_STREQ(segment_type_name(0x70000002), "LOPROC+2");
  EXPECT_STREQ(segment_type_name(0x60000001), "LOOS+1");
  EXPECT_STREQ(segment_type_name(0x12345), "<unknown>: 12345");
  EXPECT_STREQ(file_type_name(0xfe01), "OS Specific: (fe01)");
  EXPECT_STREQ(file_type_name(0xff80), "Processor Specific: (ff80)");
  EXPECT_STREQ(machine_name(57), "Denso NDR1 microprocesspr");
  EXPECT_STREQ(machine_name(0x1234), "<unknown>: 1234");
}

TEST(PeruseNames, SymbolTexts) {
  set_machine(40);
  EXPECT_STREQ(symbol_type_name(13), "THUMB_FUNC");
  EXPECT_STREQ(symbol_binding_name(11), "<OS specific>: 11");
  EXPECT_STREQ(symbol_index_name(0xff05), "PRC[0xff05]");
  EXPECT_STREQ(symbol_index_name(0xff30), "OS [0xff30]");
  EXPECT_STREQ(symbol_index_name(0xff40), "RSV[0xff40]");
  EXPECT_STREQ(symbol_index_name(7), "  7");
  EXPECT_STREQ(symbol_index_name(0xff02), "PRC[0xff02]");
  set_machine(62);
  EXPECT_STREQ(symbol_type_name(13), "<processor specific>: 13");
  EXPECT_STREQ(symbol_index_name(0xff02), "LARGE_COM");
  // Needs both the machine and the OS ABI value 1, which is why this is the one call that passes a
  // second argument.
  set_machine(50, 1);
  EXPECT_STREQ(symbol_index_name(0xff00), "ANSI_COM");
  set_machine(8);
  EXPECT_STREQ(symbol_other_name(0xf0), "MIPS16");
  set_machine(40);
  EXPECT_STREQ(symbol_other_name(0x10), "<other>: 10");
  EXPECT_STREQ(version_flags_text(0), "none");
  // The trailing blank belongs to the text and is compared too.
  EXPECT_STREQ(version_flags_text(3), "BASE | WEAK ");
  EXPECT_STREQ(version_flags_text(2), "WEAK ");
  EXPECT_STREQ(version_flags_text(4), "| <unknown>");
}

TEST(PeruseNames, RelocationTypes) {
  EXPECT_STREQ(relocation_type_name(40, 2), "R_ARM_ABS32");
  EXPECT_STREQ(relocation_type_name(40, 255), "R_ARM_RBASE");
  // Gaps in a relocation table and unknown machines both give null, so the caller has to supply
  // its own text.
  EXPECT_EQ(relocation_type_name(40, 90), nullptr);
  EXPECT_STREQ(relocation_type_name(3, 14), "R_386_TLS_TPOFF");
  EXPECT_EQ(relocation_type_name(3, 12), nullptr);
  EXPECT_STREQ(relocation_type_name(62, 36), "R_X86_64_TLSDESC");
  EXPECT_STREQ(relocation_type_name(0xa390, 4), "R_390_32");
  EXPECT_STREQ(relocation_type_name(106, 243), "R_addr");
  EXPECT_STREQ(mips_relocation_type_name(253), "R_MIPS_GNU_VTINHERIT");
  EXPECT_EQ(relocation_type_name(0x1111, 1), nullptr);
}

TEST(PeruseNames, NoteTypesDependOnTheFileType) {
  // File type 4 is a core file and 1 a relocatable object. The type must be set before each
  // lookup, because it decides which set of note names applies.
  elf_header.type = 4;
  EXPECT_STREQ(note_type_name(0x46e62b7f), "NT_PRXFPREG (user_xfpregs structure)");
  elf_header.type = 1;
  EXPECT_STREQ(note_type_name(1), "NT_VERSION (version)");
  EXPECT_STREQ(note_type_name(3), "Unknown note type: (0x00000003)");
}
