// Reading generated files that stress the links between headers: string-table cycles,
// group member lists, relocation sections linked in unusual ways, second symbol tables, bad
// symbol and string indexes, and the symbols-only nearest-line lookup.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/tools/elf/elf_builder.h"
#include "tests/unit/mox/elf/elf_test_support.h"
#include "mox/elf/elf_file_data.h"
#include "mox/elf/elf_segments.h"
#include "mox/targets.h"

namespace {

using elf_builder::make_section;

// The info byte packs the symbol's binding in its high four bits and its type in the low four, so
// the tests' 0x12 is a global function, 0x02 a local function and 0x04 a local file symbol. The
// value goes in as given, which lets a test pass a reserved number such as 0xfff1 (absolute) or
// 0xffff (escape) as the section index.
elf_builder::symbol sym(const char* name, uint32_t value, uint8_t info, uint32_t shndx,
                        uint32_t size = 0) {
  elf_builder::symbol s;
  s.name = name;
  s.value = value;
  s.info = info;
  s.shndx = shndx;
  s.size = size;
  return s;
}

// Encodes the values as consecutive 32-bit words in the chosen byte order. It serves both to build
// section data and to spell out the bytes a test expects back, so both sides of a comparison share
// one encoding.
std::vector<uint8_t> words(bool big, std::initializer_list<uint32_t> values) {
  elf_builder::writer w(big);
  std::vector<uint8_t> out;
  for (uint32_t v : values) w.u32(out, v);
  return out;
}

// Builds the file and keeps it on disk for as long as the object lives. The directory must stay
// declared before the path: members are initialised in declaration order, and the path's
// initialiser calls dir.file. Tests declare this before their read handle, so the handle is
// destroyed first, while the directory still exists.
struct built_file {
  elf_test::scratch_directory dir;
  std::string path;
  explicit built_file(const elf_builder::file& f) : path(dir.file("t.o")) {
    elf_test::write_file(path, elf_builder::build(f));
  }
};

// Header 0 is the null header, so the first section added is number 1 and the second number 2. The
// links 1 -> 2 -> 1 therefore form a cycle, and a reader that followed each string table's link
// without noting where it had been would never come back. The open has to end, and end in a
// refusal.
TEST(ElfRead, StringTablesLinkingEachOtherAreRefused) {
  elf_builder::file f;
  f.with_symtab = false;
  elf_builder::section a = make_section(".strA", SHT_STRTAB, 0, {0, 'a', 0});
  a.link = 2;
  elf_builder::section b = make_section(".strB", SHT_STRTAB, 0, {0, 'b', 0});
  b.link = 1;
  f.sections = {a, b};
  built_file file(f);
  elf_test::read_file_handle h;
  EXPECT_FALSE(elf_test::open_object(h, file.path, "elf32-big"));
}

// The group's words are a flag word and the members 2 and 9999, in a file whose headers are
// numbered 0 to 5. Member 2 is good, so the refusal must come from the second member alone.
TEST(ElfRead, GroupEntryBeyondTheTableIsReportedOnce) {
  elf_test::captured_messages messages;
  elf_builder::file f;
  // 1 .group, 2 .text.f (member), then .symtab 3, .strtab 4, .shstrtab 5.
  elf_builder::section group = make_section(".group", SHT_GROUP, 0,
                                            words(true, {GRP_COMDAT, 2, 9999}), 4);
  // The link names the symbol table and the info names the symbol in it whose name is the group's
  // signature, here entry 1, "f".
  group.link = 3;
  group.info = 1;
  group.entsize = 4;
  f.sections = {group, make_section(".text.f", SHT_PROGBITS,
                                    SHF_ALLOC | SHF_EXECINSTR | SHF_GROUP, {0, 0, 0, 0}, 4)};
  f.symbols = {sym("f", 0, 0x12, 2)};
  f.first_global = 1;
  built_file file(f);
  elf_test::read_file_handle h;
  EXPECT_FALSE(elf_test::open_object(h, file.path, "elf32-big"));
  // The messages are compared as format strings with their placeholders unfilled. Counting exact
  // matches, instead of asking whether one was seen, catches a reader that goes over the same bad
  // group twice and complains each time.
  int reported = 0;
  for (const std::string& m : messages.list()) {
    if (m == "%B: invalid SHT_GROUP entry") reported++;
  }
  EXPECT_EQ(reported, 1);
  EXPECT_TRUE(messages.saw("%B: unknown [%d] section `%s' in group [%s]"));
}

TEST(ElfRead, ComdatGroupMembersAndSignature) {
  elf_builder::file f;
  elf_builder::section group = make_section(".group", SHT_GROUP, 0,
                                            words(true, {GRP_COMDAT, 2, 3}), 4);
  // Three sections come first, so .symtab is number 4. A section added to this file moves the
  // symbol table, and this link has to move with it.
  group.link = 4;
  group.info = 1;
  group.entsize = 4;
  f.sections = {group,
                make_section(".text.f", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR | SHF_GROUP,
                             {0, 0, 0, 0}, 4),
                make_section(".data.f", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE | SHF_GROUP,
                             {1, 2, 3, 4}, 4)};
  f.symbols = {sym("f", 0, 0x12, 2)};
  f.first_global = 1;
  built_file file(f);
  elf_test::read_file_handle h;
  ASSERT_TRUE(elf_test::open_object(h, file.path, "elf32-big"));
  mox_section* g = mox_get_section_by_name(h.d, "f");
  ASSERT_NE(g, nullptr);  // the group section is named after its signature
  EXPECT_TRUE(g->flags & SEC_GROUP);
  EXPECT_TRUE(g->flags & SEC_LINK_ONCE);
  mox_section* text = mox_get_section_by_name(h.d, ".text.f");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(mox_elf_section_group_name_hook(*text), "f");
  // The member's own record must point back at the group section, so the group can be reached from
  // a member as well as the other way round.
  auto* rec = static_cast<elf_section_record*>(text->private_data);
  EXPECT_EQ(rec->group_section, g);

  // A copy rebuilds the group's member list from the output's section numbers.
  std::string out = file.dir.file("copy.o");
  // The copy is opened again and its group read as raw contents. The expected words are the same
  // as in the input because .text.f and .data.f are numbered 2 and 3 in the output too.
  ASSERT_TRUE(elf_test::copy_object(file.path, out, nullptr));
  elf_test::read_file_handle c;
  ASSERT_TRUE(elf_test::open_object(c, out, nullptr));
  mox_section* cg = mox_get_section_by_name(c.d, "f");
  ASSERT_NE(cg, nullptr);
  std::vector<uint8_t> bytes(cg->size);
  ASSERT_TRUE(mox_get_section_contents(c.d, cg, bytes.data(), 0, cg->size));
  EXPECT_EQ(bytes, words(true, {GRP_COMDAT, 2, 3}));
}

TEST(ElfRead, GroupsReadTogetherKeepTheirOwnWordsAndSignatures) {
  // Groups whose words lie side by side, one past a gap of 300 bytes, and one whose words
  // the file does not hold; signatures far apart in a symbol table of 1,100 entries (blocks
  // of the symbol table are read for them, 128 entries at a time).
  const char* signatures[3] = {"f_a", "f_b", "f_c"};
  // The signatures lie 599 and 499 entries apart, so no block of 128 entries can hold two of them.
  // A reader that kept using the block of an earlier group would find a wrong name.
  const uint32_t signature_index[3] = {1, 600, 1099};
  for (bool truncated : {false, true}) {
    elf_builder::file f;
    auto group = [&](uint32_t member, uint32_t signature) {
      elf_builder::section g =
          make_section(".group", SHT_GROUP, 0, words(true, {GRP_COMDAT, member}), 4);
      // The eight sections below put .symtab at 9. The truncated variant adds a group and its
      // member as 9 and 10, which moves .symtab to 11.
      g.link = 9 + (truncated ? 2 : 0);  // .symtab
      g.info = signature;
      g.entsize = 4;
      return g;
    };
    auto member = [](const char* name) {
      return make_section(name, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR | SHF_GROUP,
                          {0, 0, 0, 0}, 4);
    };
    f.sections = {group(2, signature_index[0]), member(".text.a"),
                  group(4, signature_index[1]), member(".text.b"),
                  make_section(".data.pad", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE,
                               std::vector<uint8_t>(300, 0), 4),
                  group(7, signature_index[2]), member(".text.c"),
                  make_section(".data.rest", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, {1, 2, 3, 4},
                               4)};
    if (truncated) {
      f.sections.push_back(group(10, 2));
      // The header claims words almost 2 GB into a file that is far smaller, while the three
      // groups before it stay as they were in the good variant.
      f.sections.back().force_offset = 0x7ffff000;
      f.sections.push_back(member(".text.d"));
    }
    for (uint32_t i = 1; i <= 1100; i++) {
      // std::find gives the end pointer for an index that is no signature. For i = 600 it stops at
      // position 1 and the name is "f_b"; for i = 2 it reaches the end and the name is "s2". The
      // loop starts at 1 because entry 0 of the table is the null symbol.
      const uint32_t* at = std::find(signature_index, signature_index + 3, i);
      std::string name = at != signature_index + 3 ? signatures[at - signature_index]
                                                    : "s" + std::to_string(i);
      f.symbols.push_back(sym("", 0, 0x12, 5));
      f.symbols.back().name = name;
    }
    f.first_global = 1;
    built_file file(f);
    elf_test::read_file_handle h;
    if (truncated) {
      // The group's words are not in the file: no match, whatever the groups before it.
      EXPECT_FALSE(elf_test::open_object(h, file.path, "elf32-big"));
      EXPECT_EQ(mox_get_error(), MOX_ERROR_FORMAT_NOT_RECOGNIZED);
      continue;
    }
    ASSERT_TRUE(elf_test::open_object(h, file.path, "elf32-big"));
    const char* members[3] = {".text.a", ".text.b", ".text.c"};
    // Header numbers of the groups and of their members, in the order of f.sections: group 1 holds
    // 2, group 3 holds 4, and group 6 holds 7, as the padding section takes number 5.
    const uint32_t group_index[3] = {1, 3, 6};
    const uint32_t member_index[3] = {2, 4, 7};
    for (int k = 0; k < 3; k++) {
      mox_section* g = mox_get_section_by_name(h.d, signatures[k]);
      ASSERT_NE(g, nullptr) << signatures[k];
      EXPECT_TRUE(g->flags & SEC_GROUP);
      const elf_internal_section_header* header = elf_data(*h.d)->section_headers[group_index[k]];
      EXPECT_EQ(header->section, g);
      const uint8_t* contents = header->contents;
      ASSERT_NE(contents, nullptr);
      // Each group has two words, the flags and one member, hence eight bytes. They are compared
      // in the file's byte order, so the cached contents must be the group's own bytes, not a
      // neighbour's and not converted to the host's order.
      EXPECT_EQ(std::vector<uint8_t>(contents, contents + 8),
                words(true, {GRP_COMDAT, member_index[k]}));
      mox_section* m = mox_get_section_by_name(h.d, members[k]);
      ASSERT_NE(m, nullptr);
      EXPECT_STREQ(mox_elf_section_group_name_hook(*m), signatures[k]);
      EXPECT_EQ(elf_section_data(m)->group_section, g);
    }
  }
}

TEST(ElfRead, RelocationsLinkedToAStringTableAttachThroughTheOneSymbolTable) {
  elf_test::captured_messages messages;
  elf_builder::file f;
  elf_builder::writer w(true);
  std::vector<uint8_t> rela;
  // Two entries of three words: offset, info, addend. The info is the symbol index shifted left by
  // 8 with the type in the low byte, so the first entry is symbol 1 with type 7 at offset 4, and
  // the second is symbol 50 with type 2 at offset 8. The table has just two entries, null and
  // "target", so 50 is out of range.
  for (uint32_t v : {4u, (1u << 8) | 7, 0x10u, 8u, (50u << 8) | 2, 0u}) w.u32(rela, v);
  elf_builder::section rela_text = make_section(".rela.text", SHT_RELA, SHF_INFO_LINK, rela, 4);
  rela_text.entsize = 12;
  rela_text.info = 1;
  rela_text.link = 4;  // .strtab (after .symtab at 3)
  f.sections = {make_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR,
                             std::vector<uint8_t>(16, 0), 4),
                rela_text};
  f.symbols = {sym("target", 0, 0x12, 1)};
  f.first_global = 1;
  built_file file(f);
  elf_test::read_file_handle h;
  ASSERT_TRUE(elf_test::open_object(h, file.path, "elf32-big"));
  mox_section* s = mox_get_section_by_name(h.d, ".text");
  ASSERT_NE(s, nullptr);
  // A count of 2 on .text shows that the relocations were attached to their target in spite of the
  // link to the string table.
  EXPECT_EQ(s->reloc_count, 2u);
  std::vector<mox_reloc*> relocs(4);
  ASSERT_EQ(h.d->target->read_relocs(*h.d, *s, relocs.data(), h.symbols.data()), 2);
  EXPECT_STREQ((*relocs[0]->symbol_ref)->name, "target");
  EXPECT_EQ(relocs[0]->howto->type, 7u);
  EXPECT_EQ(relocs[0]->addend, 0x10u);
  // A symbol index beyond the table is reported and bound to the absolute symbol.
  EXPECT_EQ(*relocs[1]->symbol_ref, mox_absolute_section()->symbol);
  EXPECT_TRUE(messages.saw("%s(%s): relocation %d has invalid symbol index %ld"));
}

TEST(ElfRead, RelocationsOfTheDynamicTableStayASection) {
  elf_builder::file f;
  // One 16-byte entry, the null symbol. The table is number 3, after .text and .dynstr, and its
  // link 2 names .dynstr.
  elf_builder::section dynsym = make_section(".dynsym", SHT_DYNSYM, SHF_ALLOC,
                                             std::vector<uint8_t>(16, 0), 4);
  dynsym.entsize = 16;
  dynsym.link = 2;
  dynsym.info = 1;
  elf_builder::section rel = make_section(".rel.text", SHT_REL, SHF_ALLOC,
                                          std::vector<uint8_t>(8, 0), 4);
  rel.entsize = 8;
  // The link names .dynsym and not the .symtab the file also has. That link is what sets this
  // section apart from ordinary relocations of .text, since its info names .text as theirs would.
  rel.link = 3;
  rel.info = 1;
  f.sections = {make_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR,
                             std::vector<uint8_t>(16, 0), 4),
                make_section(".dynstr", SHT_STRTAB, SHF_ALLOC, {0, 'x', 0}), dynsym, rel};
  f.symbols = {sym("target", 0, 0x12, 1)};
  f.first_global = 1;
  built_file file(f);
  elf_test::read_file_handle h;
  ASSERT_TRUE(elf_test::open_object(h, file.path, "elf32-big"));
  EXPECT_NE(mox_get_section_by_name(h.d, ".rel.text"), nullptr);
  EXPECT_NE(mox_get_section_by_name(h.d, ".dynsym"), nullptr);
  // Had the entry been attached to .text, the count would be 1 and the relocation would be bound
  // through the wrong symbol table.
  EXPECT_EQ(mox_get_section_by_name(h.d, ".text")->reloc_count, 0u);
}

TEST(ElfRead, SymbolIndexEscapeWithoutItsTableIsRefused) {
  elf_builder::file f;
  f.sections = {make_section(".text", SHT_PROGBITS, SHF_ALLOC, {0, 0, 0, 0}, 4)};
  // Section index 0xffff is the escape that says the true index is in the extended-index table,
  // which this file leaves out.
  f.symbols = {sym("odd", 0, 0x12, 0xffff)};
  f.first_global = 1;
  f.omit_shndx_table = true;
  built_file file(f);
  mox_descriptor* d = mox_open_for_reading(file.path.c_str(), "elf32-big");
  ASSERT_NE(d, nullptr);
  // Recognition succeeds, since the headers are sound. The missing table matters once the symbol
  // is converted, so the failure belongs to read_symbol_table. The file is opened by hand to check
  // the two steps apart.
  ASSERT_TRUE(mox_recognize(d, MOX_FORMAT_OBJECT));
  std::vector<mox_symbol*> symbols(4);
  EXPECT_EQ(d->target->read_symbol_table(*d, symbols.data()), -1);
  mox_close(d);
}

elf_builder::section table_section(const char* name, uint32_t type, uint32_t link,
                                   std::vector<uint8_t> data, uint32_t entsize) {
  elf_builder::section s = make_section(name, type, 0, std::move(data), 4);
  s.link = link;
  s.entsize = entsize;
  return s;
}

TEST(ElfRead, ASecondSymbolOrExtendedIndexTableIsRefused) {
  // Each file: .text at 1, the extra tables from 2, then .symtab, .strtab, .shstrtab.
  struct extra_case {
    const char* what;
    std::vector<elf_builder::section> tables;
    bool with_symtab;
  };
  // One zeroed 16-byte entry is a table holding just the null symbol. The two 4-byte indexes match
  // a symbol table of two entries, null and "fn".
  const std::vector<uint8_t> one_symbol(16, 0);
  const std::vector<uint8_t> two_indexes(8, 0);
  // Link 4 means something else from case to case. With one extra table .symtab is 3 and .strtab
  // is 4; with two extra tables .symtab is 4; in the last case, which has no .symtab, 4 is
  // .dynstr. Adding a table to a case shifts these numbers.
  const extra_case cases[] = {
      {"a symbol table before the file's own",
       {table_section(".symtab.old", SHT_SYMTAB, 4, one_symbol, 16)}, true},
      {"two extended-index tables of the symbol table",
       {table_section(".symtab_shndx", SHT_SYMTAB_SHNDX, 4, two_indexes, 4),
        table_section(".symtab_shndx2", SHT_SYMTAB_SHNDX, 4, two_indexes, 4)}, true},
      {"an extended-index table of another section and one of the symbol table",
       {table_section(".symtab_shndx", SHT_SYMTAB_SHNDX, 1, two_indexes, 4),
        table_section(".symtab_shndx2", SHT_SYMTAB_SHNDX, 4, two_indexes, 4)}, true},
      {"two dynamic symbol tables",
       {table_section(".dynsym", SHT_DYNSYM, 4, one_symbol, 16),
        table_section(".dynsym2", SHT_DYNSYM, 4, one_symbol, 16),
        table_section(".dynstr", SHT_STRTAB, 0, {0, 'x', 0}, 0)}, false},
  };
  for (const extra_case& c : cases) {
    SCOPED_TRACE(c.what);
    elf_builder::file f;
    f.sections = {make_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR,
                               std::vector<uint8_t>(4, 0), 4)};
    f.sections.insert(f.sections.end(), c.tables.begin(), c.tables.end());
    f.with_symtab = c.with_symtab;
    f.symbols = {sym("fn", 0, 0x12, 1)};
    f.first_global = 1;
    built_file file(f);
    elf_test::fault_counter faults;
    mox_descriptor* d = mox_open_for_reading(file.path.c_str(), "elf32-big");
    ASSERT_NE(d, nullptr);
    // Cleared first, so that the code checked after the refusal was set by this recognition and is
    // not left from the open.
    mox_set_error(MOX_ERROR_NONE);
    EXPECT_FALSE(mox_recognize(d, MOX_FORMAT_OBJECT));
    EXPECT_EQ(mox_get_error(), MOX_ERROR_FORMAT_NOT_RECOGNIZED);
    EXPECT_EQ(elf_test::fault_counter::count(), 0);
    mox_close(d);
  }
}

TEST(ElfRead, BadStringOffsetGivesAnEmptyName) {
  elf_test::captured_messages messages;
  elf_builder::file f;
  f.sections = {make_section(".text", SHT_PROGBITS, SHF_ALLOC, {0, 0, 0, 0}, 4)};
  f.symbols = {sym("fine", 0, 0x12, 1)};
  f.first_global = 1;
  std::vector<uint8_t> bytes = elf_builder::build(f);
  // The symbol's name offset (entry 1 of .symtab, which follows .text at 52 + 4).
  elf_builder::writer w(true);
  // The file header takes 52 bytes, .text 4 and the null symbol 16, so the write lands at byte 72,
  // the first word of entry 1. The damage is done after the build because the builder works out
  // name offsets itself.
  w.put32(bytes, 52 + 4 + 16, 0x7000);
  elf_test::scratch_directory dir;
  elf_test::write_file(dir.file("s.o"), bytes);
  elf_test::read_file_handle h;
  ASSERT_TRUE(elf_test::open_object(h, dir.file("s.o"), "elf32-big"));
  ASSERT_EQ(h.symbols.size(), 2u);
  // The null entry of the table is left out of the list, so the damaged symbol comes first. A bad
  // name costs the symbol its name, not the file its recognition.
  EXPECT_STREQ(h.symbols[0]->name, "");
  EXPECT_TRUE(messages.saw("%B: invalid string offset %u >= %lu for section `%s'"));
}

TEST(ElfRead, NearestLineFromSymbolsOnly) {
  elf_builder::file f;
  f.sections = {make_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR,
                             std::vector<uint8_t>(0x40, 0), 4)};
  // Table order and address order differ on purpose: late_local at 0x20 stands before global_fn at
  // 0x10. The lookup has to choose by address, yet the file name depends on where the file symbols
  // stand in the table.
  f.symbols = {sym("a.c", 0, 0x04, 0xfff1), sym("local_fn", 0x00, 0x02, 1),
               sym("b.c", 0, 0x04, 0xfff1), sym("late_local", 0x20, 0x02, 1),
               sym("global_fn", 0x10, 0x12, 1), sym("late_global", 0x30, 0x12, 1)};
  f.first_global = 4;
  built_file file(f);
  elf_test::read_file_handle h;
  ASSERT_TRUE(elf_test::open_object(h, file.path, "elf32-big"));
  mox_section* text = mox_get_section_by_name(h.d, ".text");
  ASSERT_NE(text, nullptr);
  // Each offset lies 4 bytes past a symbol and before the next higher one, so the expected
  // function is the one with the greatest value not above the offset. For 0x14 that is global_fn
  // at 0x10, as late_local at 0x20 is already past it.
  const elf_test::nearest_symbol cases[] = {
      {0x04, "local_fn", "a.c"},
      {0x24, "late_local", "b.c"},   // a local after the late file symbol keeps it
      {0x14, "global_fn", nullptr},  // a global after a late file symbol has none
      {0x34, "late_global", nullptr},
  };
  for (const elf_test::nearest_symbol& c : cases) elf_test::expect_nearest_symbol(h, *text, c);
}

TEST(ElfRead, DebuggingSectionsLargerThanTheFileAreRefusedBeforeTheyAreRead) {
  // Headers claiming about 3 GB for the debugging sections of a file of a few hundred bytes:
  // the readers must say "truncated" at once, not allocate and fill what the header claims.
  elf_builder::file f;
  elf_builder::section info = make_section(".debug_info", SHT_PROGBITS, 0, {0, 0, 0, 0});
  info.force_size = 0xb0000000;
  // One relocation for .debug_info: offset 0, symbol 1, type 2. It makes the read of that section
  // take the path that applies relocations, where the claimed size must be checked as well.
  elf_builder::section rel = make_section(".rel.debug_info", SHT_REL, SHF_INFO_LINK,
                                          words(true, {0, (1u << 8) | 2}), 4);
  rel.entsize = 8;
  rel.link = 7;  // .symtab, after the six sections
  rel.info = 2;
  elf_builder::section line = make_section(".debug_line", SHT_PROGBITS, 0, {0, 0, 0, 0});
  line.force_size = 0xb0000000;
  elf_builder::section dwarf1 = make_section(".debug", SHT_PROGBITS, 0, {0, 0, 0, 0});
  dwarf1.force_size = 0xb0000000;
  // Without contents the section would read as 3 GB of zeros.
  elf_builder::section empty = make_section(".debug_aranges", SHT_NOBITS, 0, {});
  empty.nobits_size = 0xb0000000;
  f.sections = {make_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR,
                             std::vector<uint8_t>(16, 0), 4),
                info, rel, line, dwarf1, empty};
  f.symbols = {sym("fn", 0, 0x12, 1, 16)};
  f.first_global = 0;
  built_file file(f);
  elf_test::read_file_handle h;
  ASSERT_TRUE(elf_test::open_object(h, file.path, "elf32-big"))
      << mox_error_message(mox_get_error());
  for (const char* name : {".debug_info", ".debug_line", ".debug_aranges"}) {
    SCOPED_TRACE(name);
    mox_section* s = mox_get_section_by_name(h.d, name);
    ASSERT_NE(s, nullptr);
    // The error is cleared for each section, so one that fails with no code of its own cannot pass
    // on the code of the section before.
    mox_set_error(MOX_ERROR_NONE);
    EXPECT_EQ(mox_read_section_relocated(h.d, s, nullptr, h.symbols.data()), nullptr);
    EXPECT_EQ(mox_get_error(), MOX_ERROR_FILE_TRUNCATED);
  }
  EXPECT_TRUE(mox_get_section_by_name(h.d, ".debug_info")->flags & SEC_RELOC);
  // Neither DWARF reader finds anything; the symbols still answer.
  mox_section* text = mox_get_section_by_name(h.d, ".text");
  // The line number starts at a value the lookup should not return, so the 0 checked below shows
  // that the call wrote it. Offset 4 lies inside "fn", which covers the 16 bytes of .text.
  const char* file_name = "unset";
  const char* function = nullptr;
  unsigned line_number = 99;
  ASSERT_TRUE(h.d->target->nearest_line(*h.d, *text, h.symbols.data(), 4, &file_name,
                                        &function, &line_number));
  EXPECT_STREQ(function, "fn");
  EXPECT_EQ(line_number, 0u);
}

}  // namespace
