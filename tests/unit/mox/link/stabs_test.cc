// Stabs merging for a link: two inputs that include the same header file, the string table
// they share, the surviving header entry, offsets mapped after entries went, entries of
// collected functions dropped, and hostile string indexes and header blocks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mox/link/stabs.h"
#include "mox/mox.h"
#include "tests/unit/mox/link/link_test_support.h"

namespace {

using link_test::big32;
using link_test::bytes;

constexpr uint8_t N_SO = 0x64;
constexpr uint8_t N_LSYM = 0x80;
constexpr uint8_t N_SLINE = 0x44;

std::string stab(uint32_t strx, uint8_t type, uint16_t desc, uint32_t value) {
  return big32(strx) + bytes({type, 0, desc >> 8, desc & 0xff}) + big32(value);
}

// The characters a header block is told by: the block's strings with the file numbers after
// '(' left out, "x:t(,1)=r(,1);0;127;", summed as signed bytes.
constexpr uint32_t header_block_sum = 1196;

struct stab_input {
  mox_descriptor* d;
  mox_section* stab;
  mox_section* strings;
};

stab_input make_input(const char* name, const std::string& entries, const std::string& strings) {
  stab_input in;
  in.d = link_test::input(name);
  in.stab = link_test::section(in.d, ".stab", entries, SEC_CONTENTS | SEC_DEBUG);
  in.strings = link_test::section(in.d, ".stabstr", strings, SEC_CONTENTS | SEC_DEBUG);
  return in;
}

// a.o and b.o both include h.h, whose one type stab differs only in its file number.
const std::string a_strings = std::string("\0a.c\0h.h\0x:t(1,1)=r(1,1);0;127;\0main:F(0,1)\0", 44);
const std::string b_strings = std::string("\0b.c\0h.h\0x:t(2,1)=r(2,1);0;127;\0f:F(0,1)\0", 41);
const std::string a_stabs = stab(1, 0, 5, 44) + stab(1, N_SO, 0, 0) + stab(5, MOX_STAB_BINCL, 0, 0) +
                            stab(9, N_LSYM, 0, 0) + stab(0, MOX_STAB_EINCL, 0, 0) +
                            stab(32, MOX_STAB_FUN, 0, 0x10);
const std::string b_stabs = stab(1, 0, 5, 41) + stab(1, N_SO, 0, 0) + stab(5, MOX_STAB_BINCL, 0, 0) +
                            stab(9, N_LSYM, 0, 0) + stab(0, MOX_STAB_EINCL, 0, 0) +
                            stab(32, MOX_STAB_FUN, 0, 0x20);

class StabsMerge : public ::testing::Test {
 protected:
  void TearDown() override {
    _mox_free_stab_info(&info);
    for (stab_input& in : inputs) mox_close_without_writing(in.d);
  }
  stab_input& add(const char* name, const std::string& entries, const std::string& strings) {
    inputs.push_back(make_input(name, entries, strings));
    return inputs.back();
  }
  bool link(stab_input& in, mox_stab_section_info** out) {
    void* record = nullptr;
    bool ok = _mox_link_section_stabs(in.d, &info, in.stab, in.strings, &record, nullptr);
    *out = static_cast<mox_stab_section_info*>(record);
    return ok;
  }

  std::vector<stab_input> inputs;
  mox_stab_info info{};
};

TEST_F(StabsMerge, RepeatedHeaderFileBecomesExcl) {
  inputs.reserve(2);
  stab_input& a = add("a.o", a_stabs, a_strings);
  stab_input& b = add("b.o", b_stabs, b_strings);
  mox_stab_section_info* a_info = nullptr;
  mox_stab_section_info* b_info = nullptr;
  ASSERT_TRUE(link(a, &a_info));
  ASSERT_NE(a_info, nullptr);
  ASSERT_NE(info.stabstr, nullptr);
  EXPECT_STREQ(info.stabstr->name, ".stabstr");
  EXPECT_EQ(info.stabstr->owner, a.d);
  EXPECT_EQ(info.stabstr->flags,
            SEC_CONTENTS | SEC_READONLY | SEC_DEBUG | SEC_LINKER_CREATED);
  // Nothing of the first input goes; its strings keep their places behind the empty one.
  EXPECT_EQ(a.stab->size, 72u);
  EXPECT_EQ(a.stab->raw_size, 72u);
  EXPECT_EQ(a_info->cumulative_skips, nullptr);
  EXPECT_EQ(std::vector<uint32_t>(a_info->string_indexes, a_info->string_indexes + 6),
            (std::vector<uint32_t>{1, 1, 5, 9, 0, 32}));
  EXPECT_EQ(info.stabstr->size, 44u);
  EXPECT_TRUE(a.strings->flags & SEC_EXCLUDE);
  EXPECT_FALSE(a.stab->flags & SEC_EXCLUDE);

  ASSERT_TRUE(link(b, &b_info));
  ASSERT_NE(b_info, nullptr);
  // b.o's header goes, and so does its copy of h.h's block; b.c and f:F(0,1) are new strings.
  const uint32_t R = MOX_STAB_REMOVED;
  EXPECT_EQ(std::vector<uint32_t>(b_info->string_indexes, b_info->string_indexes + 6),
            (std::vector<uint32_t>{R, 44, 5, R, R, 48}));
  EXPECT_EQ(b.stab->size, 36u);
  EXPECT_EQ(info.stabstr->size, 57u);
  ASSERT_NE(b_info->cumulative_skips, nullptr);
  EXPECT_EQ(std::vector<mox_size>(b_info->cumulative_skips, b_info->cumulative_skips + 6),
            (std::vector<mox_size>{0, 12, 12, 12, 24, 36}));
  ASSERT_NE(b_info->excls, nullptr);
  EXPECT_EQ(b_info->excls->offset, 24u);
  EXPECT_EQ(b_info->excls->type, MOX_STAB_EXCL);
  EXPECT_EQ(b_info->excls->value, header_block_sum);
  ASSERT_NE(a_info->excls, nullptr);
  EXPECT_EQ(a_info->excls->type, MOX_STAB_BINCL);
  EXPECT_EQ(a_info->excls->value, header_block_sum);

  const struct {
    mox_vma in, out;
  } offsets[] = {{0, 0xffffffff}, {12, 0}, {24, 12}, {40, 0xffffffff}, {48, 0xffffffff},
                 {64, 28}, {72, 36}, {80, 44}};
  for (const auto& o : offsets) {
    SCOPED_TRACE(o.in);
    EXPECT_EQ(_mox_stab_offset_after_merge(b.stab, b_info, o.in), o.out);
  }
  EXPECT_EQ(_mox_stab_offset_after_merge(a.stab, a_info, 40), 40u);
  EXPECT_EQ(_mox_stab_offset_after_merge(a.stab, nullptr, 40), 40u);

  // The output: .stab holds a.o's entries then b.o's, .stabstr the merged strings.
  mox_descriptor* out = link_test::memory_output(&binary_vec, "out");
  mox_section* stab_out = mox_make_section_with_flags(out, ".stab", SEC_ALLOC | SEC_CONTENTS);
  stab_out->size = 108;
  mox_section* str_out = mox_make_section_with_flags(out, ".stabstr", SEC_ALLOC | SEC_CONTENTS);
  str_out->size = 57;
  str_out->lma = str_out->vma = 0x100;
  a.stab->output_section = stab_out;
  b.stab->output_section = stab_out;
  b.stab->output_offset = 72;
  info.stabstr->output_section = str_out;

  std::string a_contents = a_stabs;
  std::string b_contents = b_stabs;
  ASSERT_TRUE(_mox_write_section_stabs(out, &info, a.stab, a_info,
                                       reinterpret_cast<uint8_t*>(a_contents.data())));
  ASSERT_TRUE(_mox_write_section_stabs(out, &info, b.stab, b_info,
                                       reinterpret_cast<uint8_t*>(b_contents.data())));
  ASSERT_TRUE(_mox_write_stab_strings(out, &info));
  EXPECT_EQ(info.strings, nullptr);
  // Writing the strings again has nothing left to write.
  EXPECT_TRUE(_mox_write_stab_strings(out, &info));

  // The one header left counts the whole output: 57 bytes of strings, 8 entries after it.
  std::string expected_stabs = stab(1, 0, 8, 57) + stab(1, N_SO, 0, 0) +
                               stab(5, MOX_STAB_BINCL, 0, header_block_sum) + stab(9, N_LSYM, 0, 0) +
                               stab(0, MOX_STAB_EINCL, 0, 0) + stab(32, MOX_STAB_FUN, 0, 0x10) +
                               stab(44, N_SO, 0, 0) + stab(5, MOX_STAB_EXCL, 0, header_block_sum) +
                               stab(48, MOX_STAB_FUN, 0, 0x20);
  std::string expected_strings =
      std::string("\0a.c\0h.h\0x:t(1,1)=r(1,1);0;127;\0main:F(0,1)\0b.c\0f:F(0,1)\0", 57);
  std::string written = link_test::memory_bytes(out);
  ASSERT_EQ(written.size(), 0x100u + 57u);
  EXPECT_EQ(written.substr(0, 108), expected_stabs);
  EXPECT_EQ(written.substr(0x100), expected_strings);
  mox_close_without_writing(out);
}

TEST_F(StabsMerge, SectionsLeftAlone) {
  struct row {
    const char* what;
    std::string entries;
    std::string strings;
    mox_flags string_flags;
    bool discarded;
  };
  const row rows[] = {
      {"empty stabs", "", a_strings, 0, false},
      {"empty strings", a_stabs, "", 0, false},
      {"not whole entries", a_stabs + "xx", a_strings, 0, false},
      {"relocated strings", a_stabs, a_strings, SEC_RELOC, false},
      {"discarded", a_stabs, a_strings, 0, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    stab_input in = make_input("in.o", r.entries, r.strings);
    in.strings->flags |= r.string_flags;
    if (r.discarded) in.stab->output_section = mox_absolute_section();
    void* record = &info;  // untouched
    ASSERT_TRUE(_mox_link_section_stabs(in.d, &info, in.stab, in.strings, &record, nullptr));
    EXPECT_EQ(record, &info);
    EXPECT_EQ(info.stabstr, nullptr);
    EXPECT_EQ(in.stab->size, r.entries.size());
    EXPECT_EQ(in.strings->flags & SEC_EXCLUDE, 0u);
    mox_close_without_writing(in.d);
  }
}

TEST_F(StabsMerge, StringOffsetCarriesAcrossCalls) {
  // Two files' stabs in one input section pair: the second header moves the string base by
  // the first header's value, and the caller's offset ends past both.
  std::string strings = std::string("\0one.c\0\0two.c\0", 14);
  std::string entries = stab(1, 0, 1, 7) + stab(1, N_SO, 0, 0) + stab(1, 0, 1, 7) +
                        stab(1, N_SO, 0, 0);
  stab_input& in = add("in.o", entries, strings);
  void* record = nullptr;
  mox_size offset = 0;
  ASSERT_TRUE(_mox_link_section_stabs(in.d, &info, in.stab, in.strings, &record, &offset));
  EXPECT_EQ(offset, 14u);
  auto* r = static_cast<mox_stab_section_info*>(record);
  EXPECT_EQ(std::vector<uint32_t>(r->string_indexes, r->string_indexes + 4),
            (std::vector<uint32_t>{1, 1, MOX_STAB_REMOVED, 7}));
  EXPECT_EQ(in.stab->size, 36u);
}

TEST_F(StabsMerge, InvalidStringIndexes) {
  formats_test::message_capture seen;
  struct row {
    const char* what;
    std::string entries;
    std::string strings;
    const char* message;
  };
  const row rows[] = {
      {"past the strings", stab(1, 0, 0, 5) + stab(9, N_SO, 0, 0), std::string("\0a.c\0", 5),
       "in.o(.stab+0xc): Stabs entry has invalid string index."},
      {"no terminator", stab(1, 0, 0, 4) + stab(1, N_SO, 0, 0), std::string("\0a.c", 4),
       "in.o(.stab+0x0): Stabs entry has invalid string index."},
      {"inside a header block", stab(1, 0, 0, 5) + stab(1, MOX_STAB_BINCL, 0, 0) +
                                    stab(0x7fffffff, N_LSYM, 0, 0) + stab(0, MOX_STAB_EINCL, 0, 0),
       std::string("\0h.h\0", 5), "in.o(.stab+0x18): Stabs entry has invalid string index."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    formats_test::message_capture::messages().clear();
    mox_stab_info fresh{};
    stab_input in = make_input("in.o", r.entries, r.strings);
    void* record = nullptr;
    mox_set_error(MOX_ERROR_NONE);
    EXPECT_FALSE(_mox_link_section_stabs(in.d, &fresh, in.stab, in.strings, &record, nullptr));
    EXPECT_EQ(mox_get_error(), MOX_ERROR_BAD_VALUE);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(formats_test::message_capture::messages(), std::vector<std::string>{r.message});
    _mox_free_stab_info(&fresh);
    mox_close_without_writing(in.d);
  }
}

TEST_F(StabsMerge, FailedSectionsStringsStayCounted) {
  // b.o's second entry names a new string before its third fails: the section is not merged,
  // but the string stays in the run's table, so .stabstr must count it for the strings to be
  // written whole.
  formats_test::message_capture seen;
  inputs.reserve(2);
  stab_input& a = add("a.o", a_stabs, a_strings);
  std::string b_strings = std::string("\0b.c\0new\0", 9);
  stab_input& b = add("b.o", stab(1, 0, 0, 9) + stab(5, N_SO, 0, 0) + stab(40, N_SO, 0, 0),
                      b_strings);
  mox_stab_section_info* a_info = nullptr;
  mox_stab_section_info* b_info = nullptr;
  ASSERT_TRUE(link(a, &a_info));
  EXPECT_FALSE(link(b, &b_info));
  EXPECT_EQ(b_info, nullptr);
  EXPECT_EQ(info.stabstr->size, 48u);

  mox_descriptor* out = link_test::memory_output(&binary_vec, "out");
  mox_section* str_out = mox_make_section_with_flags(out, ".stabstr", SEC_ALLOC | SEC_CONTENTS);
  str_out->size = info.stabstr->size;
  info.stabstr->output_section = str_out;
  ASSERT_TRUE(_mox_write_stab_strings(out, &info));
  EXPECT_EQ(link_test::memory_bytes(out), a_strings + std::string("new\0", 4));
  EXPECT_EQ(formats_test::message_capture::messages(),
            std::vector<std::string>{"b.o(.stab+0x18): Stabs entry has invalid string index."});
  mox_close_without_writing(out);
}

TEST_F(StabsMerge, OnlyALeadingHeaderIsKept) {
  // The header the output keeps describes all of it from the front. In the first input one
  // entry comes before the header, which therefore goes; the second input's leading header
  // goes as every header after the first section's does. The type bytes of the contents
  // written (relocated ones, which may differ from those merged) do not make a header.
  formats_test::message_capture seen;
  inputs.reserve(3);
  const std::string strings = std::string("\0a.c\0", 5);
  const std::string entries =
      stab(1, N_SO, 0, 0x10) + stab(0, 0, 1, 5) + stab(1, N_SO, 7, 0x1234);
  stab_input& a = add("a.o", entries, strings);
  stab_input& b = add("b.o", stab(0, 0, 1, 5) + stab(1, N_SO, 0, 0x20), strings);
  mox_stab_section_info* a_info = nullptr;
  mox_stab_section_info* b_info = nullptr;
  ASSERT_TRUE(link(a, &a_info));
  ASSERT_TRUE(link(b, &b_info));
  const uint32_t R = MOX_STAB_REMOVED;
  EXPECT_FALSE(a_info->keeps_header);
  EXPECT_FALSE(b_info->keeps_header);
  EXPECT_EQ(std::vector<uint32_t>(a_info->string_indexes, a_info->string_indexes + 3),
            (std::vector<uint32_t>{1, R, 1}));
  EXPECT_EQ(std::vector<uint32_t>(b_info->string_indexes, b_info->string_indexes + 2),
            (std::vector<uint32_t>{R, 1}));

  mox_descriptor* out = link_test::memory_output(&binary_vec, "out");
  mox_section* stab_out = mox_make_section_with_flags(out, ".stab", SEC_ALLOC | SEC_CONTENTS);
  stab_out->size = 36;
  a.stab->output_section = stab_out;
  b.stab->output_section = stab_out;
  b.stab->output_offset = 24;
  std::string a_contents = entries;
  a_contents[24 + MOX_STAB_TYPE_AT] = 0;
  std::string b_contents = stab(0, 0, 1, 5) + stab(1, 0, 0, 0x20);
  ASSERT_TRUE(_mox_write_section_stabs(out, &info, a.stab, a_info,
                                       reinterpret_cast<uint8_t*>(a_contents.data())));
  ASSERT_TRUE(_mox_write_section_stabs(out, &info, b.stab, b_info,
                                       reinterpret_cast<uint8_t*>(b_contents.data())));
  EXPECT_EQ(link_test::memory_bytes(out),
            stab(1, N_SO, 0, 0x10) + stab(1, 0, 7, 0x1234) + stab(1, 0, 0, 0x20));
  mox_close_without_writing(out);

  // Alone in its run, the same first input but with its header in front keeps it, and the
  // output gets it as the header even where the contents say another type.
  stab_input& c = add("c.o", stab(0, 0, 1, 5) + stab(1, N_SO, 0, 0x10), strings);
  mox_stab_info run{};
  void* record = nullptr;
  ASSERT_TRUE(_mox_link_section_stabs(c.d, &run, c.stab, c.strings, &record, nullptr));
  auto* c_info = static_cast<mox_stab_section_info*>(record);
  EXPECT_TRUE(c_info->keeps_header);
  out = link_test::memory_output(&binary_vec, "out");
  stab_out = mox_make_section_with_flags(out, ".stab", SEC_ALLOC | SEC_CONTENTS);
  stab_out->size = 24;
  c.stab->output_section = stab_out;
  std::string c_contents = stab(0, N_SO, 1, 5) + stab(1, N_SO, 0, 0x10);
  ASSERT_TRUE(_mox_write_section_stabs(out, &run, c.stab, c_info,
                                       reinterpret_cast<uint8_t*>(c_contents.data())));
  // The header counts the merged strings (5 bytes) and the one entry after it.
  EXPECT_EQ(link_test::memory_bytes(out), stab(0, 0, 1, 5) + stab(1, N_SO, 0, 0x10));
  _mox_free_stab_info(&run);
  mox_close_without_writing(out);
  EXPECT_TRUE(formats_test::message_capture::messages().empty());
}

TEST_F(StabsMerge, HeaderBlockWithoutEnd) {
  // c.o repeats h.h's block but never closes it before its second file begins: the block
  // ends there, so the second file's header keeps moving the string base and its entries
  // stay.
  inputs.reserve(2);
  stab_input& a = add("a.o", a_stabs, a_strings);
  std::string c_strings = std::string("\0c.c\0h.h\0x:t(3,1)=r(3,1);0;127;\0", 32) +
                          std::string("\0z.c\0", 5);
  std::string c_stabs = stab(1, 0, 0, 32) + stab(5, MOX_STAB_BINCL, 0, 0) + stab(9, N_LSYM, 0, 0) +
                        stab(1, 0, 0, 5) + stab(1, N_SO, 0, 0);
  stab_input& c = add("c.o", c_stabs, c_strings);
  mox_stab_section_info* a_info = nullptr;
  mox_stab_section_info* c_info = nullptr;
  ASSERT_TRUE(link(a, &a_info));
  ASSERT_TRUE(link(c, &c_info));
  const uint32_t R = MOX_STAB_REMOVED;
  // "z.c" is new: it follows main:F(0,1) in the merged strings.
  EXPECT_EQ(std::vector<uint32_t>(c_info->string_indexes, c_info->string_indexes + 5),
            (std::vector<uint32_t>{R, 5, R, R, 44}));
  EXPECT_EQ(c.stab->size, 24u);
  EXPECT_EQ(c_info->excls->type, MOX_STAB_EXCL);
}

TEST_F(StabsMerge, NestedHeaderBlocks) {
  // h1 includes h2: h1 is told by its own entries "a" and "c", h2 by "b". In the second
  // input both are known, so both become EXCL entries and each removes its own entries.
  std::string strings = std::string("\0x.c\0h1\0h2\0a\0b\0c\0", 17);
  std::string entries = stab(1, 0, 0, 17) + stab(5, MOX_STAB_BINCL, 0, 0) + stab(11, N_LSYM, 0, 0) +
                        stab(8, MOX_STAB_BINCL, 0, 0) + stab(13, N_LSYM, 0, 0) +
                        stab(0, MOX_STAB_EINCL, 0, 0) + stab(15, N_LSYM, 0, 0) +
                        stab(0, MOX_STAB_EINCL, 0, 0);
  inputs.reserve(2);
  stab_input& a = add("a.o", entries, strings);
  stab_input& b = add("b.o", entries, strings);
  mox_stab_section_info* a_info = nullptr;
  mox_stab_section_info* b_info = nullptr;
  ASSERT_TRUE(link(a, &a_info));
  ASSERT_TRUE(link(b, &b_info));
  const uint32_t R = MOX_STAB_REMOVED;
  EXPECT_EQ(std::vector<uint32_t>(a_info->string_indexes, a_info->string_indexes + 8),
            (std::vector<uint32_t>{1, 5, 8, 10, 13, 0, 15, 0}));
  EXPECT_EQ(std::vector<uint32_t>(b_info->string_indexes, b_info->string_indexes + 8),
            (std::vector<uint32_t>{R, 5, R, 10, R, R, R, R}));
  EXPECT_EQ(b.stab->size, 24u);
  // Newest first: h2's record, then h1's.
  ASSERT_NE(b_info->excls, nullptr);
  ASSERT_NE(b_info->excls->next, nullptr);
  EXPECT_EQ(b_info->excls->offset, 36u);
  EXPECT_EQ(b_info->excls->type, MOX_STAB_EXCL);
  EXPECT_EQ(b_info->excls->value, uint32_t{'b'});
  EXPECT_EQ(b_info->excls->next->offset, 12u);
  EXPECT_EQ(b_info->excls->next->type, MOX_STAB_EXCL);
  EXPECT_EQ(b_info->excls->next->value, uint32_t{'a' + 'c'});
}

TEST_F(StabsMerge, DiscardEntriesOfDeletedFunctions) {
  std::string strings = std::string("\0f:F1\0g:F1\0v:S1\0w:V1\0", 21);
  std::string entries = stab(0, 0, 0, 21) + stab(1, MOX_STAB_FUN, 0, 0) + stab(0, N_SLINE, 1, 0) +
                        stab(0, MOX_STAB_FUN, 0, 4) + stab(6, MOX_STAB_FUN, 0, 0x10) +
                        stab(0, N_SLINE, 2, 0) + stab(0, MOX_STAB_FUN, 0, 4) +
                        stab(11, MOX_STAB_STSYM, 0, 0x20) + stab(16, MOX_STAB_LCSYM, 0, 0x24);
  inputs.reserve(2);
  stab_input& in = add("in.o", entries, strings);
  mox_stab_section_info* r = nullptr;
  ASSERT_TRUE(link(in, &r));
  ASSERT_EQ(in.stab->size, 108u);
  EXPECT_EQ(r->cumulative_skips, nullptr);
  // Nothing deleted: nothing changes, and offsets stay where they were.
  EXPECT_FALSE(_mox_discard_section_stabs(in.d, in.stab, r,
                                          [](mox_size, void*) { return false; }, nullptr));
  EXPECT_EQ(in.stab->size, 108u);
  EXPECT_EQ(r->cumulative_skips, nullptr);
  EXPECT_EQ(_mox_stab_offset_after_merge(in.stab, r, 16), 16u);

  // f:F1 and v:S1 refer to deleted symbols (their value fields are at 20 and 92).
  auto deleted = [](mox_size offset, void*) { return offset == 20 || offset == 92; };
  EXPECT_TRUE(_mox_discard_section_stabs(in.d, in.stab, r, deleted, nullptr));
  const uint32_t R = MOX_STAB_REMOVED;
  EXPECT_EQ(std::vector<uint32_t>(r->string_indexes, r->string_indexes + 9),
            (std::vector<uint32_t>{0, R, R, R, 6, 0, 0, R, 16}));
  EXPECT_EQ(in.stab->size, 60u);
  ASSERT_NE(r->cumulative_skips, nullptr);
  EXPECT_EQ(std::vector<mox_size>(r->cumulative_skips, r->cumulative_skips + 9),
            (std::vector<mox_size>{0, 0, 12, 24, 36, 36, 36, 36, 48}));
  EXPECT_EQ(_mox_stab_offset_after_merge(in.stab, r, 4), 4u);
  EXPECT_EQ(_mox_stab_offset_after_merge(in.stab, r, 16), 0xffffffffu);
  EXPECT_EQ(_mox_stab_offset_after_merge(in.stab, r, 52), 16u);
  EXPECT_EQ(_mox_stab_offset_after_merge(in.stab, r, 100), 52u);
  // Nothing more to remove the second time.
  EXPECT_FALSE(_mox_discard_section_stabs(in.d, in.stab, r, deleted, nullptr));
  EXPECT_EQ(in.stab->size, 60u);
  EXPECT_FALSE(_mox_discard_section_stabs(in.d, in.stab, nullptr, deleted, nullptr));

  // Three entries, the middle one removed: offsets before, inside and after it.
  stab_input& small = add("small.o", stab(0, 0, 0, 21) + stab(11, MOX_STAB_STSYM, 0, 0x20) +
                                         stab(16, MOX_STAB_LCSYM, 0, 0x24),
                          strings);
  // The first section of its own run, so that its header stays.
  mox_stab_info other{};
  void* record = nullptr;
  ASSERT_TRUE(_mox_link_section_stabs(small.d, &other, small.stab, small.strings, &record,
                                      nullptr));
  auto* s = static_cast<mox_stab_section_info*>(record);
  EXPECT_EQ(s->cumulative_skips, nullptr);
  auto second_deleted = [](mox_size offset, void*) { return offset == 20; };
  EXPECT_TRUE(_mox_discard_section_stabs(small.d, small.stab, s, second_deleted, nullptr));
  EXPECT_EQ(std::vector<mox_size>(s->cumulative_skips, s->cumulative_skips + 3),
            (std::vector<mox_size>{0, 0, 12}));
  EXPECT_EQ(_mox_stab_offset_after_merge(small.stab, s, 4), 4u);
  EXPECT_EQ(_mox_stab_offset_after_merge(small.stab, s, 16), 0xffffffffu);
  EXPECT_EQ(_mox_stab_offset_after_merge(small.stab, s, 28), 16u);
  _mox_free_stab_info(&other);
}

}  // namespace
