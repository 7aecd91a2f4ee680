// DWARF 1 lookups on ".debug" and ".line" sections written byte by byte: units found through
// sibling links, rows as consecutive ranges, functions below a unit, padding entries, and
// damaged links and lengths that must end the walk.
#include <gtest/gtest.h>

#include <string>

#include "mox/dwarf/dwarf1.h"
#include "mox/mox.h"
#include "tests/tools/dwarf/dwarf_builder.h"

using namespace dwarf_test;

namespace {

enum : uint32_t { TAG_unit = 0x11, TAG_global_subroutine = 0x6, TAG_subroutine = 0x14,
                  TAG_variable = 0x34 };

struct answer {
  bool found;
  std::string file, function;
  unsigned line;
};

struct dwarf1_file {
  mox_descriptor* d = memory_object(true, FILE_EXECUTABLE);
  void* state = nullptr;
  mox_section* text = add_section(d, ".text", std::string(0x1000, '\0'), SEC_LOAD, 0);
  ~dwarf1_file() { mox_close(d); }
  answer at(mox_vma address) {
    const char* file = nullptr;
    const char* function = nullptr;
    answer a{};
    a.found = _mox_dwarf1_nearest_line(d, text, nullptr, address, &file, &function, &a.line,
                                       &state);
    a.file = file ? file : "";
    a.function = function ? function : "";
    return a;
  }
};

// one.c [0x100, 0x200) with alpha and beta below it and rows at 0x100, 0x120, 0x180; a padding
// entry; two.c [0x300, 0x400) without a sibling link, so gamma after it is not its child.
void add_sample(dwarf1_file& f) {
  dwarf1_writer w;
  size_t unit = w.begin(TAG_unit);
  w.sibling("after-one");
  w.name("one.c");
  w.low_high(0x100, 0x200);
  w.stmt_list(0);
  w.end(unit);
  size_t alpha = w.begin(TAG_global_subroutine);
  w.sibling("beta");
  w.name("alpha");
  w.out.u16(0x0025).u16(7);        // a data2 attribute that is skipped
  w.out.u16(0x0043).u16(2).u16(0);  // a block2 attribute
  w.low_high(0x100, 0x140);
  w.end(alpha);
  w.here("beta");
  size_t beta = w.begin(TAG_subroutine);
  w.sibling("after-beta");
  w.name("beta");
  w.low_high(0x140, 0x200);
  w.end(beta);
  w.here("after-beta");
  size_t var = w.begin(TAG_variable);  // the walk ends here: no sibling link
  w.name("v");
  w.end(var);
  w.here("after-one");
  w.padding(5);
  w.padding(4);
  size_t two = w.begin(TAG_unit);
  w.name("two.c");
  w.low_high(0x300, 0x400);
  std::string lines = dwarf1_line_table(0x100, {{10, 0}, {12, 0x20}, {15, 0x80}});
  w.stmt_list(static_cast<uint32_t>(lines.size()));
  w.end(two);
  size_t gamma = w.begin(TAG_subroutine);
  w.name("gamma");
  w.low_high(0x300, 0x340);
  w.end(gamma);
  w.padding(4);
  lines += dwarf1_line_table(0x300, {{20, 0}, {21, 0x10}});
  add_section(f.d, ".debug", w.out.data);
  add_section(f.d, ".line", lines);
}

TEST(Dwarf1Lookup, UnitsRowsAndFunctions) {
  dwarf1_file f;
  add_sample(f);
  struct {
    mox_vma address;
    bool found;
    const char* file;
    unsigned line;
    const char* function;
  } cases[] = {
      {0x110, true, "one.c", 10, "alpha"},
      {0x130, true, "one.c", 12, "alpha"},
      {0x150, true, "one.c", 12, "beta"},
      {0x17f, true, "one.c", 12, "beta"},
      {0x190, true, "", 0, "beta"},  // at or past the last row: no line
      {0x305, true, "two.c", 20, ""},  // no sibling link: gamma is not the unit's
      {0x315, false, "", 0, ""},
      {0x050, false, "", 0, ""},
      {0x450, false, "", 0, ""},
      {0x120, true, "one.c", 12, "alpha"},  // units parsed earlier answer again
  };
  for (const auto& c : cases) {
    answer a = f.at(c.address);
    EXPECT_EQ(a.found, c.found) << c.address;
    EXPECT_EQ(a.file, c.file) << c.address;
    EXPECT_EQ(a.line, c.line) << c.address;
    EXPECT_EQ(a.function, c.function) << c.address;
  }
}

TEST(Dwarf1Lookup, WithoutDebugSectionEveryCallFails) {
  dwarf1_file f;
  add_section(f.d, ".line", dwarf1_line_table(0x100, {{1, 0}, {2, 4}}));
  EXPECT_FALSE(f.at(0x100).found);
  EXPECT_FALSE(f.at(0x100).found);
}

// Links that lead backwards, lengths that run past the section, tables past ".line": each
// walk ends, and what was read before still answers.
TEST(Dwarf1Lookup, DamagedLinksAndLengthsEndTheWalk) {
  struct damage {
    const char* what;
    std::string debug, line;
    mox_vma address;
    bool found;
  };
  std::vector<damage> cases;
  {
    dwarf1_writer w;
    w.padding(4);
    size_t unit = w.begin(TAG_unit);
    w.sibling_value(static_cast<uint32_t>(unit));  // points at itself
    w.name("loop.c");
    w.low_high(0x500, 0x600);
    w.end(unit);
    cases.push_back({"unit linking to itself", w.out.data, "", 0x700, false});
  }
  {
    dwarf1_writer w;
    size_t unit = w.begin(TAG_unit);
    w.sibling("after");
    w.name("u.c");
    w.low_high(0x100, 0x200);
    w.stmt_list(0);
    w.end(unit);
    size_t child = w.begin(TAG_subroutine);
    w.sibling_value(static_cast<uint32_t>(child));  // a child linking to itself
    w.name("f");
    w.low_high(0x100, 0x180);
    w.end(child);
    w.here("after");
    w.padding(4);
    cases.push_back({"child linking to itself", w.out.data,
                     dwarf1_line_table(0x100, {{3, 0}, {4, 0x80}}), 0x110, true});
  }
  {
    dwarf1_writer w;
    size_t unit = w.begin(TAG_unit);
    w.name("u.c");
    w.low_high(0x100, 0x200);
    w.stmt_list(0);
    w.end(unit);
    w.out.put32_at(unit, 0x7fffffff);  // the length runs past the section
    cases.push_back({"entry past the end", w.out.data, "", 0x110, false});
  }
  {
    dwarf1_writer w;
    size_t unit = w.begin(TAG_unit);
    w.name("u.c");
    w.low_high(0x100, 0x200);
    w.stmt_list(0);
    w.end(unit);
    w.padding(4);
    // A table claiming 1000 rows in a section with room for two.
    std::string line = dwarf1_line_table(0x100, {{3, 0}, {4, 0x80}});
    bytes total;
    total.u32(8 + 10 * 1000);
    line.replace(0, 4, total.data);
    cases.push_back({"rows past the line section", w.out.data, line, 0x110, true});
  }
  {
    dwarf1_writer w;
    size_t unit = w.begin(TAG_unit);
    w.out.u16(0x0038).raw("no-nul");  // a name without its end inside the entry
    w.end(unit);
    w.padding(4);
    cases.push_back({"string past the entry", w.out.data, "", 0x110, false});
  }
  for (const damage& c : cases) {
    dwarf1_file f;
    add_section(f.d, ".debug", c.debug);
    if (!c.line.empty()) add_section(f.d, ".line", c.line);
    EXPECT_EQ(f.at(c.address).found, c.found) << c.what;
    EXPECT_FALSE(f.at(0xf00).found) << c.what;
  }
}

}  // namespace
