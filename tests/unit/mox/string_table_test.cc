// Output string tables: offsets, sharing, length prefixes and the written bytes.
#include "mox/string_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/mox/memory_output.h"
#include "mox/targets.h"

namespace {

struct TableCase {
  const char* what;
  bool length_prefixed;
  bool hash;
  std::vector<uint32_t> offsets;  // for "ab", "c", "ab"
  uint32_t size;
};

TEST(StringTable, OffsetsAndSizes) {
  const TableCase cases[] = {
      {"shared", false, true, {0, 3, 0}, 5},
      {"shared, length-prefixed", true, true, {2, 7, 2}, 9},
      {"not hashed: duplicates stored", false, false, {0, 3, 5}, 8},
      {"not hashed, length-prefixed", true, false, {2, 7, 11}, 14},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.what);
    mox_string_table* table =
        c.length_prefixed ? _mox_string_table_init_length_prefixed() : _mox_string_table_init();
    ASSERT_NE(table, nullptr);
    std::vector<uint32_t> offsets;
    for (const char* text : {"ab", "c", "ab"})
      offsets.push_back(_mox_string_table_add(table, text, c.hash, true));
    EXPECT_EQ(offsets, c.offsets);
    EXPECT_EQ(_mox_string_table_size(table), c.size);
    _mox_string_table_free(table);
  }
}

TEST(StringTable, InsertionOrderAndCopies) {
  mox_string_table* table = _mox_string_table_init();
  ASSERT_NE(table, nullptr);
  char text[] = "xyz";
  EXPECT_EQ(_mox_string_table_add(table, text, true, true), 0u);
  EXPECT_EQ(_mox_string_table_add(table, "", true, false), 4u);
  EXPECT_EQ(_mox_string_table_add(table, text, false, true), 5u);
  text[0] = 'Q';  // both strings are held as copies
  EXPECT_EQ(_mox_string_table_add(table, "xyz", true, false), 0u);

  MemoryOutput out(&elf32_big_vec);
  EXPECT_TRUE(_mox_string_table_emit(out.d, table));
  EXPECT_EQ(out.bytes(), (std::vector<uint8_t>{'x', 'y', 'z', 0, 0, 'x', 'y', 'z', 0}));
  EXPECT_EQ(_mox_string_table_size(table), 9u);
  _mox_string_table_free(table);
}

TEST(StringTable, ManyStringsKeepTheirOffsets) {
  mox_string_table* table = _mox_string_table_init();
  ASSERT_NE(table, nullptr);
  std::vector<uint32_t> offsets;
  uint32_t expected = 0;
  for (int i = 0; i < 50000; i++) {
    std::string text = "symbol_" + std::to_string(i);
    ASSERT_EQ(_mox_string_table_add(table, text.c_str(), true, true), expected);
    offsets.push_back(expected);
    expected += static_cast<uint32_t>(text.size() + 1);
  }
  for (int i = 0; i < 50000; i += 997) {
    std::string text = "symbol_" + std::to_string(i);
    EXPECT_EQ(_mox_string_table_add(table, text.c_str(), true, true), offsets[i]);
  }
  EXPECT_EQ(_mox_string_table_size(table), expected);
  _mox_string_table_free(table);
}

}  // namespace

namespace {

TEST(StringTable, EmitWritesInInsertionOrder) {
  const struct {
    const char* what;
    bool length_prefixed;
    const mox_target_vector* target;
    std::vector<uint8_t> expected;
  } cases[] = {
      {"plain", false, &elf32_big_vec, {'a', 'b', 0, 'c', 0}},
      {"length-prefixed, big-endian", true, &elf32_big_vec, {0, 3, 'a', 'b', 0, 0, 2, 'c', 0}},
      {"length-prefixed, little-endian", true, &elf32_little_vec,
       {3, 0, 'a', 'b', 0, 2, 0, 'c', 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mox_string_table* table =
        c.length_prefixed ? _mox_string_table_init_length_prefixed() : _mox_string_table_init();
    ASSERT_NE(table, nullptr);
    for (const char* text : {"ab", "c", "ab"}) _mox_string_table_add(table, text, true, false);
    MemoryOutput out(c.target);
    EXPECT_TRUE(_mox_string_table_emit(out.d, table));
    EXPECT_EQ(out.bytes(), c.expected);
    EXPECT_EQ(out.bytes().size(), _mox_string_table_size(table));
    _mox_string_table_free(table);
  }
}

}  // namespace
