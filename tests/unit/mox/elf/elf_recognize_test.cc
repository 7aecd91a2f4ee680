// Recognition of ELF files by the generic vectors: byte order, class, machine claims, file
// types, extended section numbering and the header checks that refuse malformed files.

#include <gtest/gtest.h>

#include "tests/tools/elf/elf_builder.h"
#include "tests/unit/mox/elf/elf_test_support.h"
#include "mox/elf/elf_file_data.h"
#include "mox/targets.h"

namespace {

using elf_test::fixture;

// One fixture put to one vector, with the expected answer. A file appears with both vectors where
// the refusal by one matters as much as the acceptance by the other.
struct recognition_case {
  const char* file;
  const mox_target_vector* vector;
  bool accepted;
};

// Calls the vector's own object recognizer, as the library's search does.
bool recognise_with(const std::string& path, const mox_target_vector* vector,
                    mox_error_code* code) {
  // Opened under the vector's own name. If the open fails, the function returns before the code is
  // written, so a caller that reads the code sets it beforehand.
  mox_descriptor* d = mox_open_for_reading(path.c_str(), vector->name);
  if (d == nullptr) return false;
  // The recognizer starts with the wrong-format error already set, so a refusal that sets no code
  // reports that one. After an acceptance the code carries no meaning, and the callers compare it
  // for refusals alone.
  mox_set_error(MOX_ERROR_WRONG_FORMAT);
  mox_seek(d, 0, SEEK_SET);
  const mox_target_vector* got = vector->recognize.object(*d);
  *code = mox_get_error();
  // The descriptor is closed after the error is taken, so that nothing the close does to the error
  // state reaches the caller.
  mox_close(d);
  return got == vector;
}

TEST(ElfRecognize, FixturesByVector) {
  // The i686, mips and ppc files are taken by the vector of their byte order. The x86_64 files are
  // of the 64-bit class, which a 32-bit vector must refuse. The armeb object is refused by both
  // vectors, so matching class and byte order are not enough: the machine counts too.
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
  // With no target name the library has to search its vectors, and the generic big-endian one must
  // be the answer for this file.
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

// The damage edits a copy of the good file in place. The code is compared just for refused files,
// so the accepted row's value is a filler.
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
  // Reads the section table's offset, the big-endian word at byte 32 of the file header. The top
  // byte is widened before its shift, so it cannot run into the sign bit of an int.
  auto shoff = [&](const std::vector<uint8_t>& b) {
    return static_cast<size_t>(b[32]) << 24 | b[33] << 16 | b[34] << 8 | b[35];
  };
  // Single-byte edits hit the file header: byte 4 is the class, 5 the byte order, 6 the version,
  // 17 the low byte of the type, 19 that of the machine and 51 that of the name table's number.
  // The link cases write at table + 40 + 24: one 40-byte header skipped, then the link field of
  // header 1, .text. Both 77 and 0xff05 are past the six headers.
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
    // Each case starts from a fresh copy, so damage does not add up from case to case. The
    // "unchanged" row shows that the refusals come from the edits and not from the base file.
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
  // Type 2 is an executable. Without a section table it is still accepted, as its segments are
  // described elsewhere; the object with its table offset cleared in HeaderChecks is refused.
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
  // The file header's count is then 0 and the true count stands in the size field of section
  // header 0. Reading the 0 as it stands would leave the file with no sections and no symbols.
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


// A program header count the file header escapes (0xffff) is section header 0's info; without
// a section header table there is no header 0 and the escape is the count itself.
TEST(ElfRecognize, ProgramHeaderCountInHeaderZero) {
  elf_test::scratch_directory dir;
  elf_builder::file f = small_object();
  // Built as an executable with two segments, whose 32-byte headers follow the 52-byte file
  // header. The two differ in type, so a check of each shows that the table was read in order.
  f.type = 2;
  elf_builder::segment load;
  load.vaddr = load.paddr = 0x8000;
  load.filesz = load.memsz = 0x100;
  load.align = 0x1000;
  elf_builder::segment stack;
  stack.type = PT_GNU_STACK;
  stack.flags = PF_R | PF_W;
  f.segments = {load, stack};
  std::vector<uint8_t> bytes = elf_builder::build(f);
  elf_builder::writer w(true);
  const uint32_t shoff = static_cast<uint32_t>(bytes[32]) << 24 | bytes[33] << 16 |
                         bytes[34] << 8 | bytes[35];
  // Bytes 44 and 45 are the program header count. Offset 28 in section header 0 is its info field,
  // which now gives the true count, 2.
  bytes[44] = bytes[45] = 0xff;
  w.put32(bytes, shoff + 28, 2);
  elf_test::write_file(dir.file("p"), bytes);
  elf_test::read_file_handle h;
  ASSERT_TRUE(elf_test::open_object(h, dir.file("p"), "elf32-big"));
  auto* ed = static_cast<elf_file_data*>(h.d->private_data);
  ASSERT_EQ(ed->header.segment_header_count, 2u);
  EXPECT_EQ(ed->segment_headers[0].vaddr, 0x8000u);
  EXPECT_EQ(ed->segment_headers[1].type, PT_GNU_STACK);

  // With no header 0 to ask, 0xffff is taken as a plain count. It calls for 65,535 * 32 =
  // 2,097,120 bytes of headers, far more than the file has, so the file must be refused.
  w.put32(bytes, 32, 0);  // no section header table
  bytes[48] = bytes[49] = bytes[50] = bytes[51] = 0;
  elf_test::write_file(dir.file("p"), bytes);
  mox_error_code code = MOX_ERROR_NONE;
  EXPECT_FALSE(recognise_with(dir.file("p"), &elf32_big_vec, &code));  // 2 of 0xffff headers
  EXPECT_EQ(code, MOX_ERROR_WRONG_FORMAT);

  // The two headers and null ones up to 0xffff, at the end of the file.
  const std::vector<uint8_t> two(bytes.begin() + 52, bytes.begin() + 52 + 2 * 32);
  // The table moves to the old end of the file, because in its first place it could not grow
  // without running over the data behind it. The word at byte 28 of the file header, the table's
  // offset, is set to match.
  const uint32_t phoff = static_cast<uint32_t>(bytes.size());
  bytes.insert(bytes.end(), two.begin(), two.end());
  bytes.resize(phoff + size_t{0xffff} * 32, 0);
  w.put32(bytes, 28, phoff);
  elf_test::write_file(dir.file("p"), bytes);
  elf_test::read_file_handle all;
  ASSERT_TRUE(elf_test::open_object(all, dir.file("p"), "elf32-big"));
  ed = static_cast<elf_file_data*>(all.d->private_data);
  ASSERT_EQ(ed->header.segment_header_count, 0xffffu);
  EXPECT_EQ(ed->segment_headers[0].vaddr, 0x8000u);
  EXPECT_EQ(ed->segment_headers[1].type, PT_GNU_STACK);
  // The last of the 65,535 headers has index 0xfffe. It is one of the zeroed ones, and type 0 is
  // the null type.
  EXPECT_EQ(ed->segment_headers[0xfffe].type, PT_NULL);
}

// A file of 65,293 headers whose tables are numbered in 0xff00..0xffff, as the format numbers
// them: .s1 .. .s65288 (0xff08) with .s65285 (0xff05) the relocations of .s65284 (0xff04)
// and .s65286 (0xff06) a group holding .s65287 (0xff07); then .symtab 0xff09, .strtab 0xff0a,
// .symtab_shndx 0xff0b and .shstrtab 0xff0c, which only header 0 can name.
constexpr uint32_t high_sections = 0xff08;
// 65,288 numbered sections, the null header and four tables: 0xff08 + 5 = 0xff0d, which is 65,293.
// It is also the first number that names no header, and the cases below use it as the smallest bad
// value.
constexpr uint32_t high_count = high_sections + 5;
constexpr uint32_t high_symtab = 0xff09, high_shndx = 0xff0b, high_shstrtab = 0xff0c;

// Section .sK has header number K, so a name in a failed check tells the number directly. Most
// sections are empty to keep the file small; the ones that get data are those the relocation and
// the group need.
std::vector<uint8_t> high_numbered_object() {
  elf_builder::file f;
  f.machine = 8;
  f.sections.reserve(high_sections);
  for (uint32_t k = 1; k <= high_sections; k++) {
    elf_builder::section s = elf_builder::make_section(".s" + std::to_string(k), SHT_PROGBITS,
                                                       SHF_ALLOC | SHF_WRITE, {}, 1);
    if (k == 0xff04 || k == 0xff07) s.data = {0, 0, 0, 0};
    if (k == 0xff05) {
      s.type = SHT_REL;
      s.flags = SHF_INFO_LINK;
      s.entsize = 8;
      s.link = high_symtab;
      s.info = 0xff04;
      s.data = {0, 0, 0, 0, 0, 0, 1, 2};  // offset 0, symbol 1, type 2
    }
    if (k == 0xff06) {
      s.type = SHT_GROUP;
      s.flags = 0;
      s.entsize = 4;
      s.link = high_symtab;
      s.info = 4;  // the signature: "grouped"
      // Two big-endian words: the flag word 1, which marks a COMDAT group, and the member 0xff07.
      // That member carries SHF_GROUP in turn.
      s.data = {0, 0, 0, 1, 0, 0, 0xff, 0x07};
    }
    if (k == 0xff07) s.flags |= SHF_GROUP;
    f.sections.push_back(std::move(s));
  }
  auto symbol = [](const char* name, uint32_t shndx, uint32_t xindex) {
    elf_builder::symbol s;
    s.name = name;
    s.info = 0x11;
    s.shndx = shndx;
    s.xindex = xindex;
    return s;
  };
  // The third argument is the section's number for the extended-index table, used where the
  // symbol's own 16-bit field cannot hold it because 0xff00 and up are reserved there. "low" names
  // section 5 directly, and "absolute" uses a reserved value that must not be taken for a section
  // number.
  f.symbols = {symbol("in_high", 0, 0xff04), symbol("absolute", SHN_ABS, 0),
               symbol("low", 5, 0), symbol("grouped", 0, 0xff07)};
  f.first_global = 1;
  return elf_builder::build(f);
}

// Recognition and the symbol read are judged apart, since a bad extended index shows up in the
// second step. The last field names the section expected to own the relocation; one case redirects
// it.
struct high_case {
  const char* what;
  std::function<void(std::vector<uint8_t>&)> change;
  bool recognised;
  bool symbols_read;
  const char* relocated = ".s65284";
};

TEST(ElfRecognize, ExtendedNumberingAsTheFileGivesIt) {
  elf_test::scratch_directory dir;
  std::vector<uint8_t> good = high_numbered_object();
  elf_builder::writer w(true);
  auto get32 = [](const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
  };
  // File offset of a section header: the table's offset from the file header plus 40 bytes for
  // each header before it.
  auto header = [&](const std::vector<uint8_t>& b, uint32_t number) {
    return static_cast<size_t>(get32(b, 32)) + 40u * number;
  };
  // The file as made: the count and the name table's number in header 0.
  ASSERT_EQ(good[48] << 8 | good[49], 0);
  ASSERT_EQ(good[50] << 8 | good[51], 0xffff);
  ASSERT_EQ(get32(good, header(good, 0) + 20), high_count);
  ASSERT_EQ(get32(good, header(good, 0) + 24), high_shstrtab);
  // Makes an edit that writes one field of one header. The number, offset and value are captured
  // by copy because the edit runs after this call has returned; the writer and the helpers are
  // captured by reference and live until the test ends.
  auto set_field = [&](uint32_t number, uint32_t at, uint32_t value) {
    return [=, &w, &header](std::vector<uint8_t>& b) { w.put32(b, header(b, number) + at, value); };
  };
  // The extended-index entry of symbol 1 ("in_high").
  auto set_first_xindex = [&](uint32_t value) {
    return [=, &w, &header, &get32](std::vector<uint8_t>& b) {
      // The field at 16 is the table's file offset. The 4 skips the entry of the null symbol, so
      // the write lands on symbol 1.
      w.put32(b, get32(b, header(b, high_shndx) + 16) + 4, value);
    };
  };
  // Limits are tested at the count itself, the first number out of range. 0x10000 would turn into
  // 0 if it were cut to 16 bits, and so pass as no link at all. The name table's number written
  // unescaped is the right number, 0xff0c, but the 16-bit field reserves that range, so the file
  // is refused.
  const high_case cases[] = {
      {"as made", [](std::vector<uint8_t>&) {}, true, true},
      {"a relocation info naming another header of the range",
       set_field(0xff05, 28, 0xff03), true, true, ".s65283"},
      {"a relocation link at the count", set_field(0xff05, 24, high_count), false, false},
      {"a relocation info at the count", set_field(0xff05, 28, high_count), false, false},
      {"a link past the count", set_field(10, 24, 0x10000), false, false},
      {"the name table's number at the count", set_field(0, 24, high_count), false, false},
      {"the name table's number in the file header, unescaped",
       [](std::vector<uint8_t>& b) { b[50] = 0xff; b[51] = 0x0c; }, false, false},
      {"a group member at the count",
       [&](std::vector<uint8_t>& b) {
         w.put32(b, get32(b, header(b, 0xff06) + 16) + 4, high_count);
       },
       false, false},
      {"an extended index at the count", set_first_xindex(high_count), true, false},
      {"an extended index far past the count", set_first_xindex(0xffffff80), true, false},
      // The group's signature becomes "low", which needs no extended index to be read.
      {"escapes without the extended-index table",
       [&](std::vector<uint8_t>& b) {
         // The type field is at 4, so the table stays in the file but is no longer an
         // extended-index table. The file is then recognised and the symbol read fails on the
         // first escape.
         w.put32(b, header(b, high_shndx) + 4, SHT_PROGBITS);
         w.put32(b, header(b, 0xff06) + 28, 3);
       },
       true, false},
  };
  for (const high_case& c : cases) {
    SCOPED_TRACE(c.what);
    elf_test::captured_messages messages;
    std::vector<uint8_t> bytes = good;
    c.change(bytes);
    std::string path = dir.file("high.o");
    elf_test::write_file(path, bytes);
    // The vector's own recognizer, as the library's search calls it, for the exact code.
    mox_descriptor* d = mox_open_for_reading(path.c_str(), "elf32-big");
    ASSERT_NE(d, nullptr);
    // Cleared to no error, unlike in recognise_with, so the wrong-format code expected of a
    // refusal has to be set by the recognizer itself.
    mox_set_error(MOX_ERROR_NONE);
    bool recognised = elf32_big_vec.recognize.object(*d) == &elf32_big_vec;
    EXPECT_EQ(recognised, c.recognised);
    if (!recognised) {
      EXPECT_EQ(mox_get_error(), MOX_ERROR_WRONG_FORMAT);
      mox_close(d);
      continue;
    }
    // The recognizer was called directly and not through mox_recognize, so the test records the
    // format itself before it reads the symbols.
    d->format = MOX_FORMAT_OBJECT;
    std::vector<mox_symbol*> symbols(8, nullptr);
    int32_t count = d->target->read_symbol_table(*d, symbols.data());
    EXPECT_EQ(count >= 0, c.symbols_read);
    if (count < 0) {
      EXPECT_EQ(mox_get_error(), MOX_ERROR_BAD_VALUE);
      mox_close(d);
      continue;
    }
    auto* ed = static_cast<elf_file_data*>(d->private_data);
    // 65,293 + 256 = 65,549 slots. The extra ones are as many as the numbers in 0xff00..0xffff; a
    // file below that range, such as the one in SectionCountInHeaderZero, has one slot for each
    // header.
    EXPECT_EQ(ed->section_slot_count, high_count + 256);
    // Every name comes through the name table header 0 names.
    mox_section* high = mox_get_section_by_name(d, ".s65284");
    ASSERT_NE(high, nullptr);
    EXPECT_NE(mox_get_section_by_name(d, ".s65288"), nullptr);
    ASSERT_EQ(count, 4);
    // The symbols come back in file order without the null entry. The four checks cover an
    // extended index, a reserved value, a plain index and a second extended index, which must be
    // matched to its own symbol.
    EXPECT_EQ(symbols[0]->section, high);
    EXPECT_TRUE(mox_is_absolute_section(symbols[1]->section));
    EXPECT_STREQ(symbols[2]->section->name, ".s5");
    EXPECT_STREQ(symbols[3]->section->name, ".s65287");
    // The group of .s65287, named after its signature, and the relocations of its target.
    auto* grouped = static_cast<elf_section_record*>(symbols[3]->section->private_data);
    ASSERT_NE(grouped->group_section, nullptr);
    EXPECT_STREQ(grouped->group_section->name, "grouped");
    mox_section* target = mox_get_section_by_name(d, c.relocated);
    ASSERT_NE(target, nullptr);
    // The relocation section holds one 8-byte entry, so its target has a count of 1. In the
    // redirected case this is .s65283, which shows that the info field is followed as the file
    // gives it.
    EXPECT_EQ(target->reloc_count, 1u);
    mox_close(d);
  }
}

}  // namespace
