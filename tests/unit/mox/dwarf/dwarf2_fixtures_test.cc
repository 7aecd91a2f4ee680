// DWARF 2 lookups in the committed clang fixtures. Files of the generic ELF machines are read
// through the library; the big-endian ARM objects are looked at through their raw debugging
// sections put into an in-memory descriptor (their relocations hold the addends in place, and
// .text is their only code section, so the raw words are the values a link at 0 would give).
// Expected files and lines come from the sources and the line-marker table of the fixtures.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mox/dwarf/dwarf2.h"
#include "mox/mox.h"
#include "tests/tools/dwarf/dwarf_builder.h"

using namespace dwarf_test;

namespace {

std::string fixture(const char* name) { return std::string(OXA_FIXTURES_DIR) + "/" + name; }

struct step {
  const char* file;
  unsigned line;
  const char* function;
};

std::string describe(bool found, const char* file, unsigned line, const char* function) {
  if (!found) return "not found";
  return std::string(file ? file : "-") + ":" + std::to_string(line) + " " +
         (function ? function : "-");
}

// The raw debugging sections and .text of an ARM object in an in-memory descriptor.
struct raw_object {
  mox_descriptor* d;
  mox_section* text = nullptr;
  void* state = nullptr;
  std::vector<std::string> names;

  explicit raw_object(const char* name) {
    elf_sections e = read_elf32_sections(fixture(name));
    d = memory_object(e.big, 0);
    names.reserve(e.order.size());
    for (const std::string& n : e.order) {
      if (n != ".text" && n.rfind(".debug_", 0) != 0) continue;
      names.push_back(n);
      bool alloc = (e.flags[n] & 2) != 0;
      mox_section* s = add_section(d, names.back().c_str(), e.contents[n],
                                   alloc ? SEC_LOAD | SEC_ALLOC | SEC_CODE : SEC_DEBUG, 0, 2);
      if (n == ".text") text = s;
    }
  }
  ~raw_object() {
    _mox_dwarf2_cleanup(&state);
    mox_close(d);
  }
  // The answer and then every inlined caller, outermost last.
  std::vector<std::string> chain(mox_vma offset) {
    const char* file = nullptr;
    const char* function = nullptr;
    unsigned line = 0;
    std::vector<std::string> out;
    bool found = _mox_dwarf2_nearest_line(d, text, nullptr, offset, &file, &function, &line, 0,
                                          &state);
    out.push_back(describe(found, file, line, function));
    while (found && _mox_dwarf2_inlined_caller(d, &file, &function, &line, &state)) {
      out.push_back(describe(true, file, line, function));
    }
    return out;
  }
};

TEST(Dwarf2Fixtures, InlinedChainOfArmObject) {
  raw_object o("armeb/inline-O1.o");
  ASSERT_NE(o.text, nullptr);
  using chain = std::vector<std::string>;
  // square's body (lines 8 and 9) is inlined into sum_squares at lines 14 and 15, which is
  // inlined into use_inline at line 20. Offset 0 has two rows, use_inline's opening line 19
  // and then square's body: the earlier one answers there.
  struct {
    mox_vma offset;
    chain expected;
  } cases[] = {
      {0x00, {"src/inline.c:19 square", "src/inline.c:14 sum_squares", "src/inline.c:20 use_inline"}},
      {0x0c, {"src/inline.c:8 square", "src/inline.c:15 sum_squares", "src/inline.c:20 use_inline"}},
      {0x10, {"src/inline.c:9 square", "src/inline.c:15 sum_squares", "src/inline.c:20 use_inline"}},
      {0x14, {"src/inline.c:15 sum_squares", "src/inline.c:20 use_inline"}},
      {0x18, {"src/inline.c:20 use_inline"}},
  };
  for (const auto& c : cases) EXPECT_EQ(o.chain(c.offset), c.expected) << c.offset;
}

TEST(Dwarf2Fixtures, FunctionsOfArmObjects) {
  struct {
    const char* file;
    mox_vma offset;
    const char* expected;
  } cases[] = {
      // arith.o: scale-body is line 17, add_numbers-body 22, add_numbers-return 24.
      {"armeb/arith.o", 0x18, "src/arith.c:22 add_numbers"},
      {"armeb/arith.o", 0x48, "src/arith.c:24 add_numbers"},
      {"armeb/arith.o", 0x88, "src/arith.c:17 scale"},
      {"armeb/arith.o", 0xd0, "src/arith.c:31 weak_hook"},
      {"armeb/arith.o", 0x110, "src/arith.c:36 total"},
      // multi-cu.o: two units in one .text; the Thumb functions of the second one start
      // with the line of their opening brace, one below the declaration.
      {"armeb/multi-cu.o", 0x7c + 8, "src/arith.c:17 scale"},
      {"armeb/multi-cu.o", 0x138, "src/thumb.c:10 collatz_length"},
      {"armeb/multi-cu.o", 0x164, "src/thumb.c:5 step"},
      {"armeb/multi-cu.o", 0x18e, "src/thumb.c:20 thumb_sum"},
  };
  for (const auto& c : cases) {
    raw_object o(c.file);
    ASSERT_NE(o.text, nullptr) << c.file;
    EXPECT_EQ(o.chain(c.offset)[0], c.expected) << c.file << " " << c.offset;
  }
}

std::vector<std::string> texts;
void record_text(const char* format, ...) { texts.push_back(format); }

TEST(Dwarf2Fixtures, VersionThreeObjectIsRefused) {
  texts.clear();
  mox_error_handler_type old = mox_set_error_handler(record_text);
  raw_object o("armeb/arith-dwarf3.o");
  EXPECT_EQ(o.chain(0x18)[0], "not found");
  mox_set_error_handler(old);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0],
            "Dwarf Error: found dwarf version '%u', this reader only handles version 2 "
            "information.");
}

// ---- files read through the library ----

struct read_file {
  mox_descriptor* d = nullptr;
  std::vector<mox_symbol*> symbols;
  void* state = nullptr;

  explicit read_file(const char* name) {
    d = mox_open_for_reading(fixture(name).c_str(), nullptr);
    if (d == nullptr || !mox_recognize(d, MOX_FORMAT_OBJECT)) return;
    int64_t bound = d->target->symbol_table_bound(*d);
    if (bound <= 0) return;
    symbols.resize(static_cast<size_t>(bound) / sizeof(mox_symbol*) + 1);
    int32_t count = d->target->read_symbol_table(*d, symbols.data());
    symbols.resize(count < 0 ? 0 : static_cast<size_t>(count) + 1);
  }
  ~read_file() {
    _mox_dwarf2_cleanup(&state);
    if (d != nullptr) mox_close(d);
  }
  bool usable() const { return !symbols.empty(); }
  mox_symbol* symbol(const char* name) {
    for (mox_symbol* s : symbols) {
      if (s != nullptr && strcmp(s->name, name) == 0) return s;
    }
    return nullptr;
  }
};

struct function_case {
  const char* name;
  const char* file;
  unsigned decl_line;
};

// Every function is found at its own code, named, in its file, and its symbol's line is the
// declaration line the marker table gives.
void check_functions(const char* path, const std::vector<function_case>& cases) {
  read_file f(path);
  ASSERT_TRUE(f.usable()) << path;
  for (const function_case& c : cases) {
    mox_symbol* sym = f.symbol(c.name);
    ASSERT_NE(sym, nullptr) << path << " " << c.name;
    const char* file = nullptr;
    const char* function = nullptr;
    unsigned line = 0;
    ASSERT_TRUE(_mox_dwarf2_nearest_line(f.d, sym->section, f.symbols.data(), sym->value + 8,
                                         &file, &function, &line, 0, &f.state))
        << path << " " << c.name;
    EXPECT_STREQ(function, c.name) << path;
    EXPECT_STREQ(file, c.file) << path << " " << c.name;
    EXPECT_GT(line, c.decl_line) << path << " " << c.name;  // inside the body
    EXPECT_LT(line, c.decl_line + 6) << path << " " << c.name;
    ASSERT_TRUE(_mox_dwarf2_symbol_line(f.d, f.symbols.data(), sym, &file, &line, 0, &f.state))
        << path << " " << c.name;
    EXPECT_STREQ(file, c.file) << path << " " << c.name;
    EXPECT_EQ(line, c.decl_line) << path << " " << c.name;
  }
}

const std::vector<function_case> program_functions = {
    {"main", "src/main.c", 8},          {"lib_add", "src/lib.c", 6},
    {"lib_old_add", "src/lib.c", 12},   {"lib_count", "src/lib.c", 17},
    {"collatz_length", "src/thumb.c", 9}, {"step", "src/thumb.c", 4},
    {"thumb_sum", "src/thumb.c", 19},
};

TEST(Dwarf2Fixtures, LinkedProgramsOfOtherMachines) {
  for (const char* path : {"mips/prog", "i686/prog", "ppc/prog"}) {
    check_functions(path, program_functions);
  }
}

// A relocatable object: .debug_info and .debug_line are read with their relocations.
TEST(Dwarf2Fixtures, RelocatableObjectOfOtherMachine) {
  check_functions("i686/arith.o", {{"scale", "src/arith.c", 15},
                                   {"add_numbers", "src/arith.c", 20},
                                   {"weak_hook", "src/arith.c", 27},
                                   {"total", "src/arith.c", 34}});
}

}  // namespace

namespace {

// Through the vector's slots, as the tools ask: the generic ELF vectors answer from DWARF, and
// closing the file releases what the reader kept.
TEST(Dwarf2Fixtures, GenericVectorSlotsAnswerFromDwarf) {
  read_file f("mips/prog");
  ASSERT_TRUE(f.usable());
  mox_symbol* sym = f.symbol("lib_add");
  ASSERT_NE(sym, nullptr);
  const char* file = nullptr;
  const char* function = nullptr;
  unsigned line = 0;
  ASSERT_TRUE(f.d->target->nearest_line(*f.d, *sym->section, f.symbols.data(), sym->value + 8,
                                        &file, &function, &line));
  EXPECT_STREQ(file, "src/lib.c");
  EXPECT_STREQ(function, "lib_add");
  EXPECT_GT(line, 6u);
  EXPECT_FALSE(f.d->target->inlined_caller(*f.d, &file, &function, &line));
  ASSERT_TRUE(f.d->target->symbol_line(*f.d, f.symbols.data(), sym, &file, &line));
  EXPECT_STREQ(file, "src/lib.c");
  EXPECT_EQ(line, 6u);
}

}  // namespace

namespace {

// The ARM objects read through the library: relocations applied to the debugging sections,
// and the per-function sections of sections.o placed one after the other for the lookup.
TEST(Dwarf2Fixtures, ArmObjectsThroughTheLibrary) {
  {
    read_file f("armeb/inline-O1.o");
    ASSERT_TRUE(f.usable());
    mox_symbol* sym = f.symbol("use_inline");
    ASSERT_NE(sym, nullptr);
    const char* file = nullptr;
    const char* function = nullptr;
    unsigned line = 0;
    std::vector<std::string> chain;
    bool found = f.d->target->nearest_line(*f.d, *sym->section, f.symbols.data(), sym->value,
                                           &file, &function, &line);
    chain.push_back(describe(found, file, line, function));
    while (found && f.d->target->inlined_caller(*f.d, &file, &function, &line)) {
      chain.push_back(describe(true, file, line, function));
    }
    EXPECT_EQ(chain, (std::vector<std::string>{"src/inline.c:19 square",
                                               "src/inline.c:14 sum_squares",
                                               "src/inline.c:20 use_inline"}));
  }
  {
    read_file f("armeb/sections.o");
    ASSERT_TRUE(f.usable());
    // greeting_text has no prologue: its opening line 19 and its body line 20 are two rows at
    // its first address, and the earlier one answers up to the next row.
    struct {
      const char* name;
      unsigned body_line;
      unsigned decl_line;
    } cases[] = {{"first_function", 10, 8}, {"second_function", 15, 13},
                 {"greeting_text", 19, 18}};
    for (const auto& c : cases) {
      mox_symbol* sym = f.symbol(c.name);
      ASSERT_NE(sym, nullptr) << c.name;
      const char* file = nullptr;
      const char* function = nullptr;
      unsigned line = 0;
      bool found = f.d->target->nearest_line(*f.d, *sym->section, f.symbols.data(),
                                             sym->value + 8, &file, &function, &line);
      EXPECT_EQ(describe(found, file, line, function),
                "src/sections.c:" + std::to_string(c.body_line) + " " + c.name);
      ASSERT_TRUE(f.d->target->symbol_line(*f.d, f.symbols.data(), sym, &file, &line));
      EXPECT_EQ(line, c.decl_line) << c.name;
    }
    for (mox_section* s = f.d->first_section; s != nullptr; s = s->next) {
      EXPECT_EQ(s->vma, 0u) << s->name;
    }
  }
}

}  // namespace
