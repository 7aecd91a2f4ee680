// Loading a debugging section into its display row, with the RELA addends of a relocatable
// object stored into the loaded bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "questry/peruse/debug_sections.h"
#include "questry/peruse/elf_read.h"
#include "questry/peruse/options.h"

namespace {

// Lays out a small 32-bit little-endian ARM relocatable object in memory, writes it to a temporary
// file and loads its .debug_info section through load_debug_slot. The section headers are not
// parsed from the file but assigned straight to the reader's global variables, along with the
// byte-order functions. Because that state is shared, it is released both before and after the
// test.
void put32(std::vector<unsigned char>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

TEST(PeruseDebugLoad, RelaAddendsAreStoredAndBadEntriesSkipped) {
  free_object_state();
  is_32bit_elf = true;
  is_relocatable = true;
  elf_header.machine = 40;
  fetch_value = fetch_le_value;
  store_value = store_le_value;
  member_offset = 0;
  // Layout: section names at 0, .debug_info (8 bytes) at 32, RELA entries at 48, symbols at
  // 96 (two of 16 bytes).
  std::vector<unsigned char> bytes(128, 0);
  const char names[] = "\0.debug_info\0.rela.debug_info\0.symtab";
  memcpy(bytes.data(), names, sizeof names);
  for (int i = 0; i < 8; ++i) bytes[32 + i] = 0xee;
  // Each entry is offset, symbol index << 8 | type, and addend. The first stores 0x11223344 at
  // offset 4, giving bytes 44 33 22 11. The second would cover bytes 6 to 9 of an 8-byte section,
  // and the third refers to a function symbol, so both are skipped with a warning.
  put32(bytes, 48, 4), put32(bytes, 52, 0 << 8 | 2), put32(bytes, 56, 0x11223344);
  put32(bytes, 60, 6), put32(bytes, 64, 0 << 8 | 2), put32(bytes, 68, 0x55);
  put32(bytes, 72, 0), put32(bytes, 76, 1 << 8 | 2), put32(bytes, 80, 0x66);
  // Symbol 1 starts 16 bytes into the table and its info byte is at offset 12; 0x12 is binding 1
  // in the high half and type 2 in the low half.
  bytes[96 + 16 + 12] = 0x12;  // symbol 1: GLOBAL FUNC
  FILE* file = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), file);
  object_file_size = bytes.size();

  section_headers.assign(5, elf_section_header{});
  section_headers[1] = elf_section_header{1, 1, 0, 0, 8, 0, 0, 0, 32, 1};
  // Link 3 names the symbol table and info 1 the section to patch; 36 bytes at 12 each make three
  // entries.
  section_headers[2] = elf_section_header{13, SHT_RELA, 0, 0, 36, 12, 3, 1, 48, 4};
  section_headers[3] = elf_section_header{30, SHT_SYMTAB, 0, 0, 32, 16, 0, 0, 96, 4};
  section_headers[4] = elf_section_header{0, SHT_STRTAB, 0, 0, sizeof names, 0, 0, 0, 0, 1};
  string_table = read_block(file, 0, sizeof names, 1, "string table");
  string_table_length = sizeof names;
  reset_section_name_index();

  debug_section_row* row = nullptr;
  for (debug_section_row& candidate : debug_displays)
    if (strcmp(candidate.name, ".debug_info") == 0) row = &candidate;
  ASSERT_NE(row, nullptr);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(load_debug_slot(row, file));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "peruse: Warning: skipping invalid relocation offset 0x6 in section .debug_info\n"
            "peruse: Warning: skipping unexpected symbol type FUNC in relocation in section "
            ".rela.debug_info\n");
  ASSERT_EQ(row->size, 8u);
  const unsigned char expected[8] = {0xee, 0xee, 0xee, 0xee, 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(memcmp(row->start, expected, 8), 0);
  free_debug_slot(row);
  EXPECT_EQ(row->start, nullptr);
  fclose(file);
  free_object_state();
}
