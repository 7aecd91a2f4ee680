// The debugging reader dispatch over stab sections held in memory: string bases of units,
// corrupt string offsets, strings continued over several entries, the listing of the last
// stabs after a failure, and inputs without debugging information.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "questry/common/messages.h"
#include "questry/debug/debug.h"
#include "questry/debug/debug_read.h"
#include "questry/debug/stab_codes.h"
#include "tests/unit/mox/core_test_support.h"

namespace {

// One stab as the tests write it; the fields go out in this order, with a zero byte added between
// type and desc.
struct entry {
  uint32_t strx;
  int type;
  int desc;
  uint32_t value;
};

// Each entry becomes 12 bytes: 4 for strx, 1 for type, 1 zero, 2 for desc and 4 for value, high
// byte first.
std::string big_endian_entries(const std::vector<entry>& entries) {
  std::string bytes;
  for (const entry& e : entries) {
    auto put32 = [&](uint32_t v) {
      // The cast keeps the low 8 bits of each shift, so 0x100 goes out as 00 00 01 00.
      for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(v >> shift);
    };
    put32(e.strx);
    bytes += static_cast<char>(e.type);
    bytes += '\0';
    bytes += static_cast<char>(e.desc >> 8);
    bytes += static_cast<char>(e.desc);
    put32(e.value);
  }
  return bytes;
}

// Owns the handle and frees it when the test ends. read_sections builds it in the caller's
// variable, so no second copy holds the same handle.
struct result {
  debug_info_handle* handle;
  std::string messages;
  bool unreadable;  // debugging information a reader failed on, against none at all
  ~result() { debug_free_handle(handle); }
};

// Reads a big-endian ARM descriptor named "in.o" with the given sections.
result read_sections(const std::vector<std::pair<const char*, std::string>>& sections) {
  // The message for an input with no debugging information starts with this name, so it has to be
  // fixed for the comparison.
  program_name = "recast";
  mox_descriptor* d = core_test::bare_descriptor(mox_find_target_by_name("elf32-bigarm"));
  d->file_name = "in.o";
  for (const auto& [name, bytes] : sections) core_test::memory_section(d, name, bytes);
  testing::internal::CaptureStderr();
  // Starts as true so that a test expecting false shows that the reader cleared it.
  bool unreadable = true;
  debug_info_handle* h = read_debugging_information(d, nullptr, 0, &unreadable);
  std::string messages = testing::internal::GetCapturedStderr();
  // The descriptor is closed before the tests look at the handle, so what they check has to live
  // in the handle alone.
  mox_close_without_writing(d);
  return {h, messages, unreadable};
}

// The length is given because the text holds NULs. Its 33 bytes take in the literal's own closing
// NUL at offset 32. The last escape has all three octal digits so that the 1 after it stays a
// character of its own.
const std::string strings("\0a.c\0x:t1=r1;0;255;\0y:t2=\\\0*\\\0001\0", 33);
// Offsets in `strings`: 1 "a.c", 5 "x:t1=...", 20 "y:t2=\", 27 "*\", 30 "1".

TEST(DebugRead, UnitsEntriesAndContinuedStrings) {
  // The first entry is a unit's header, whose value, 33, is the size of that unit's strings. The
  // backslash ending the strings at 20 and 27 makes the reader take the next entry as more of the
  // same string.
  result r = read_sections({{".stab", big_endian_entries({{0, 0, 4, 33},
                                                            {1, N_SO, 0, 0x100},
                                                            {5, N_LSYM, 0, 0},
                                                            {20, N_LSYM, 7, 9},
                                                            {27, N_GSYM, 0, 0},
                                                            {30, N_GSYM, 0, 0}})},
                            {".stabstr", strings}});
  ASSERT_NE(r.handle, nullptr) << r.messages;
  EXPECT_EQ(r.messages, "");
  EXPECT_FALSE(r.unreadable);
  debug_name_entry* y = r.handle->units->files->globals->list->next;
  ASSERT_NE(y, nullptr);
  EXPECT_STREQ(y->name, "y");
  // "y:t2=" "*" "1" joined: a pointer to type 1.
  EXPECT_EQ(debug_get_type_kind(r.handle, y->u.type), DEBUG_KIND_POINTER);
  // The two continuing entries add no names, so the list ends after x and y.
  EXPECT_EQ(y->next, nullptr);
}

TEST(DebugRead, ASecondHeaderMovesTheStringBase) {
  // The second unit's 20 bytes start at offset 33. Its offset 1 has to be read as 34, where "b.c"
  // stands; without the move it would give "a.c" again.
  std::string two = strings + std::string("\0b.c\0z:t1=r1;0;127;\0", 20);
  result r = read_sections({{".stab", big_endian_entries({{0, 0, 2, 33},
                                                            {1, N_SO, 0, 0},
                                                            {5, N_LSYM, 0, 0},
                                                            {0, 0, 2, 20},
                                                            {1, N_SO, 0, 0x200},
                                                            {5, N_LSYM, 0, 0}})},
                            {".stabstr", two}});
  ASSERT_NE(r.handle, nullptr) << r.messages;
  ASSERT_NE(r.handle->units->next, nullptr);
  EXPECT_STREQ(r.handle->units->next->files->filename, "b.c");
  EXPECT_STREQ(r.handle->units->next->files->globals->list->name, "z");
}

TEST(DebugRead, CorruptOffsetsAreReportedAndSkipped) {
  // Entries are numbered from the header as 0, so the bad ones are 2 and 4. Offset 33 is 0x21, one
  // past the last byte. Entry 5 is a good stab, but it is missing from the listing because the
  // failure at entry 3 ends the reading first.
  result r = read_sections({{".stab", big_endian_entries({{0, 0, 3, 33},
                                                            {1, N_SO, 0, 0},
                                                            {33, N_LSYM, 0, 0},
                                                            {20, N_LSYM, 0, 0},
                                                            {0x7fffffff, N_GSYM, 0, 0},
                                                            {5, N_LSYM, 0, 0}})},
                            {".stabstr", strings}});
  // An offset equal to the string size is outside; a continuation whose string is outside
  // is reported, consumed, and ends the string, which is then a bad stab.
  EXPECT_EQ(r.messages,
            "in.o: .stab: stab entry 2 is corrupt, strx = 0x21, type = 128\n"
            "in.o: .stab: stab entry 4 is corrupt, strx = 0x7fffffff, type = 32\n"
            "Bad stab: 2=\\\n"
            "Last stabs entries before error:\n"
            "n_type n_desc n_value  string\n"
            "SO     0      00000000 a.c\n"
            "LSYM   0      00000000 y:t2=\\\n");
  EXPECT_EQ(r.handle, nullptr);
  EXPECT_TRUE(r.unreadable);
}

TEST(DebugRead, TheListingShowsTheLastSixteenStabsOldestFirst) {
  const std::string bad_strings("\0a.c\0x:t1=r1;0;255;\0bad:z\0", 26);
  // With the header and the file name, the 17 stabs and the bad one make 20 entries.
  std::vector<entry> entries = {{0, 0, 20, 26}, {1, N_SO, 0, 0}};
  // Each stab carries its number in desc and value so the listing shows which were kept. Type 0x99
  // has no name to print and is listed as the decimal 153.
  for (int i = 0; i < 17; ++i) entries.push_back({5, i == 3 ? 0x99 : N_LSYM, i, 0x1000u + i});
  entries.push_back({20, N_LSYM, 0, 0});
  result r = read_sections({{".stab", big_endian_entries(entries)}, {".stabstr", bad_strings}});
  EXPECT_EQ(r.handle, nullptr);
  std::string expected =
      "Bad stab: bad:z\nLast stabs entries before error:\nn_type n_desc n_value  string\n";
  // The header is not listed. That leaves 19 stabs, of which the last 16 are numbers 2 to 16 and
  // the bad one; the file name and numbers 0 and 1 have dropped out.
  for (int i = 2; i < 17; ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "%-6s %-6d %08x x:t1=r1;0;255;\n", i == 3 ? "153" : "LSYM", i,
                  0x1000 + i);
    expected += line;
  }
  expected += "LSYM   0      00000000 bad:z\n";
  EXPECT_EQ(r.messages, expected);
  EXPECT_TRUE(r.unreadable);
}

TEST(DebugRead, InputsWithoutStabs) {
  // No string section: the pair is skipped, and nothing else is found.
  result missing = read_sections({{".stab", big_endian_entries({{0, 0, 1, 5}})}});
  EXPECT_EQ(missing.handle, nullptr);
  EXPECT_EQ(missing.messages, "recast: in.o: no recognized debugging information\n");
  // A null handle alone does not tell absence from failure; this flag does.
  EXPECT_FALSE(missing.unreadable);
  // Empty sections count as stabs: a record with no units.
  result empty = read_sections({{".stab", ""}, {".stabstr", ""}});
  ASSERT_NE(empty.handle, nullptr);
  EXPECT_EQ(empty.handle->units, nullptr);
  EXPECT_EQ(empty.messages, "");
  EXPECT_FALSE(empty.unreadable);
  // The last string may lack its NUL.
  result open = read_sections({{".stab", big_endian_entries({{0, 0, 2, 8}, {1, N_SO, 0, 0},
                                                               {5, N_LSYM, 0, 0}})},
                               {".stabstr", std::string("\0a.c\0k:c=i7", 11)}});
  // The 11 bytes stop right at the 7, so the constant has to be read up to the section's end.
  ASSERT_NE(open.handle, nullptr) << open.messages;
  EXPECT_EQ(open.handle->units->files->globals->list->u.int_constant, 7u);
}

TEST(DebugRead, AllSectionPairsFeedOneReader) {
  // The second pair has no header and no file name. Its offset 5 is looked up in its own strings,
  // and x lands in the unit that the first pair opened.
  result r = read_sections({{".stab", big_endian_entries({{0, 0, 1, 33}, {1, N_SO, 0, 0}})},
                            {".stabstr", strings},
                            {"$ZDB_SYMBOLS$", big_endian_entries({{5, N_LSYM, 0, 0}})},
                            {"$ZDB_STRINGS$", strings}});
  ASSERT_NE(r.handle, nullptr) << r.messages;
  EXPECT_STREQ(r.handle->units->files->globals->list->name, "x");
  EXPECT_EQ(r.handle->units->next, nullptr);
}

}  // namespace
