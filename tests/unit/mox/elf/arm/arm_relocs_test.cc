// ARM relocation descriptions by type and by generic code, and the stand-ins that let
// relocations of undescribed types pass through a copy and a relocated read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mox/elf/arm/arm_relocs.h"
#include "mox/elf/elf_relocs.h"
#include "mox/error.h"
#include "mox/mox.h"

namespace {

// Row i of each table must describe type first + i, so row 16 of the second table is type 100. A
// row left out or swapped would give its neighbours another type's description, and this check
// catches that at the row itself.
TEST(ArmRelocs, EveryTableRowCarriesItsOwnType) {
  for (uint32_t i = 0; i < 57; i++) EXPECT_EQ(elf32_arm_howtos_0_56[i].type, i);
  for (uint32_t i = 0; i < 28; i++) EXPECT_EQ(elf32_arm_howtos_84_111[i].type, 84 + i);
  for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(elf32_arm_howtos_252_255[i].type, 252 + i);
}

TEST(ArmRelocs, LookupByType) {
  struct row {
    uint32_t type;
    const char* name;  // "" for an empty row, null for none
  };
  // The types sit on both sides of each table's edges: 56 and 57, 83 and 84, 111 and 112, 251 and
  // 252, 255 and 256. Types in the gaps give null, while 90, 93 and 99 lie inside the second table
  // and give a row without a name. 0x10000 has a low byte of 0, so a lookup that cut the type to
  // eight bits would wrongly answer R_ARM_NONE.
  const row rows[] = {
      {0, "R_ARM_NONE"},          {2, "R_ARM_ABS32"},         {56, "R_ARM_REL32_NOI"},
      {57, nullptr},              {83, nullptr},              {84, "R_ARM_MOVW_BREL_NC"},
      {89, "R_ARM_THM_MOVW_BREL"}, {90, ""},                  {93, ""},
      {94, "R_ARM_PLT32_ABS"},    {99, ""},                   {100, "R_ARM_GNU_VTENTRY"},
      {111, "R_ARM_TLS_IE12GP"},  {112, nullptr},             {251, nullptr},
      {252, "R_ARM_RREL32"},      {253, "R_ARM_RABS32"},      {254, "R_ARM_RPC24"},
      {255, "R_ARM_RBASE"},       {256, nullptr},             {0x10000, nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.type);
    const mox_reloc_howto* h = elf32_arm_find_howto(r.type);
    if (r.name == nullptr) {
      EXPECT_EQ(h, nullptr);
      continue;
    }
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->type, r.type);
    // An empty row still carries its type, but has no name, no field bits and no special function,
    // so callers must test the name before printing it.
    if (r.name[0] == '\0') {
      EXPECT_EQ(h->name, nullptr);
      EXPECT_EQ(h->bit_size, 0u);
      EXPECT_EQ(h->size_code, 0);
      EXPECT_EQ(h->source_mask, 0u);
      EXPECT_EQ(h->dest_mask, 0u);
      EXPECT_EQ(h->special_fn, nullptr);
    } else {
      EXPECT_STREQ(h->name, r.name);
    }
  }
}

TEST(ArmRelocs, ThumbCallDescribesBothHalvesOfTheBranchPair) {
  const mox_reloc_howto* h = elf32_arm_find_howto(10);
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(h->name, "R_ARM_THM_CALL");
  EXPECT_EQ(h->size_code, 2);
  EXPECT_EQ(h->bit_size, 23u);
  EXPECT_EQ(h->right_shift, 1u);
  EXPECT_TRUE(h->pc_relative);
  // The mask takes the low 11 bits of each halfword, 22 bits in all. With the right shift of 1
  // they hold a signed byte offset of 23 bits, which is the bit size above.
  EXPECT_EQ(h->source_mask, 0x7ff07ffu);
  EXPECT_EQ(h->dest_mask, 0x7ff07ffu);
  EXPECT_EQ(h->overflow_kind, MOX_OVERFLOW_SIGNED);
}

TEST(ArmRelocs, LookupByGenericCode) {
  struct row {
    mox_reloc_code code;
    const char* name;
  };
  const row rows[] = {
      {MOX_RELOC_NONE, "R_ARM_NONE"},
      {MOX_RELOC_32, "R_ARM_ABS32"},
      {MOX_RELOC_32_PCREL, "R_ARM_REL32"},
      {MOX_RELOC_ARM_PCREL_CALL, "R_ARM_CALL"},
      {MOX_RELOC_THUMB_PCREL_BRANCH23, "R_ARM_THM_CALL"},
      {MOX_RELOC_THUMB_PCREL_BRANCH12, "R_ARM_THM_JUMP11"},
      {MOX_RELOC_ARM_PLT32, "R_ARM_PLT32"},
      {MOX_RELOC_ARM_TLS_LE32, "R_ARM_TLS_LE32"},
      {MOX_RELOC_VTABLE_INHERIT, "R_ARM_GNU_VTINHERIT"},
      {MOX_RELOC_VTABLE_ENTRY, "R_ARM_GNU_VTENTRY"},
      {MOX_RELOC_CTOR, nullptr},
      {MOX_RELOC_64, nullptr},
  };
  mox_descriptor unused{};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name != nullptr ? r.name : "none");
    // The error code outlives a call, so it is cleared for each row; otherwise a stale one could
    // fail the check for unmapped codes.
    mox_set_error(MOX_ERROR_NONE);
    const mox_reloc_howto* h = elf32_arm_howto_for_code(unused, r.code);
    if (r.name == nullptr) {
      EXPECT_EQ(h, nullptr);
      EXPECT_EQ(mox_get_error(), MOX_ERROR_NONE);  // no error code for an unmapped code
    } else {
      ASSERT_NE(h, nullptr);
      EXPECT_STREQ(h->name, r.name);
    }
  }
}

TEST(ArmRelocs, VtableEntryChangesNothing) {
  const mox_reloc_howto* h = elf32_arm_find_howto(100);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->special_fn, nullptr);
  mox_reloc reloc{};
  reloc.address = 0x1234;
  reloc.addend = 8;
  reloc.howto = h;
  // Everything but the relocation is null, so the function has to return before it touches a
  // descriptor, symbol or section contents.
  EXPECT_EQ(h->special_fn(nullptr, &reloc, nullptr, nullptr, nullptr, nullptr, nullptr),
            MOX_RELOC_STATUS_OK);
  EXPECT_EQ(reloc.address, 0x1234u);
  EXPECT_EQ(reloc.addend, 8u);
}

TEST(ArmRelocs, UndescribedTypesGetAStandInThatKeepsTheTypeAndRefusesToApply) {
  mox_descriptor unused{};
  for (uint32_t type : {57u, 83u, 112u, 200u, 251u}) {
    SCOPED_TRACE(type);
    mox_reloc reloc{};
    elf_internal_reloc internal{0x10, (5u << 8) | type, 0};
    elf32_arm_set_reloc_howto(unused, &reloc, &internal);
    ASSERT_NE(reloc.howto, nullptr);
    EXPECT_EQ(reloc.howto->type, type);
    EXPECT_EQ(reloc.howto->size_code, 3);  // no field to touch
    ASSERT_NE(reloc.howto->special_fn, nullptr);
    EXPECT_EQ(reloc.howto->special_fn(nullptr, &reloc, nullptr, nullptr, nullptr, nullptr,
                                      nullptr),
              MOX_RELOC_STATUS_OTHER);
  }
  // Described types get their own rows.
  mox_reloc reloc{};
  elf_internal_reloc internal{0, (1u << 8) | 28, 0};
  elf32_arm_set_reloc_howto(unused, &reloc, &internal);
  EXPECT_EQ(reloc.howto, elf32_arm_find_howto(28));
}

// The text the message about a relocation the output cannot take was given for its name.
std::string& refused_name() {
  // The handler is a plain function pointer and cannot carry state, so it shares this string with
  // the test.
  static std::string name;
  return name;
}
void keep_refused_name(const char* format, ...) {
  // Other messages may have different arguments, and reading those with the wrong types would be
  // undefined.
  if (strcmp(format, "%B: unsupported relocation type %s") != 0) return;
  va_list args;
  va_start(args, format);
  // The descriptor for %B comes first and must be consumed to reach the name.
  va_arg(args, mox_descriptor*);
  const char* name = va_arg(args, const char*);
  // A std::string cannot be built from null; the substitute text also differs from the expected
  // "(null)", so a null passed through fails the test.
  refused_name() = name != nullptr ? name : "null pointer";
  va_end(args);
}

TEST(ArmRelocs, ACopyToAnotherTargetNamesANamelessRelocationItCannotTake) {
  // The empty rows have no name; the message prints what a 32-bit host's C library printed.
  char path[] = "/tmp/armrelocXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // mkstemp has already created the file, and the library opens it again by path.
  close(fd);
  mox_descriptor* out = mox_open_for_writing(path, "elf32-big");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(mox_init_format(out, MOX_FORMAT_OBJECT));
  mox_error_handler_type previous = mox_set_error_handler(keep_refused_name);
  struct row {
    const mox_reloc_howto* howto;
    const char* printed;
  };
  const row rows[] = {
      {elf32_arm_find_howto(90), "(null)"},
      {elf32_arm_unknown_howto(200), "(null)"},     // the stand-in of an undescribed type
      {elf32_arm_find_howto(7), "R_ARM_THM_ABS5"},  // a 5-bit field has no generic code
  };
  for (const row& r : rows) {
    ASSERT_NE(r.howto, nullptr);
    SCOPED_TRACE(r.howto->type);
    // Two rows in a row expect "(null)", so without clearing, the second could pass on the first
    // one's text.
    refused_name().clear();
    mox_reloc reloc{};
    reloc.howto = r.howto;
    mox_set_error(MOX_ERROR_NONE);
    EXPECT_FALSE(_mox_elf_check_reloc_for_output(*out, &reloc));
    EXPECT_EQ(mox_get_error(), MOX_ERROR_BAD_VALUE);
    EXPECT_EQ(refused_name(), r.printed);
  }
  // The handler is global to the process, so the previous one is put back for later tests.
  mox_set_error_handler(previous);
  mox_close_without_writing(out);
  unlink(path);
}

}  // namespace
