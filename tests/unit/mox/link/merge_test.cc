// Mergeable sections: strings and constants of several inputs kept once, strings that end
// others sharing their bytes, alignment of entries and sections, offsets mapped into the
// merged output, sections that cannot be merged, and the bytes written.

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "mox/link/merge.h"
#include "mox/mox.h"
#include "tests/unit/mox/link/link_test_support.h"

namespace {

using link_test::big32;
using link_test::bytes;

constexpr mox_flags strings_flags = SEC_ALLOC | SEC_LOAD | SEC_CONTENTS | SEC_MERGE | SEC_STRINGS;
constexpr mox_flags constants_flags = SEC_ALLOC | SEC_LOAD | SEC_CONTENTS | SEC_MERGE;

std::vector<mox_section*> removed_sections;
void note_removed(mox_descriptor*, mox_section* s) { removed_sections.push_back(s); }

class Merge : public ::testing::Test {
 protected:
  void SetUp() override {
    removed_sections.clear();
    out = link_test::memory_output(&binary_vec, "out");
    target = mox_make_section_with_flags(out, ".rodata", SEC_ALLOC | SEC_LOAD | SEC_CONTENTS);
    target->size = 64;
  }
  void TearDown() override {
    for (mox_descriptor* d : inputs) mox_close_without_writing(d);
    mox_close_without_writing(out);
  }

  // A mergeable section in an input of its own, with room for its record pointer.
  mox_section* add(const std::string& contents, mox_flags flags, uint32_t entry_size,
                   uint32_t alignment_power, mox_section* output = nullptr) {
    mox_descriptor* d = link_test::input("in.o");
    inputs.push_back(d);
    mox_section* s = link_test::section(d, ".rodata.m", contents, flags);
    s->entry_size = entry_size;
    s->alignment_power = alignment_power;
    s->output_section = output != nullptr ? output : target;
    records.push_back(nullptr);
    return s;
  }
  bool register_all(size_t from = 0) {
    for (size_t i = from; i < inputs.size(); i++) {
      mox_section* s = inputs[i]->first_section;
      if (!_mox_add_merge_section(inputs[i], &groups, s, &records[i])) return false;
    }
    return true;
  }
  mox_merge_section_info* record(size_t i) {
    return static_cast<mox_merge_section_info*>(records[i]);
  }
  mox_section* section(size_t i) { return inputs[i]->first_section; }
  // Maps an offset of input i; answers the section and offset it went to.
  std::pair<mox_section*, mox_vma> map(size_t i, mox_vma offset) {
    mox_section* s = section(i);
    mox_vma at = _mox_merged_section_offset(out, &s, record(i), offset);
    return {s, at};
  }
  // Writes the merged sections one after another from output offset 0 and answers the bytes.
  std::string write_all() {
    mox_vma offset = 0;
    for (size_t i = 0; i < inputs.size(); i++) {
      mox_section* s = section(i);
      if (s->flags & SEC_EXCLUDE) continue;
      s->output_offset = offset;
      offset += s->size;
    }
    for (size_t i = 0; i < inputs.size(); i++) {
      EXPECT_TRUE(_mox_write_merged_section(out, section(i), record(i)));
    }
    return link_test::memory_bytes(out);
  }

  mox_descriptor* out = nullptr;
  mox_section* target = nullptr;
  std::vector<mox_descriptor*> inputs;
  std::deque<void*> records;  // stable addresses: the merge keeps pointers to them
  mox_merge_group* groups = nullptr;
};

TEST_F(Merge, StringThatEndsAnotherSharesItsBytes) {
  add(std::string("abc\0", 4), strings_flags, 1, 0);
  add(std::string("bc\0", 3), strings_flags, 1, 0);
  ASSERT_TRUE(register_all());
  ASSERT_NE(groups, nullptr);
  EXPECT_EQ(groups->next, nullptr);
  EXPECT_EQ(section(0)->raw_size, 4u);
  ASSERT_TRUE(_mox_merge_sections(out, nullptr, groups, note_removed));

  EXPECT_EQ(section(0)->size, 4u);
  EXPECT_FALSE(section(0)->flags & SEC_EXCLUDE);
  // Everything of the second section lives in the first now.
  EXPECT_TRUE(section(1)->flags & SEC_EXCLUDE);
  ASSERT_NE(records[1], nullptr);
  EXPECT_EQ(map(1, 0), std::make_pair(section(0), mox_vma{1}));
  EXPECT_EQ(map(1, 1), std::make_pair(section(0), mox_vma{2}));
  EXPECT_EQ(map(1, 2), std::make_pair(section(0), mox_vma{3}));
  EXPECT_EQ(map(0, 2), std::make_pair(section(0), mox_vma{2}));
  // The end of a section maps to its new end, or 0 for a section left without entries.
  EXPECT_EQ(map(0, 4), std::make_pair(section(0), mox_vma{4}));
  EXPECT_EQ(map(1, 3), std::make_pair(section(1), mox_vma{0}));
  EXPECT_EQ(write_all(), std::string("abc\0", 4));
  EXPECT_TRUE(removed_sections.empty());
}

TEST_F(Merge, ConstantsKeptOnce) {
  add(big32(1) + big32(2), constants_flags, 4, 2);
  add(big32(2) + big32(3), constants_flags, 4, 2);
  ASSERT_TRUE(register_all());
  ASSERT_TRUE(_mox_merge_sections(out, nullptr, groups, note_removed));
  EXPECT_EQ(section(0)->size, 8u);
  EXPECT_EQ(section(1)->size, 4u);
  EXPECT_FALSE(section(1)->flags & SEC_EXCLUDE);
  EXPECT_EQ(map(1, 0), std::make_pair(section(0), mox_vma{4}));
  EXPECT_EQ(map(1, 2), std::make_pair(section(0), mox_vma{6}));
  EXPECT_EQ(map(1, 4), std::make_pair(section(1), mox_vma{0}));
  EXPECT_EQ(map(1, 7), std::make_pair(section(1), mox_vma{3}));
  EXPECT_EQ(map(0, 4), std::make_pair(section(0), mox_vma{4}));
  EXPECT_EQ(write_all(), big32(1) + big32(2) + big32(3));
}

TEST_F(Merge, AccessBeyondTheEnd) {
  formats_test::message_capture seen;
  add(std::string("abcdefghi\0", 10), strings_flags, 1, 0);
  ASSERT_TRUE(register_all());
  ASSERT_TRUE(_mox_merge_sections(out, nullptr, groups, note_removed));
  EXPECT_EQ(map(0, 10), std::make_pair(section(0), mox_vma{10}));
  EXPECT_TRUE(formats_test::message_capture::messages().empty());
  EXPECT_EQ(map(0, 12), std::make_pair(section(0), mox_vma{10}));
  // As the signed 32-bit number the offset is.
  EXPECT_EQ(map(0, 0xfffffff0), std::make_pair(section(0), mox_vma{10}));
  EXPECT_EQ(formats_test::message_capture::messages(),
            (std::vector<std::string>{"in.o: access beyond end of merged section (12)",
                                      "in.o: access beyond end of merged section (-16)"}));
}

TEST_F(Merge, AlignedStringsAndPadding) {
  // Section alignment 4: "a" at 0 (alignment 4), "bc" at 2 (alignment 2), padding to 8. The
  // second section has "bc" at 0, alignment 4: its stricter copy replaces the first one.
  add(std::string("a\0bc\0\0\0\0", 8), strings_flags, 1, 2);
  add(std::string("bc\0\0", 4), strings_flags, 1, 2);
  ASSERT_TRUE(register_all());
  ASSERT_TRUE(_mox_merge_sections(out, nullptr, groups, note_removed));
  EXPECT_EQ(section(0)->size, 2u);
  // The last section of the group is padded to its alignment.
  EXPECT_EQ(section(1)->size, 4u);
  EXPECT_EQ(map(0, 0), std::make_pair(section(0), mox_vma{0}));
  EXPECT_EQ(map(0, 3), std::make_pair(section(1), mox_vma{1}));
  // Padding after a string's terminator is no entry: it is taken as the end of the group's
  // first entry ("a", 2 bytes), counted back from the end of the padding character.
  EXPECT_EQ(map(0, 5), std::make_pair(section(0), mox_vma{1}));
  EXPECT_EQ(write_all(), std::string("a\0bc\0\0", 6));
}

TEST_F(Merge, AlignedPaddingEntersAnEmptyString) {
  // "x" at 0, then padding: the NUL at 4 (aligned as the section) becomes an empty string of
  // alignment 4, which is not a tail of "x": the alignment does not allow it.
  add(std::string("x\0\0\0\0\0\0\0", 8), strings_flags, 1, 2);
  ASSERT_TRUE(register_all());
  ASSERT_TRUE(_mox_merge_sections(out, nullptr, groups, note_removed));
  EXPECT_EQ(section(0)->size, 8u);
  EXPECT_EQ(map(0, 1), std::make_pair(section(0), mox_vma{1}));
  EXPECT_EQ(map(0, 5), std::make_pair(section(0), mox_vma{4}));
  EXPECT_EQ(write_all(), std::string(8, '\0').replace(0, 1, "x"));
}

TEST_F(Merge, WideCharacterStrings) {
  // Two-byte characters: "ab" and "b", each ended by a zero character.
  add(bytes({0, 'a', 0, 'b', 0, 0}), strings_flags, 2, 1);
  add(bytes({0, 'b', 0, 0}), strings_flags, 2, 1);
  ASSERT_TRUE(register_all());
  ASSERT_TRUE(_mox_merge_sections(out, nullptr, groups, note_removed));
  EXPECT_EQ(section(0)->size, 6u);
  EXPECT_TRUE(section(1)->flags & SEC_EXCLUDE);
  EXPECT_EQ(map(1, 0), std::make_pair(section(0), mox_vma{2}));
  EXPECT_EQ(map(1, 3), std::make_pair(section(0), mox_vma{5}));
  EXPECT_EQ(map(0, 3), std::make_pair(section(0), mox_vma{3}));
  EXPECT_EQ(write_all(), bytes({0, 'a', 0, 'b', 0, 0}));
}

TEST_F(Merge, TailsPointAtTheLongestString) {
  // d, cd, bcd and abcd in four sections: all of them end abcd, which alone is kept.
  add(std::string("d\0", 2), strings_flags, 1, 0);
  add(std::string("cd\0", 3), strings_flags, 1, 0);
  add(std::string("xd\0bcd\0", 7), strings_flags, 1, 0);
  add(std::string("abcd\0", 5), strings_flags, 1, 0);
  ASSERT_TRUE(register_all());
  ASSERT_TRUE(_mox_merge_sections(out, nullptr, groups, note_removed));
  // "xd" stays in the third section; "abcd" in the fourth takes the others.
  EXPECT_TRUE(section(0)->flags & SEC_EXCLUDE);
  EXPECT_TRUE(section(1)->flags & SEC_EXCLUDE);
  EXPECT_EQ(section(2)->size, 3u);
  EXPECT_EQ(section(3)->size, 5u);
  EXPECT_EQ(map(0, 0), std::make_pair(section(3), mox_vma{3}));
  EXPECT_EQ(map(1, 0), std::make_pair(section(3), mox_vma{2}));
  EXPECT_EQ(map(2, 3), std::make_pair(section(3), mox_vma{1}));
  EXPECT_EQ(map(2, 1), std::make_pair(section(2), mox_vma{1}));
  EXPECT_EQ(write_all(), std::string("xd\0abcd\0", 8));
}

TEST_F(Merge, GroupsByKindSizeAlignmentAndOutput) {
  mox_section* other = mox_make_section_with_flags(out, ".other", SEC_ALLOC | SEC_CONTENTS);
  add(std::string("a\0", 2), strings_flags, 1, 0);
  add(big32(7), constants_flags, 4, 2);
  add(std::string("a\0", 2), strings_flags, 1, 0, other);
  add(std::string("a\0", 2), strings_flags, 1, 1);
  add(std::string("a\0", 2), strings_flags, 1, 0);
  ASSERT_TRUE(register_all());
  // Newest group first; the last section joined the first group.
  std::vector<mox_merge_group*> list;
  for (mox_merge_group* g = groups; g != nullptr; g = g->next) list.push_back(g);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]->chain->section, section(3));
  EXPECT_EQ(list[1]->chain->section, section(2));
  EXPECT_EQ(list[2]->chain->section, section(1));
  EXPECT_EQ(list[3]->chain->section, section(4));
  EXPECT_EQ(list[3]->chain->next->section, section(0));  // the ring's oldest
  ASSERT_TRUE(_mox_merge_sections(out, nullptr, groups, note_removed));
  // Groups merge apart: every one keeps its "a".
  EXPECT_FALSE(section(0)->flags & SEC_EXCLUDE);
  EXPECT_FALSE(section(2)->flags & SEC_EXCLUDE);
  EXPECT_FALSE(section(3)->flags & SEC_EXCLUDE);
  EXPECT_TRUE(section(4)->flags & SEC_EXCLUDE);
  EXPECT_EQ(map(4, 0), std::make_pair(section(0), mox_vma{0}));
}

TEST_F(Merge, SectionsLeftUnmerged) {
  struct row {
    const char* what;
    std::string contents;
    mox_flags flags;
    uint32_t entry_size;
    uint32_t alignment_power;
  };
  const row rows[] = {
      {"empty", "", strings_flags, 1, 0},
      {"excluded", std::string("a\0", 2), strings_flags | SEC_EXCLUDE, 1, 0},
      {"no entry size", std::string("a\0", 2), strings_flags, 0, 0},
      {"relocated", big32(1), constants_flags | SEC_RELOC, 4, 2},
      {"constants smaller than alignment", big32(1), constants_flags, 2, 2},
      {"characters not a power of two", std::string(6, '\0'), strings_flags, 3, 2},
      {"entries not a multiple of alignment", std::string(12, '\0'), constants_flags, 6, 2},
      {"alignment past 32 bits", big32(1), constants_flags, 4, 40},
      {"part of an entry", big32(1) + "xy", constants_flags, 4, 2},
      {"last string unterminated", std::string("ab\0cd", 5), strings_flags, 1, 0},
      {"last character not zero", bytes({0, 'a', 0, 0, 0, 'b'}), strings_flags, 2, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    add(r.contents, r.flags, r.entry_size, r.alignment_power);
    records.back() = &groups;  // a sentinel that must stay
    ASSERT_TRUE(register_all(inputs.size() - 1));
    EXPECT_EQ(records.back(), &groups);
    EXPECT_EQ(groups, nullptr);
    EXPECT_EQ(section(inputs.size() - 1)->raw_size, 0u);
  }
}

TEST_F(Merge, SectionExcludedAfterRegistering) {
  add(std::string("a\0", 2), strings_flags, 1, 0);
  add(std::string("b\0", 2), strings_flags, 1, 0);
  ASSERT_TRUE(register_all());
  section(0)->flags |= SEC_EXCLUDE;
  ASSERT_TRUE(_mox_merge_sections(out, nullptr, groups, note_removed));
  EXPECT_EQ(removed_sections, std::vector<mox_section*>{section(0)});
  EXPECT_EQ(records[0], nullptr);
  EXPECT_EQ(section(1)->size, 2u);
  EXPECT_EQ(map(1, 0), std::make_pair(section(1), mox_vma{0}));
  EXPECT_EQ(write_all(), std::string("b\0", 2));
}

}  // namespace
