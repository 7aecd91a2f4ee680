// Thumb function symbols through reading and writing, mapping-symbol names, the symbol
// kinds the writer is given, and the ARM line lookup by symbols.
#include <gtest/gtest.h>

#include <cstring>

#include "mox/elf/arm/arm_symbols.h"
#include "tests/unit/mox/elf/arm/arm_test_support.h"

namespace {

TEST(ArmSymbols, MappingSymbolNames) {
  for (const char* name : {"$a", "$t", "$d", "$d.realdata", "$m", "$p.x", "$f", "$a."}) {
    EXPECT_TRUE(arm_name_is_mapping_symbol(name)) << name;
  }
  for (const char* name : {"$x", "$ab", "$", "a$t", "", "$T", "t"}) {
    EXPECT_FALSE(arm_name_is_mapping_symbol(name)) << name;
  }
  EXPECT_FALSE(arm_name_is_mapping_symbol(nullptr));
}

TEST(ArmSymbols, SymbolKindsForTheWriter) {
  struct row {
    uint8_t original;
    int proposed;
    int result;
  };
  const row rows[] = {
      {STT_ARM_TFUNC, STT_FUNC, STT_ARM_TFUNC}, {STT_ARM_TFUNC, STT_NOTYPE, STT_ARM_TFUNC},
      {STT_ARM_16BIT, STT_NOTYPE, STT_ARM_16BIT}, {STT_ARM_16BIT, STT_FUNC, STT_ARM_16BIT},
      {STT_ARM_16BIT, STT_OBJECT, STT_OBJECT},   {STT_ARM_16BIT, STT_TLS, STT_TLS},
      {STT_FUNC, STT_OBJECT, STT_OBJECT},        {STT_OBJECT, STT_NOTYPE, STT_NOTYPE},
  };
  for (const row& r : rows) {
    elf_internal_symbol internal{};
    internal.info = static_cast<uint8_t>(0x10 | r.original);
    EXPECT_EQ(elf32_arm_symbol_kind(&internal, r.proposed), r.result)
        << int(r.original) << " " << r.proposed;
  }
}

TEST(ArmSymbols, ThumbFunctionsConvertBothWays) {
  arm_test::memory_descriptor m;
  struct row {
    uint8_t info;
    uint32_t value;
    uint8_t read_type;
    uint32_t read_value;
  };
  const row rows[] = {
      {0x12, 0x8001, STT_ARM_TFUNC, 0x8000},  // global Thumb function
      {0x02, 0x8000, STT_FUNC, 0x8000},       // ARM function
      {0x11, 0x8001, STT_OBJECT, 0x8001},     // odd data stays as it is
      {0x10, 0x8001, STT_NOTYPE, 0x8001},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.info);
    std::vector<uint8_t> external;
    arm_test::put_be32(external, 7);        // name
    arm_test::put_be32(external, r.value);  // value
    arm_test::put_be32(external, 4);        // size
    external.insert(external.end(), {r.info, 0, 0, 1});
    elf_internal_symbol internal{};
    elf32_arm_read_symbol(*m.d, external.data(), nullptr, &internal);
    EXPECT_EQ(elf_st_type(internal.info), r.read_type);
    EXPECT_EQ(internal.value, r.read_value);
    std::vector<uint8_t> back(16);
    elf_internal_symbol before = internal;
    elf32_arm_write_symbol(*m.d, &internal, back.data(), nullptr);
    EXPECT_EQ(back, external);  // bit for bit
    EXPECT_EQ(memcmp(&before, &internal, sizeof internal), 0);  // the caller's symbol kept
  }
}

elf_builder::symbol sym(const char* name, uint32_t value, uint8_t info, uint32_t shndx) {
  elf_builder::symbol s;
  s.name = name;
  s.value = value;
  s.info = info;
  s.shndx = shndx;
  return s;
}

// A .text of 0x40 bytes with function, label and mapping symbols, without debugging data.
struct symbol_file {
  elf_test::scratch_directory dir;
  std::string path;
  explicit symbol_file(bool global_mapping_symbol) {
    elf_builder::file f = arm_test::arm_file();
    f.symbols = {
        sym("first.c", 0, 0x04, 0xfff1),  // local file
        sym("$t", 0x10, 0x00, 1),         // local mapping symbol
        sym("second.c", 0, 0x04, 0xfff1),
        sym("f", 0x0, 0x12, 1),           // global ARM function at 0
        sym("g", 0x20, 0x10, 1),          // global label
        sym("h", 0x21, 0x12, 1),          // global Thumb function at 0x20, after g
    };
    f.first_global = 4;
    if (global_mapping_symbol) f.symbols.push_back(sym("$t", 0x18, 0x10, 1));
    path = arm_test::write(dir, "symbols.o", f);
  }
};

TEST(ArmSymbols, LineLookupBySymbols) {
  struct row {
    bool global_mapping_symbol;
    uint32_t offset;
    const char* function;  // null: not found
  };
  const row rows[] = {
      {false, 0x0, "f"},   // a value-0 symbol qualifies
      {false, 0x10, "f"},  // the local $t at the address is skipped
      {false, 0x1f, "f"},
      {false, 0x20, "h"},  // g and h at 0x20: the later one
      {false, 0x3c, "h"},  // after the last function: that function, line 0
      {true, 0x18, "$t"},  // a global symbol of that name counts
      {true, 0x1c, "$t"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.offset);
    symbol_file file(r.global_mapping_symbol);
    elf_test::read_file_handle h;
    ASSERT_TRUE(elf_test::open_object(h, file.path, "elf32-bigarm"));
    mox_section* text = mox_get_section_by_name(h.d, ".text");
    ASSERT_NE(text, nullptr);
    const char* name = nullptr;
    const char* function = nullptr;
    unsigned line = 99;
    bool found = h.d->target->nearest_line(*h.d, *text, h.symbols.data(), r.offset, &name,
                                           &function, &line);
    ASSERT_TRUE(found);
    EXPECT_STREQ(function, r.function);
    EXPECT_EQ(line, 0u);
    EXPECT_STREQ(name, nullptr);  // globals behind a later file symbol name no file
    // Repeated lookups through the kept index agree with a first one.
    EXPECT_TRUE(h.d->target->nearest_line(*h.d, *text, h.symbols.data(), r.offset, &name,
                                          &function, &line));
    EXPECT_STREQ(function, r.function);
  }
}

// The file named with a function found by symbols is the file symbol before it, as in the
// generic ELF search; a non-local one has none once a file symbol has followed other symbols.
TEST(ArmSymbols, LineLookupBySymbolsNamesTheFileBeforeTheFunction) {
  struct table {
    bool late_file;  // b.c and its local after a.c's symbols
    std::vector<elf_test::nearest_symbol> lookups;
  };
  const table tables[] = {
      {true,
       {
           {0x04, "local_fn", "a.c"},
           {0x0c, "local_fn", "a.c"},     // the local mapping symbol at 0x08 is skipped
           {0x24, "late_local", "b.c"},   // a local Thumb function after the late file symbol
           {0x14, "global_fn", nullptr},  // globals after a late file symbol have none
           {0x34, "late_global", nullptr},
       }},
      {false,
       {
           {0x04, "local_fn", "a.c"},
           {0x14, "global_fn", "a.c"},  // one file before every symbol names the globals too
           {0x34, "late_global", "a.c"},
       }},
  };
  for (const table& t : tables) {
    elf_test::scratch_directory dir;
    elf_builder::file f = arm_test::arm_file();
    f.symbols = {sym("a.c", 0, 0x04, 0xfff1), sym("local_fn", 0x00, 0x02, 1),
                 sym("$a", 0x08, 0x00, 1)};
    if (t.late_file) {
      f.symbols.push_back(sym("b.c", 0, 0x04, 0xfff1));
      f.symbols.push_back(sym("late_local", 0x21, 0x02, 1));  // Thumb: odd value
    }
    f.first_global = static_cast<uint32_t>(f.symbols.size()) + 1;
    f.symbols.push_back(sym("global_fn", 0x10, 0x12, 1));
    f.symbols.push_back(sym("late_global", 0x30, 0x12, 1));
    std::string path = arm_test::write(dir, "files.o", f);
    elf_test::read_file_handle h;
    ASSERT_TRUE(elf_test::open_object(h, path, "elf32-bigarm"));
    mox_section* text = mox_get_section_by_name(h.d, ".text");
    ASSERT_NE(text, nullptr);
    for (const elf_test::nearest_symbol& c : t.lookups) {
      elf_test::expect_nearest_symbol(h, *text, c);
    }
  }
}

TEST(ArmSymbols, ThumbSymbolsOfAFileReadAsFunctionsAndMappingSymbolsAreSpecial) {
  symbol_file file(false);
  elf_test::read_file_handle h;
  ASSERT_TRUE(elf_test::open_object(h, file.path, "elf32-bigarm"));
  int seen = 0;
  for (mox_symbol* s : h.symbols) {
    if (s == nullptr) continue;
    if (strcmp(s->name, "h") == 0) {
      seen++;
      EXPECT_EQ(s->value, 0x20u);
      EXPECT_TRUE(s->flags & SYM_FUNCTION);
      EXPECT_EQ(elf_st_type(elf_symbol_of(s)->internal.info), STT_ARM_TFUNC);
    }
    EXPECT_EQ(h.d->target->is_special_symbol(*h.d, s), strcmp(s->name, "$t") == 0) << s->name;
  }
  EXPECT_EQ(seen, 1);
}

}  // namespace
