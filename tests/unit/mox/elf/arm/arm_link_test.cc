// The ARM link table and its settings as a caller finds them, what an indirect symbol hands
// to its target, the link options, a program's entry address and the reference its entry
// symbol makes, the in-place addend rule of relocatable REL links, and the bounds of
// virtual-table slots.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mox/elf/arm/arm_link.h"
#include "mox/elf/arm/arm_relocs.h"
#include "mox/elf/link/elf_link.h"
#include "mox/mox.h"
#include "mox/targets.h"
#include "tests/unit/mox/memory_output.h"

namespace {

std::vector<std::string> messages;

void capture(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  char text[512];
  vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  messages.push_back(text);
}

// An ARM output with the link table its vector makes, freed with the test.
struct ArmLink {
  MemoryOutput output{&elf32_bigarm_vec};
  mox_link_info info{};

  explicit ArmLink(const mox_target_vector* vector = &elf32_bigarm_vec) : output(vector) {
    mox_init_format(output.d, MOX_FORMAT_OBJECT);
    info.output = output.d;
    info.hash = output.d->target->new_link_table(*output.d);
  }
  ~ArmLink() { output.d->target->free_link_table(info.hash); }
  elf32_arm_link_table* table() { return elf32_arm_link_table_of(&info); }
};

uint32_t get32(const uint8_t* p) { return mox_get_32_big(p); }
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(mox_get_16_big(p)); }

TEST(ArmLinkTable, InitialValuesOfTheThreeTargets) {
  struct row {
    const mox_target_vector* vector;
    uint32_t header, entry;
    bool rel, vxworks, symbian, blx, relocatable_executable;
  };
  const row rows[] = {
      {&elf32_bigarm_vec, 20, 12, true, false, false, false, false},
      {&elf32_bigarm_vxworks_vec, 20, 12, false, true, false, false, false},
      {&elf32_bigarm_symbian_vec, 0, 8, true, false, true, true, true},
  };
  for (const row& r : rows) {
    ArmLink link(r.vector);
    elf32_arm_link_table* t = link.table();
    ASSERT_NE(t, nullptr) << r.vector->name;
    EXPECT_EQ(t->plt_header_size, r.header) << r.vector->name;
    EXPECT_EQ(t->plt_entry_size, r.entry) << r.vector->name;
    EXPECT_EQ(t->use_rel, r.rel) << r.vector->name;
    EXPECT_EQ(t->vxworks, r.vxworks) << r.vector->name;
    EXPECT_EQ(t->symbian, r.symbian) << r.vector->name;
    EXPECT_EQ(t->use_blx, r.blx) << r.vector->name;
    EXPECT_EQ(t->root.settings.relocatable_executable, r.relocatable_executable);
    EXPECT_EQ(t->root.dynamic_symbol_count, 1u);
    // Back ends that count references start them at 0, offsets at -1.
    EXPECT_EQ(t->root.init_got_refcount.refcount, 0);
    EXPECT_EQ(t->root.init_plt_offset.offset, ELF_NO_OFFSET);
  }
}

TEST(ArmLinkTable, NewEntriesStartWithoutGotOrPlt) {
  ArmLink link;
  auto* h = reinterpret_cast<elf32_arm_link_entry*>(
      mox_link_hash_lookup(link.info.hash, "symbol", true, true, false));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->root.symbol_index, -1);
  EXPECT_EQ(h->root.dynamic_index, -1);
  EXPECT_EQ(h->root.got.refcount, 0);
  EXPECT_EQ(h->root.plt.refcount, 0);
  EXPECT_EQ(h->root.non_elf, 1u);
  EXPECT_EQ(h->plt_got_offset, ELF_NO_OFFSET);
  // What only dynamic links set waits for its record.
  EXPECT_EQ(h->root.extra, nullptr);
  EXPECT_EQ(elf32_arm_extra(&h->root).tls_type, ARM_GOT_UNKNOWN);
  EXPECT_EQ(elf32_arm_extra(&h->root).dynamic_relocs, nullptr);
  EXPECT_EQ(elf_link_extra(&h->root).weak_alias, nullptr);
}

// The counts and TLS kind an indirect symbol collected live in extra records made on demand:
// they reach the target, whose record is made for them, and leave the indirect one.
TEST(ArmLinkTable, IndirectSymbolHandsItsRecordFieldsToItsTarget) {
  ArmLink link;
  auto entry = [&](const char* name) {
    return reinterpret_cast<elf_link_entry*>(
        mox_link_hash_lookup(link.info.hash, name, true, true, false));
  };
  elf_link_entry* target = entry("target");
  elf_link_entry* indirect = entry("indirect");
  ASSERT_NE(target, nullptr);
  ASSERT_NE(indirect, nullptr);
  indirect->root.type = MOX_LINK_HASH_INDIRECT;
  indirect->root.u.indirect.target = &target->root;
  elf32_arm_link_entry_extra* from = elf32_arm_make_extra(link.table(), indirect);
  ASSERT_NE(from, nullptr);
  EXPECT_EQ(elf32_arm_make_extra(link.table(), indirect), from);
  EXPECT_EQ(from->root.weak_alias, nullptr);
  elf32_arm_dynamic_reloc_count count{};
  count.count = 2;
  from->dynamic_relocs = &count;
  from->tls_type = ARM_GOT_TLS_GD;
  reinterpret_cast<elf32_arm_link_entry*>(indirect)->plt_thumb_refcount = 3;

  ASSERT_TRUE(elf32_arm_merge_indirect_entry(&link.info, target, indirect));
  ASSERT_NE(target->extra, nullptr);
  EXPECT_EQ(elf32_arm_extra(target).dynamic_relocs, &count);
  EXPECT_EQ(elf32_arm_extra(target).tls_type, ARM_GOT_TLS_GD);
  EXPECT_EQ(reinterpret_cast<elf32_arm_link_entry*>(target)->plt_thumb_refcount, 3);
  EXPECT_EQ(from->dynamic_relocs, nullptr);
  EXPECT_EQ(from->tls_type, ARM_GOT_UNKNOWN);

  // An indirect symbol without a record hands over "no TLS kind" and gets no record.
  elf_link_entry* other = entry("other");
  ASSERT_NE(other, nullptr);
  other->root.type = MOX_LINK_HASH_INDIRECT;
  other->root.u.indirect.target = &target->root;
  ASSERT_TRUE(elf32_arm_merge_indirect_entry(&link.info, target, other));
  EXPECT_EQ(other->extra, nullptr);
  EXPECT_EQ(elf32_arm_extra(target).tls_type, ARM_GOT_UNKNOWN);
  EXPECT_EQ(elf32_arm_extra(target).dynamic_relocs, &count);
}

TEST(ElfLinkSettings, DefaultsAreThoseOfAnOrdinaryProgramLink) {
  ArmLink link;
  elf_link_settings* s = mox_elf_link_settings_of(&link.info);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->output, ELF_LINK_OUTPUT_EXECUTABLE);
  EXPECT_STREQ(s->init_function, "_init");
  EXPECT_STREQ(s->fini_function, "_fini");
  EXPECT_TRUE(s->combine_dynamic_relocs);
  EXPECT_EQ(s->spare_dynamic_tags, 5u);
  EXPECT_TRUE(elf_link_is_executable(&link.info));
  EXPECT_TRUE(elf_link_reports_unresolved_in_objects(&link.info));
  EXPECT_TRUE(elf_link_reports_unresolved_in_shared_libraries(&link.info));
  // A shared object accepts what it leaves undefined, unless told otherwise.
  s->output = ELF_LINK_OUTPUT_SHARED;
  EXPECT_TRUE(elf_link_is_shared(&link.info));
  EXPECT_FALSE(elf_link_reports_unresolved_in_objects(&link.info));
  s->unresolved_in_objects = ELF_LINK_UNRESOLVED_REPORT;
  EXPECT_TRUE(elf_link_reports_unresolved_in_objects(&link.info));
  // A relocatable link is neither.
  link.info.relocatable = true;
  EXPECT_FALSE(elf_link_is_shared(&link.info));
  EXPECT_FALSE(elf_link_is_executable(&link.info));
}

TEST(ArmLinkOptions, Target2NamesAndTarget1) {
  struct row {
    const char* name;
    uint32_t type;
    const char* message;
  };
  const row rows[] = {
      {"rel", 3, nullptr},
      {"abs", 2, nullptr},
      {"got-rel", 96, nullptr},
      {"plt", 0, "Invalid TARGET2 relocation type 'plt'."},
  };
  mox_error_handler_type previous = mox_set_error_handler(capture);
  for (const row& r : rows) {
    ArmLink link;
    messages.clear();
    ASSERT_TRUE(mox_elf32_arm_set_link_options(&link.info, true, r.name, false, false));
    EXPECT_EQ(link.table()->target2_type, r.type) << r.name;
    EXPECT_EQ(elf32_arm_resolve_target_reloc(link.table(), 41), r.type) << r.name;
    // TARGET1 relative: R_ARM_REL32.
    EXPECT_EQ(elf32_arm_resolve_target_reloc(link.table(), 38), 3u);
    if (r.message == nullptr) {
      EXPECT_TRUE(messages.empty());
    } else {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0], r.message);
    }
  }
  // BLX is only ever added.
  ArmLink link;
  mox_elf32_arm_set_link_options(&link.info, false, nullptr, false, true);
  mox_elf32_arm_set_link_options(&link.info, false, nullptr, false, false);
  EXPECT_TRUE(link.table()->use_blx);
  EXPECT_EQ(elf32_arm_resolve_target_reloc(link.table(), 38), 2u);
  mox_set_error_handler(previous);
}

// A loader enters a program with BX at its entry: a Thumb function's entry is odd, and a
// name with no definition in a placed section gives none.
TEST(ArmEntryAddress, ThumbFunctionsAreOddAndUnplacedDefinitionsAreNotFound) {
  ArmLink link;
  mox_section* o = mox_make_section(link.output.d, ".text");
  mox_section* s = mox_make_section(link.output.d, "input .text");
  mox_section* unplaced = mox_make_section(link.output.d, "unplaced");
  mox_section* dropped = mox_make_section(link.output.d, "dropped");
  ASSERT_TRUE(o != nullptr && s != nullptr && unplaced != nullptr && dropped != nullptr);
  o->vma = 0x8000;
  s->output_section = o;
  s->output_offset = 0x10;
  dropped->output_section = mox_absolute_section();
  struct row {
    const char* name;
    mox_link_hash_type type;
    uint8_t elf_type;
    mox_section* section;
    mox_vma value;
    bool found;
    mox_vma address;
  };
  const row rows[] = {
      {"arm", MOX_LINK_HASH_DEFINED, STT_FUNC, s, 4, true, 0x8014},
      {"thumb", MOX_LINK_HASH_DEFINED, STT_ARM_TFUNC, s, 8, true, 0x8019},
      {"weak_thumb", MOX_LINK_HASH_DEFINED_WEAK, STT_ARM_TFUNC, s, 0, true, 0x8011},
      // Only a Thumb function's address carries the bit.
      {"odd_data", MOX_LINK_HASH_DEFINED, STT_OBJECT, s, 5, true, 0x8015},
      {"absolute", MOX_LINK_HASH_DEFINED, STT_NOTYPE, mox_absolute_section(), 0x1234, true, 0x1234},
      {"unplaced", MOX_LINK_HASH_DEFINED, STT_FUNC, unplaced, 0, false, 0},
      {"dropped", MOX_LINK_HASH_DEFINED, STT_FUNC, dropped, 0, false, 0},
      {"undefined", MOX_LINK_HASH_UNDEFINED, STT_NOTYPE, nullptr, 0, false, 0},
  };
  for (const row& r : rows) {
    auto* h = reinterpret_cast<elf_link_entry*>(
        mox_link_hash_lookup(link.info.hash, r.name, true, false, false));
    ASSERT_NE(h, nullptr);
    h->root.type = r.type;
    h->type = r.elf_type;
    if (r.section != nullptr) {
      h->root.u.defined.section = r.section;
      h->root.u.defined.value = r.value;
    }
  }
  // An indirect symbol stands for its target.
  auto* alias = reinterpret_cast<elf_link_entry*>(
      mox_link_hash_lookup(link.info.hash, "alias", true, false, false));
  ASSERT_NE(alias, nullptr);
  alias->root.type = MOX_LINK_HASH_INDIRECT;
  alias->root.u.indirect.target = mox_link_hash_lookup(link.info.hash, "thumb", false, false, false);

  for (const row& r : rows) {
    mox_vma address = 0xdead;
    mox_set_error(MOX_ERROR_NONE);
    EXPECT_EQ(mox_elf32_arm_entry_address(&link.info, r.name, &address), r.found) << r.name;
    EXPECT_EQ(address, r.found ? r.address : 0xdead) << r.name;
    EXPECT_EQ(mox_get_error(), r.found ? MOX_ERROR_NONE : MOX_ERROR_BAD_VALUE) << r.name;
  }
  mox_vma address = 0;
  EXPECT_TRUE(mox_elf32_arm_entry_address(&link.info, "alias", &address));
  EXPECT_EQ(address, 0x8019u);
  EXPECT_FALSE(mox_elf32_arm_entry_address(&link.info, "missing", &address));
}

// The entry symbol as a reference: undefined and on the undefined list (so archives pull its
// definition in), marked as a regular object's; a definition already there stays.
TEST(ElfLinkReference, EntersAnUndefinedReferenceOnceAndLeavesADefinition) {
  ArmLink link;
  ASSERT_TRUE(mox_elf_link_add_reference(&link.info, "entry"));
  ASSERT_TRUE(mox_elf_link_add_reference(&link.info, "entry"));
  auto* h = reinterpret_cast<elf_link_entry*>(
      mox_link_hash_lookup(link.info.hash, "entry", false, false, false));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->root.type, MOX_LINK_HASH_UNDEFINED);
  EXPECT_EQ(h->root.u.undefined.referring_file, link.output.d);
  EXPECT_EQ(link.info.hash->undefined_head, &h->root);
  EXPECT_EQ(link.info.hash->undefined_tail, &h->root);
  EXPECT_TRUE(h->ref_regular);
  EXPECT_TRUE(h->ref_regular_nonweak);
  EXPECT_FALSE(h->def_regular);

  mox_section* s = mox_make_section(link.output.d, ".text");
  ASSERT_NE(s, nullptr);
  auto* defined = reinterpret_cast<elf_link_entry*>(
      mox_link_hash_lookup(link.info.hash, "defined", true, false, false));
  ASSERT_NE(defined, nullptr);
  defined->root.type = MOX_LINK_HASH_DEFINED;
  defined->root.u.defined.section = s;
  defined->root.u.defined.value = 8;
  ASSERT_TRUE(mox_elf_link_add_reference(&link.info, "defined"));
  EXPECT_EQ(defined->root.type, MOX_LINK_HASH_DEFINED);
  EXPECT_EQ(defined->root.u.defined.value, 8u);

  // A table that is not an ELF one takes no reference.
  mox_link_info none{};
  EXPECT_FALSE(mox_elf_link_add_reference(&none, "entry"));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_INVALID_OPERATION);
}

TEST(ArmRelAddend, BranchesAndThumbPairsCarryTheirIncrement) {
  MemoryOutput out(&elf32_bigarm_vec);
  struct row {
    uint32_t type;
    std::vector<uint8_t> before;
    uint32_t increment;
    std::vector<uint8_t> after;
  };
  const row rows[] = {
      // BL with addend -8 (field -2) moved by 0x100: field (-8 + 0x100) >> 2 = 0x3e.
      {28, {0xeb, 0xff, 0xff, 0xfe}, 0x100, {0xeb, 0x00, 0x00, 0x3e}},
      // A data word keeps adding.
      {2, {0x00, 0x00, 0x00, 0x10}, 0x20, {0x00, 0x00, 0x00, 0x30}},
      // Thumb BL pair with addend -4 (0x7ff, 0x7fe halfwords) moved by 0x1000: the low half
      // overflows into the high one, whose top bits stay.
      {10, {0xf7, 0xff, 0xff, 0xfe}, 0x1000, {0xf0, 0x00, 0xff, 0xfe}},
  };
  for (const row& r : rows) {
    std::vector<uint8_t> place = r.before;
    elf32_arm_add_rel_addend(*out.d, place.data(), elf32_arm_find_howto(r.type), r.increment);
    EXPECT_EQ(place, r.after) << "type " << r.type;
  }
}

TEST(ArmPutImm12, OverflowWritesNothing) {
  MemoryOutput out(&elf32_bigarm_vec);
  uint8_t word[4] = {0xe5, 0x91, 0x00, 0x00};
  EXPECT_EQ(elf32_arm_put_imm12(*out.d, word, 0x123), MOX_RELOC_STATUS_OK);
  EXPECT_EQ(get32(word), 0xe5910123u);
  EXPECT_EQ(elf32_arm_put_imm12(*out.d, word, 0x1000), MOX_RELOC_STATUS_OVERFLOW);
  EXPECT_EQ(get32(word), 0xe5910123u);
  (void)get16;
}

}  // namespace
