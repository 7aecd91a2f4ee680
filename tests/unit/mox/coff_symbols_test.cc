// COFF symbol access: a file of this build's formats has no COFF data, so every query fails
// or answers none; a file whose vector has the COFF flavour answers from its native entries,
// with entry pointers given as places in the symbol table.
#include "mox/coff_symbols.h"

#include <gtest/gtest.h>

#include "mox/mox.h"

namespace {

mox_descriptor* bare(const mox_target_vector* target) {
  mox_descriptor* d = _mox_new_descriptor();
  d->target = target;
  d->direction = MOX_DIRECTION_READ;
  d->format = MOX_FORMAT_OBJECT;
  return d;
}

TEST(CoffSymbols, FilesOfThisBuildHaveNoCoffData) {
  mox_descriptor* d = bare(mox_find_target_by_name("elf32-bigarm"));
  mox_section* s = mox_make_section_anyway_with_flags(d, ".text", SEC_ALLOC);
  int private_record = 0;
  s->private_data = &private_record;  // ELF sections have format data; it is no comdat
  mox_symbol symbol{};
  symbol.owner = d;
  symbol.name = "x";
  symbol.section = s;
  mox_coff_internal_syment syment;
  mox_coff_internal_auxent auxent;
  mox_set_error(MOX_ERROR_NONE);
  EXPECT_FALSE(mox_coff_get_syment(d, &symbol, &syment));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_INVALID_OPERATION);
  mox_set_error(MOX_ERROR_NONE);
  EXPECT_FALSE(mox_coff_get_auxent(d, &symbol, 0, &auxent));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_INVALID_OPERATION);
  EXPECT_EQ(_mox_as_coff_symbol(d, &symbol), nullptr);
  EXPECT_EQ(mox_coff_section_comdat(d, s), nullptr);
  EXPECT_EQ(mox_coff_data(d), nullptr);
  s->private_data = nullptr;
  mox_close_without_writing(d);
}

TEST(CoffSymbols, CoffFilesAnswerFromTheirEntries) {
  mox_target_vector vector = *mox_find_target_by_name("elf32-big");
  vector.flavour = MOX_FLAVOUR_COFF;
  mox_descriptor* d = bare(&vector);
  // A symbol with two auxiliary entries, then two more entries.
  mox_coff_combined_entry table[5] = {};
  table[0].u.syment.storage_class = C_FILE;
  table[0].u.syment.aux_count = 2;
  table[0].fix = MOX_COFF_FIX_VALUE;
  table[0].first_target = &table[4];
  table[1].u.auxent.sym.misc.line_size.size = 12;
  table[1].fix = MOX_COFF_FIX_TAG | MOX_COFF_FIX_END;
  table[1].first_target = &table[3];
  table[1].end_target = &table[4];
  table[2].fix = MOX_COFF_FIX_LENGTH;
  table[2].first_target = &table[3];
  mox_coff_file_data data{table, 5, mox_coff_standard_type_layout};
  d->private_data = &data;
  mox_coff_symbol csym{};
  csym.symbol.owner = d;
  csym.native = &table[0];

  EXPECT_EQ(_mox_as_coff_symbol(d, &csym.symbol), &csym);
  mox_coff_internal_syment syment;
  ASSERT_TRUE(mox_coff_get_syment(d, &csym.symbol, &syment));
  EXPECT_EQ(syment.storage_class, C_FILE);
  EXPECT_EQ(syment.value, 4u);
  mox_coff_internal_auxent auxent;
  ASSERT_TRUE(mox_coff_get_auxent(d, &csym.symbol, 0, &auxent));
  EXPECT_EQ(auxent.sym.tag_index, 3);
  EXPECT_EQ(auxent.sym.function_array.function.end_index, 4);
  EXPECT_EQ(auxent.sym.misc.line_size.size, 12);
  ASSERT_TRUE(mox_coff_get_auxent(d, &csym.symbol, 1, &auxent));
  EXPECT_EQ(auxent.section.length, 3u);
  mox_set_error(MOX_ERROR_NONE);
  EXPECT_FALSE(mox_coff_get_auxent(d, &csym.symbol, 2, &auxent));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_INVALID_OPERATION);

  // Without a native entry the symbol has nothing to give.
  csym.native = nullptr;
  EXPECT_FALSE(mox_coff_get_syment(d, &csym.symbol, &syment));

  // A COFF section's comdat record comes from its format data.
  mox_section* s = mox_make_section_anyway_with_flags(d, ".text", SEC_ALLOC);
  mox_coff_comdat comdat{"group", 7};
  mox_coff_section_data section_data{&comdat};
  EXPECT_EQ(mox_coff_section_comdat(d, s), nullptr);
  s->private_data = &section_data;
  EXPECT_EQ(mox_coff_section_comdat(d, s), &comdat);
  s->private_data = nullptr;
  d->private_data = nullptr;
  mox_close_without_writing(d);
}

}  // namespace
