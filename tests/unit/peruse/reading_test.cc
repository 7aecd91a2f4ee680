// The reading layer: byte-order access, LEB128 decoding, checked array sizes, address
// mapping, symbol decoding with extended indexes, and the dump-request table.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "questry/peruse/elf_read.h"
#include "questry/peruse/options.h"
#include "questry/peruse/report.h"
#include "tests/unit/peruse/capture.h"

TEST(PeruseValues, FetchAndStoreInBothByteOrders) {
  const unsigned char bytes[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  struct Row {
    int size;
    uint64_t big, little;
  } rows[] = {
      {1, 0x01, 0x01},
      {2, 0x0102, 0x0201},
      {4, 0x01020304, 0x04030201},
      {8, 0x0102030405060708ull, 0x0807060504030201ull},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(fetch_be_value(bytes, row.size), row.big) << row.size;
    EXPECT_EQ(fetch_le_value(bytes, row.size), row.little) << row.size;
    unsigned char out[8] = {};
    store_be_value(out, row.big, row.size);
    EXPECT_EQ(memcmp(out, bytes, row.size), 0) << row.size;
    store_le_value(out, row.little, row.size);
    EXPECT_EQ(memcmp(out, bytes, row.size), 0) << row.size;
  }
  // A 32-bit value with its top bit set stays unsigned.
  const unsigned char minus4[4] = {0xff, 0xff, 0xff, 0xfc};
  EXPECT_EQ(fetch_be_value(minus4, 4), 0xfffffffcull);
}

TEST(PeruseValues, Leb128) {
  struct Row {
    std::vector<unsigned char> bytes;
    bool sign;
    uint64_t value;
    unsigned length;
  } rows[] = {
      {{0x02}, false, 2, 1},
      {{0x7f}, true, UINT64_MAX, 1},
      {{0x80, 0x01}, false, 128, 2},
      {{0x80, 0x7f}, true, 0xffffffffffffff80, 2},
      {{0xe5, 0x8e, 0x26}, false, 624485, 3},
      // Bits past the 32nd stay where they belong: the sixth byte lands on bit 35.
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, false, uint64_t{1} << 35, 6},
      // A constant of 64 bits, unsigned and signed (0xffffffffedb88320 and its negative twin).
      {{0xa0, 0x86, 0xe2, 0xed, 0xfe, 0xff, 0xff, 0xff, 0xff, 0x01}, false,
       0xffffffffedb88320, 10},
      {{0xa0, 0x86, 0xe2, 0xed, 0x7e}, true, 0xffffffffedb88320, 5},
      {{0xd4, 0xe6, 0xc4, 0xa5, 0xad, 0xcf, 0xe4, 0xaf, 0x8e, 0x7f}, true,
       static_cast<uint64_t>(-8187664541284224172LL), 10},
      // Bits past the 64th are dropped, and a run of continuation bytes of any length ends.
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, false,
       UINT64_MAX, 12},
      // A number cut off by the end of the data stops there.
      {{0x80, 0x80}, false, 0, 2},
      {{}, false, 0, 0},
  };
  for (const Row& row : rows) {
    unsigned length = 99;
    const unsigned char* data = row.bytes.data();
    EXPECT_EQ(decode_leb128(data, data + row.bytes.size(), &length, row.sign), row.value);
    EXPECT_EQ(length, row.length);
  }
}

TEST(PeruseValues, CheckedArraysRefuseOverflowingSizes) {
  EXPECT_EQ(checked_array_alloc(0x40000000, 8), nullptr);
  EXPECT_EQ(checked_array_xalloc(0x80000000u, 2), nullptr);
  void* block = checked_array_alloc(16, 4);
  EXPECT_NE(block, nullptr);
  block = checked_array_xrealloc(block, 32, 4);
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(checked_array_xrealloc(block, 0x40000000, 16), nullptr);
  free(block);
}

TEST(PeruseReading, FileOffsetOfAddressRoundsTheSegmentStartDown) {
  free_object_state();
  is_32bit_elf = true;
  program_headers.assign(1, elf_program_header{PT_LOAD, 4, 0x100, 0x1100, 0x1100, 0x200, 0x200,
                                                0x1000});
  have_program_headers = true;
  uint64_t offset = 0;
  std::string printed = capture_stdout([&] { offset = file_offset_of_address(nullptr, 0x1000, 0); });
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(file_offset_of_address(nullptr, 0x1200, 4), 0x200u);
  // Past the file size of the segment: the address comes back unchanged (after a warning).
  testing::internal::CaptureStderr();
  EXPECT_EQ(file_offset_of_address(nullptr, 0x1300, 4), 0x1300u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "peruse: Warning: Virtual address 0x1300 not located in any PT_LOAD segment.\n");
  uint64_t silent;
  EXPECT_FALSE(locate_address(0x1300, 4, &silent));
  free_object_state();
}

// Writes bytes to a temporary stream, for the readers that take one.
static FILE* stream_of(const std::vector<unsigned char>& bytes) {
  FILE* file = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), file);
  rewind(file);
  object_file_size = bytes.size();
  return file;
}

TEST(PeruseReading, SymbolsTakeTheirIndexFromTheExtendedTable) {
  free_object_state();
  is_32bit_elf = true;
  fetch_value = fetch_be_value;
  // Two 16-byte symbols at offset 0, then an extended table of two entries at offset 32.
  std::vector<unsigned char> bytes(40, 0);
  bytes[14] = 0xff, bytes[15] = 0xff;          // symbol 0: escape
  bytes[16 + 14] = 0xff, bytes[16 + 15] = 0xff;  // symbol 1: escape
  bytes[32 + 3] = 7;                             // extended index of symbol 0
  bytes[36 + 2] = 0x01;                          // extended index of symbol 1: 0x100
  FILE* file = stream_of(bytes);
  section_headers.assign(3, elf_section_header{});
  section_headers[1] = elf_section_header{0, SHT_SYMTAB, 0, 0, 32, 16, 0, 0, 0, 4};
  section_headers[2] = elf_section_header{0, SHT_SYMTAB_SHNDX, 0, 0, 8, 4, 1, 0, 32, 4};
  std::vector<elf_symbol> symbols;
  // No table noted: the escape stays, reserved, and the first such symbol is reported.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(read_symbols(file, section_headers[1], &symbols));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "peruse: Warning: Symbol 0 has an extended section index but its symbol table has "
            "no extended section index table\n");
  EXPECT_EQ(symbols[0].shndx, 0xffffu);
  EXPECT_TRUE(symbol_index_reserved(symbols[0]));
  symtab_shndx_position = 2;
  ASSERT_TRUE(read_symbols(file, section_headers[1], &symbols));
  EXPECT_EQ(symbols[0].shndx, 7u);
  EXPECT_EQ(symbols[1].shndx, 0x100u);
  EXPECT_EQ(symbol_section(symbols[0]), -1);  // only three sections
  // A table shorter than the symbols is not read past its end.
  section_headers[2].size = 4;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(read_symbols(file, section_headers[1], &symbols));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "peruse: Warning: Symbol 1 has an extended section index past the end of its "
            "extended section index table\n");
  EXPECT_EQ(symbols[0].shndx, 7u);
  EXPECT_EQ(symbols[1].shndx, 0xffffu);
  EXPECT_FALSE(symbol_index_reserved(symbols[0]));
  EXPECT_TRUE(symbol_index_reserved(symbols[1]));
  fclose(file);
  free_object_state();
}

// A value from the extended table is a plain section number even where the 16-bit field
// would hold a reserved index.
TEST(PeruseReading, ExtendedIndexesAreSectionNumbers) {
  free_object_state();
  section_headers.assign(0x10002, elf_section_header{});
  elf_symbol absolute{};
  absolute.shndx = 0xfff1;
  elf_symbol extended = absolute;
  extended.extended_index = true;
  EXPECT_EQ(symbol_section(absolute), -1);
  EXPECT_EQ(symbol_section(extended), 0xfff1);
  extended.shndx = 0x10001;
  EXPECT_EQ(symbol_section(extended), 0x10001);
  extended.shndx = 0x10002;
  EXPECT_EQ(symbol_section(extended), -1);
  EXPECT_EQ(section_at(0xff00), 0xff00);
  EXPECT_EQ(section_at(0x10002), -1);
  free_object_state();
}

TEST(PeruseReading, BlocksPastTheEndAreRefusedBeforeAllocating) {
  FILE* file = stream_of(std::vector<unsigned char>(64, 0xaa));
  member_offset = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_block(file, 0, 0, 1, "nothing"), nullptr);  // size 0: silently none
  EXPECT_EQ(read_block(file, 32, 0x7fffffff, 1, "section data"), nullptr);
  EXPECT_EQ(read_block(file, 8, 0x10, 0x10000000, "symbols"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "peruse: Error: Unable to read in 0x7fffffff bytes of section data\n"
            "peruse: Error: Out of memory allocating 0x0 bytes for symbols\n");
  file_block block = read_block(file, 60, 4, 1, "tail");
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[3], 0xaa);
  EXPECT_EQ(block[4], 0);  // the terminator after the data
  fclose(file);
}

TEST(PeruseRequests, TableGrowsToTheIndexPlusOne) {
  free_dump_request_table(&dump_requests);
  add_dump_request(3, HEX_DUMP_REQUEST);
  EXPECT_EQ(dump_requests.length, 4u);
  add_dump_request(1, DEBUG_DUMP_REQUEST);
  EXPECT_EQ(dump_requests.length, 4u);
  for (unsigned i = 4; i < 1000; ++i) add_dump_request(i, DEBUG_DUMP_REQUEST);
  EXPECT_EQ(dump_requests.length, 1000u);
  EXPECT_EQ(dump_requests.bytes[3], HEX_DUMP_REQUEST);
  EXPECT_EQ(dump_requests.bytes[1], DEBUG_DUMP_REQUEST);
  EXPECT_EQ(dump_requests.bytes[0], 0);
  add_dump_request(0, 0);
  EXPECT_EQ(dump_requests.bytes[0], 0);
  free_dump_request_table(&dump_requests);
}
