// Reading a section with its relocations applied, as the debugging readers do for
// relocatable files: debugging sections relocate to offsets within themselves, the output
// placement a caller had set is restored, the file's symbols come from the file when none are
// given, failures free what was allocated, and a bad relocation does not stop the read.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "mox/mox.h"
#include "tests/unit/mox/reloc/reloc_test_support.h"

namespace {

using reloc_test::big_vector;
using reloc_test::bytes;
using reloc_test::little_vector;
using reloc_test::make_symbol;
using reloc_test::tables;

// An addend kept in the contents, as REL formats do.
constexpr mox_reloc_howto rel_abs32 = {2, 0, 2, 32, false, 0, MOX_OVERFLOW_BITFIELD, nullptr,
                                       "REL32", true, 0xffffffff, 0xffffffff, false};
// An addend kept in the entry, as RELA formats do.
constexpr mox_reloc_howto rela_abs32 = {1, 0, 2, 32, false, 0, MOX_OVERFLOW_BITFIELD, nullptr,
                                        "ABS32", false, 0, 0xffffffff, false};

// A relocatable file: ".text" (8 bytes), ".debug_line" (16 bytes) and ".debug_info" whose
// words refer to both through section symbols, plus a global function.
class RelocatedRead : public testing::Test {
 protected:
  void make_file(const mox_target_vector* target) {
    tables() = {};
    d = reloc_test::object_descriptor(target);
    text = reloc_test::memory_section(d, ".text", std::string(8, '\0'), 0, SEC_ALLOC | SEC_CODE);
    line = reloc_test::memory_section(d, ".debug_line", std::string(16, '\0'), 0, SEC_DEBUG);
    info = reloc_test::memory_section(
        d, ".debug_info",
        target == &big_vector ? bytes({0, 0, 0, 0x0c, 0, 0, 0, 0x04, 0xaa, 0xbb, 0xcc, 0xdd})
                              : bytes({0x0c, 0, 0, 0, 0x04, 0, 0, 0, 0xaa, 0xbb, 0xcc, 0xdd}),
        0, SEC_DEBUG | SEC_RELOC);
    text_symbol = make_symbol(d, ".text", 0, SYM_LOCAL | SYM_SECTION, text);
    line_symbol = make_symbol(d, ".debug_line", 0, SYM_LOCAL | SYM_SECTION, line);
    function = make_symbol(d, "main", 4, SYM_GLOBAL | SYM_FUNCTION, text);
    tables().symbols = {text_symbol, line_symbol, function};
  }
  void TearDown() override {
    if (d != nullptr) mox_close_without_writing(d);
  }
  mox_vma word(const uint8_t* p, int i) {
    return d->target->data.get_32(p + 4 * i);
  }

  mox_descriptor* d = nullptr;
  mox_section* text = nullptr;
  mox_section* line = nullptr;
  mox_section* info = nullptr;
  mox_symbol* text_symbol = nullptr;
  mox_symbol* line_symbol = nullptr;
  mox_symbol* function = nullptr;
};

TEST_F(RelocatedRead, DebuggingWordsHoldTheirAddendsInEitherByteOrder) {
  for (const mox_target_vector* target : {&big_vector, &little_vector}) {
    SCOPED_TRACE(target->name);
    make_file(target);
    // The relocations refer to the symbols through the file's symbol array, as a format's
    // reader makes them; the array is only known once the file's symbols are read.
    tables().relocs = {{&line_symbol, 0, 0, &rel_abs32}, {&text_symbol, 4, 0, &rel_abs32},
                       {&function, 8, 0x10, &rela_abs32}};
    uint8_t* contents = mox_read_section_relocated(d, info, nullptr, nullptr);
    ASSERT_NE(contents, nullptr);
    EXPECT_EQ(word(contents, 0), 0x0cu);  // .debug_line + 0x0c
    EXPECT_EQ(word(contents, 1), 0x04u);  // .text + 4
    EXPECT_EQ(word(contents, 2), 0x14u);  // main + 0x10
    free(contents);
    // The file's own symbols were read for the link and handed to the relocation reader.
    EXPECT_EQ(d->symbol_count, 3u);
    EXPECT_EQ(tables().symbols_seen, d->output_symbols);
    mox_close_without_writing(d);
    d = nullptr;
  }
}

TEST_F(RelocatedRead, PlacementIsRestoredAndAllocatedSectionsKeepTheirOutput) {
  make_file(&big_vector);
  // A caller placed ".text" at 0x40 in an output section at 0x8000 and ".debug_line" at 0x100
  // of another section: the debugging section still relocates to itself, ".text" does not.
  mox_section* out_text = reloc_test::memory_section(d, "out", "", 0x8000);
  mox_section* elsewhere = reloc_test::memory_section(d, "elsewhere", "", 0x5000);
  text->output_section = out_text;
  text->output_offset = 0x40;
  line->output_section = elsewhere;
  line->output_offset = 0x100;
  tables().relocs = {{&line_symbol, 0, 0, &rel_abs32}, {&text_symbol, 4, 0, &rel_abs32}};
  uint8_t buffer[12];
  ASSERT_EQ(mox_read_section_relocated(d, info, buffer, nullptr), buffer);
  EXPECT_EQ(word(buffer, 0), 0x0cu);
  EXPECT_EQ(word(buffer, 1), 0x8044u);
  EXPECT_EQ(text->output_section, out_text);
  EXPECT_EQ(text->output_offset, 0x40u);
  EXPECT_EQ(line->output_section, elsewhere);
  EXPECT_EQ(line->output_offset, 0x100u);
  EXPECT_EQ(info->output_section, nullptr);
}

TEST_F(RelocatedRead, GivenSymbolsAreUsed) {
  make_file(&big_vector);
  mox_symbol* own[] = {text_symbol, line_symbol, function, nullptr};
  tables().relocs = {{&own[2], 0, 0, &rela_abs32}};
  uint8_t buffer[12];
  ASSERT_EQ(mox_read_section_relocated(d, info, buffer, own), buffer);
  EXPECT_EQ(tables().symbols_seen, own);
  EXPECT_EQ(word(buffer, 0), 4u);
  // No symbols were read for a link.
  EXPECT_EQ(d->output_symbols, nullptr);
}

TEST_F(RelocatedRead, SectionsWithoutRelocationsAreReadAsTheyAre) {
  make_file(&big_vector);
  tables().relocs = {{&line_symbol, 0, 0, &rel_abs32}};
  uint8_t* contents = mox_read_section_relocated(d, line, nullptr, nullptr);
  ASSERT_NE(contents, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(contents), 16), std::string(16, '\0'));
  free(contents);
  EXPECT_EQ(tables().read_relocs_calls, 0);
  // A read limit larger than the size gets a buffer that holds it.
  line->raw_size = 24;
  line->contents = static_cast<uint8_t*>(mox_alloc(d, 24));
  contents = mox_read_section_relocated(d, line, nullptr, nullptr);
  ASSERT_NE(contents, nullptr);
  free(contents);
}

TEST_F(RelocatedRead, ABadRelocationDoesNotStopTheRead) {
  make_file(&big_vector);
  mox_reloc_howto odd = rel_abs32;
  odd.size_code = 5;
  tables().relocs = {{&line_symbol, 10, 0, &rel_abs32},
                     {&line_symbol, 0, 0, &odd},
                     {&line_symbol, 4, 0, &rel_abs32}};
  uint8_t buffer[12];
  ASSERT_EQ(mox_read_section_relocated(d, info, buffer, nullptr), buffer);
  EXPECT_EQ(word(buffer, 0), 0x0cu);
  EXPECT_EQ(word(buffer, 1), 0x04u);
  EXPECT_EQ(word(buffer, 2), 0xaabbccddu);
}

TEST_F(RelocatedRead, FailuresKeepTheReadersErrorAndFreeTheBuffer) {
  make_file(&big_vector);
  tables().fail_reloc_bound = true;
  mox_set_error(MOX_ERROR_NONE);
  EXPECT_EQ(mox_read_section_relocated(d, info, nullptr, nullptr), nullptr);
  EXPECT_EQ(mox_get_error(), MOX_ERROR_FILE_TRUNCATED);
  tables().fail_reloc_bound = false;

  // A symbol list the link refuses fails the read too (an indirect symbol with no partner).
  mox_descriptor* other = reloc_test::object_descriptor(&big_vector);
  mox_section* s = reloc_test::memory_section(other, ".debug_info", std::string(4, '\0'), 0,
                                              SEC_DEBUG | SEC_RELOC);
  tables().symbols = {make_symbol(other, "x", 0, SYM_INDIRECT, mox_indirect_section())};
  mox_set_error(MOX_ERROR_NONE);
  EXPECT_EQ(mox_read_section_relocated(other, s, nullptr, nullptr), nullptr);
  EXPECT_EQ(mox_get_error(), MOX_ERROR_BAD_VALUE);
  mox_close_without_writing(other);
}

// The link path on its own: statuses go to the link's callbacks, and a refusing callback
// ends the operation.
struct status_log {
  int undefined = 0;
  int overflow = 0;
  int dangerous = 0;
  bool answer = true;
};
status_log statuses;

bool count_undefined(mox_link_info*, const char*, mox_descriptor*, mox_section*, mox_vma,
                     bool fatal) {
  EXPECT_TRUE(fatal);
  statuses.undefined++;
  return statuses.answer;
}
bool count_overflow(mox_link_info*, mox_link_hash_entry*, const char* name,
                    const char* howto_name, mox_vma, mox_descriptor*, mox_section*, mox_vma) {
  EXPECT_STREQ(name, "big");
  EXPECT_STREQ(howto_name, "B8");
  statuses.overflow++;
  return statuses.answer;
}
bool count_dangerous(mox_link_info*, const char*, mox_descriptor*, mox_section*, mox_vma) {
  statuses.dangerous++;
  return statuses.answer;
}

TEST_F(RelocatedRead, StatusesGoToTheLinkCallbacks) {
  make_file(&big_vector);
  mox_symbol* undefined = make_symbol(d, "ext", 0, 0, mox_undefined_section());
  mox_symbol* big = make_symbol(d, "big", 0x1000, 0, mox_absolute_section());
  constexpr mox_reloc_howto byte8 = {3, 0, 0, 8, false, 0, MOX_OVERFLOW_UNSIGNED, nullptr, "B8",
                                     false, 0, 0xff, false};
  tables().relocs = {{&undefined, 0, 0, &rela_abs32},
                     {&big, 8, 0, &byte8},
                     {&line_symbol, 12, 0, &rel_abs32}};
  mox_link_callbacks callbacks{};
  callbacks.undefined_symbol = count_undefined;
  callbacks.reloc_overflow = count_overflow;
  callbacks.reloc_dangerous = count_dangerous;
  mox_link_info link{};
  link.callbacks = &callbacks;
  mox_link_order order{};
  order.type = MOX_LINK_ORDER_INDIRECT;
  order.size = info->size;
  order.u.indirect.section = info;
  info->output_section = info;

  statuses = {};
  uint8_t buffer[12];
  ASSERT_EQ(mox_get_relocated_section_contents(d, &link, &order, buffer, false, nullptr),
            buffer);
  EXPECT_EQ(statuses.undefined, 1);
  EXPECT_EQ(statuses.overflow, 1);
  EXPECT_EQ(statuses.dangerous, 1);

  statuses = {0, 0, 0, false};
  EXPECT_EQ(mox_get_relocated_section_contents(d, &link, &order, buffer, false, nullptr),
            nullptr);
  EXPECT_EQ(statuses.undefined, 1);
  EXPECT_EQ(statuses.overflow, 0);
}

TEST_F(RelocatedRead, RelocatableLinkKeepsTheRelocations) {
  make_file(&big_vector);
  mox_section* out = reloc_test::memory_section(d, "out.debug", "", 0);
  mox_reloc* kept[4] = {};
  out->output_relocs = kept;
  info->output_section = out;
  info->output_offset = 0x20;
  tables().relocs = {{&line_symbol, 0, 0, &rela_abs32}, {&text_symbol, 4, 0, &rel_abs32}};
  mox_link_info link{};
  mox_link_order order{};
  order.type = MOX_LINK_ORDER_INDIRECT;
  order.u.indirect.section = info;
  uint8_t buffer[12];
  ASSERT_EQ(mox_get_relocated_section_contents(d, &link, &order, buffer, true, nullptr),
            buffer);
  ASSERT_EQ(out->reloc_count, 2u);
  EXPECT_EQ(kept[0], &tables().relocs[0]);
  EXPECT_EQ(kept[0]->address, 0x20u);
  EXPECT_EQ(kept[1]->address, 0x24u);
}

}  // namespace
