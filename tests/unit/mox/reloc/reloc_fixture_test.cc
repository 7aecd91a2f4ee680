// Reading debugging sections of real relocatable files with their relocations applied,
// through the ELF back end: every place relocated against a section symbol (all sections
// at address 0) holds its addend, a place against another symbol gains that symbol's value
// when the format describes the field, nothing else changes, the placement of sections is
// restored, and a second read gives the same bytes.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "mox/mox.h"

namespace {

std::string fixture(const std::string& name) {
  return std::string(OXA_FIXTURES_DIR) + "/" + name;
}

struct opened_file {
  mox_descriptor* d = nullptr;
  explicit opened_file(const std::string& path) {
    d = mox_open_for_reading(path.c_str(), nullptr);
    if (d != nullptr && !mox_recognize(d, MOX_FORMAT_OBJECT)) {
      mox_close_without_writing(d);
      d = nullptr;
    }
  }
  ~opened_file() {
    if (d != nullptr) mox_close_without_writing(d);
  }
  opened_file(const opened_file&) = delete;
  opened_file& operator=(const opened_file&) = delete;
};

struct section_case {
  const char* file;
  const char* section;
  uint32_t reloc_count;  // entries of its relocation section (size / 8 or 12)
};

class RelocatedFixture : public testing::TestWithParam<section_case> {};

TEST_P(RelocatedFixture, WordsHoldTheirAddends) {
  const section_case& c = GetParam();
  opened_file f(fixture(c.file));
  ASSERT_NE(f.d, nullptr) << mox_error_message(mox_get_error());
  mox_descriptor* d = f.d;
  mox_section* s = mox_get_section_by_name(d, c.section);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->flags & SEC_RELOC, 0u);
  ASSERT_EQ(s->reloc_count, c.reloc_count);

  uint8_t* raw = nullptr;
  ASSERT_TRUE(mox_malloc_and_get_section(d, s, &raw));
  uint8_t* relocated = mox_read_section_relocated(d, s, nullptr, nullptr);
  ASSERT_NE(relocated, nullptr) << mox_error_message(mox_get_error());
  for (mox_section* p = d->first_section; p != nullptr; p = p->next) {
    EXPECT_EQ(p->output_section, nullptr) << p->name;
    EXPECT_EQ(p->output_offset, 0u) << p->name;
  }

  // The relocations as the library hands them out, against the symbols it kept.
  int64_t bound = mox_get_reloc_table_bound(d, s);
  ASSERT_GT(bound, 0);
  std::vector<mox_reloc*> relocs(static_cast<size_t>(bound) / sizeof(mox_reloc*));
  ASSERT_EQ(mox_read_relocs(d, s, relocs.data(), d->output_symbols),
            static_cast<int32_t>(c.reloc_count));

  const mox_swap_set& data = d->target->data;
  std::vector<bool> touched(s->size, false);
  int section_relative = 0;
  for (uint32_t i = 0; i < c.reloc_count; i++) {
    const mox_reloc* r = relocs[i];
    ASSERT_LE(uint64_t{r->address} + 4, s->size);
    const mox_symbol* symbol = *r->symbol_ref;
    ASSERT_NE(symbol, nullptr);
    mox_vma before = data.get_32(raw + r->address);
    mox_vma after = data.get_32(relocated + r->address);
    bool applies = r->howto != nullptr && r->howto->dest_mask != 0;
    if ((symbol->flags & SYM_SECTION) != 0 || !applies) {
      EXPECT_EQ(after, before) << "relocation " << i;
      section_relative++;
    } else if (r->howto->size_code == 2 && !r->howto->pc_relative &&
               r->howto->dest_mask == 0xffffffff) {
      // Every section is at address 0; a common symbol's value is its size, not an address.
      mox_vma value = (symbol->section->flags & SEC_COMMON) != 0 ? 0 : symbol->value;
      mox_vma addend = r->howto->partial_inplace ? before : r->addend;
      EXPECT_EQ(after, value + addend) << "relocation " << i << " against " << symbol->name;
    }
    for (int k = 0; k < 4; k++) touched[r->address + k] = true;
  }
  EXPECT_GT(section_relative, 0);
  for (uint32_t at = 0; at < s->size; at++) {
    if (!touched[at]) {
      EXPECT_EQ(relocated[at], raw[at]) << "offset " << at;
    }
  }

  // Again, with the relocations the back end kept from the first read.
  uint8_t* again = mox_read_section_relocated(d, s, nullptr, nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(again), s->size),
            std::string(reinterpret_cast<char*>(relocated), s->size));
  free(again);
  free(relocated);
  free(raw);
}

INSTANTIATE_TEST_SUITE_P(
    Objects, RelocatedFixture,
    testing::Values(section_case{"i686/arith.o", ".debug_info", 0x140 / 8},
                    section_case{"i686/arith.o", ".debug_line", 1},
                    section_case{"ppc/arith.o", ".debug_info", 0x1e0 / 12},
                    section_case{"mips/arith.o", ".debug_line", 1}),
    [](const testing::TestParamInfo<section_case>& info) {
      std::string name = std::string(info.param.file) + info.param.section;
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

}  // namespace
