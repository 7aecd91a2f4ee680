// The PLT of the three ARM targets word by word (plain with its Thumb stub, VxWorks
// executables and shared objects, Symbian), in both code orders, with the .got.plt slot and
// the PLT relocation each entry gets; the reserved .got.plt words; the dynamic relocation
// classes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mox/elf/arm/arm_link.h"
#include "mox/elf/link/elf_link.h"
#include "mox/mox.h"
#include "mox/targets.h"
#include "tests/unit/mox/memory_output.h"

namespace {

uint32_t get32(const uint8_t* p) { return mox_get_32_big(p); }
uint32_t get32_little(const uint8_t* p) { return mox_get_32_little(p); }

constexpr mox_vma plt_address = 0x1000;
constexpr mox_vma got_address = 0x2000;  // .got.plt
constexpr mox_vma dynamic_address = 0x3000;

// One dynamic link with a single function `f` that a shared object defines: the link-made
// sections are made in an input and placed at fixed addresses, then the PLT is written.
struct PltLink {
  MemoryOutput output;
  MemoryOutput input;
  mox_link_info info{};
  elf_link_entry* f = nullptr;
  elf32_arm_link_table* table = nullptr;
  elf_internal_symbol symbol{};

  PltLink(const mox_target_vector* vector, bool shared, bool thumb_caller, bool be8)
      : output(vector), input(vector, "in.o") {
    mox_init_format(output.d, MOX_FORMAT_OBJECT);
    mox_init_format(input.d, MOX_FORMAT_OBJECT);
    info.output = output.d;
    info.hash = output.d->target->new_link_table(*output.d);
    info.input_descriptors = input.d;
    if (shared) mox_elf_link_settings_of(&info)->output = ELF_LINK_OUTPUT_SHARED;
    table = elf32_arm_link_table_of(&info);
    table->be8 = be8;
    EXPECT_TRUE(_mox_elf_link_create_dynamic(*input.d, &info));
    f = reinterpret_cast<elf_link_entry*>(
        mox_link_hash_lookup(info.hash, "f", true, false, false));
    f->type = STT_FUNC;
    f->ref_regular = f->ref_regular_nonweak = 1;
    f->needs_plt = 1;
    f->plt.refcount = 1;
    if (thumb_caller) reinterpret_cast<elf32_arm_link_entry*>(f)->plt_thumb_refcount = 1;
    EXPECT_TRUE(mox_elf_link_make_dynamic(&info, f));
    EXPECT_TRUE(elf32_arm_layout_dynamic_sections(*output.d, &info));
    place(".plt", plt_address);
    place(".got.plt", got_address);
    place(".got", got_address + 0x100);
    place(".dynamic", dynamic_address);
    place(".rel.plt", 0x4000);
    place(".rela.plt", 0x4000);
    EXPECT_TRUE(elf32_arm_emit_dynamic_symbol(*output.d, &info, f, &symbol));
    EXPECT_TRUE(elf32_arm_complete_dynamic_sections(*output.d, &info));
  }
  ~PltLink() { output.d->target->free_link_table(info.hash); }

  // Puts a link-made section at an address of an output section of its own.
  void place(const char* name, mox_vma address) {
    mox_section* s = mox_get_section_by_name(input.d, name);
    if (s == nullptr) return;
    mox_section* o = mox_make_section_with_flags(output.d, name, s->flags & ~SEC_LINKER_CREATED);
    ASSERT_NE(o, nullptr);
    o->vma = address;
    s->output_section = o;
    s->output_offset = 0;
  }
  const uint8_t* contents(const char* name) {
    return mox_get_section_by_name(input.d, name)->contents;
  }
  mox_size size(const char* name) { return mox_get_section_by_name(input.d, name)->size; }
};

TEST(ArmPlt, PlainEntryWithThumbStubHeaderAndSlot) {
  PltLink link(&elf32_bigarm_vec, false, true, false);
  // Header 20, stub 4, entry 12; the entry at 0x1018, its slot at 0x200c after the 12
  // reserved bytes: d = 0x200c - (0x1018 + 8) = 0xfec.
  ASSERT_EQ(link.size(".plt"), 36u);
  EXPECT_EQ(link.f->plt.offset, 24u);
  const uint8_t* plt = link.contents(".plt");
  const uint32_t expected[] = {0xe52de004, 0xe59fe004, 0xe08fe00e, 0xe5bef008,
                               0x2000 - 0x1010, 0x477846c0, 0xe28fc600, 0xe28cca00, 0xe5bcffec};
  for (size_t i = 0; i < 9; i++) EXPECT_EQ(get32(plt + 4 * i), expected[i]) << "word " << i;
  const uint8_t* got = link.contents(".got.plt");
  ASSERT_EQ(link.size(".got.plt"), 16u);
  EXPECT_EQ(get32(got), dynamic_address);
  EXPECT_EQ(get32(got + 4), 0u);
  EXPECT_EQ(get32(got + 8), 0u);
  EXPECT_EQ(get32(got + 12), plt_address);
  // JUMP_SLOT index (12 - 12) / 4 = 0.
  const uint8_t* rel = link.contents(".rel.plt");
  EXPECT_EQ(get32(rel), got_address + 12);
  EXPECT_EQ(get32(rel + 4), (static_cast<uint32_t>(link.f->dynamic_index) << 8) | 22u);
  // Undefined in the output, at its entry because the program calls it.
  EXPECT_EQ(link.symbol.section_index, 0u);
}

TEST(ArmPlt, Be8OutputsStoreCodeWordsLittleEndianAndDataWordsBigEndian) {
  PltLink link(&elf32_bigarm_vec, false, false, true);
  ASSERT_EQ(link.size(".plt"), 32u);
  const uint8_t* plt = link.contents(".plt");
  EXPECT_EQ(get32_little(plt), 0xe52de004u);
  EXPECT_EQ(get32_little(plt + 12), 0xe5bef008u);
  EXPECT_EQ(get32(plt + 16), 0x2000u - 0x1010u);
  // Entry at 0x1014: d = 0x200c - 0x101c = 0xff0.
  EXPECT_EQ(get32_little(plt + 20), 0xe28fc600u);
  EXPECT_EQ(get32_little(plt + 28), 0xe5bcfff0u);
}

TEST(ArmPlt, VxWorksExecutableHeaderEntryAndUnloadedRelocations) {
  PltLink link(&elf32_bigarm_vxworks_vec, false, false, false);
  // Header 16, entry 24 at 0x1010; slot 0x200c; relocation 0 of .rela.plt.
  ASSERT_EQ(link.size(".plt"), 40u);
  const uint8_t* plt = link.contents(".plt");
  const uint32_t expected[] = {0xe52dc008, 0xe59fc000, 0xe59cf008, got_address,
                               0xe59fc000, 0xe59cf000, 0x200c,     0xe59fc000,
                               0xea000000 | ((0u - (16u >> 2) - 6u) & 0xffffff), 0};
  for (size_t i = 0; i < 10; i++) EXPECT_EQ(get32(plt + 4 * i), expected[i]) << "word " << i;
  EXPECT_EQ(get32(link.contents(".got.plt") + 12), plt_address);
  // One relocation for the header, two for the entry (RELA, 12 bytes each).
  ASSERT_EQ(link.size(".rela.plt.unloaded"), 36u);
  const uint8_t* unloaded = link.contents(".rela.plt.unloaded");
  EXPECT_EQ(get32(unloaded), plt_address + 12);
  EXPECT_EQ(get32(unloaded + 12), plt_address + 16 + 8);
  EXPECT_EQ(get32(unloaded + 20), 12u);  // the slot's offset as addend
  EXPECT_EQ(get32(unloaded + 24), got_address + 12);
  for (int i = 0; i < 3; i++) EXPECT_EQ(get32(unloaded + 12 * i + 4) & 0xff, 2u);  // ABS32
}

TEST(ArmPlt, VxWorksSharedObjectEntriesWithoutHeader) {
  PltLink link(&elf32_bigarm_vxworks_vec, true, false, false);
  ASSERT_EQ(link.size(".plt"), 24u);
  const uint8_t* plt = link.contents(".plt");
  const uint32_t expected[] = {0xe59fc000, 0xe79cf009, 12, 0xe59fc000, 0xe599f008, 0};
  for (size_t i = 0; i < 6; i++) EXPECT_EQ(get32(plt + 4 * i), expected[i]) << "word " << i;
}

TEST(ArmPlt, SymbianEntriesJumpThroughTheirSecondWord) {
  PltLink link(&elf32_bigarm_symbian_vec, true, false, false);
  ASSERT_EQ(link.size(".plt"), 8u);
  const uint8_t* plt = link.contents(".plt");
  EXPECT_EQ(get32(plt), 0xe51ff004u);
  EXPECT_EQ(get32(plt + 4), 0u);
  const uint8_t* rel = link.contents(".rel.plt");
  EXPECT_EQ(get32(rel), plt_address + 4);
  EXPECT_EQ(get32(rel + 4) & 0xff, 21u);  // GLOB_DAT
}

TEST(ArmDynamicRelocs, Classes) {
  const struct {
    uint32_t type;
    int klass;
  } rows[] = {{23, 1}, {22, 2}, {20, 3}, {21, 0}, {2, 0}, {17, 0}};
  for (const auto& r : rows) {
    elf_internal_reloc reloc{0, (5u << 8) | r.type, 0};
    EXPECT_EQ(elf32_arm_dynamic_reloc_class(&reloc), r.klass) << r.type;
  }
}

}  // namespace
