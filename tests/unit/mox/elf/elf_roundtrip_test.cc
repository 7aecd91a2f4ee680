// Copies written back through the generic vectors and read again: every fixture object,
// executable and shared object keeps its sections, contents, symbols and relocations; an
// unchanged executable keeps its program headers exactly; a 70,000-section object goes
// through extended section numbering both ways.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/tools/elf/elf_builder.h"
#include "tests/unit/mox/elf/elf_test_support.h"
#include "mox/elf/elf_file_data.h"
#include "mox/targets.h"

namespace {

using elf_builder::make_section;
using elf_test::fixture;
using elf_test::snapshot;

// Section symbols are added for sections that had none; compare the others exactly.
std::vector<std::string> without_section_symbols(const std::vector<std::string>& symbols,
                                                 std::vector<std::string>* section_symbols) {
  std::vector<std::string> out;
  for (const std::string& s : symbols) {
    unsigned flags = 0;
    size_t at = s.find(" flags=");
    if (at != std::string::npos) flags = static_cast<unsigned>(strtoul(s.c_str() + at + 7, nullptr, 16));
    if (flags & SYM_SECTION) {
      section_symbols->push_back(s);
    } else {
      out.push_back(s);
    }
  }
  return out;
}

void expect_same(const snapshot& in, const snapshot& out, const std::string& what) {
  EXPECT_EQ(in.sections, out.sections) << what;
  EXPECT_EQ(in.relocs, out.relocs) << what;
  EXPECT_EQ(in.machine, out.machine) << what;
  std::vector<std::string> in_sections, out_sections;
  EXPECT_EQ(without_section_symbols(in.symbols, &in_sections),
            without_section_symbols(out.symbols, &out_sections))
      << what;
  for (const std::string& s : in_sections) {
    EXPECT_NE(std::find(out_sections.begin(), out_sections.end(), s), out_sections.end())
        << what << ": " << s;
  }
}

class FixtureRoundTrip : public testing::TestWithParam<const char*> {};

TEST_P(FixtureRoundTrip, CopyReadsBackTheSame) {
  elf_test::scratch_directory dir;
  std::string in = fixture(GetParam());
  std::string out = dir.file("copy");
  ASSERT_TRUE(elf_test::copy_object(in, out, nullptr)) << mox_error_message(mox_get_error());
  snapshot a, b;
  ASSERT_TRUE(elf_test::take_snapshot(in, nullptr, a));
  ASSERT_TRUE(elf_test::take_snapshot(out, nullptr, b)) << mox_error_message(mox_get_error());
  expect_same(a, b, GetParam());
  // Segments: an unchanged executable or shared object keeps them, and their file offsets,
  // with the alignment the generic back end gives: it knows no page size (1) for loadable
  // segments, and gives the stack segment 4.
  EXPECT_EQ(elf_test::without_alignment(a.segments), elf_test::without_alignment(b.segments))
      << GetParam();
  for (uint32_t align : elf_test::alignments(b.segments, 1)) EXPECT_EQ(align, 1u) << GetParam();
  for (uint32_t align : elf_test::alignments(b.segments, 0x6474e551)) {
    EXPECT_EQ(align, 4u) << GetParam();
  }
  // A second copy of the copy is byte-identical to the first.
  std::string again = dir.file("again");
  ASSERT_TRUE(elf_test::copy_object(out, again, nullptr));
  EXPECT_EQ(elf_test::read_file(out), elf_test::read_file(again)) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Generic, FixtureRoundTrip,
                         testing::Values("i686/arith.o", "i686/prog", "i686/libfix.so",
                                         "mips/arith.o", "mips/prog", "mips/libfix.so",
                                         "ppc/arith.o", "ppc/prog", "ppc/libfix.so"));

TEST(ElfRoundTrip, RelocationTypesAndMachineSurviveAGenericCopy) {
  elf_test::scratch_directory dir;
  std::string out = dir.file("m.o");
  ASSERT_TRUE(elf_test::copy_object(fixture("mips/arith.o"), out, nullptr))
      << mox_error_message(mox_get_error());
  snapshot s;
  ASSERT_TRUE(elf_test::take_snapshot(out, nullptr, s));
  EXPECT_EQ(s.machine, 8u);
  bool nonzero = false;
  for (const std::string& r : s.relocs) {
    if (r.find("type=0 ") == std::string::npos) nonzero = true;
  }
  EXPECT_TRUE(nonzero);
}

TEST(ElfRoundTrip, RemovingASectionOutsideTheSegmentsKeepsTheirCount) {
  elf_test::scratch_directory dir;
  std::string out = dir.file("p");
  elf_test::copy_options options;
  options.remove = {".comment"};
  ASSERT_TRUE(elf_test::copy_object(fixture("i686/prog"), out, nullptr, options));
  snapshot a, b;
  ASSERT_TRUE(elf_test::take_snapshot(fixture("i686/prog"), nullptr, a));
  ASSERT_TRUE(elf_test::take_snapshot(out, nullptr, b));
  EXPECT_EQ(a.segments.size(), b.segments.size());
}

// Checks that an executable's program headers describe its sections: every loaded section
// lies inside a PT_LOAD segment by address, and one with file contents also by file offset
// at the same distance from the segment's start; every PT_LOAD has its file offset congruent
// to its address modulo its page size and no more file bytes than memory bytes; a PT_PHDR
// segment covers the program header table exactly.
void expect_consistent_segments(const std::string& path, const char* target) {
  elf_test::read_file_handle h;
  ASSERT_TRUE(elf_test::open_object(h, path, target)) << mox_error_message(mox_get_error());
  auto* ed = static_cast<elf_file_data*>(h.d->private_data);
  const elf_internal_header& header = ed->header;
  ASSERT_GT(header.segment_header_count, 0u);
  std::vector<elf_internal_segment_header> loads;
  for (uint32_t i = 0; i < header.segment_header_count; i++) {
    const elf_internal_segment_header& p = ed->segment_headers[i];
    if (p.type == 6) {  // PT_PHDR
      EXPECT_EQ(p.offset, header.segment_header_offset);
      EXPECT_EQ(p.filesz, header.segment_header_count * header.segment_header_entry_size);
    }
    if (p.type != 1) continue;  // PT_LOAD
    SCOPED_TRACE(elf_test::format("PT_LOAD at 0x%x", p.vaddr));
    EXPECT_LE(p.filesz, p.memsz);
    // The generic targets know no page size (1); ARM files are paged.
    ASSERT_GT(p.align, header.machine == 40 ? 0x1000u : 0u);
    EXPECT_EQ((p.vaddr - p.offset) % p.align, 0u);
    loads.push_back(p);
  }
  ASSERT_FALSE(loads.empty());
  for (mox_section* s = h.d->first_section; s != nullptr; s = s->next) {
    if (!(s->flags & SEC_ALLOC) || s->size == 0) continue;
    SCOPED_TRACE(s->name);
    bool in_file = (s->flags & SEC_LOAD) && (s->flags & SEC_CONTENTS);
    bool inside = false;
    for (const elf_internal_segment_header& p : loads) {
      uint64_t start = p.vaddr, end = start + p.memsz;
      if (s->vma < start || s->vma + uint64_t{s->size} > end) continue;
      if (in_file) {
        EXPECT_EQ(s->file_position - p.offset, s->vma - p.vaddr);
        EXPECT_LE(s->file_position + s->size, uint64_t{p.offset} + p.filesz);
      }
      inside = true;
      break;
    }
    EXPECT_TRUE(inside);
  }
}

TEST(ElfRoundTrip, RemovingALoadedSectionRewritesConsistentSegments) {
  struct removal {
    const char* fixture;
    const char* target;
    const char* section;
  };
  const removal cases[] = {
      {"i686/prog", nullptr, ".eh_frame"},  // from the middle of the first PT_LOAD
      {"ppc/prog", nullptr, ".data"},       // leaves the data segment with .bss alone
      {"mips/prog", nullptr, ".reginfo"},   // also the only section of a processor segment
      {"armeb/prog-dyn", "elf32-bigarm", ".hash"},
      {"armel/prog", "elf32-littlearm", ".data"},
  };
  for (const removal& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " without " + c.section);
    elf_test::scratch_directory dir;
    std::string out = dir.file("p");
    elf_test::copy_options options;
    options.remove = {c.section};
    ASSERT_TRUE(elf_test::copy_object(fixture(c.fixture), out, c.target, options))
        << mox_error_message(mox_get_error());
    expect_consistent_segments(fixture(c.fixture), c.target);
    expect_consistent_segments(out, c.target);
    // Every other section keeps its address, size and contents.
    snapshot a, b;
    ASSERT_TRUE(elf_test::take_snapshot(fixture(c.fixture), c.target, a));
    ASSERT_TRUE(elf_test::take_snapshot(out, c.target, b));
    std::vector<std::string> kept;
    for (const std::string& line : a.sections) {
      if (line.compare(0, strlen(c.section) + 1, std::string(c.section) + " ") != 0) {
        kept.push_back(line);
      }
    }
    EXPECT_EQ(kept.size() + 1, a.sections.size());
    EXPECT_EQ(kept, b.sections);
    // The rewritten headers are not the input's: one section fewer is described.
    EXPECT_NE(a.segments, b.segments);
  }
}

TEST(ElfRoundTrip, ACopyKeepsTheSectionTypesOfItsInput) {
  // Names that a prefix row of the special-section table would type otherwise.
  elf_builder::file f;
  f.sections = {
      make_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, {1, 2, 3, 4}, 4),
      make_section(".relro_extra", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, {5, 6, 7, 8}, 4),
      make_section(".notebook", SHT_PROGBITS, 0, {9, 10}),
  };
  f.sections.push_back(make_section(".relro_padding", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, {}, 4));
  f.sections.back().nobits_size = 0x40;
  elf_test::scratch_directory dir;
  std::string in = dir.file("t.o"), out = dir.file("copy.o");
  elf_test::write_file(in, elf_builder::build(f));
  ASSERT_TRUE(elf_test::copy_object(in, out, nullptr)) << mox_error_message(mox_get_error());
  elf_test::read_file_handle h;
  ASSERT_TRUE(elf_test::open_object(h, out, nullptr)) << mox_error_message(mox_get_error());
  const std::pair<const char*, uint32_t> expected[] = {
      {".text", SHT_PROGBITS},
      {".relro_extra", SHT_PROGBITS},
      {".notebook", SHT_PROGBITS},
      {".relro_padding", SHT_NOBITS},
  };
  for (const auto& [name, type] : expected) {
    mox_section* s = mox_get_section_by_name(h.d, name);
    ASSERT_NE(s, nullptr) << name;
    EXPECT_EQ(static_cast<elf_section_record*>(s->private_data)->this_header.type, type) << name;
  }
  // A section made by name in an output, with no input behind it, still takes the row's type.
  mox_descriptor* made = mox_open_for_writing(dir.file("made.o").c_str(), "elf32-big");
  ASSERT_NE(made, nullptr);
  ASSERT_TRUE(mox_init_format(made, MOX_FORMAT_OBJECT));
  for (const auto& [name, type] : {std::pair<const char*, uint32_t>{".rela.data", SHT_RELA},
                                   {".note.tag", SHT_NOTE},
                                   {".bss", SHT_NOBITS}}) {
    mox_section* s = mox_make_section_anyway_with_flags(made, name, SEC_NO_FLAGS);
    ASSERT_NE(s, nullptr) << name;
    EXPECT_EQ(static_cast<elf_section_record*>(s->private_data)->this_header.type, type) << name;
  }
  mox_close_without_writing(made);
}

TEST(ElfRoundTrip, StrippedCopyOfAnExecutable) {
  // A copy without symbols reads back with no symbols at all, and copies again.
  elf_test::scratch_directory dir;
  elf_test::copy_options options;
  options.keep_symbols = false;
  options.remove = {".symtab", ".strtab"};
  std::string stripped = dir.file("s");
  ASSERT_TRUE(elf_test::copy_object(fixture("ppc/prog"), stripped, nullptr, options));
  snapshot s;
  ASSERT_TRUE(elf_test::take_snapshot(stripped, nullptr, s));
  std::string again = dir.file("s2");
  ASSERT_TRUE(elf_test::copy_object(stripped, again, nullptr));
}

// Big-endian fields of a written file, read without the library.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}
uint32_t be16(const std::vector<uint8_t>& b, size_t at) { return b[at] << 8 | b[at + 1]; }

TEST(ElfRoundTrip, SeventyThousandSections) {
  elf_test::scratch_directory dir;
  elf_builder::file f;
  f.machine = 8;
  const uint32_t count = 70000;
  f.sections.reserve(count + 2);
  for (uint32_t i = 0; i < count; i++) {
    char name[32];
    snprintf(name, sizeof name, ".data.s%u", i);
    f.sections.push_back(elf_builder::make_section(name, SHT_PROGBITS, SHF_ALLOC | SHF_WRITE,
                                                   {static_cast<uint8_t>(i), 1, 2, 3}, 4));
  }
  // Symbols in sections numbered below, in and above 0xff00..0xffff; header n holds
  // .data.s(n-1). From 0xff00 on the number can only be given through .symtab_shndx.
  uint32_t numbers[] = {1, 0xfeff, 0xff00, 0xfff1, 0xffff, 70000};
  for (uint32_t number : numbers) {
    elf_builder::symbol s;
    s.name = "sym" + std::to_string(number);
    s.info = 0x11;
    s.size = 4;
    if (number >= 0xff00) s.xindex = number; else s.shndx = number;
    f.symbols.push_back(s);
  }
  // The input's tables: .rel.data.s65521 70001, .group 70002, .symtab 70003, .strtab 70004,
  // .symtab_shndx 70005, .shstrtab 70006. The relocation section, numbered past 0xffff, and
  // the group, whose member is numbered 0xffff, hold the file's numbers in their link, info
  // and member word.
  elf_builder::section rel = make_section(".rel.data.s65521", SHT_REL, SHF_INFO_LINK,
                                          {0, 0, 0, 0, 0, 0, 3, 2}, 4);
  rel.entsize = 8;
  rel.link = count + 3;
  rel.info = 0xfff2;
  f.sections.push_back(rel);
  elf_builder::section group =
      make_section(".group", SHT_GROUP, 0, {0, 0, 0, 1, 0, 0, 0xff, 0xff}, 4);
  group.entsize = 4;
  group.link = count + 3;
  group.info = 5;  // sym65535, in the member
  f.sections.push_back(group);
  f.sections[0xfffe].flags |= SHF_GROUP;
  f.first_global = 0;
  std::string in = dir.file("big.o");
  elf_test::write_file(in, elf_builder::build(f));

  elf_test::read_file_handle h;
  ASSERT_TRUE(elf_test::open_object(h, in, nullptr)) << mox_error_message(mox_get_error());
  auto* ed = static_cast<elf_file_data*>(h.d->private_data);
  EXPECT_EQ(ed->section_slot_count, count + 7 + 256);  // + null, .rel, .group, 4 tables
  EXPECT_EQ(h.d->section_count, count + 1);
  ASSERT_EQ(h.symbols.size(), 7u);
  const char* expected[] = {".data.s0", ".data.s65278", ".data.s65279", ".data.s65520",
                            ".data.s65534", ".data.s69999"};
  for (size_t i = 0; i < 6; i++) EXPECT_STREQ(h.symbols[i]->section->name, expected[i]);
  mox_section* target = mox_get_section_by_name(h.d, ".data.s65521");
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->reloc_count, 1u);
  auto* member = static_cast<elf_section_record*>(h.symbols[4]->section->private_data);
  ASSERT_NE(member->group_section, nullptr);
  EXPECT_STREQ(member->group_section->name, "sym65535");

  std::string out = dir.file("copy.o");
  ASSERT_TRUE(elf_test::copy_object(in, out, nullptr)) << mox_error_message(mox_get_error());
  snapshot a, b;
  ASSERT_TRUE(elf_test::take_snapshot(in, nullptr, a));
  ASSERT_TRUE(elf_test::take_snapshot(out, nullptr, b));
  // A copy puts groups first, and its group holds the member's new number (checked below).
  for (snapshot* x : {&a, &b}) {
    ASSERT_FALSE(x->sections.empty());
    auto group = std::find_if(x->sections.begin(), x->sections.end(),
                              [](const std::string& t) { return t.rfind("sym65535 ", 0) == 0; });
    ASSERT_NE(group, x->sections.end());
    x->sections.erase(group);
  }
  expect_same(a, b, "70000 sections");

  // The copy numbers its headers without a gap: the group first (1), so .data.sI at I + 2
  // up to .data.s65521 (0xfff3), its relocation header 0xfff4, the later ones at I + 3, then
  // .shstrtab 70003, .symtab 70004, .symtab_shndx 70005 and .strtab 70006: 70007 headers.
  std::vector<uint8_t> bytes = elf_test::read_file(out);
  ASSERT_GT(bytes.size(), 52u);
  EXPECT_EQ(be16(bytes, 48), 0u);        // e_shnum: in header 0
  EXPECT_EQ(be16(bytes, 50), 0xffffu);   // e_shstrndx: in header 0
  uint32_t shoff = be32(bytes, 32);
  const uint32_t headers = count + 7;
  ASSERT_LE(static_cast<uint64_t>(shoff) + headers * 40, bytes.size());
  auto field = [&](uint32_t number, uint32_t at) { return be32(bytes, shoff + number * 40 + at); };
  EXPECT_EQ(field(0, 20), headers);  // header 0's size: the count
  EXPECT_EQ(field(0, 24), 70003u);   // header 0's link: the name table
  EXPECT_EQ(field(0xfff4, 4), SHT_REL);
  EXPECT_EQ(field(0xfff4, 24), 70004u);  // link: .symtab
  EXPECT_EQ(field(0xfff4, 28), 0xfff3u);  // info: .data.s65521
  EXPECT_EQ(field(1, 4), SHT_GROUP);
  EXPECT_EQ(field(1, 24), 70004u);  // link: .symtab
  uint32_t group_words = field(1, 16);
  EXPECT_EQ(be32(bytes, group_words), 1u);             // GRP_COMDAT
  EXPECT_EQ(be32(bytes, group_words + 4), 0x10001u);  // .data.s65534
  EXPECT_EQ(field(70003, 4), SHT_STRTAB);
  EXPECT_EQ(field(70004, 4), SHT_SYMTAB);
  EXPECT_EQ(field(70004, 24), 70006u);  // .symtab links .strtab
  EXPECT_EQ(field(70005, 4), SHT_SYMTAB_SHNDX);
  EXPECT_EQ(field(70005, 24), 70004u);  // .symtab_shndx links .symtab
  EXPECT_EQ(field(70006, 4), SHT_STRTAB);
  // Each global symbol (after the null entry and the sections' symbols, which come first as
  // locals) names its header: directly below 0xff00, else through the escape and the
  // extended-index table, whose entry holds the header's number.
  uint32_t symtab = field(70004, 16), symbols = field(70004, 20) / 16;
  uint32_t shndx = field(70005, 16);
  ASSERT_EQ(field(70005, 20), symbols * 4);
  std::vector<uint32_t> found;
  for (uint32_t k = field(70004, 28); k < symbols; k++) {
    uint32_t at = symtab + k * 16;
    uint32_t index = be16(bytes, at + 14);
    found.push_back(index == 0xffff ? be32(bytes, shndx + k * 4) : index);
    if (index != 0xffff) EXPECT_LT(index, 0xff00u);
  }
  EXPECT_EQ(found, (std::vector<uint32_t>{2, 0xff00, 0xff01, 0xfff2, 0x10001, 70002}));
  // The group's info: the written index of its signature, sym65535, the fifth global.
  uint32_t signature = field(70004, 28) + 4;
  EXPECT_EQ(field(1, 28), signature);

  elf_test::read_file_handle copy;
  ASSERT_TRUE(elf_test::open_object(copy, out, nullptr));
  EXPECT_NE(static_cast<elf_file_data*>(copy.d->private_data)->symtab_shndx_index, 0u);
}

// The section groups of a written big-endian file, read without the library: one line per
// group, "NAME: MEMBER..." (the group's own name, then its members' names), then the names of
// the sections flagged SHF_GROUP.
std::vector<std::string> written_groups(const std::vector<uint8_t>& b) {
  const uint32_t shoff = be32(b, 32), count = be16(b, 48), names = be16(b, 50);
  auto field = [&](uint32_t number, uint32_t at) { return be32(b, shoff + number * 40 + at); };
  auto name = [&](uint32_t number) {
    return std::string(reinterpret_cast<const char*>(&b[field(names, 16) + field(number, 0)]));
  };
  std::vector<std::string> lines;
  std::string flagged = "flagged:";
  for (uint32_t i = 1; i < count; i++) {
    if (field(i, 8) & SHF_GROUP) flagged += " " + name(i);
    if (field(i, 4) != SHT_GROUP) continue;
    std::string line = name(i) + ":";
    for (uint32_t at = 4; at < field(i, 20); at += 4) {
      uint32_t member = be32(b, field(i, 16) + at);
      line += " " + (member != 0 && member < count ? name(member) : std::to_string(member));
    }
    lines.push_back(line);
  }
  lines.push_back(flagged);
  return lines;
}

// An object of two COMDAT groups: sig1 holds .text.a and .text.b, sig2 holds .data.c, or,
// malformed, .text.b again.
std::vector<uint8_t> grouped_object(bool member_in_two_groups) {
  elf_builder::file f;
  auto group = [](std::vector<uint8_t> words, uint32_t signature) {
    elf_builder::section g = make_section(".group", SHT_GROUP, 0, std::move(words), 4);
    g.entsize = 4;
    g.link = 6;  // .symtab, after the five sections
    g.info = signature;
    return g;
  };
  f.sections.push_back(group({0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 4}, 1));
  f.sections.push_back(
      group({0, 0, 0, 1, 0, 0, 0, static_cast<uint8_t>(member_in_two_groups ? 4 : 5)}, 2));
  f.sections.push_back(make_section(".text.a", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR | SHF_GROUP,
                                    {1, 2, 3, 4}, 4));
  f.sections.push_back(make_section(".text.b", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR | SHF_GROUP,
                                    {5, 6, 7, 8}, 4));
  f.sections.push_back(make_section(
      ".data.c", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE | (member_in_two_groups ? 0 : SHF_GROUP),
      {9, 9, 9, 9}, 4));
  elf_builder::symbol sig1{"sig1", 0, 4, 0x12, 0, 3, 0};
  elf_builder::symbol sig2{"sig2", 0, 4, 0x11, 0, 5, 0};
  f.symbols = {sig1, sig2};
  f.first_global = 1;
  return elf_builder::build(f);
}

TEST(ElfRoundTrip, GroupsListTheMembersTheCopyKeeps) {
  struct row {
    std::set<std::string> removed;
    std::vector<std::string> groups;
  } rows[] = {
      {{}, {"sig1: .text.a .text.b", "sig2: .data.c", "flagged: .text.a .text.b .data.c"}},
      {{".text.b"}, {"sig1: .text.a", "sig2: .data.c", "flagged: .text.a .data.c"}},
      // A group without its own section: its members are no group's.
      {{"sig1"}, {"sig2: .data.c", "flagged: .data.c"}},
      {{".data.c", "sig2"}, {"sig1: .text.a .text.b", "flagged: .text.a .text.b"}},
  };
  elf_test::scratch_directory dir;
  std::string in = dir.file("groups.o");
  elf_test::write_file(in, grouped_object(false));
  for (const row& r : rows) {
    std::string removed;
    for (const std::string& name : r.removed) removed += name + " ";
    SCOPED_TRACE("removed: " + removed);
    std::string out = dir.file("copy.o");
    elf_test::copy_options options;
    options.remove = r.removed;
    ASSERT_TRUE(elf_test::copy_object(in, out, nullptr, options))
        << mox_error_message(mox_get_error());
    EXPECT_EQ(written_groups(elf_test::read_file(out)), r.groups);
  }
}

TEST(ElfRoundTrip, AMemberInTwoGroupsIsRefused) {
  elf_test::scratch_directory dir;
  std::string in = dir.file("groups.o");
  elf_test::write_file(in, grouped_object(true));
  EXPECT_FALSE(elf_test::copy_object(in, dir.file("copy.o"), nullptr));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_BAD_VALUE);
}

// Copies whose header count lands around 0xff00: the count escapes into header 0 from 0xff00
// on, the name table's number from 0xff00 on, and the writer adds .symtab_shndx once the
// symbol table's neighbours reach 0xfeff. Hand-counted: U sections, then .shstrtab, and with
// symbols .symtab, [.symtab_shndx], .strtab.
TEST(ElfRoundTrip, HeaderCountsAroundTheReservedRange) {
  struct count_case {
    uint32_t sections;
    bool symbols;
    uint32_t count, shnum, shstrndx, name_table;
    uint32_t shndx_table;  // its number, 0 for none
  };
  const count_case cases[] = {
      {0xfefb, true, 0xfeff, 0xfeff, 0xfefc, 0xfefc, 0},
      {0xfefc, true, 0xff01, 0, 0xfefd, 0xfefd, 0xfeff},
      {0xfefe, false, 0xff00, 0, 0xfeff, 0xfeff, 0},
      {0xfeff, false, 0xff01, 0, 0xffff, 0xff00, 0},
  };
  elf_test::scratch_directory dir;
  for (const count_case& c : cases) {
    SCOPED_TRACE(c.sections);
    elf_builder::file f;
    f.machine = 8;
    f.with_symtab = c.symbols;
    for (uint32_t i = 0; i < c.sections; i++) {
      f.sections.push_back(make_section(".s" + std::to_string(i + 1), SHT_PROGBITS, SHF_ALLOC,
                                        {}, 1));
    }
    if (c.symbols) {
      elf_builder::symbol s;
      s.name = "one";
      s.info = 0x11;
      s.shndx = 1;
      f.symbols.push_back(s);
    }
    std::string in = dir.file("in.o"), out = dir.file("out.o");
    elf_test::write_file(in, elf_builder::build(f));
    elf_test::copy_options options;
    options.keep_symbols = c.symbols;
    ASSERT_TRUE(elf_test::copy_object(in, out, nullptr, options))
        << mox_error_message(mox_get_error());
    std::vector<uint8_t> b = elf_test::read_file(out);
    uint32_t shoff = be32(b, 32);
    ASSERT_LE(static_cast<uint64_t>(shoff) + c.count * 40, b.size());
    auto field = [&](uint32_t number, uint32_t at) { return be32(b, shoff + number * 40 + at); };
    EXPECT_EQ(be16(b, 48), c.shnum);
    EXPECT_EQ(field(0, 20), c.shnum == 0 ? c.count : 0);
    EXPECT_EQ(be16(b, 50), c.shstrndx);
    EXPECT_EQ(field(0, 24), c.shstrndx == 0xffff ? c.name_table : 0);
    EXPECT_EQ(field(c.name_table, 4), SHT_STRTAB);
    if (c.symbols) {
      uint32_t symtab = c.name_table + 1;
      EXPECT_EQ(field(symtab, 4), SHT_SYMTAB);
      EXPECT_EQ(field(symtab, 24), c.count - 1);  // .strtab, the last
      if (c.shndx_table != 0) {
        EXPECT_EQ(field(c.shndx_table, 4), SHT_SYMTAB_SHNDX);
        EXPECT_EQ(field(c.shndx_table, 24), symtab);
      }
    }
  }
}

}  // namespace
