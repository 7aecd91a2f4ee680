// The ARM fixtures: recognised by the ARM vector of their byte order with their machine,
// copied through the library and read back the same (Thumb symbol values, e_flags, OS ABI
// and attributes included), line lookup from DWARF 2 with inlined callers, and objects with
// relocation types the library does not describe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "mox/elf/arm/arm_backend.h"
#include "tests/unit/mox/elf/arm/arm_test_support.h"

namespace {

using elf_test::fixture;

const char* const big_fixtures[] = {
    "armeb/arith.o",     "armeb/arith-v7.o",     "armeb/arith-dwarf3.o", "armeb/arith-aranges.o",
    "armeb/thumb-v5te.o", "armeb/thumb2.o",      "armeb/sections.o",     "armeb/inline-O1.o",
    "armeb/comdat.o",    "armeb/multi-cu.o",     "armeb/porttool.o",     "armeb/prog-be32",
    "armeb/prog-be8",    "armeb/libfix.so",      "armeb/prog-dyn",
};
const char* const little_fixtures[] = {
    "armel/arith.o", "armel/thumb2.o", "armel/prog", "armel/libfix.so",
};

// A raw reader of the parts a copy must keep bit for bit: e_flags, the OS ABI bytes, the
// .ARM.attributes bytes and every symbol's (name, value, size, info, other).
struct raw_view {
  uint32_t e_flags = 0;
  uint8_t osabi = 0, abiversion = 0;
  std::vector<uint8_t> attributes;
  std::vector<std::tuple<std::string, uint32_t, uint32_t, uint8_t, uint8_t>> symbols;
};

raw_view read_raw(const std::string& path) {
  std::vector<uint8_t> f = elf_test::read_file(path);
  raw_view v;
  if (f.size() < 52) return v;
  bool big = f[5] == 2;
  auto u16 = [&](size_t at) -> uint32_t {
    return big ? (f[at] << 8) | f[at + 1] : f[at] | (f[at + 1] << 8);
  };
  auto u32 = [&](size_t at) -> uint32_t {
    return big ? (uint32_t{f[at]} << 24) | (f[at + 1] << 16) | (f[at + 2] << 8) | f[at + 3]
               : f[at] | (f[at + 1] << 8) | (f[at + 2] << 16) | (uint32_t{f[at + 3]} << 24);
  };
  v.osabi = f[7];
  v.abiversion = f[8];
  v.e_flags = u32(36);
  uint32_t shoff = u32(32), shnum = u16(48), shstrndx = u16(50);
  auto header = [&](uint32_t i) { return static_cast<size_t>(shoff) + 40 * i; };
  if (shoff == 0 || header(shnum) > f.size()) return v;
  uint32_t names = u32(header(shstrndx) + 16);
  for (uint32_t i = 1; i < shnum; i++) {
    size_t h = header(i);
    std::string name = reinterpret_cast<const char*>(&f[names + u32(h)]);
    uint32_t type = u32(h + 4), offset = u32(h + 16), size = u32(h + 20), link = u32(h + 24);
    if (name == ".ARM.attributes") v.attributes.assign(f.begin() + offset, f.begin() + offset + size);
    if (type != 2) continue;
    uint32_t strings = u32(header(link) + 16);
    for (uint32_t at = offset + 16; at + 16 <= offset + size; at += 16) {
      if ((f[at + 12] & 0xf) == 3) continue;  // section symbols
      std::string sym = reinterpret_cast<const char*>(&f[strings + u32(at)]);
      v.symbols.emplace_back(sym, u32(at + 4), u32(at + 8), f[at + 12], f[at + 13]);
    }
  }
  std::sort(v.symbols.begin(), v.symbols.end());
  return v;
}

std::vector<std::string> without_section_symbols(const std::vector<std::string>& symbols) {
  std::vector<std::string> out;
  for (const std::string& s : symbols) {
    if (s.find(" flags=109 ") == std::string::npos) out.push_back(s);
  }
  return out;
}

// Sections in name order, group sections without their contents: the writer may place
// groups first, and their member indexes follow the new numbering.
std::vector<std::string> comparable(std::vector<std::string> sections) {
  for (std::string& s : sections) {
    if (s.find(" flags=4028108 ") != std::string::npos) s.erase(s.rfind(' '));
  }
  std::sort(sections.begin(), sections.end());
  return sections;
}

TEST(ArmFixtures, RecognisedByTheArmVectorOfTheirByteOrder) {
  auto check = [](const char* name, const char* target) {
    SCOPED_TRACE(name);
    for (const char* asked : {target, static_cast<const char*>(nullptr)}) {
      mox_descriptor* d = mox_open_for_reading(fixture(name).c_str(), asked);
      ASSERT_NE(d, nullptr);
      EXPECT_TRUE(mox_recognize(d, MOX_FORMAT_OBJECT));
      EXPECT_STREQ(d->target->name, target);
      EXPECT_EQ(mox_get_architecture(d), MOX_ARCH_ARM);
      // None of the fixtures carries an architecture note or the Maverick flag.
      EXPECT_EQ(mox_get_machine(d), 0u);
      EXPECT_NE(elf32_arm_data(*d), nullptr);
      mox_close(d);
    }
  };
  for (const char* name : big_fixtures) check(name, "elf32-bigarm");
  for (const char* name : little_fixtures) check(name, "elf32-littlearm");
}

TEST(ArmFixtures, CopiesReadBackTheSame) {
  elf_test::scratch_directory dir;
  auto check = [&dir](const char* name, const char* target) {
    SCOPED_TRACE(name);
    std::string out = dir.file("copy");
    ASSERT_TRUE(elf_test::copy_object(fixture(name), out, target));
    elf_test::snapshot before, after;
    ASSERT_TRUE(elf_test::take_snapshot(fixture(name), target, before));
    ASSERT_TRUE(elf_test::take_snapshot(out, target, after));
    EXPECT_EQ(comparable(before.sections), comparable(after.sections));
    // The writer adds a symbol for every section that had none; the others stay as they were.
    EXPECT_EQ(without_section_symbols(before.symbols), without_section_symbols(after.symbols));
    EXPECT_EQ(before.relocs, after.relocs);
    // Segments are kept, with the alignment the ARM back end gives: its page size for every
    // loadable segment (the linker's was larger) and 4 for the stack segment.
    EXPECT_EQ(elf_test::without_alignment(before.segments),
              elf_test::without_alignment(after.segments));
    for (uint32_t align : elf_test::alignments(after.segments, 1)) EXPECT_EQ(align, 0x8000u);
    for (uint32_t align : elf_test::alignments(after.segments, 0x6474e551)) EXPECT_EQ(align, 4u);
    EXPECT_EQ(after.machine, 40u);
    raw_view a = read_raw(fixture(name)), b = read_raw(out);
    EXPECT_EQ(a.e_flags, b.e_flags);
    EXPECT_EQ(a.osabi, b.osabi);
    EXPECT_EQ(b.abiversion, 0);
    EXPECT_EQ(a.attributes, b.attributes);
    EXPECT_FALSE(b.attributes.empty());
    EXPECT_EQ(a.symbols, b.symbols);  // Thumb values stay odd, bit for bit
  };
  for (const char* name : big_fixtures) check(name, "elf32-bigarm");
  for (const char* name : little_fixtures) check(name, "elf32-littlearm");
}

TEST(ArmFixtures, ThumbFunctionsOfAClangObject) {
  elf_test::read_file_handle h;
  ASSERT_TRUE(elf_test::open_object(h, fixture("armeb/thumb-v5te.o"), "elf32-bigarm"));
  int seen = 0;
  for (mox_symbol* s : h.symbols) {
    if (s == nullptr) continue;
    uint8_t type = elf_st_type(elf_symbol_of(s)->internal.info);
    if (strcmp(s->name, "collatz_length") == 0 || strcmp(s->name, "step") == 0 ||
        strcmp(s->name, "thumb_sum") == 0) {
      seen++;
      EXPECT_EQ(type, 13) << s->name;
      EXPECT_EQ(s->value & 1, 0u) << s->name;
      EXPECT_TRUE(s->flags & SYM_FUNCTION) << s->name;
    }
  }
  EXPECT_EQ(seen, 3);
}

std::string place(bool found, const char* file, unsigned line, const char* function) {
  if (!found) return "not found";
  return std::string(file ? file : "?") + ":" + std::to_string(line) + " " +
         (function ? function : "?");
}

TEST(ArmFixtures, LineLookupFromDwarf2WithInlinedCallers) {
  struct row {
    const char* file;
    mox_vma offset;
    std::vector<std::string> chain;
  };
  // Lines from the sources' markers: add_numbers-body 22, add_numbers-return 24,
  // scale-body 17, total's body 36; in inline.c square's body is 8, called at 14 and 15 by
  // sum_squares, itself called at 20 by use_inline. Offset 0 has two rows, use_inline's
  // opening line 19 and then square's body; the earlier one answers.
  const row rows[] = {
      {"armeb/arith.o", 0x18, {"src/arith.c:22 add_numbers"}},
      {"armeb/arith.o", 0x48, {"src/arith.c:24 add_numbers"}},
      {"armeb/arith.o", 0x88, {"src/arith.c:17 scale"}},
      {"armeb/arith.o", 0x110, {"src/arith.c:36 total"}},
      {"armeb/inline-O1.o", 0x0,
       {"src/inline.c:19 square", "src/inline.c:14 sum_squares", "src/inline.c:20 use_inline"}},
      {"armeb/inline-O1.o", 0x0c,
       {"src/inline.c:8 square", "src/inline.c:15 sum_squares", "src/inline.c:20 use_inline"}},
      {"armeb/inline-O1.o", 0x18, {"src/inline.c:20 use_inline"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.file) + " " + std::to_string(r.offset));
    elf_test::read_file_handle h;
    ASSERT_TRUE(elf_test::open_object(h, fixture(r.file), "elf32-bigarm"));
    mox_section* text = mox_get_section_by_name(h.d, ".text");
    ASSERT_NE(text, nullptr);
    const char* file = nullptr;
    const char* function = nullptr;
    unsigned line = 0;
    std::vector<std::string> chain;
    bool found = h.d->target->nearest_line(*h.d, *text, h.symbols.data(), r.offset, &file,
                                           &function, &line);
    chain.push_back(place(found, file, line, function));
    while (found && h.d->target->inlined_caller(*h.d, &file, &function, &line)) {
      chain.push_back(place(true, file, line, function));
    }
    EXPECT_EQ(chain, r.chain);
  }
}

// arith.o with relocation types that have no description: in .rel.text and in
// .rel.debug_info (which the line lookup applies).
std::string object_with_unknown_relocations(const elf_test::scratch_directory& dir) {
  std::vector<uint8_t> bytes = elf_test::read_file(fixture("armeb/arith.o"));
  // .rel.text at 0x7d8 (13 entries) and .rel.debug_info at 0x860: the type is the last
  // byte of r_info in this big-endian file.
  bytes[0x7d8 + 7] = 60;
  bytes[0x7d8 + 8 + 7] = 200;
  bytes[0x860 + 7] = 57;
  bytes[0x860 + 8 + 7] = 112;
  std::string path = dir.file("unknown-relocs.o");
  elf_test::write_file(path, bytes);
  return path;
}

TEST(ArmFixtures, UnknownRelocationTypesSurviveACopyAndALineLookup) {
  elf_test::scratch_directory dir;
  std::string path = object_with_unknown_relocations(dir);
  std::string out = dir.file("copy.o");
  ASSERT_TRUE(elf_test::copy_object(path, out, "elf32-bigarm"));
  elf_test::snapshot before, after;
  ASSERT_TRUE(elf_test::take_snapshot(path, "elf32-bigarm", before));
  ASSERT_TRUE(elf_test::take_snapshot(out, "elf32-bigarm", after));
  EXPECT_EQ(before.relocs, after.relocs);
  auto has = [&after](const std::string& text) {
    return std::any_of(after.relocs.begin(), after.relocs.end(), [&](const std::string& r) {
      return r.find(text) != std::string::npos;
    });
  };
  EXPECT_TRUE(has("type=60 "));
  EXPECT_TRUE(has("type=200 "));
  EXPECT_TRUE(has("type=57 "));
  EXPECT_TRUE(has("type=112 "));

  // The line lookup relocates .debug_info; the entries it cannot apply must not crash it.
  elf_test::read_file_handle h;
  ASSERT_TRUE(elf_test::open_object(h, path, "elf32-bigarm"));
  mox_section* text = mox_get_section_by_name(h.d, ".text");
  ASSERT_NE(text, nullptr);
  const char* file = nullptr;
  const char* function = nullptr;
  unsigned line = 0;
  h.d->target->nearest_line(*h.d, *text, h.symbols.data(), 0x18, &file, &function, &line);
}

TEST(ArmFixtures, LittleEndianInputCopiedToBigEndianKeepsSectionsAndSymbols) {
  elf_test::scratch_directory dir;
  elf_test::read_file_handle in;
  ASSERT_TRUE(elf_test::open_object(in, fixture("armel/arith.o"), "elf32-littlearm"));
  std::string out_path = dir.file("big.o");
  mox_descriptor* out = mox_open_for_writing(out_path.c_str(), "elf32-bigarm");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(mox_init_format(out, MOX_FORMAT_OBJECT));
  ASSERT_TRUE(out->target->set_architecture(*out, MOX_ARCH_ARM, 0));
  for (mox_section* s = in.d->first_section; s != nullptr; s = s->next) {
    mox_section* o = mox_make_section_anyway_with_flags(out, s->name, s->flags & ~SEC_RELOC);
    ASSERT_NE(o, nullptr);
    o->size = s->size;
    o->alignment_power = s->alignment_power;
    s->output_section = o;
    ASSERT_TRUE(in.d->target->copy_section_private_data(*in.d, *s, *out, *o));
  }
  std::vector<mox_symbol*> kept;
  for (mox_symbol* sym : in.symbols) {
    if (sym != nullptr && !(sym->flags & SYM_SECTION)) kept.push_back(sym);
  }
  size_t symbol_count = kept.size();
  kept.push_back(nullptr);
  ASSERT_TRUE(mox_set_symbol_table(out, kept.data(), static_cast<uint32_t>(symbol_count)));
  for (mox_section* s = in.d->first_section; s != nullptr; s = s->next) {
    if (!(s->flags & SEC_CONTENTS) || s->size == 0) continue;
    std::vector<uint8_t> bytes(s->size);
    ASSERT_TRUE(mox_get_section_contents(in.d, s, bytes.data(), 0, s->size));
    ASSERT_TRUE(mox_set_section_contents(out, s->output_section, bytes.data(), 0, s->size));
  }
  ASSERT_TRUE(in.d->target->copy_private_file_data(*in.d, *out));
  ASSERT_TRUE(mox_close(out));

  elf_test::read_file_handle back;
  ASSERT_TRUE(elf_test::open_object(back, out_path, "elf32-bigarm"));
  std::vector<std::string> names_in, names_out;
  for (mox_section* s = in.d->first_section; s != nullptr; s = s->next) names_in.push_back(s->name);
  for (mox_section* s = back.d->first_section; s != nullptr; s = s->next) {
    names_out.push_back(s->name);
  }
  EXPECT_EQ(names_in, names_out);
  std::vector<std::string> symbols_in, symbols_out;
  for (mox_symbol* s : kept) {
    if (s != nullptr) symbols_in.push_back(std::string(s->name) + "@" + std::to_string(s->value));
  }
  for (mox_symbol* s : back.symbols) {
    if (s != nullptr && !(s->flags & SYM_SECTION)) {
      symbols_out.push_back(std::string(s->name) + "@" + std::to_string(s->value));
    }
  }
  std::sort(symbols_in.begin(), symbols_in.end());
  std::sort(symbols_out.begin(), symbols_out.end());
  EXPECT_EQ(symbols_in, symbols_out);
  EXPECT_EQ(read_raw(out_path).e_flags, read_raw(fixture("armel/arith.o")).e_flags);
}

}  // namespace
