// Tail-sharing string tables and the special-section name table.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mox/elf/elf_sections.h"
#include "mox/elf/elf_string_table.h"
#include "mox/mox.h"

namespace {

// The tests here build string tables through the library's own calls, finalise them, and compare
// byte offsets and total size with hand-counted layouts. A string is known by the index that
// adding it returned; offsets are asked for by that index once the table is finalised, so adding,
// reference changes, finalising and asking must stay in that order. The later tests use no string
// table: they pick a row list by the letter after a section name's dot and check the type and
// flags found there, then check which names count as debugging sections.
struct table_deleter {
  void operator()(elf_string_table* t) const { elf_string_table_free(t); }
};
using table_ptr = std::unique_ptr<elf_string_table, table_deleter>;

// Byte 0 of a finalised table is a NUL, so "abcd" starts at 1 and its own NUL is byte 5. "bcd" and
// "d" take no bytes of their own: they are addressed inside "abcd", at 1 + 1 and 1 + 3.
TEST(ElfStringTable, TailsShareTheLongestStringOfTheirRun) {
  table_ptr t(elf_string_table_create());
  ASSERT_NE(t, nullptr);
  int64_t abcd = elf_string_table_add(t.get(), "abcd", false);
  int64_t bcd = elf_string_table_add(t.get(), "bcd", false);
  int64_t d = elf_string_table_add(t.get(), "d", false);
  elf_string_table_finalize(t.get());
  EXPECT_EQ(elf_string_table_offset(t.get(), abcd), 1u);
  EXPECT_EQ(elf_string_table_offset(t.get(), bcd), 2u);
  EXPECT_EQ(elf_string_table_offset(t.get(), d), 4u);
  EXPECT_EQ(elf_string_table_size(t.get()), 6u);
}

TEST(ElfStringTable, IndexesReferencesAndClearedEntries) {
  table_ptr t(elf_string_table_create());
  // The empty string is index 0 from the start, and after finalising it maps to offset 0, the
  // leading NUL.
  EXPECT_EQ(elf_string_table_add(t.get(), "", false), 0);
  int64_t text = elf_string_table_add(t.get(), ".text", false);
  // Adding a text again must give back the same index and make no new entry; the count of 4 below
  // is "", ".text", ".gone" and ".data".
  EXPECT_EQ(elf_string_table_add(t.get(), ".text", false), text);
  int64_t gone = elf_string_table_add(t.get(), ".gone", false);
  int64_t data = elf_string_table_add(t.get(), ".data", false);
  EXPECT_EQ(elf_string_table_size(t.get()), 4u);  // entries before finalising
  // Clearing drops the references but keeps the entries, so old indexes stay usable. Strings that
  // get no new reference before finalising take no space, which is how ".gone" disappears.
  elf_string_table_clear_refs(t.get());
  elf_string_table_addref(t.get(), text);
  elf_string_table_addref(t.get(), data);
  (void)gone;
  elf_string_table_finalize(t.get());
  EXPECT_EQ(elf_string_table_offset(t.get(), 0), 0u);
  EXPECT_EQ(elf_string_table_offset(t.get(), text), 1u);
  // ".text" and its NUL fill bytes 1 to 6, so ".data" follows at 7. If ".gone" still held bytes,
  // ".data" would be at 13.
  EXPECT_EQ(elf_string_table_offset(t.get(), data), 7u);
  // After finalising, the same call answers bytes instead of entries: 1 + 6 + 6.
  EXPECT_EQ(elf_string_table_size(t.get()), 13u);
}

TEST(ElfStringTable, RelocationNamesHoldTheirSectionNames) {
  // The section-name table of an output: ".text" ends ".rel.text" and is stored inside it.
  table_ptr t(elf_string_table_create());
  int64_t symtab = elf_string_table_add(t.get(), ".symtab", false);
  int64_t strtab = elf_string_table_add(t.get(), ".strtab", false);
  int64_t shstrtab = elf_string_table_add(t.get(), ".shstrtab", false);
  int64_t text = elf_string_table_add(t.get(), ".text", false);
  int64_t rel_text = elf_string_table_add(t.get(), ".rel.text", false);
  elf_string_table_finalize(t.get());
  uint32_t rel = elf_string_table_offset(t.get(), rel_text);
  // The four characters of ".rel" come before the shared ".text", so it is found at 27 + 4 = 31.
  EXPECT_EQ(elf_string_table_offset(t.get(), text), rel + 4);
  // Offsets follow insertion order; ".strtab" is not a tail of ".shstrtab".
  EXPECT_EQ(elf_string_table_offset(t.get(), symtab), 1u);
  // Strings with their NULs take 8, 8, 10 and 10 bytes, giving 1, 9, 17 and 27 and an end at 37.
  // ".strtab" cannot be shared because ".shstrtab" has an 'h' where its dot would be.
  EXPECT_EQ(elf_string_table_offset(t.get(), strtab), 9u);
  EXPECT_EQ(elf_string_table_offset(t.get(), shstrtab), 17u);
  EXPECT_EQ(rel, 27u);
  EXPECT_EQ(elf_string_table_size(t.get()), 37u);
}

TEST(ElfStringTable, ATailGoesIntoTheNextStringInReversedOrder) {
  // Strings sorted by their characters from the last backwards, a proper tail first; each
  // tail goes into the string that follows it there. Two longer strings end with the tail:
  // only the order decides which one holds it, whether the strings part within their last
  // eight characters or before them.
  struct row {
    // A literal with \xe9 before a 'c' is written in two pieces, since 'c' is a hex digit and
    // would be read as part of the escape.
    const char* strings[3];  // in insertion order; the second is the tail
    // Traced for the first row: "zabc" fills 1 to 5 and "yabc" 6 to 10. Read backwards, "abc" is
    // followed by "yabc" and then "zabc", so it lands in "yabc" at 7. Held by "zabc" it would be
    // at 2.
    uint32_t tail_offset;
    uint32_t size;
  } const rows[] = {
      {{"zabc", "abc", "yabc"}, 7, 11},
      {{"yyy_long_suffix_name", "long_suffix_name", "xxx_long_suffix_name"}, 26, 43},
      // Characters compare unsigned, near the end and far from it.
      {{"\xe9" "cz", "cz", "ecz"}, 6, 9},
      {{"\xe9_long_suffix_name", "long_suffix_name", "e_long_suffix_name"}, 22, 39},
  };
  for (const row& r : rows) {
    table_ptr t(elf_string_table_create());
    int64_t index[3];
    for (int k = 0; k < 3; ++k) index[k] = elf_string_table_add(t.get(), r.strings[k], false);
    elf_string_table_finalize(t.get());
    // Sorting serves the sharing alone: the string added first is still laid out first, at 1, even
    // when the other long string holds the tail.
    EXPECT_EQ(elf_string_table_offset(t.get(), index[0]), 1u) << r.strings[0];
    EXPECT_EQ(elf_string_table_offset(t.get(), index[1]), r.tail_offset) << r.strings[0];
    EXPECT_EQ(elf_string_table_size(t.get()), r.size) << r.strings[0];
  }
}

struct special_case {
  const char* name;
  // Passed on to the lookup. ".rel.dyn" has a row when this is false and none when it is true.
  bool rela;
  uint32_t type;  // 0: no row
  uint32_t flags;
};

TEST(ElfSpecialSections, NamesGiveTypesAndFlags) {
  const special_case cases[] = {
      {".text.hot", false, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR},
      {".textual", false, 0, 0},
      {".text", false, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR},
      {".rel.dyn", false, SHT_REL, 0},
      {".rel.dyn", true, 0, 0},
      {".rela.dyn", true, SHT_RELA, 0},
      {".stab.indexstr", false, SHT_STRTAB, 0},
      {".stabstr", false, SHT_STRTAB, 0},
      {".tbss", false, SHT_NOBITS, SHF_WRITE | SHF_ALLOC | SHF_TLS},
      {".bss.local", false, SHT_NOBITS, SHF_WRITE | SHF_ALLOC},
      {".note.ABI-tag", false, SHT_NOTE, 0},
      {".note.GNU-stack", false, SHT_PROGBITS, 0},
      {".data1", false, SHT_PROGBITS, SHF_WRITE | SHF_ALLOC},
      {".debug_str", false, 0, 0},
      {".zzz", false, 0, 0},
  };
  for (const special_case& c : cases) {
    const elf_special_section* row = nullptr;
    // The letter tests must come before the indexing: they keep the index between 0 ('b') and 18
    // ('t'), and a slot within that range may still be null. ".zzz" fails the first part, so row
    // stays null as its case expects.
    if (c.name[1] >= 'b' && c.name[1] <= 't' && elf_generic_section_types[c.name[1] - 'b']) {
      row = _mox_elf_special_section_lookup(c.name, elf_generic_section_types[c.name[1] - 'b'],
                                            c.rela);
    }
    if (c.type == 0) {
      EXPECT_EQ(row, nullptr) << c.name;
    } else {
      // ASSERT, not EXPECT, because the next checks read through row.
      ASSERT_NE(row, nullptr) << c.name;
      EXPECT_EQ(row->type, c.type) << c.name;
      EXPECT_EQ(row->flags, c.flags) << c.name;
    }
  }
}

TEST(ElfSpecialSections, DebuggingNames) {
  EXPECT_TRUE(elf_is_debugging_name(".debug_str"));
  EXPECT_TRUE(elf_is_debugging_name(".stab.index"));
  EXPECT_TRUE(elf_is_debugging_name(".line"));
  EXPECT_TRUE(elf_is_debugging_name(".gnu.linkonce.wi."));
  // The same text without "foo" counts as a debugging name just above, so a plain prefix
  // comparison would break one of the two expectations.
  EXPECT_FALSE(elf_is_debugging_name(".gnu.linkonce.wi.foo"));
  EXPECT_FALSE(elf_is_debugging_name(".data"));
  EXPECT_FALSE(elf_is_debugging_name(".comment"));
}

}  // namespace
