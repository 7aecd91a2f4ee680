// Objects with more symbols and relocations than the readers and writers take in one step:
// a copy reads back the same in both byte orders, and a name many symbols share is written
// once, every entry pointing at it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/elf/elf_builder.h"
#include "tests/unit/mox/elf/elf_test_support.h"

namespace {

using elf_test::snapshot;

constexpr uint32_t code_sections = 40;
constexpr uint32_t symbol_count = 10000;  // several steps of reading and pieces of writing
constexpr uint32_t first_relocs = 600;    // more bytes than a small section is read into
constexpr uint32_t other_relocs = 20;

// `code_sections` sections of code, each with a relocation section; section symbols, then
// locals, then globals; every 50th symbol is named "dup".
elf_builder::file symbol_heavy_object(bool big) {
  elf_builder::file f;
  f.big_endian = big;
  f.machine = big ? 8 : 3;
  const uint32_t symtab_index = 2 * code_sections + 1;  // the builder's tables follow ours
  for (uint32_t i = 0; i < code_sections; i++) {
    f.sections.push_back(elf_builder::make_section(".text.f" + std::to_string(i), 1, 0x6,
                                                   std::vector<uint8_t>(64, 0), 4));
  }
  elf_builder::writer w(big);
  for (uint32_t i = 0; i < code_sections; i++) {
    elf_builder::section rel;
    rel.name = ".rel.text.f" + std::to_string(i);
    rel.type = 9;
    rel.flags = 0x40;
    rel.link = symtab_index;
    rel.info = i + 1;
    rel.addralign = 4;
    rel.entsize = 8;
    uint32_t n = i == 0 ? first_relocs : other_relocs;
    for (uint32_t k = 0; k < n; k++) {
      uint32_t symbol = (i * 7919 + k * 104729) % (symbol_count + 1);  // 0 included
      w.u32(rel.data, (k * 4) % 64);
      w.u32(rel.data, symbol << 8 | 2);
    }
    f.sections.push_back(rel);
  }
  for (uint32_t i = 0; i < symbol_count; i++) {
    elf_builder::symbol s;
    if (i < code_sections) {
      s.info = 3;  // the section symbols, nameless
      s.shndx = i + 1;
    } else {
      bool local = i < symbol_count / 2;
      s.name = i % 50 == 0 ? "dup" : (local ? "local_" : "global_symbol_") + std::to_string(i);
      s.info = local ? 0x02 : 0x12;
      s.value = (i * 4) % 64;
      s.size = 4;
      s.shndx = i % code_sections + 1;
    }
    f.symbols.push_back(s);
  }
  f.first_global = symbol_count / 2 + 1;
  return f;
}

size_t occurrences(const std::vector<uint8_t>& bytes, const std::string& text) {
  size_t count = 0;
  for (size_t i = 0; i + text.size() <= bytes.size(); i++) {
    if (memcmp(bytes.data() + i, text.data(), text.size()) == 0) count++;
  }
  return count;
}

TEST(ElfSymbolHeavy, CopyReadsBackTheSameInBothByteOrders) {
  for (bool big : {true, false}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    elf_test::scratch_directory dir;
    std::string in = dir.file("in.o");
    elf_test::write_file(in, elf_builder::build(symbol_heavy_object(big)));
    std::string out = dir.file("out.o");
    ASSERT_TRUE(elf_test::copy_object(in, out, nullptr)) << mox_error_message(mox_get_error());

    snapshot a, b;
    ASSERT_TRUE(elf_test::take_snapshot(in, nullptr, a));
    ASSERT_TRUE(elf_test::take_snapshot(out, nullptr, b));
    EXPECT_EQ(a.sections, b.sections);
    EXPECT_EQ(a.symbols, b.symbols);
    EXPECT_EQ(a.relocs, b.relocs);
    EXPECT_EQ(b.relocs.size(), first_relocs + (code_sections - 1) * other_relocs);

    // The input names "dup" once per symbol; the copy once for them all.
    std::string dup = std::string(1, '\0') + "dup" + std::string(1, '\0');
    EXPECT_EQ(occurrences(elf_test::read_file(in), dup), symbol_count / 50 - 1);
    EXPECT_EQ(occurrences(elf_test::read_file(out), dup), 1u);
  }
}

}  // namespace
