// Sections: creation policies and ids, same-name chaining, lookup and iteration, the contents
// rules, the freeze once output has started, and behaviour at scale.

#include <gtest/gtest.h>

#include <random>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/unit/cpu_seconds.h"
#include "tests/unit/mox/core_test_support.h"
#include "mox/mox.h"
#include "mox/section_index.h"

namespace {

using core_test::bare_descriptor;
using core_test::memory_descriptor;

// Fixture for the tests that need one fresh descriptor. SetUp hands each test an empty
// write-direction descriptor over the raw-binary vector, and TearDown closes it without writing,
// so nothing made here has to form a valid output.
class Sections : public ::testing::Test {
 protected:
  void SetUp() override {
    // The id counter is not part of a descriptor, so it has to be put back by hand. Without this,
    // the exact ids expected below, such as 16 and 17, would depend on which tests ran earlier in
    // the same process.
    _mox_reset_section_ids_for_testing();
    d = bare_descriptor(&binary_vec, MOX_DIRECTION_WRITE);
  }
  void TearDown() override { mox_close_without_writing(d); }
  mox_descriptor* d = nullptr;
};

// Contrasts the three ways to make a section when the name is taken: mox_make_section refuses,
// mox_get_or_make_section returns the one there, and mox_make_section_anyway adds a second one.
TEST_F(Sections, CreationPoliciesAndIds) {
  mox_section* text = mox_make_section(d, ".text");
  ASSERT_NE(text, nullptr);
  // Ids and indexes are separate counts. The id comes from the global counter, which starts at 16
  // after a reset, above the ids 0 to 3 of the standard sections; the index is the position within
  // this descriptor and starts at 0.
  EXPECT_EQ(text->id, 16);
  EXPECT_EQ(text->index, 0);
  EXPECT_EQ(text->owner, d);
  ASSERT_NE(text->symbol, nullptr);
  EXPECT_STREQ(text->symbol->name, ".text");
  EXPECT_EQ(text->symbol->flags, SYM_SECTION);
  EXPECT_EQ(text->symbol->section, text);
  EXPECT_EQ(*text->symbol_ref, text->symbol);

  // Cleared first, so that finding MOX_ERROR_NONE afterwards shows the refusal left the error
  // state alone. A caller therefore can't tell a duplicate name from other failures by the return
  // value only.
  mox_set_error(MOX_ERROR_NONE);
  EXPECT_EQ(mox_make_section(d, ".text"), nullptr);
  EXPECT_EQ(mox_get_error(), MOX_ERROR_NONE);  // refused without an error code
  EXPECT_EQ(mox_make_section(d, "*ABS*"), nullptr);
  // Reserved names lead to the shared standard sections. These are not added to the descriptor:
  // the count checked further down is 3, for the two .text sections and .data.
  EXPECT_EQ(mox_get_or_make_section(d, "*ABS*"), mox_absolute_section());
  EXPECT_EQ(mox_get_or_make_section(d, "*COM*"), mox_common_section());
  EXPECT_EQ(mox_get_or_make_section(d, ".text"), text);

  mox_section* second = mox_make_section_anyway(d, ".text");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, text);
  EXPECT_EQ(second->index, 1);
  EXPECT_EQ(second->id, 17);
  // A later section of the same name never displaces the first one in a lookup by name.
  EXPECT_EQ(mox_get_section_by_name(d, ".text"), text);

  // Index 2 follows directly on the two .text sections, so the refused and reserved requests above
  // used up no index.
  mox_section* data = mox_get_or_make_section(d, ".data");
  EXPECT_EQ(data->index, 2);
  EXPECT_EQ(d->section_count, 3u);
  // The list is walked through its next pointers to show creation order whatever the names; the
  // last_section and prev checks then cover the links in the other direction.
  std::vector<mox_section*> order;
  for (mox_section* s = d->first_section; s != nullptr; s = s->next) order.push_back(s);
  EXPECT_EQ(order, (std::vector<mox_section*>{text, second, data}));
  EXPECT_EQ(d->last_section, data);
  EXPECT_EQ(data->prev, second);
}

// The position in mox_standard_sections is also the id, so the order of this name list matters:
// *COM* is 0 and *IND* is 3. Each entry is its own output section and has no owner, since it
// belongs to no single descriptor.
TEST_F(Sections, StandardSections) {
  const char* names[] = {"*COM*", "*UND*", "*ABS*", "*IND*"};
  for (int i = 0; i < 4; ++i) {
    mox_section* s = &mox_standard_sections[i];
    EXPECT_STREQ(s->name, names[i]);
    EXPECT_EQ(s->id, i);
    EXPECT_EQ(s->flags, i == 0 ? SEC_COMMON : SEC_NO_FLAGS);
    EXPECT_EQ(s->output_section, s);
    EXPECT_EQ(s->owner, nullptr);
    EXPECT_TRUE(s->gc_keep);
    ASSERT_NE(s->symbol, nullptr);
    EXPECT_STREQ(s->symbol->name, names[i]);
    EXPECT_EQ(s->symbol->section, s);
    EXPECT_EQ(s->symbol->flags, SYM_SECTION);
    EXPECT_EQ(*s->symbol_ref, s->symbol);
  }
}

// Sections of one name form a chain that is searched in creation order. The has_data search passes
// over a, which has only SEC_CODE, and returns b although c would match as well.
TEST_F(Sections, SameNameLookupInCreationOrder) {
  mox_section* a = mox_make_section_anyway_with_flags(d, ".x", SEC_CODE);
  mox_section* b = mox_make_section_anyway_with_flags(d, ".x", SEC_DATA);
  mox_section* c = mox_make_section_anyway_with_flags(d, ".x", SEC_DATA | SEC_CODE);
  EXPECT_EQ(mox_get_section_by_name(d, ".x"), a);
  auto has_data = [](mox_descriptor*, mox_section* s, void*) { return (s->flags & SEC_DATA) != 0; };
  EXPECT_EQ(mox_get_section_by_name_if(d, ".x", has_data, nullptr), b);
  // The last argument of the lookup reaches the predicate unchanged. Passing c here makes the
  // search go past both a and b to the end of the chain.
  auto is_third = [](mox_descriptor*, mox_section* s, void* p) {
    return s == static_cast<mox_section*>(p);
  };
  EXPECT_EQ(mox_get_section_by_name_if(d, ".x", is_third, c), c);
  EXPECT_EQ(mox_get_section_by_name_if(d, ".y", has_data, nullptr), nullptr);
}

TEST_F(Sections, ReadiedTableKeepsFirstOfNameAndCreationOrder) {
  // Sections of one name made before and after the table is readied for many more: lookup by
  // name finds the first, and the others follow in the order they were made.
  mox_section* a = mox_make_section_anyway_with_flags(d, ".x", SEC_CODE);
  mox_section* b = mox_make_section_anyway_with_flags(d, ".x", SEC_DATA);
  mox_reserve_sections(d, 20000);
  // Read after the reservation and compared again once 20001 more sections exist. An equal count
  // shows that the table did not have to grow while they were added.
  const uint32_t buckets = d->sections.bucket_count;
  EXPECT_GE(buckets, 20000u);
  mox_section* c = mox_make_section_anyway_with_flags(d, ".x", SEC_DATA);
  std::vector<std::string> names;
  for (int i = 0; i < 20000; i++) names.push_back(".s" + std::to_string(i));
  // The names are complete before the first section is made from them, so the pointers passed here
  // stay valid during the lookups below, whether or not the library keeps them.
  for (const std::string& name : names) ASSERT_NE(mox_make_section(d, name.c_str()), nullptr);
  EXPECT_EQ(d->sections.bucket_count, buckets);
  EXPECT_EQ(mox_get_section_by_name(d, ".x"), a);
  EXPECT_EQ(mox_make_section(d, ".x"), nullptr);
  auto has_data = [](mox_descriptor*, mox_section* s, void*) { return (s->flags & SEC_DATA) != 0; };
  EXPECT_EQ(mox_get_section_by_name_if(d, ".x", has_data, nullptr), b);
  // With a, b and c at indexes 0, 1 and 2, only c lies after b, so this finds the section that was
  // added once the table had been readied.
  auto after_b = [](mox_descriptor*, mox_section* s, void* p) {
    return s->index > static_cast<mox_section*>(p)->index;
  };
  EXPECT_EQ(mox_get_section_by_name_if(d, ".x", after_b, b), c);
  for (int i = 0; i < 20000; i += 997) {
    mox_section* s = mox_get_section_by_name(d, names[i].c_str());
    ASSERT_NE(s, nullptr);
    // The three .x sections took indexes 0 to 2, so the numbered ones are shifted by three: .s997
    // has index 1003 - 3 + 0, that is 997 + 3 = 1000.
    EXPECT_EQ(s->index, i + 3);
  }
}

TEST_F(Sections, UniqueNamesAndIteration) {
  mox_make_section(d, ".text");
  mox_make_section(d, ".text.1");
  // Without a counter the search for a free suffix starts at 1. As .text.1 exists, the result is
  // .text.2. The returned string belongs to the caller, who must free it.
  char* name = mox_get_unique_section_name(d, ".text", nullptr);
  EXPECT_STREQ(name, ".text.2");
  free(name);
  // With a counter, the search starts at its value and leaves it one past the suffix chosen: 1 is
  // taken, 2 is free, so 3 is stored. A caller can go on from there without trying the used
  // numbers again.
  int counter = 1;
  name = mox_get_unique_section_name(d, ".text", &counter);
  EXPECT_STREQ(name, ".text.2");
  EXPECT_EQ(counter, 3);
  free(name);

  std::vector<std::string> seen;
  mox_map_over_sections(
      d, [](mox_descriptor*, mox_section* s, void* p) {
        static_cast<std::vector<std::string>*>(p)->push_back(s->name);
      },
      &seen);
  EXPECT_EQ(seen, (std::vector<std::string>{".text", ".text.1"}));
  // Index 5 is the terminator of ".text" and the second dot of ".text.1", so only the latter
  // matches. The predicate relies on names of at least five characters.
  auto dotted = [](mox_descriptor*, mox_section* s, void*) { return s->name[5] == '.'; };
  EXPECT_EQ(mox_sections_find_if(d, dotted, nullptr), mox_get_section_by_name(d, ".text.1"));

  // Clearing has to empty the name table along with the list and the count. If the old entry
  // stayed, the last mox_make_section here would be refused as a duplicate.
  mox_clear_section_list(d);
  EXPECT_EQ(d->section_count, 0u);
  EXPECT_EQ(d->first_section, nullptr);
  EXPECT_EQ(mox_get_section_by_name(d, ".text"), nullptr);
  EXPECT_NE(mox_make_section(d, ".text"), nullptr);
}

// A new-section hook that fails with an error code of its own, which the creation call must pass
// on to its caller.
bool refuse_sections(mox_descriptor&, mox_section&) {
  mox_set_error(MOX_ERROR_BAD_VALUE);
  return false;
}

// When the hook refuses, the half-made section must be gone from the name table and the count, so
// that the same name can be made once the hook allows it.
TEST_F(Sections, RefusedSectionLeavesNoTrace) {
  mox_target_vector refusing = binary_vec;
  refusing.on_new_section = refuse_sections;
  d->target = &refusing;
  EXPECT_EQ(mox_make_section(d, ".text"), nullptr);
  EXPECT_EQ(mox_get_error(), MOX_ERROR_BAD_VALUE);
  EXPECT_EQ(mox_get_section_by_name(d, ".text"), nullptr);
  EXPECT_EQ(d->section_count, 0u);
  // The refusing vector is a local of this test, while TearDown still uses the descriptor. The
  // target must point back at binary_vec before the local goes away.
  d->target = &binary_vec;
  mox_section* s = mox_make_section(d, ".text");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->id, 16);  // the counter did not move for the refused one
}

// Raw binary with sections read as plain file ranges.
mox_target_vector file_range_vec() {
  mox_target_vector v = binary_vec;
  v.get_section_contents = _mox_generic_get_section_contents;
  return v;
}
const mox_target_vector file_ranges = file_range_vec();

// One read from a section of the sixteen-byte file. A raw_size of 0 leaves size as the limit of
// the read, while a nonzero one takes its place.
struct read_case {
  const char* label;
  mox_flags flags;
  mox_size size;
  mox_size raw_size;
  mox_file_offset offset;
  mox_size count;
  bool ok;
  std::string expected;  // bytes on success
};

TEST(SectionContents, ReadRules) {
  const std::string file = "0123456789ABCDEF";
  // The sections start at file position 0, so an offset picks the same position in the file. A
  // read may touch the limit (10 + 0 in 10) but not cross it (8 + 4 in 10), while 8 + 4 fits a raw
  // size of 12 even though size is 4. INT64_MAX + 1 would overflow if simply added, so that case
  // needs a check that survives it. The zero-filled cases succeed without taking bytes from the
  // file, the first even at offset 100 of a two-byte section.
  const read_case cases[] = {
      {"inside", SEC_CONTENTS, 10, 0, 2, 4, true, "2345"},
      {"past the end", SEC_CONTENTS, 10, 0, 8, 4, false, ""},
      {"nothing at the end", SEC_CONTENTS, 10, 0, 10, 0, true, ""},
      {"negative offset", SEC_CONTENTS, 10, 0, -1, 1, false, ""},
      {"huge offset", SEC_CONTENTS, 10, 0, INT64_MAX, 1, false, ""},
      {"raw size bounds the read", SEC_CONTENTS, 4, 12, 8, 4, true, "89AB"},
      {"reads as zero, beyond the size", SEC_READS_AS_ZERO | SEC_CONTENTS, 2, 0, 100, 3, true,
       std::string(3, '\0')},
      {"no contents", 0, 10, 0, 0, 3, true, std::string(3, '\0')},
  };
  for (const read_case& c : cases) {
    SCOPED_TRACE(c.label);
    mox_descriptor* d = memory_descriptor(&file_ranges, file);
    mox_section* s = mox_make_section_with_flags(d, ".data", c.flags);
    s->size = c.size;
    s->raw_size = c.raw_size;
    // Filled with 'x', so the zeros expected from sections without stored bytes must have been
    // written by the call and can't be left over from the buffer.
    std::string got(c.count, 'x');
    // Reset for each case, so that the MOX_ERROR_BAD_VALUE checked below can only come from this
    // read.
    mox_set_error(MOX_ERROR_NONE);
    bool ok = mox_get_section_contents(d, s, got.data(), c.offset, c.count);
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(got, c.expected);
    } else {
      EXPECT_EQ(mox_get_error(), MOX_ERROR_BAD_VALUE);
    }
    mox_close_without_writing(d);
  }
}

TEST(SectionContents, InMemoryAndTruncatedFile) {
  mox_descriptor* d = memory_descriptor(&file_ranges, "abc");
  mox_section* held = core_test::memory_section(d, ".held", "hello");
  char buffer[5];
  // The file behind the descriptor holds just "abc", so "ello" can only come from the bytes the
  // section keeps in memory.
  ASSERT_TRUE(mox_get_section_contents(d, held, buffer, 1, 4));
  EXPECT_EQ(std::string(buffer, 4), "ello");

  // A section that claims more than the file holds is refused before any allocation.
  mox_section* big = mox_make_section_with_flags(d, ".big", SEC_CONTENTS);
  big->size = 0x7fffffff;
  big->file_position = 1;
  // Starts as a non-null value that must never be followed. The null check after the failure thus
  // proves that the call itself cleared the pointer.
  uint8_t* out = reinterpret_cast<uint8_t*>(1);
  EXPECT_FALSE(mox_malloc_and_get_section(d, big, &out));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(mox_get_error(), MOX_ERROR_FILE_TRUNCATED);

  mox_section* tail = mox_make_section_with_flags(d, ".tail", SEC_CONTENTS);
  // Position 1 plus size 2 ends exactly at the end of the three-byte file, which is still allowed.
  // The buffer is the caller's to free.
  tail->size = 2;
  tail->file_position = 1;
  ASSERT_TRUE(mox_malloc_and_get_section(d, tail, &out));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), "bc");
  free(out);

  // An empty section succeeds and yields null, so callers must judge success by the return value
  // and not by the pointer.
  mox_section* empty = mox_make_section_with_flags(d, ".empty", SEC_CONTENTS);
  EXPECT_TRUE(mox_malloc_and_get_section(d, empty, &out));
  EXPECT_EQ(out, nullptr);
  mox_close_without_writing(d);
}

// Sections written as plain file ranges at their file positions.
mox_target_vector file_range_writer_vec() {
  mox_target_vector v = binary_vec;
  v.set_section_contents = _mox_generic_set_section_contents;
  return v;
}
const mox_target_vector file_range_writer = file_range_writer_vec();

// Goes through the life of an output: refused writes change nothing, the first accepted write sets
// output_started, and from then on sizes and the set of sections are fixed.
TEST(SectionContents, WritingFreezesTheSectionSet) {
  mox_descriptor* d = _mox_new_descriptor();
  d->target = &file_range_writer;
  ASSERT_TRUE(mox_make_writable(d));
  d->format = MOX_FORMAT_OBJECT;
  mox_section* bss = mox_make_section(d, ".bss");
  bss->size = 4;
  // The range 0 to 4 fits the size, so the refusal comes only from the missing SEC_CONTENTS flag.
  EXPECT_FALSE(mox_set_section_contents(d, bss, "abcd", 0, 4));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_NO_CONTENTS);

  mox_section* data = mox_make_section_with_flags(d, ".data", SEC_CONTENTS);
  ASSERT_TRUE(mox_set_section_size(d, data, 6));
  data->file_position = 2;
  // Offset 4 plus 4 bytes makes 8, beyond the size of 6. Neither this refused write nor the one to
  // .bss may start the output, as the next check shows.
  EXPECT_FALSE(mox_set_section_contents(d, data, "abcd", 4, 4));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_BAD_VALUE);
  EXPECT_FALSE(d->output_started);

  ASSERT_TRUE(mox_set_section_contents(d, data, "abcd", 1, 4));
  EXPECT_TRUE(d->output_started);
  mox_set_error(MOX_ERROR_NONE);
  // The size could be set freely before the first write; now even growing the section from 6 to 8
  // is an invalid operation.
  EXPECT_FALSE(mox_set_section_size(d, data, 8));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_INVALID_OPERATION);
  EXPECT_EQ(mox_make_section(d, ".more"), nullptr);
  EXPECT_EQ(mox_make_section_anyway(d, ".data"), nullptr);
  // Getting or making a section is refused too when the name is new, since it would have to add
  // one. The count stays at .bss and .data.
  EXPECT_EQ(mox_get_or_make_section(d, ".x"), nullptr);
  EXPECT_EQ(d->section_count, 2u);

  // The section went to its file position: bytes 3..6 of the memory file.
  char back[4];
  ASSERT_EQ(mox_seek(d, 3, SEEK_SET), 0);
  // The direction is switched by hand so that the same descriptor can read back what it wrote. It
  // also sets up the refusal checked at the end.
  d->direction = MOX_DIRECTION_READ;
  ASSERT_EQ(mox_read(back, 4, d), 4);
  EXPECT_EQ(std::string(back, 4), "abcd");

  // Reading descriptors cannot be written.
  data->flags |= SEC_CONTENTS;
  // The section has contents and the two bytes fit, so the read direction is the one reason left
  // for the refusal.
  EXPECT_FALSE(mox_set_section_contents(d, data, "ab", 0, 2));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_INVALID_OPERATION);
  mox_close_without_writing(d);
}

TEST(SectionScale, HundredThousandSectionsStayFast) {
  mox_descriptor* d = bare_descriptor(&binary_vec, MOX_DIRECTION_WRITE);
  constexpr int count = 100000;
  std::vector<std::string> names(count);
  // The measured span covers both creation and lookup. If each creation compared its name with all
  // earlier sections, the duplicate checks alone would need about 5 billion comparisons.
  const double start = cpu_seconds();
  for (int i = 0; i < count; ++i) {
    names[i] = ".s" + std::to_string(i);
    ASSERT_NE(mox_make_section(d, names[i].c_str()), nullptr);
  }
  // Duplicates chained behind their first entry survive the table's growth.
  mox_section* twin = mox_make_section_anyway(d, names[7].c_str());
  for (int i = 0; i < count; ++i) {
    mox_section* s = mox_get_section_by_name(d, names[i].c_str());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->index, i);
  }
  EXPECT_LT(cpu_seconds() - start, 20.0);
  auto is_twin = [](mox_descriptor*, mox_section* s, void* p) { return s == p; };
  EXPECT_EQ(mox_get_section_by_name_if(d, names[7].c_str(), is_twin, twin), twin);
  EXPECT_EQ(d->section_count, static_cast<uint32_t>(count + 1));
  mox_close_without_writing(d);
}

// The sections a walk of the list would try for `address`, in the order it tries them.
std::vector<mox_section*> walked(mox_descriptor* d, mox_vma address, mox_flags required) {
  // This plain walk is the reference that the address index is compared with, so its order and its
  // treatment of edge cases define the right answer.
  std::vector<mox_section*> hits;
  for (mox_section* s = d->first_section; s != nullptr; s = s->next) {
    // The end is cut back to mox_vma. A section that wraps, say from 0xffffff80 with size 0x100 to
    // an end of 0x80, therefore contains no address at all, and neither does an empty one.
    if ((s->flags & required) == required && s->vma <= address &&
        address < static_cast<mox_vma>(s->vma + s->size)) {
      hits.push_back(s);
    }
  }
  return hits;
}

std::vector<mox_section*> indexed(const mox_section_address_index& index, mox_vma address) {
  std::vector<mox_section*> hits;
  mox_visit_sections_at(index, address,
                        [](mox_section* s, void* p) {
                          static_cast<std::vector<mox_section*>*>(p)->push_back(s);
                          // Returning false means "not answered", so the visit goes on and
                          // collects each match in the order the index offers it.
                          return false;
                        },
                        &hits);
  return hits;
}

TEST(SectionIndex, SameAnswersAsWalkingTheList) {
  mox_descriptor* d = bare_descriptor(&binary_vec, MOX_DIRECTION_WRITE);
  // The fixed seed gives the same layout on each run, so a failing address can be reproduced.
  std::mt19937 random(11);
  std::vector<std::string> names(300);
  std::vector<mox_vma> probes = {0, 0xffffffff, 0x7fffffff};
  for (size_t i = 0; i < names.size(); ++i) {
    names[i] = ".s" + std::to_string(i);
    mox_section* s = mox_make_section_with_flags(d, names[i].c_str(),
                                                 (random() % 4 == 0) ? 0 : SEC_ALLOC);
    // Many overlaps, some empty sections and some that wrap past the top of memory.
    s->vma = random() % 5 == 0 ? 0xffffff00 + random() % 0x100 : random() % 0x4000;
    s->size = random() % 7 == 0 ? 0 : random() % 0x800;
    // Probes the places where an off-by-one would show: the first address, the one just past the
    // end and the last one inside.
    probes.push_back(s->vma);
    probes.push_back(s->vma + s->size);
    probes.push_back(s->vma + s->size - 1);
  }
  for (int i = 0; i < 2000; ++i) probes.push_back(random() % 0x5000);
  // SEC_NO_FLAGS requires nothing and lets each section in; SEC_ALLOC leaves out those made with
  // no flags, roughly a quarter.
  for (mox_flags required : {SEC_NO_FLAGS, SEC_ALLOC}) {
    mox_section_address_index index = mox_index_sections_by_address(d, required);
    for (mox_vma address : probes) {
      // Comparing vectors checks the order as well as the members: overlapping sections must come
      // in list order, not sorted by address.
      ASSERT_EQ(indexed(index, address), walked(d, address, required)) << address;
    }
  }
  // The visit stops at the first section that answers.
  mox_section_address_index index = mox_index_sections_by_address(d, SEC_ALLOC);
  // Looks for the address covered by the most sections, because stopping at the second match only
  // means something where at least two overlap.
  mox_vma busy = probes[0];
  for (mox_vma address : probes) {
    if (walked(d, address, SEC_ALLOC).size() > walked(d, busy, SEC_ALLOC).size()) busy = address;
  }
  std::vector<mox_section*> expected = walked(d, busy, SEC_ALLOC);
  ASSERT_GE(expected.size(), 2u);
  struct stop_at_second {
    int calls = 0;
    mox_section* last = nullptr;
  } state;
  // The result is true because the callback answered. It must not be called a third time, and its
  // second call must get the second section of the walk.
  EXPECT_TRUE(mox_visit_sections_at(index, busy,
                                    [](mox_section* s, void* p) {
                                      auto* st = static_cast<stop_at_second*>(p);
                                      st->last = s;
                                      return ++st->calls == 2;
                                    },
                                    &state));
  EXPECT_EQ(state.calls, 2);
  EXPECT_EQ(state.last, expected[1]);
  mox_close_without_writing(d);
}

// The sections lie end to end, 0x100 bytes each, so an address below count * 0x100 belongs to
// exactly one of them.
TEST(SectionIndex, ManyLookupsInManySections) {
  mox_descriptor* d = bare_descriptor(&binary_vec, MOX_DIRECTION_WRITE);
  constexpr int count = 100000;
  std::vector<std::string> names(count);
  for (int i = 0; i < count; ++i) {
    names[i] = ".s" + std::to_string(i);
    mox_section* s = mox_make_section_with_flags(d, names[i].c_str(), SEC_ALLOC);
    s->vma = static_cast<mox_vma>(i) * 0x100;
    s->size = 0x100;
  }
  mox_section_address_index index = mox_index_sections_by_address(d, SEC_ALLOC);
  auto first = [](mox_section* s, void* p) {
    *static_cast<mox_section**>(p) = s;
    return true;
  };
  for (uint32_t i = 0; i < 300000; ++i) {
    // The product wraps as unsigned 32-bit arithmetic, which is well defined, and jumps around the
    // range. For i = 1 the remainder is 17635761, which lies 177 bytes into section 68889.
    mox_vma address = (i * 2654435761u) % (count * 0x100);
    mox_section* hit = nullptr;
    ASSERT_TRUE(mox_visit_sections_at(index, address, first, &hit));
    // Section starts are multiples of 0x100, so clearing the low eight bits of the address gives
    // the start of the section that must be hit.
    ASSERT_EQ(hit->vma, address & ~0xffu);
  }
  mox_close_without_writing(d);
}

}  // namespace
