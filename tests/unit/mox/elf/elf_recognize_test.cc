// Recognition of ELF files by the generic vectors: byte order, class, machine claims, file
// types, extended section numbering and the header checks that refuse malformed files.

#include <gtest/gtest.h>

#include "tests/tools/elf/elf_builder.h"
#include "tests/unit/mox/elf/elf_test_support.h"
#include "mox/elf/elf_file_data.h"
#include "mox/targets.h"

namespace {

using elf_test::fixture;

struct recognition_case {
  const char* file;
  const mox_target_vector* vector;
  bool accepted;
};

// Calls the vector's own object recognizer, as the library's search does.
bool recognise_with(const std::string& path, const mox_target_vector* vector,
                    mox_error_code* code) {
  mox_descriptor* d = mox_open_for_reading(path.c_str(), vector->name);
  if (d == nullptr) return false;
  mox_set_error(MOX_ERROR_WRONG_FORMAT);
  mox_seek(d, 0, SEEK_SET);
  const mox_target_vector* got = vector->recognize.object(*d);
  *code = mox_get_error();
  mox_close(d);
  return got == vector;
}

TEST(ElfRecognize, FixturesByVector) {
  const recognition_case cases[] = {
      {"i686/arith.o", &elf32_little_vec, true},   {"i686/arith.o", &elf32_big_vec, false},
      {"i686/prog", &elf32_little_vec, true},      {"i686/libfix.so", &elf32_little_vec, true},
      {"mips/arith.o", &elf32_big_vec, true},      {"mips/arith.o", &elf32_little_vec, false},
      {"mips/prog", &elf32_big_vec, true},         {"mips/libfix.so", &elf32_big_vec, true},
      {"ppc/arith.o", &elf32_big_vec, true},       {"ppc/prog", &elf32_big_vec, true},
      {"ppc/libfix.so", &elf32_big_vec, true},     {"x86_64/arith.o", &elf32_little_vec, false},
      {"x86_64/prog", &elf32_little_vec, false},   {"armeb/arith.o", &elf32_big_vec, false},
      {"armeb/arith.o", &elf32_little_vec, false},
  };
  for (const recognition_case& c : cases) {
    mox_error_code code = MOX_ERROR_NONE;
    bool accepted = recognise_with(fixture(c.file), c.vector, &code);
    EXPECT_EQ(accepted, c.accepted) << c.file << " " << c.vector->name;
    if (!c.accepted) {
      EXPECT_EQ(code, MOX_ERROR_WRONG_FORMAT) << c.file << " " << c.vector->name;
    }
  }
}

TEST(ElfRecognize, DefaultSearchFindsTheGenericVector) {
  mox_descriptor* d = mox_open_for_reading(fixture("mips/prog").c_str(), nullptr);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(mox_recognize(d, MOX_FORMAT_OBJECT));
  EXPECT_EQ(d->target, &elf32_big_vec);
  EXPECT_TRUE(d->flags & FILE_EXECUTABLE);
  EXPECT_EQ(d->start_address, 0x20180u);
  mox_close(d);
}

elf_builder::file small_object() {
  elf_builder::file f;
  f.machine = 8;
  f.sections.push_back(elf_builder::make_section(".text", SHT_PROGBITS,
                                                 SHF_ALLOC | SHF_EXECINSTR,
                                                 {1, 2, 3, 4, 5, 6, 7, 8}, 4));
  f.sections.push_back(elf_builder::make_section(".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE,
                                                 {9, 9, 9, 9}, 4));
  elf_builder::symbol start;
  start.name = "start";
  start.value = 4;
  start.info = 0x12;
  start.shndx = 1;
  f.symbols.push_back(start);
  f.first_global = 1;
  return f;
}

struct header_case {
  const char* what;
  std::function<void(std::vector<uint8_t>&)> damage;
  bool accepted;
  mox_error_code code;
};

TEST(ElfRecognize, HeaderChecks) {
  elf_test::scratch_directory dir;
  std::vector<uint8_t> good = elf_builder::build(small_object());
  elf_builder::writer w(true);
  auto shoff = [&](const std::vector<uint8_t>& b) {
    return static_cast<size_t>(b[32]) << 24 | b[33] << 16 | b[34] << 8 | b[35];
  };
  const header_case cases[] = {
      {"unchanged", [](std::vector<uint8_t>&) {}, true, MOX_ERROR_NONE},
      {"class 2", [](std::vector<uint8_t>& b) { b[4] = 2; }, false, MOX_ERROR_WRONG_FORMAT},
      {"version 0", [](std::vector<uint8_t>& b) { b[6] = 0; }, false, MOX_ERROR_WRONG_FORMAT},
      {"little-endian data", [](std::vector<uint8_t>& b) { b[5] = 1; }, false,
       MOX_ERROR_WRONG_FORMAT},
      {"core type", [](std::vector<uint8_t>& b) { b[17] = 4; }, false, MOX_ERROR_WRONG_FORMAT},
      {"no section table", [](std::vector<uint8_t>& b) { b[32] = b[33] = b[34] = b[35] = 0; },
       false, MOX_ERROR_WRONG_FORMAT},
      {"link 0xff05",
       [&](std::vector<uint8_t>& b) { w.put32(b, shoff(b) + 40 + 24, 0xff05); }, false,
       MOX_ERROR_WRONG_FORMAT},
      {"link beyond the table",
       [&](std::vector<uint8_t>& b) { w.put32(b, shoff(b) + 40 + 24, 77); }, false,
       MOX_ERROR_WRONG_FORMAT},
      {"table cut short", [](std::vector<uint8_t>& b) { b.erase(b.end() - 20, b.end()); }, false,
       MOX_ERROR_WRONG_FORMAT},
      {"shstrndx beyond the table", [](std::vector<uint8_t>& b) { b[51] = 60; }, false,
       MOX_ERROR_WRONG_FORMAT},
      {"machine 40", [](std::vector<uint8_t>& b) { b[19] = 40; }, false, MOX_ERROR_WRONG_FORMAT},
  };
  for (const header_case& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    std::string path = dir.file("h.o");
    elf_test::write_file(path, bytes);
    mox_error_code code = MOX_ERROR_NONE;
    EXPECT_EQ(recognise_with(path, &elf32_big_vec, &code), c.accepted) << c.what;
    if (!c.accepted) {
      EXPECT_EQ(code, c.code) << c.what;
    }
  }
}

TEST(ElfRecognize, ExecutableWithoutSectionsIsAccepted) {
  elf_test::scratch_directory dir;
  elf_builder::file f;
  f.type = 2;
  f.with_symtab = false;
  std::vector<uint8_t> bytes = elf_builder::build(f);
  bytes[32] = bytes[33] = bytes[34] = bytes[35] = 0;  // e_shoff
  bytes[48] = bytes[49] = bytes[50] = bytes[51] = 0;     // e_shnum, e_shstrndx
  elf_test::write_file(dir.file("e"), bytes);
  mox_error_code code;
  EXPECT_TRUE(recognise_with(dir.file("e"), &elf32_big_vec, &code));
}

TEST(ElfRecognize, SectionCountInHeaderZero) {
  elf_test::scratch_directory dir;
  elf_builder::file f = small_object();
  f.section_count_in_header_0 = true;
  elf_test::write_file(dir.file("c.o"), elf_builder::build(f));
  elf_test::read_file_handle h;
  ASSERT_TRUE(elf_test::open_object(h, dir.file("c.o"), "elf32-big"));
  auto* ed = static_cast<elf_file_data*>(h.d->private_data);
  EXPECT_EQ(ed->section_slot_count, 6u);  // null, .text, .data, .symtab, .strtab, .shstrtab
  EXPECT_NE(mox_get_section_by_name(h.d, ".data"), nullptr);
  ASSERT_EQ(h.symbols.size(), 2u);
  EXPECT_STREQ(h.symbols[0]->name, "start");
}

}  // namespace
