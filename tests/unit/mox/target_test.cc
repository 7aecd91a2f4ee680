// Target vectors: the thirteen records' header words and links, the generic fillers, choosing
// a target by name, pattern, OXATARGET and default, and the list of names the tools print.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/mox/core_test_support.h"
#include "mox/mox.h"

namespace {

// Compares the fixed fields of the target vectors with a table, then checks how one of them is
// chosen. Selection goes from an explicit name to the OXATARGET variable and then to the default
// list, and a name that is no exact match is tried against ordered patterns. The error code, the
// environment and mox_default_target_list are state shared by the whole process, so the tests
// reset or restore them around the calls that depend on them.
struct vector_row {
  const mox_target_vector* vector;
  const char* name;
  mox_flavour flavour;
  mox_byte_order order;
  mox_flags file_flags;
  mox_flags section_flags;
  char pad;
  uint16_t name_max;
  const mox_target_vector* opposite;
};

TEST(TargetVectors, HeaderWordsAndOppositeLinks) {
  // The ELF rows come in pairs whose last column points at each other, while formats without a
  // byte order have no opposite. An archive header has 16 bytes for a member name; ELF rows pad
  // with '/' and allow 15 characters, the others pad with a blank and allow all 16.
  const vector_row rows[] = {
      {&elf32_bigarm_vec, "elf32-bigarm", MOX_FLAVOUR_ELF, MOX_BYTE_ORDER_BIG, 0x1ff, 0x781a13f,
       '/', 15, &elf32_littlearm_vec},
      {&elf32_littlearm_vec, "elf32-littlearm", MOX_FLAVOUR_ELF, MOX_BYTE_ORDER_LITTLE, 0x1ff,
       0x781a13f, '/', 15, &elf32_bigarm_vec},
      {&elf32_bigarm_vxworks_vec, "elf32-bigarm-vxworks", MOX_FLAVOUR_ELF, MOX_BYTE_ORDER_BIG,
       0x1ff, 0x781a13f, '/', 15, &elf32_littlearm_vxworks_vec},
      {&elf32_littlearm_vxworks_vec, "elf32-littlearm-vxworks", MOX_FLAVOUR_ELF,
       MOX_BYTE_ORDER_LITTLE, 0x1ff, 0x781a13f, '/', 15, &elf32_bigarm_vxworks_vec},
      {&elf32_bigarm_symbian_vec, "elf32-bigarm-symbian", MOX_FLAVOUR_ELF, MOX_BYTE_ORDER_BIG,
       0x1ff, 0x781a13f, '/', 15, &elf32_littlearm_symbian_vec},
      {&elf32_littlearm_symbian_vec, "elf32-littlearm-symbian", MOX_FLAVOUR_ELF,
       MOX_BYTE_ORDER_LITTLE, 0x1ff, 0x781a13f, '/', 15, &elf32_bigarm_symbian_vec},
      {&elf32_big_vec, "elf32-big", MOX_FLAVOUR_ELF, MOX_BYTE_ORDER_BIG, 0x1ff, 0x781a13f, '/',
       15, &elf32_little_vec},
      {&elf32_little_vec, "elf32-little", MOX_FLAVOUR_ELF, MOX_BYTE_ORDER_LITTLE, 0x1ff,
       0x781a13f, '/', 15, &elf32_big_vec},
      {&srec_vec, "srec", MOX_FLAVOUR_SREC, MOX_BYTE_ORDER_UNKNOWN, 0x1bf, 0x177, ' ', 16,
       nullptr},
      {&symbolsrec_vec, "symbolsrec", MOX_FLAVOUR_SREC, MOX_BYTE_ORDER_UNKNOWN, 0x1bf, 0x177,
       ' ', 16, nullptr},
      {&tekhex_vec, "tekhex", MOX_FLAVOUR_TEKHEX, MOX_BYTE_ORDER_UNKNOWN, 0x1bf, 0x177, ' ', 16,
       nullptr},
      {&binary_vec, "binary", MOX_FLAVOUR_UNKNOWN, MOX_BYTE_ORDER_UNKNOWN, 0x2, 0x17b, ' ', 16,
       nullptr},
      {&ihex_vec, "ihex", MOX_FLAVOUR_IHEX, MOX_BYTE_ORDER_UNKNOWN, 0, 0x103, ' ', 16, nullptr},
  };
  for (const vector_row& row : rows) {
    SCOPED_TRACE(row.name);
    const mox_target_vector& v = *row.vector;
    EXPECT_STREQ(v.name, row.name);
    EXPECT_EQ(v.flavour, row.flavour);
    EXPECT_EQ(v.byte_order, row.order);
    EXPECT_EQ(v.header_byte_order, row.order);
    EXPECT_EQ(v.allowed_file_flags, row.file_flags);
    EXPECT_EQ(v.allowed_section_flags, row.section_flags);
    EXPECT_EQ(v.symbol_leading_char, 0);
    EXPECT_EQ(v.archive_pad_char, row.pad);
    EXPECT_EQ(v.archive_name_max, row.name_max);
    EXPECT_EQ(v.opposite_endian, row.opposite);
    // Little-endian vectors swap little-endian; every other vector uses the big set.
    uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(v.data.get_32(bytes), row.order == MOX_BYTE_ORDER_LITTLE ? 0x04030201u : 0x01020304u);
    // No vector mixes byte orders, so the header reader must give the same number as the data
    // reader.
    EXPECT_EQ(v.header.get_32(bytes), v.data.get_32(bytes));
  }
}

TEST(TargetVectors, GenericFillersFailInTheirOwnWay) {
  mox_descriptor* d = core_test::bare_descriptor(&binary_vec);
  // The error code is cleared before a call whose error is checked, as a value left by an earlier
  // call could otherwise satisfy the check.
  mox_set_error(MOX_ERROR_NONE);
  // A recognizer that does not apply reports a wrong format, whereas the unsupported operations
  // below report an invalid operation.
  EXPECT_EQ(binary_vec.recognize[MOX_FORMAT_ARCHIVE](*d), nullptr);  // W
  EXPECT_EQ(mox_get_error(), MOX_ERROR_WRONG_FORMAT);
  mox_set_error(MOX_ERROR_NONE);
  EXPECT_FALSE(binary_vec.init_format[MOX_FORMAT_CORE](*d));  // F
  EXPECT_EQ(mox_get_error(), MOX_ERROR_INVALID_OPERATION);
  EXPECT_TRUE(binary_vec.drop_cached_data(*d));  // T
  mox_set_error(MOX_ERROR_NONE);
  EXPECT_EQ(binary_vec.read_member_header(*d), nullptr);  // N
  EXPECT_EQ(mox_get_error(), MOX_ERROR_INVALID_OPERATION);
  mox_set_error(MOX_ERROR_NONE);
  EXPECT_EQ(binary_vec.dynamic_symbol_table_bound(*d), -1);  // M
  EXPECT_EQ(mox_get_error(), MOX_ERROR_INVALID_OPERATION);
  mox_set_error(MOX_ERROR_NONE);
  // Zero is a real answer here, an empty relocation table, so the error code must stay untouched.
  EXPECT_EQ(binary_vec.reloc_table_bound(*d, *mox_absolute_section()), 0);  // Z
  EXPECT_EQ(mox_get_error(), MOX_ERROR_NONE);
  // The same return value 0 now comes with an error, so only the error code tells the two apart.
  // No reset is needed first, because the check just above found it to be NONE.
  EXPECT_EQ(binary_vec.core_signal_number(*d), 0);
  EXPECT_EQ(mox_get_error(), MOX_ERROR_INVALID_OPERATION);
  mox_close_without_writing(d);
}

struct name_case {
  const char* name;
  const mox_target_vector* expected;  // null: "Invalid mox target"
};

TEST(TargetSelection, ByNameThenPatternsFirstMatchWins) {
  // Exact names and machine triplets go through the same call. Pattern order matters: a row
  // without a vector borrows that of a later row, so moving or inserting rows can change what a
  // triplet selects. The name elf32-bigarm-vxworks has a vector in the table further up, yet
  // lookup by name does not reach it.
  const name_case cases[] = {
      {"elf32-little", &elf32_little_vec},
      {"srec", &srec_vec},
      // Big-endian Linux matches before the generic ARM Linux row would.
      {"armeb-unknown-linux-uclibc", &elf32_bigarm_vec},
      {"armeb-foo-elf", &elf32_bigarm_vec},               // row without a vector: next row's
      {"arm-none-linux-uclibc", &elf32_littlearm_vec},    // runs on through several rows
      {"arm-qnx-nto6", &elf32_littlearm_vec},
      {"armeb-x-netbsdelf2", &elf32_bigarm_vec},
      {"xscale-y-elf", &elf32_littlearm_vec},
      {"arm-unknown-none", nullptr},
      {"elf32-bigarm-vxworks", nullptr},  // not in the searchable list
      {"", nullptr},
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.name);
    mox_set_error(MOX_ERROR_NONE);
    EXPECT_EQ(mox_find_target_by_name(c.name), c.expected);
    // A successful lookup must leave the error code clear, even when the name matched only through
    // a pattern.
    EXPECT_EQ(mox_get_error(), c.expected ? MOX_ERROR_NONE : MOX_ERROR_INVALID_TARGET);
  }
}

TEST(TargetSelection, EnvironmentAndDefault) {
  mox_descriptor* d = _mox_new_descriptor();

  // The variable may be set where the tests run, and it would then override the default expected
  // next.
  unsetenv("OXATARGET");
  EXPECT_EQ(mox_find_target(nullptr, d), &elf32_bigarm_vec);
  EXPECT_TRUE(d->target_is_default);

  // The value "default" acts as if the variable were not set, including the flag on the
  // descriptor.
  setenv("OXATARGET", "default", 1);
  EXPECT_EQ(mox_find_target(nullptr, d), &elf32_bigarm_vec);
  EXPECT_TRUE(d->target_is_default);

  setenv("OXATARGET", "srec", 1);
  EXPECT_EQ(mox_find_target(nullptr, d), &srec_vec);
  EXPECT_FALSE(d->target_is_default);
  // An explicit name wins over the environment.
  EXPECT_EQ(mox_find_target("ihex", d), &ihex_vec);
  // OXATARGET still says srec at this point, so an explicit "default" goes straight to the default
  // vector and does not consult the environment.
  EXPECT_EQ(mox_find_target("default", d), &elf32_bigarm_vec);
  EXPECT_TRUE(d->target_is_default);

  // A failed lookup leaves the descriptor's target alone.
  d->target = &tekhex_vec;
  EXPECT_EQ(mox_find_target("no-such-target", d), nullptr);
  EXPECT_EQ(d->target, &tekhex_vec);
  // The flag was true after the previous lookup, so a failed lookup does clear it even though it
  // keeps the target.
  EXPECT_FALSE(d->target_is_default);

  // Needed before the default list is tested, since the variable would win over it when no name is
  // given.
  unsetenv("OXATARGET");
  // The default can be set by triplet as well as by exact name, and the resolved vector lands in
  // the first slot of the list.
  EXPECT_TRUE(mox_set_default_target("armeb-unknown-linux-uclibc"));
  EXPECT_EQ(mox_default_target_list[0], &elf32_bigarm_vec);
  EXPECT_TRUE(mox_set_default_target("ihex"));
  EXPECT_EQ(mox_find_target(nullptr, d), &ihex_vec);
  // A name that cannot be resolved leaves the earlier default, ihex, in place.
  EXPECT_FALSE(mox_set_default_target("bogus"));
  EXPECT_EQ(mox_default_target_list[0], &ihex_vec);
  // Puts back the default that the start of this test expects; the list outlives the test, so a
  // repeated run would otherwise begin with ihex.
  EXPECT_TRUE(mox_set_default_target("elf32-bigarm"));
  mox_close_without_writing(d);
}

TEST(TargetSelection, NameListHasNineNamesInListOrder) {
  const char** names = mox_target_name_list();
  ASSERT_NE(names, nullptr);
  std::vector<std::string> got;
  // The list ends with a null pointer. The names are copied into strings before the array is
  // freed, and only the array itself is released.
  for (const char** n = names; *n != nullptr; ++n) got.push_back(*n);
  free(names);
  // Nine of the thirteen vectors are listed; the four vxworks and symbian ones are left out.
  const std::vector<std::string> expected = {"elf32-bigarm", "elf32-littlearm", "elf32-little",
                                             "elf32-big",    "srec",            "symbolsrec",
                                             "tekhex",       "binary",          "ihex"};
  EXPECT_EQ(got, expected);
}

TEST(TargetSelection, SearchTakesTheFirstAccepted) {
  auto little = [](const mox_target_vector* v, void*) {
    return v->byte_order == MOX_BYTE_ORDER_LITTLE;
  };
  // Both elf32-littlearm and elf32-little would be accepted; the first wins because it stands
  // earlier in the list.
  EXPECT_EQ(mox_search_for_target(little, nullptr), &elf32_littlearm_vec);
  auto none = [](const mox_target_vector*, void*) { return false; };
  EXPECT_EQ(mox_search_for_target(none, nullptr), nullptr);
}

}  // namespace
