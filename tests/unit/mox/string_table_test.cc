// Output string tables: offsets, sharing, length prefixes and the written bytes.
#include "mox/string_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/mox/memory_output.h"
#include "mox/targets.h"

namespace {

// One kind of table with the offsets it must return and its final size in bytes.
struct TableCase {
  const char* what;
  bool length_prefixed;
  bool hash;
  std::vector<uint32_t> offsets;  // for "ab", "c", "ab"
  uint32_t size;
};

TEST(StringTable, OffsetsAndSizes) {
  // Each string takes its length plus a terminator, so "ab" fills 0 to 2 and "c" starts at 3. A
  // length prefix adds two bytes in front, and the offset points past it: "ab" is at 2 and ends at
  // 5, so "c" is at 5 + 2 = 7. Unhashed, the second "ab" is stored again at 9 + 2 = 11, ending at
  // 14.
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
  // The empty string still takes one byte for its terminator, so the next string lands at 5.
  EXPECT_EQ(_mox_string_table_add(table, "", true, false), 4u);
  EXPECT_EQ(_mox_string_table_add(table, text, false, true), 5u);
  text[0] = 'Q';  // both strings are held as copies
  // The match is the hashed entry at 0, not the equal unhashed one at 5. It is found although the
  // caller's buffer now reads "Qyz".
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
    // Each string moves the next offset by its length and terminator: "symbol_0" has 8 characters,
    // so "symbol_1" starts at 9.
    expected += static_cast<uint32_t>(text.size() + 1);
  }
  for (int i = 0; i < 50000; i += 997) {
    std::string text = "symbol_" + std::to_string(i);
    // Adding a string again must return its old offset. The size check after the loop shows that
    // these repeats stored nothing.
    EXPECT_EQ(_mox_string_table_add(table, text.c_str(), true, true), offsets[i]);
  }
  EXPECT_EQ(_mox_string_table_size(table), expected);
  _mox_string_table_free(table);
}

TEST(StringTable, KeysMadeAheadGiveTheOffsetsOfPlainAdditions) {
  // Keys are made sixteen strings ahead, before the index has grown for the strings between;
  // every fifth text repeats an earlier one.
  std::vector<std::string> texts;
  for (int i = 0; i < 20000; i++) {
    // The repeated texts come from only seven values, again_0 to again_30 in steps of five. Both
    // tables are told not to copy, so this vector must be complete before the first addition and
    // outlive them.
    texts.push_back(i % 5 == 0 ? "again_" + std::to_string(i % 35) : "name_" + std::to_string(i));
  }
  mox_string_table* plain = _mox_string_table_init();
  mox_string_table* keyed = _mox_string_table_init();
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(keyed, nullptr);
  constexpr size_t ahead = 16;
  // A ring of sixteen keys: slot i % 16 holds the key of text i until it is added, and is then
  // refilled with the key of text i + 16.
  std::vector<mox_string_key> keys;
  for (size_t i = 0; i < ahead; i++) keys.push_back(_mox_string_table_key(keyed, texts[i].c_str()));
  for (size_t i = 0; i < texts.size(); i++) {
    uint32_t expected = _mox_string_table_add(plain, texts[i].c_str(), true, false);
    ASSERT_EQ(_mox_string_table_add_key(keyed, keys[i % ahead], false), expected) << texts[i];
    if (i + ahead < texts.size()) {
      keys[i % ahead] = _mox_string_table_key(keyed, texts[i + ahead].c_str());
    }
  }
  EXPECT_EQ(_mox_string_table_size(keyed), _mox_string_table_size(plain));
  _mox_string_table_free(plain);
  _mox_string_table_free(keyed);
}

}  // namespace

namespace {

TEST(StringTable, EmitGathersAcrossItsBuffer) {
  // Many short strings fill the writes to the byte; a string longer than a write goes out on
  // its own between them; in a length-prefixed table the lengths straddle the writes too.
  for (bool prefixed : {false, true}) {
    SCOPED_TRACE(prefixed ? "length-prefixed" : "plain");
    mox_string_table* table =
        prefixed ? _mox_string_table_init_length_prefixed() : _mox_string_table_init();
    ASSERT_NE(table, nullptr);
    std::vector<std::string> texts;
    for (int i = 0; i < 9000; i++) texts.push_back("text" + std::to_string(i));
    // Left out of the prefixed table because its length with the terminator, 70001, does not fit
    // in a two-byte prefix.
    if (!prefixed) texts.insert(texts.begin() + 4000, std::string(70000, 'L'));
    std::vector<uint8_t> expected;
    for (const std::string& t : texts) {
      _mox_string_table_add(table, t.c_str(), false, true);
      if (prefixed) {
        // The prefix counts the terminator and has its high byte first, matching the big-endian
        // target: "text0" gives 0, 6.
        expected.push_back(static_cast<uint8_t>((t.size() + 1) >> 8));
        expected.push_back(static_cast<uint8_t>(t.size() + 1));
      }
      expected.insert(expected.end(), t.begin(), t.end());
      expected.push_back(0);
    }
    MemoryOutput out(&elf32_big_vec);
    EXPECT_TRUE(_mox_string_table_emit(out.d, table));
    EXPECT_EQ(out.bytes(), expected);
    EXPECT_EQ(expected.size(), _mox_string_table_size(table));
    _mox_string_table_free(table);
  }
}

TEST(StringTable, EmitWritesInInsertionOrder) {
  // The prefix takes its byte order from the target being written, not from the table: 3 for "ab"
  // becomes 0, 3 or 3, 0. The second "ab" is shared and adds no bytes.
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
