// The relocation engine's arithmetic: overflow tests, field sizes, code names, applying a
// relocation for a final result and for a relocatable output (masks, shifts, pc-relative
// places, subtracted fields, both byte orders, places outside the section), the in-place
// field update with its overflow rules, and the generic howto and table entry points.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mox/mox.h"
#include "tests/unit/mox/reloc/reloc_test_support.h"

namespace {

using reloc_test::big_vector;
using reloc_test::bytes;
using reloc_test::little_vector;

// ---- howtos used below ----
constexpr mox_reloc_howto rela_abs32 = {1, 0, 2, 32, false, 0, MOX_OVERFLOW_BITFIELD, nullptr,
                                        "ABS32", false, 0, 0xffffffff, false};
constexpr mox_reloc_howto rel_abs32 = {2, 0, 2, 32, false, 0, MOX_OVERFLOW_BITFIELD, nullptr,
                                       "REL32", true, 0xffffffff, 0xffffffff, false};
constexpr mox_reloc_howto rela_prel32 = {3, 0, 2, 32, true, 0, MOX_OVERFLOW_SIGNED, nullptr,
                                         "PREL32", false, 0, 0xffffffff, true};
// A branch: word offset in the low 24 bits of the instruction, addend in place.
constexpr mox_reloc_howto branch24 = {4, 2, 2, 24, true, 0, MOX_OVERFLOW_SIGNED, nullptr,
                                      "BRANCH24", true, 0x00ffffff, 0x00ffffff, false};
constexpr mox_reloc_howto hi16 = {5, 16, 1, 16, false, 0, MOX_OVERFLOW_NONE, nullptr, "HI16",
                                  false, 0, 0xffff, false};
constexpr mox_reloc_howto field12_at4 = {6, 0, 2, 12, false, 4, MOX_OVERFLOW_UNSIGNED, nullptr,
                                         "F12", false, 0, 0x0000fff0, false};
constexpr mox_reloc_howto sub32 = {7, 0, -2, 32, false, 0, MOX_OVERFLOW_NONE, nullptr, "SUB32",
                                   true, 0xffffffff, 0xffffffff, false};
constexpr mox_reloc_howto sub16 = {8, 0, -1, 16, false, 0, MOX_OVERFLOW_NONE, nullptr, "SUB16",
                                   true, 0xffff, 0xffff, false};
constexpr mox_reloc_howto byte8 = {9, 0, 0, 8, false, 0, MOX_OVERFLOW_SIGNED, nullptr, "S8",
                                   false, 0, 0xff, false};
constexpr mox_reloc_howto no_field = {10, 0, 3, 0, false, 0, MOX_OVERFLOW_NONE, nullptr, "NONE",
                                      false, 0, 0, false};
constexpr mox_reloc_howto odd_size = {11, 0, 5, 32, false, 0, MOX_OVERFLOW_NONE, nullptr, "ODD",
                                      false, 0, 0xffffffff, false};

// A descriptor with ".data" at 0x1000 and ".text" at 0x8000 (each its own output section)
// and a few symbols.
struct engine_file {
  mox_descriptor* d;
  mox_section* data;
  mox_section* text;
  mox_symbol* data_sym;   // .data + 0x10
  mox_symbol* text_sym;   // .text + 0x20
  mox_symbol* abs_sym;    // absolute 0x12345678
  mox_symbol* undef_sym;  // undefined
  mox_symbol* weak_sym;   // undefined weak
  mox_symbol* common_sym; // common, size 0x40

  explicit engine_file(const mox_target_vector* target) {
    d = reloc_test::object_descriptor(target);
    data = reloc_test::memory_section(d, ".data", std::string(16, '\0'), 0x1000);
    text = reloc_test::memory_section(d, ".text", std::string(16, '\0'), 0x8000);
    data->output_section = data;
    text->output_section = text;
    data_sym = reloc_test::make_symbol(d, "d", 0x10, SYM_GLOBAL, data);
    text_sym = reloc_test::make_symbol(d, "t", 0x20, SYM_GLOBAL, text);
    abs_sym = reloc_test::make_symbol(d, "a", 0x12345678, SYM_GLOBAL, mox_absolute_section());
    undef_sym = reloc_test::make_symbol(d, "u", 0, 0, mox_undefined_section());
    weak_sym = reloc_test::make_symbol(d, "w", 0, SYM_WEAK, mox_undefined_section());
    common_sym = reloc_test::make_symbol(d, "c", 0x40, SYM_GLOBAL, mox_common_section());
  }
  ~engine_file() { mox_close_without_writing(d); }
  engine_file(const engine_file&) = delete;
  engine_file& operator=(const engine_file&) = delete;
};

enum which_symbol { DATA_SYM, TEXT_SYM, ABS_SYM, UNDEF_SYM, WEAK_SYM, COMMON_SYM };

mox_symbol** symbol_slot(engine_file& f, which_symbol which) {
  switch (which) {
    case DATA_SYM: return &f.data_sym;
    case TEXT_SYM: return &f.text_sym;
    case ABS_SYM: return &f.abs_sym;
    case UNDEF_SYM: return &f.undef_sym;
    case WEAK_SYM: return &f.weak_sym;
    default: return &f.common_sym;
  }
}

TEST(CheckOverflow, KindsWidthsAndShifts) {
  struct row {
    mox_overflow_kind kind;
    uint32_t bits, shift, address_bits;
    mox_vma value;
    mox_reloc_status expected;
  } rows[] = {
      {MOX_OVERFLOW_SIGNED, 8, 0, 32, 0x7f, MOX_RELOC_STATUS_OK},
      {MOX_OVERFLOW_SIGNED, 8, 0, 32, 0x80, MOX_RELOC_STATUS_OVERFLOW},
      {MOX_OVERFLOW_SIGNED, 8, 0, 32, 0xffffff80, MOX_RELOC_STATUS_OK},
      {MOX_OVERFLOW_SIGNED, 8, 0, 32, 0xffffff7f, MOX_RELOC_STATUS_OVERFLOW},
      {MOX_OVERFLOW_UNSIGNED, 8, 0, 32, 0xff, MOX_RELOC_STATUS_OK},
      {MOX_OVERFLOW_UNSIGNED, 8, 0, 32, 0x100, MOX_RELOC_STATUS_OVERFLOW},
      {MOX_OVERFLOW_UNSIGNED, 8, 0, 32, 0xffffffff, MOX_RELOC_STATUS_OVERFLOW},
      // A bitfield takes both readings of its bits: 0xff and -1 fit 8 bits, 0x100 does not.
      {MOX_OVERFLOW_BITFIELD, 8, 0, 32, 0xff, MOX_RELOC_STATUS_OK},
      {MOX_OVERFLOW_BITFIELD, 8, 0, 32, 0xffffff00, MOX_RELOC_STATUS_OK},
      {MOX_OVERFLOW_BITFIELD, 8, 0, 32, 0x100, MOX_RELOC_STATUS_OVERFLOW},
      // A full-width field never overflows.
      {MOX_OVERFLOW_BITFIELD, 32, 0, 32, 0xffffffff, MOX_RELOC_STATUS_OK},
      {MOX_OVERFLOW_SIGNED, 32, 0, 32, 0x80000000, MOX_RELOC_STATUS_OK},
      // Word offsets of a 24-bit branch: +/- 32 MiB.
      {MOX_OVERFLOW_SIGNED, 24, 2, 32, 0x01fffffc, MOX_RELOC_STATUS_OK},
      {MOX_OVERFLOW_SIGNED, 24, 2, 32, 0x02000000, MOX_RELOC_STATUS_OVERFLOW},
      {MOX_OVERFLOW_SIGNED, 24, 2, 32, 0xfe000000, MOX_RELOC_STATUS_OK},
      {MOX_OVERFLOW_SIGNED, 24, 2, 32, 0xfdfffffc, MOX_RELOC_STATUS_OVERFLOW},
      // Addresses of 16 bits: bits above the address do not count.
      {MOX_OVERFLOW_UNSIGNED, 8, 0, 16, 0xffff0010, MOX_RELOC_STATUS_OK},
      {MOX_OVERFLOW_NONE, 1, 0, 32, 0xffffffff, MOX_RELOC_STATUS_OK},
  };
  for (const row& r : rows) {
    EXPECT_EQ(mox_check_overflow(r.kind, r.bits, r.shift, r.address_bits, r.value), r.expected)
        << "kind " << r.kind << " bits " << r.bits << " shift " << r.shift << " value 0x"
        << std::hex << r.value;
  }
}

TEST(RelocSize, SizeCodes) {
  struct row {
    int32_t code;
    uint32_t bytes;
  } rows[] = {{0, 1}, {1, 2}, {2, 4}, {-2, 4}, {3, 0}, {4, 8}, {8, 16}};
  for (const row& r : rows) {
    mox_reloc_howto h = rela_abs32;
    h.size_code = r.code;
    EXPECT_EQ(mox_get_reloc_size(&h), r.bytes) << r.code;
  }
}

TEST(RelocSizeDeathTest, UnlistedSizeCodeIsAnInternalError) {
  mox_reloc_howto h = rela_abs32;
  h.size_code = -1;
  EXPECT_EXIT(mox_get_reloc_size(&h), testing::ExitedWithCode(1), "Please report this bug");
}

TEST(RelocCodeName, TableEnds) {
  EXPECT_STREQ(mox_reloc_code_name(MOX_RELOC_UNINITIALIZED), "@@uninitialized@@");
  EXPECT_STREQ(mox_reloc_code_name(MOX_RELOC_64), "MOX_RELOC_64");
  EXPECT_STREQ(mox_reloc_code_name(static_cast<mox_reloc_code>(398)), "MOX_RELOC_CTOR");
  EXPECT_STREQ(mox_reloc_code_name(MOX_RELOC_ARM_PCREL_BRANCH), "MOX_RELOC_ARM_PCREL_BRANCH");
  EXPECT_STREQ(mox_reloc_code_name(MOX_RELOC_XTENSA_SLOT0_OP), "MOX_RELOC_XTENSA_SLOT0_OP");
  EXPECT_STREQ(mox_reloc_code_name(MOX_RELOC_Z8K_IMM4L), "MOX_RELOC_Z8K_IMM4L");
  EXPECT_STREQ(mox_reloc_code_name(static_cast<mox_reloc_code>(1063)),
               "@@overflow: MOX_RELOC_UNUSED@@");
  EXPECT_EQ(mox_reloc_code_name(static_cast<mox_reloc_code>(1064)), nullptr);
  EXPECT_EQ(mox_reloc_code_name(static_cast<mox_reloc_code>(-1)), nullptr);
  // Every enumerator's name is its own spelling.
  EXPECT_STREQ(mox_reloc_code_name(MOX_RELOC_386_GOT32), "MOX_RELOC_386_GOT32");
  EXPECT_STREQ(mox_reloc_code_name(MOX_RELOC_MT_PC16), "MOX_RELOC_MT_PC16");
}

// One relocation applied for good to a 16-byte ".data" (or ".text") of either byte order.
struct final_case {
  const char* what;
  const mox_reloc_howto* howto;
  bool big_endian;
  which_symbol symbol;
  bool in_text;  // the place is in ".text" (vma 0x8000) instead of ".data" (0x1000)
  mox_vma address;
  mox_vma addend;
  std::string initial;   // the first bytes of the section; the rest are zero
  std::string expected;  // the same bytes afterwards
  mox_reloc_status status;
};

TEST(PerformRelocation, FinalResults) {
  const final_case cases[] = {
      {"absolute word ignores what the field held", &rela_abs32, true, DATA_SYM, false, 0, 4,
       bytes({0xde, 0xad, 0xbe, 0xef}), bytes({0x00, 0x00, 0x10, 0x14}), MOX_RELOC_STATUS_OK},
      {"absolute word, little-endian", &rela_abs32, false, DATA_SYM, false, 0, 4,
       bytes({0xde, 0xad, 0xbe, 0xef}), bytes({0x14, 0x10, 0x00, 0x00}), MOX_RELOC_STATUS_OK},
      {"addend in place is added", &rel_abs32, true, DATA_SYM, false, 4, 0,
       bytes({0, 0, 0, 0, 0x00, 0x00, 0x00, 0x08}), bytes({0, 0, 0, 0, 0x00, 0x00, 0x10, 0x18}),
       MOX_RELOC_STATUS_OK},
      {"addend in place, little-endian", &rel_abs32, false, DATA_SYM, false, 4, 0,
       bytes({0, 0, 0, 0, 0x08, 0x00, 0x00, 0x00}), bytes({0, 0, 0, 0, 0x18, 0x10, 0x00, 0x00}),
       MOX_RELOC_STATUS_OK},
      // 0x1010 - 0x8000 - 4
      {"pc-relative with the place's own offset", &rela_prel32, true, DATA_SYM, true, 4, 0,
       bytes({0, 0, 0, 0, 0, 0, 0, 0}), bytes({0, 0, 0, 0, 0xff, 0xff, 0x90, 0x0c}),
       MOX_RELOC_STATUS_OK},
      // (0x8020 - 0x8000) >> 2 = 8, added to the in-place word offset -2.
      {"branch keeps the opcode byte", &branch24, true, TEXT_SYM, true, 8, 0,
       bytes({0, 0, 0, 0, 0, 0, 0, 0, 0xeb, 0xff, 0xff, 0xfe}),
       bytes({0, 0, 0, 0, 0, 0, 0, 0, 0xeb, 0x00, 0x00, 0x06}), MOX_RELOC_STATUS_OK},
      {"branch, little-endian", &branch24, false, TEXT_SYM, true, 8, 0,
       bytes({0, 0, 0, 0, 0, 0, 0, 0, 0xfe, 0xff, 0xff, 0xeb}),
       bytes({0, 0, 0, 0, 0, 0, 0, 0, 0x06, 0x00, 0x00, 0xeb}), MOX_RELOC_STATUS_OK},
      {"branch out of reach", &branch24, true, ABS_SYM, true, 0, 0, bytes({0xeb, 0, 0, 0}),
       bytes({0xeb, 0x8c, 0xf5, 0x9e}), MOX_RELOC_STATUS_OVERFLOW},
      {"high half of an absolute value", &hi16, true, ABS_SYM, false, 2, 0,
       bytes({0xaa, 0xbb, 0xcc, 0xdd}), bytes({0xaa, 0xbb, 0x12, 0x34}), MOX_RELOC_STATUS_OK},
      {"high half, little-endian", &hi16, false, ABS_SYM, false, 2, 0,
       bytes({0xaa, 0xbb, 0xcc, 0xdd}), bytes({0xaa, 0xbb, 0x34, 0x12}), MOX_RELOC_STATUS_OK},
      // 0x1010 plus the addend: 0x103, which fits 12 bits, then 0x1003, which does not.
      {"field at bit 4, fits", &field12_at4, true, DATA_SYM, false, 0, 0xfffff0f3,
       bytes({0xff, 0xff, 0xff, 0xff}), bytes({0xff, 0xff, 0x10, 0x3f}), MOX_RELOC_STATUS_OK},
      {"field at bit 4, too wide: stored masked, reported", &field12_at4, true, DATA_SYM, false,
       0, 0xfffffff3, bytes({0x00, 0x00, 0x00, 0x00}), bytes({0x00, 0x00, 0x00, 0x30}),
       MOX_RELOC_STATUS_OVERFLOW},
      {"subtracted word", &sub32, true, DATA_SYM, false, 0, 0,
       bytes({0x00, 0x00, 0x20, 0x00}), bytes({0x00, 0x00, 0x0f, 0xf0}), MOX_RELOC_STATUS_OK},
      {"subtracted half, little-endian", &sub16, false, DATA_SYM, false, 0, 0,
       bytes({0x00, 0x20, 0x77}), bytes({0xf0, 0x0f, 0x77}), MOX_RELOC_STATUS_OK},
      {"one byte, fits", &byte8, true, ABS_SYM, false, 3, 0xedcba908,
       bytes({1, 2, 3, 4, 5}), bytes({1, 2, 3, 0x80, 5}), MOX_RELOC_STATUS_OK},
      {"one byte, overflows", &byte8, true, ABS_SYM, false, 3, 0xedcbaa08,
       bytes({1, 2, 3, 4, 5}), bytes({1, 2, 3, 0x80, 5}), MOX_RELOC_STATUS_OVERFLOW},
      {"no field", &no_field, true, DATA_SYM, false, 0, 0, bytes({1, 2, 3, 4}),
       bytes({1, 2, 3, 4}), MOX_RELOC_STATUS_OK},
      {"unknown field size", &odd_size, true, DATA_SYM, false, 0, 0, bytes({1, 2, 3, 4}),
       bytes({1, 2, 3, 4}), MOX_RELOC_STATUS_OTHER},
      {"undefined symbol is applied and reported", &rela_abs32, true, UNDEF_SYM, false, 0, 8,
       bytes({1, 2, 3, 4}), bytes({0, 0, 0, 8}), MOX_RELOC_STATUS_UNDEFINED},
      {"undefined weak symbol is fine", &rela_abs32, true, WEAK_SYM, false, 0, 8,
       bytes({1, 2, 3, 4}), bytes({0, 0, 0, 8}), MOX_RELOC_STATUS_OK},
      {"a common symbol's value is its size, not an address", &rela_abs32, true, COMMON_SYM,
       false, 0, 8, bytes({1, 2, 3, 4}), bytes({0, 0, 0, 8}), MOX_RELOC_STATUS_OK},
      {"last whole word", &rela_abs32, true, DATA_SYM, false, 12, 0, std::string(16, '\0'),
       std::string(12, '\0') + bytes({0, 0, 0x10, 0x10}), MOX_RELOC_STATUS_OK},
      {"word 2 bytes before the end", &rela_abs32, true, DATA_SYM, false, 14, 0,
       std::string(16, '\x55'), std::string(16, '\x55'), MOX_RELOC_STATUS_OUT_OF_RANGE},
      {"address that would wrap", &rela_abs32, true, DATA_SYM, false, 0xfffffffe, 0,
       std::string(16, '\x55'), std::string(16, '\x55'), MOX_RELOC_STATUS_OUT_OF_RANGE},
      {"byte just past the end", &byte8, true, DATA_SYM, false, 16, 0, std::string(16, '\x55'),
       std::string(16, '\x55'), MOX_RELOC_STATUS_OUT_OF_RANGE},
  };
  for (const final_case& c : cases) {
    SCOPED_TRACE(c.what);
    engine_file f(c.big_endian ? &big_vector : &little_vector);
    mox_section* section = c.in_text ? f.text : f.data;
    std::string contents = c.initial + std::string(16 - c.initial.size(), '\0');
    mox_reloc reloc{symbol_slot(f, c.symbol), c.address, c.addend, c.howto};
    char* message = nullptr;
    EXPECT_EQ(mox_perform_relocation(f.d, &reloc, contents.data(), section, nullptr, &message),
              c.status);
    EXPECT_EQ(contents.substr(0, c.expected.size()), c.expected);
    if (c.status != MOX_RELOC_STATUS_OUT_OF_RANGE && c.status != MOX_RELOC_STATUS_OTHER) {
      // Applied for good: the entry keeps no addend.
      EXPECT_EQ(reloc.addend, 0u);
    }
    EXPECT_EQ(reloc.address, c.address);
  }
}

TEST(PerformRelocation, ReadLimitIsTheRawSizeWhenSet) {
  engine_file f(&big_vector);
  f.data->raw_size = 4;
  std::string contents(16, '\0');
  mox_reloc reloc{&f.data_sym, 4, 0, &rela_abs32};
  EXPECT_EQ(mox_perform_relocation(f.d, &reloc, contents.data(), f.data, nullptr, nullptr),
            MOX_RELOC_STATUS_OUT_OF_RANGE);
  EXPECT_EQ(contents, std::string(16, '\0'));
  reloc.address = 0;
  EXPECT_EQ(mox_perform_relocation(f.d, &reloc, contents.data(), f.data, nullptr, nullptr),
            MOX_RELOC_STATUS_OK);
}

TEST(PerformRelocation, OutputPlacementOfSymbolAndPlace) {
  // The symbol's section lands at 0x100 in an output section at 0x4000; the place's section
  // at 0x20 in an output section at 0x9000.
  engine_file f(&big_vector);
  mox_section* out_data = reloc_test::memory_section(f.d, "out.data", "", 0x4000);
  mox_section* out_text = reloc_test::memory_section(f.d, "out.text", "", 0x9000);
  f.data->output_section = out_data;
  f.data->output_offset = 0x100;
  f.text->output_section = out_text;
  f.text->output_offset = 0x20;
  std::string contents(16, '\0');
  mox_reloc absolute{&f.data_sym, 0, 0, &rela_abs32};
  mox_reloc relative{&f.data_sym, 4, 0, &rela_prel32};
  EXPECT_EQ(mox_perform_relocation(f.d, &absolute, contents.data(), f.text, nullptr, nullptr),
            MOX_RELOC_STATUS_OK);
  EXPECT_EQ(mox_perform_relocation(f.d, &relative, contents.data(), f.text, nullptr, nullptr),
            MOX_RELOC_STATUS_OK);
  // 0x10 + 0x100 + 0x4000; then that - (0x9000 + 0x20) - 4.
  EXPECT_EQ(mox_get_32_big(contents.data()), 0x4110u);
  EXPECT_EQ(mox_get_32_big(contents.data() + 4), 0x4110u - 0x9024u);
}

TEST(PerformRelocation, RelocatableOutputKeepsTheRelocation) {
  engine_file f(&big_vector);
  mox_section* out_data = reloc_test::memory_section(f.d, "out.data", "", 0x4000);
  f.data->output_section = out_data;
  f.data->output_offset = 0x100;
  f.text->output_offset = 0x20;
  mox_descriptor* output = f.d;

  // Without the addend in place: the entry takes the value, the contents stay, and the
  // output section's address is left to the final link.
  std::string contents = bytes({1, 2, 3, 4, 5, 6, 7, 8}) + std::string(8, '\0');
  mox_reloc rela{&f.data_sym, 0, 4, &rela_abs32};
  EXPECT_EQ(mox_perform_relocation(f.d, &rela, contents.data(), f.text, output, nullptr),
            MOX_RELOC_STATUS_OK);
  EXPECT_EQ(rela.addend, 0x114u);
  EXPECT_EQ(rela.address, 0x20u);
  EXPECT_EQ(contents.substr(0, 4), bytes({1, 2, 3, 4}));

  // With the addend in place (not a COFF format): the contents and the entry both take it.
  mox_reloc rel{&f.data_sym, 4, 0, &rel_abs32};
  EXPECT_EQ(mox_perform_relocation(f.d, &rel, contents.data(), f.text, output, nullptr),
            MOX_RELOC_STATUS_OK);
  EXPECT_EQ(rel.addend, 0x4110u);
  EXPECT_EQ(rel.address, 0x24u);
  EXPECT_EQ(mox_get_32_big(contents.data() + 4), 0x05060708u + 0x4110u);

  // Against an absolute symbol only the place moves.
  mox_reloc absolute{&f.abs_sym, 8, 0, &rel_abs32};
  EXPECT_EQ(mox_perform_relocation(f.d, &absolute, contents.data(), f.text, output, nullptr),
            MOX_RELOC_STATUS_OK);
  EXPECT_EQ(absolute.address, 0x28u);
  EXPECT_EQ(mox_get_32_big(contents.data() + 8), 0u);

  // An undefined symbol is not a problem for a relocatable output.
  mox_reloc undefined{&f.undef_sym, 12, 0, &rela_abs32};
  EXPECT_EQ(mox_perform_relocation(f.d, &undefined, contents.data(), f.text, output, nullptr),
            MOX_RELOC_STATUS_OK);
}

TEST(PerformRelocation, CoffOutputKeepsTheAddendInPlaceOnly) {
  mox_target_vector coff = big_vector;
  coff.flavour = MOX_FLAVOUR_COFF;
  coff.name = "coff-stand-in";
  engine_file f(&coff);
  std::string contents(16, '\0');
  mox_reloc rel{&f.data_sym, 0, 4, &rel_abs32};
  EXPECT_EQ(mox_perform_relocation(f.d, &rel, contents.data(), f.text, f.d, nullptr),
            MOX_RELOC_STATUS_OK);
  EXPECT_EQ(rel.addend, 0u);
  EXPECT_EQ(mox_get_32_big(contents.data()), 0x1010u);

  coff.name = "coff-Intel-big";
  mox_reloc intel{&f.data_sym, 4, 4, &rel_abs32};
  EXPECT_EQ(mox_perform_relocation(f.d, &intel, contents.data(), f.text, f.d, nullptr),
            MOX_RELOC_STATUS_OK);
  EXPECT_EQ(intel.addend, 0x1014u);
  EXPECT_EQ(mox_get_32_big(contents.data() + 4), 0x1014u);
}

// A special function that counts its calls and answers what the test asks for.
struct special_state {
  int calls = 0;
  mox_reloc_status answer = MOX_RELOC_STATUS_CONTINUE;
};
special_state special;

mox_reloc_status special_fn(mox_descriptor*, mox_reloc*, mox_symbol*, void*, mox_section*,
                            mox_descriptor*, char** message) {
  special.calls++;
  if (special.answer == MOX_RELOC_STATUS_DANGEROUS) *message = const_cast<char*>("careful");
  return special.answer;
}

TEST(PerformRelocation, SpecialFunctionRunsFirst) {
  mox_reloc_howto with_special = rela_abs32;
  with_special.special_fn = special_fn;
  engine_file f(&big_vector);
  std::string contents(16, '\0');

  special = {};
  mox_reloc reloc{&f.data_sym, 0, 0, &with_special};
  EXPECT_EQ(mox_perform_relocation(f.d, &reloc, contents.data(), f.data, nullptr, nullptr),
            MOX_RELOC_STATUS_OK);
  EXPECT_EQ(special.calls, 1);
  EXPECT_EQ(mox_get_32_big(contents.data()), 0x1010u);

  // Its answer stands, before the place is even checked.
  special = {0, MOX_RELOC_STATUS_DANGEROUS};
  char* message = nullptr;
  mox_reloc outside{&f.data_sym, 100, 0, &with_special};
  EXPECT_EQ(mox_perform_relocation(f.d, &outside, contents.data(), f.data, nullptr, &message),
            MOX_RELOC_STATUS_DANGEROUS);
  EXPECT_STREQ(message, "careful");

  // Going on still meets the range check.
  special = {};
  EXPECT_EQ(mox_perform_relocation(f.d, &outside, contents.data(), f.data, nullptr, nullptr),
            MOX_RELOC_STATUS_OUT_OF_RANGE);
}

TEST(RelocateContents, FieldUpdateAndOverflow) {
  struct row {
    const char* what;
    mox_reloc_howto howto;
    std::string initial;
    mox_vma value;
    std::string expected;
    mox_reloc_status status;
  } rows[] = {
      {"bitfield byte, fits", {0, 0, 0, 8, false, 0, MOX_OVERFLOW_BITFIELD, nullptr, "B8", true,
                               0xff, 0xff, false},
       bytes({0x00}), 0xff, bytes({0xff}), MOX_RELOC_STATUS_OK},
      {"bitfield byte, too big", {0, 0, 0, 8, false, 0, MOX_OVERFLOW_BITFIELD, nullptr, "B8",
                                  true, 0xff, 0xff, false},
       bytes({0x00}), 0x1ff, bytes({0xff}), MOX_RELOC_STATUS_OVERFLOW},
      {"signed half: value and addend each fit, the sum does not",
       {0, 0, 1, 16, false, 0, MOX_OVERFLOW_SIGNED, nullptr, "S16", true, 0xffff, 0xffff, false},
       bytes({0x7f, 0xff}), 1, bytes({0x80, 0x00}), MOX_RELOC_STATUS_OVERFLOW},
      {"signed half: negative addend",
       {0, 0, 1, 16, false, 0, MOX_OVERFLOW_SIGNED, nullptr, "S16", true, 0xffff, 0xffff, false},
       bytes({0xff, 0xfe}), 0x7fff, bytes({0x7f, 0xfd}), MOX_RELOC_STATUS_OK},
      {"unsigned byte: the sum overflows",
       {0, 0, 0, 8, false, 0, MOX_OVERFLOW_UNSIGNED, nullptr, "U8", true, 0xff, 0xff, false},
       bytes({0x80}), 0x80, bytes({0x00}), MOX_RELOC_STATUS_OVERFLOW},
      {"unsigned byte: fits",
       {0, 0, 0, 8, false, 0, MOX_OVERFLOW_UNSIGNED, nullptr, "U8", true, 0xff, 0xff, false},
       bytes({0x70}), 0x8f, bytes({0xff}), MOX_RELOC_STATUS_OK},
      {"branch: word offset at bit 0 of 24",
       {0, 2, 2, 24, true, 0, MOX_OVERFLOW_SIGNED, nullptr, "B24", true, 0xffffff, 0xffffff,
        false},
       bytes({0xeb, 0xff, 0xff, 0xfe}), 0x40, bytes({0xeb, 0x00, 0x00, 0x0e}),
       MOX_RELOC_STATUS_OK},
      {"subtracted word negates the value",
       {0, 0, -2, 32, false, 0, MOX_OVERFLOW_NONE, nullptr, "SUB", true, 0xffffffff, 0xffffffff,
        false},
       bytes({0, 0, 0, 10}), 4, bytes({0, 0, 0, 6}), MOX_RELOC_STATUS_OK},
      {"no field", {0, 0, 3, 0, false, 0, MOX_OVERFLOW_NONE, nullptr, "NONE", false, 0, 0, false},
       bytes({9}), 4, bytes({9}), MOX_RELOC_STATUS_OK},
  };
  mox_descriptor* d = reloc_test::object_descriptor(&big_vector);
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::string place = r.initial;
    EXPECT_EQ(_mox_relocate_contents(&r.howto, d, r.value, reinterpret_cast<uint8_t*>(place.data())),
              r.status);
    EXPECT_EQ(place, r.expected);
  }
  mox_close_without_writing(d);
}

TEST(FinalLinkRelocate, PlaceAndRange) {
  engine_file f(&little_vector);
  f.text->output_offset = 0x20;
  std::string contents(16, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(contents.data());
  // pc-relative: 0x9000 + 8 - (0x8000 + 0x20) - 4
  EXPECT_EQ(_mox_final_link_relocate(&rela_prel32, f.d, f.text, p, 4, 0x9000, 8),
            MOX_RELOC_STATUS_OK);
  EXPECT_EQ(mox_get_32_little(p + 4), 0xfe4u);
  EXPECT_EQ(_mox_final_link_relocate(&rela_abs32, f.d, f.text, p, 13, 1, 0),
            MOX_RELOC_STATUS_OUT_OF_RANGE);
  EXPECT_EQ(_mox_final_link_relocate(&rela_abs32, f.d, f.text, p, 0xffffffff, 1, 0),
            MOX_RELOC_STATUS_OUT_OF_RANGE);
  EXPECT_EQ(mox_get_32_little(p + 12), 0u);
}

TEST(InstallRelocation, BuildsInPlace) {
  engine_file f(&big_vector);
  f.data->output_offset = 0x40;
  // The caller's buffer starts at offset 4 of the section.
  std::string buffer(12, '\0');
  mox_reloc rel{&f.data_sym, 8, 2, &rel_abs32};
  EXPECT_EQ(mox_install_relocation(f.d, &rel, buffer.data(), 4, f.data, nullptr),
            MOX_RELOC_STATUS_OK);
  // 0x10 + 0x40 + 0x1000 + 2, at section offset 8 = buffer offset 4.
  EXPECT_EQ(mox_get_32_big(buffer.data() + 4), 0x1052u);
  EXPECT_EQ(rel.address, 0x48u);
  EXPECT_EQ(rel.addend, 0x1052u);

  // Without the addend in place the entry takes the value, before any place subtraction.
  mox_reloc rela{&f.data_sym, 0, 2, &rela_prel32};
  EXPECT_EQ(mox_install_relocation(f.d, &rela, buffer.data(), 0, f.data, nullptr),
            MOX_RELOC_STATUS_OK);
  EXPECT_EQ(rela.addend, 0x52u);
  EXPECT_EQ(mox_get_32_big(buffer.data()), 0u);

  mox_reloc_howto sub16_in_place = sub16;
  mox_reloc half{&f.data_sym, 0, 0, &sub16_in_place};
  EXPECT_EQ(mox_install_relocation(f.d, &half, buffer.data(), 0, f.data, nullptr),
            MOX_RELOC_STATUS_OTHER);

  mox_reloc before{&f.data_sym, 2, 0, &rel_abs32};
  EXPECT_EQ(mox_install_relocation(f.d, &before, buffer.data(), 4, f.data, nullptr),
            MOX_RELOC_STATUS_OUT_OF_RANGE);
}

TEST(HowtoForCode, GenericDefault) {
  reloc_test::message_capture capture;
  mox_descriptor* d = reloc_test::object_descriptor(&big_vector);
  const mox_reloc_howto* ctor = _mox_default_howto_for_code(*d, MOX_RELOC_CTOR);
  ASSERT_EQ(ctor, &mox_vrt32_howto);
  EXPECT_STREQ(ctor->name, "VRT32");
  EXPECT_EQ(ctor->size_code, 2);
  EXPECT_EQ(ctor->dest_mask, 0xffffffffu);
  EXPECT_TRUE(ctor->pcrel_offset);
  EXPECT_TRUE(capture.list().empty());

  EXPECT_EQ(_mox_default_howto_for_code(*d, MOX_RELOC_32), nullptr);
  EXPECT_EQ(capture.list().size(), 1u);
  mox_close_without_writing(d);
}

TEST(RelocTables, OnlyObjectsHaveThem) {
  mox_descriptor* d = reloc_test::object_descriptor(&big_vector);
  mox_section* s = reloc_test::memory_section(d, ".data", "abcd");
  reloc_test::tables() = {};
  EXPECT_EQ(mox_get_reloc_table_bound(d, s), static_cast<int64_t>(sizeof(mox_reloc*)));
  d->format = MOX_FORMAT_ARCHIVE;
  mox_set_error(MOX_ERROR_NONE);
  EXPECT_EQ(mox_get_reloc_table_bound(d, s), -1);
  EXPECT_EQ(mox_get_error(), MOX_ERROR_INVALID_OPERATION);
  mox_reloc* array[1];
  mox_set_error(MOX_ERROR_NONE);
  EXPECT_EQ(mox_read_relocs(d, s, array, nullptr), -1);
  EXPECT_EQ(mox_get_error(), MOX_ERROR_INVALID_OPERATION);
  d->format = MOX_FORMAT_OBJECT;

  mox_reloc* out[2] = {nullptr, nullptr};
  mox_set_output_relocs(d, s, out, 2);
  EXPECT_EQ(s->output_relocs, out);
  EXPECT_EQ(s->reloc_count, 2u);
  mox_close_without_writing(d);
}

}  // namespace
