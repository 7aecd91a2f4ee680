// DWARF 2 lookups on debugging sections written byte by byte into an in-memory descriptor:
// lines between rows, the function-start rule, inlined chains, file names, ranges, symbol
// lines, the placement of relocatable sections, every error text, damaged data that must
// neither crash nor loop, and many lookups in a large unit.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "mox/dwarf/dwarf2.h"
#include "mox/mox.h"
#include "tests/tools/dwarf/dwarf_builder.h"
#include "tests/unit/cpu_seconds.h"

using namespace dwarf_test;

namespace {

// The numbers are those of the DWARF standard, with the vendor attribute for linkage names at
// 0x2007. The tests put them into abbreviation tables and then write matching entry bodies by
// hand. Nothing compares the two, so a value of the wrong width or order shifts everything after
// it in the unit.
enum : uint32_t {
  TAG_compile_unit = 0x11, TAG_subprogram = 0x2e, TAG_inlined = 0x1d, TAG_variable = 0x34,
  TAG_lexical_block = 0x0b,
  AT_name = 0x03, AT_stmt_list = 0x10, AT_low_pc = 0x11, AT_high_pc = 0x12, AT_comp_dir = 0x1b,
  AT_origin = 0x31, AT_decl_file = 0x3a, AT_decl_line = 0x3b, AT_external = 0x3f,
  AT_specification = 0x47, AT_ranges = 0x55, AT_call_file = 0x58, AT_call_line = 0x59,
  AT_location = 0x02, AT_linkage = 0x2007,
  FORM_addr = 0x01, FORM_data1 = 0x0b, FORM_data4 = 0x06, FORM_string = 0x08, FORM_ref4 = 0x13,
  FORM_strp = 0x0e, FORM_flag = 0x0c, FORM_block1 = 0x0a, FORM_ref_addr = 0x10,
};

// Formatted texts given to the library's error handler.
struct messages {
  // The handler is a plain function pointer with no context argument, so the texts go to one
  // static list shared by all instances.
  static std::vector<std::string>& list() {
    static std::vector<std::string> l;
    return l;
  }
  // Formats at once, since the arguments are gone after the call. Texts longer than 511 characters
  // would be cut.
  static void handler(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    list().push_back(text);
  }
  // Installing the handler also clears the shared list, so a nested instance would wipe the texts
  // of the outer one. The destructor puts the previous handler back.
  messages() : old_(mox_set_error_handler(handler)) { list().clear(); }
  ~messages() { mox_set_error_handler(old_); }
  mox_error_handler_type old_;
};

// One looked-up answer.
struct answer {
  // Defaults describe a failed lookup; null names from the reader are turned into empty strings by
  // the methods that fill this in.
  bool found = false;
  std::string file, function;
  unsigned line = 0;
};

// A descriptor with sections and the reader's state, released together.
struct debug_file {
  mox_descriptor* d;
  // Starts null and is filled by the reader through its address. Keeping it between calls lets
  // later lookups reuse units already read and lets caller() continue from the last lookup.
  void* state = nullptr;
  explicit debug_file(mox_flags flags = FILE_EXECUTABLE, bool big = true)
      : d(memory_object(big, flags)) {}
  // The reader's state goes first, while the descriptor it was built from is still open.
  ~debug_file() {
    _mox_dwarf2_cleanup(&state);
    mox_close(d);
  }
  mox_section* add(const char* name, const std::string& data, mox_flags flags = 0,
                   mox_vma vma = 0, uint32_t align = 0) {
    return add_section(d, name, data, flags, vma, align);
  }
  // The offset counts from the start of the section: 0x18 in a section at 0x1000 asks about
  // address 0x1018. No symbol table is passed, so names come from the debugging entries alone.
  answer at(mox_section* s, mox_vma offset) {
    const char* file = nullptr;
    const char* function = nullptr;
    answer a;
    a.found = _mox_dwarf2_nearest_line(d, s, nullptr, offset, &file, &function, &a.line, 0,
                                       &state);
    a.file = file ? file : "";
    a.function = function ? function : "";
    return a;
  }
  // Steps one level outward from the last lookup through the same state, so the result depends on
  // the calls made before it.
  answer caller() {
    const char* file = nullptr;
    const char* function = nullptr;
    answer a;
    a.found = _mox_dwarf2_inlined_caller(d, &file, &function, &a.line, &state);
    a.file = file ? file : "";
    a.function = function ? function : "";
    return a;
  }
};

void expect_answer(const answer& a, const char* file, unsigned line, const char* function,
                   const std::string& where) {
  EXPECT_TRUE(a.found) << where;
  EXPECT_EQ(a.file, file) << where;
  EXPECT_EQ(a.line, line) << where;
  EXPECT_EQ(a.function, function) << where;
}

// ---- a unit with nested inlined functions, two files and a variable ----

const std::vector<abbrev_decl> sample_abbrevs = {
    {1, TAG_compile_unit, true,
     {{AT_name, FORM_string}, {AT_comp_dir, FORM_string}, {AT_stmt_list, FORM_data4},
      {AT_low_pc, FORM_addr}, {AT_high_pc, FORM_addr}}},
    {2, TAG_subprogram, true,
     {{AT_name, FORM_string}, {AT_low_pc, FORM_addr}, {AT_high_pc, FORM_addr},
      {AT_decl_file, FORM_data1}, {AT_decl_line, FORM_data1}}},
    {3, TAG_inlined, true,
     {{AT_origin, FORM_ref4}, {AT_low_pc, FORM_addr}, {AT_high_pc, FORM_addr},
      {AT_call_file, FORM_data1}, {AT_call_line, FORM_data1}}},
    {4, TAG_subprogram, false,
     {{AT_name, FORM_string}, {AT_decl_file, FORM_data1}, {AT_decl_line, FORM_data1}}},
    {5, TAG_variable, false,
     {{AT_name, FORM_string}, {AT_decl_file, FORM_data1}, {AT_decl_line, FORM_data1},
      {AT_external, FORM_flag}, {AT_location, FORM_block1}}},
    {6, TAG_lexical_block, true, {{AT_low_pc, FORM_addr}, {AT_high_pc, FORM_addr}}},
};

// Builds one unit: two abstract functions, use_inline with a nested inlined chain, helper, and
// four variables. The abstract entries come first so that their offsets are known when the inlined
// instances refer to them.
std::string sample_info() {
  bytes b;
  // A DWARF 2 unit header takes 4 bytes of length, 2 of version, 4 of abbreviation offset and 1 of
  // address size. FORM_ref4 counts from the start of the unit, so these 11 bytes are added to
  // positions in the body.
  const uint32_t header = 11;
  b.uleb(1).str("main.c").str("/work").u32(0).u32(0x1000).u32(0x1100);
  // The unit entry takes 1 + 7 + 6 + 12 = 26 bytes, so square lies at 11 + 26 = 37.
  uint32_t square = header + static_cast<uint32_t>(b.size());
  b.uleb(4).str("square").u8(1).u8(6);
  uint32_t sum_squares = header + static_cast<uint32_t>(b.size());
  b.uleb(4).str("sum_squares").u8(1).u8(12);
  b.uleb(2).str("use_inline").u32(0x1000).u32(0x1040).u8(1).u8(18);
  b.uleb(6).u32(0x1008).u32(0x1038);  // a block between the function and what it inlines
  b.uleb(3).u32(sum_squares).u32(0x1010).u32(0x1030).u8(1).u8(20);
  b.uleb(3).u32(square).u32(0x1014).u32(0x101c).u8(1).u8(14);
  b.u8(0);  // children of square's instance
  b.u8(0);  // children of sum_squares' instance
  b.u8(0);  // children of the block
  b.u8(0);  // children of use_inline
  b.uleb(2).str("helper").u32(0x1040).u32(0x1080).u8(2).u8(30);
  // Abbreviation 2 declares children, so even the childless helper needs its own closing zero;
  // without it the variables would be read as its children.
  b.u8(0);
  // After name, file, line and the external flag comes a location block of 5 bytes: operation 3,
  // which pushes an address, and the four address bytes.
  b.uleb(5).str("other").u8(1).u8(3).u8(1).u8(5).u8(3).u32(0x2004);
  b.uleb(5).str("twin").u8(1).u8(50).u8(1).u8(5).u8(3).u32(0x2008);
  b.uleb(5).str("twin").u8(1).u8(51).u8(1).u8(5).u8(3).u32(0x2008);
  b.uleb(5).str("counter").u8(1).u8(4).u8(1).u8(5).u8(3).u32(0x2000);
  b.u8(0);
  return info_unit(b.data);
}

std::string sample_lines() {
  line_header h;
  h.directories = {"/usr/include"};
  h.files = {{"main.c", 0}, {"util.h", 1}};
  line_program p;
  uint32_t a = 0x1000, l = 1;
  p.set_address(0x1000);
  p.row(a, l, 0x1000, 18).row(a, l, 0x1008, 20).row(a, l, 0x1014, 8).row(a, l, 0x101c, 14);
  p.row(a, l, 0x1030, 21);
  // The file register keeps its value, so both following rows belong to util.h, whose directory 1
  // is /usr/include.
  p.set_file(2);
  p.row(a, l, 0x1040, 30).row(a, l, 0x1050, 32);
  // The end marker is placed at 0x1080, so the row at 0x1050 covers 0x30 bytes.
  p.advance_pc(0x1080 - 0x1050).end_sequence();
  return line_unit(h, p.data);
}

// Adds the debugging sections only. The caller supplies .text at 0x1000 and, for the variables,
// .data at 0x2000, because the entries hold those absolute addresses.
void add_sample(debug_file& f) {
  f.add(".debug_abbrev", abbrev_section(sample_abbrevs));
  f.add(".debug_info", sample_info());
  f.add(".debug_line", sample_lines());
}

TEST(Dwarf2Lookup, LinesFunctionsAndFiles) {
  debug_file f;
  mox_section* text = f.add(".text", std::string(0x100, '\0'), SEC_LOAD | SEC_ALLOC, 0x1000);
  add_sample(f);
  // Offset 0x18 is address 0x1018, inside use_inline, sum_squares and square at once, and the
  // innermost one names it. Offset 0x7f is the last byte before the end marker at 0x1080 and still
  // takes the row from 0x1050.
  struct {
    mox_vma offset;
    const char* file;
    unsigned line;
    const char* function;
  } cases[] = {
      {0x00, "/work/main.c", 18, "use_inline"},  // a row's own address
      {0x04, "/work/main.c", 18, "use_inline"},  // between two rows: the lower one
      {0x0c, "/work/main.c", 20, "use_inline"},  // in a block, not a function
      // sum_squares starts between the rows at 0x1008 and 0x1014: the upper row answers.
      {0x12, "/work/main.c", 8, "sum_squares"},
      {0x18, "/work/main.c", 8, "square"},
      {0x44, "/usr/include/util.h", 30, "helper"},
      {0x7f, "/usr/include/util.h", 32, "helper"},
  };
  for (const auto& c : cases) {
    expect_answer(f.at(text, c.offset), c.file, c.line, c.function,
                  "offset " + std::to_string(c.offset));
  }
  // The end of the sequence has no row above it; the unit still covers it, but nothing
  // answers there, nor below the unit.
  EXPECT_FALSE(f.at(text, 0x80).found);
  // An empty section at 0x800 serves to ask about an address below the unit's start at 0x1000.
  mox_section* low = f.add(".low", "", SEC_LOAD, 0x800);
  EXPECT_FALSE(f.at(low, 0).found);
}

TEST(Dwarf2Lookup, InlinedCallersWalkOutward) {
  debug_file f;
  mox_section* text = f.add(".text", std::string(0x100, '\0'), SEC_LOAD, 0x1000);
  add_sample(f);
  EXPECT_FALSE(f.caller().found);  // nothing looked up yet
  expect_answer(f.at(text, 0x18), "/work/main.c", 8, "square", "innermost");
  // The line is square's call line, not the line of a row: 14 is where sum_squares calls square,
  // and the next step gives 20 in the same way.
  expect_answer(f.caller(), "/work/main.c", 14, "sum_squares", "first step");
  expect_answer(f.caller(), "/work/main.c", 20, "use_inline", "second step");
  // use_inline is an ordinary function, so the chain ends there.
  EXPECT_FALSE(f.caller().found);
  // A lookup in a function that is not inlined leaves no chain behind.
  f.at(text, 0x18);
  // The lookup before this one left a chain of two callers; this one lands in helper and has to
  // discard it.
  f.at(text, 0x44);
  EXPECT_FALSE(f.caller().found);
}

TEST(Dwarf2Lookup, SymbolLines) {
  debug_file f;
  mox_section* text = f.add(".text", std::string(0x100, '\0'), SEC_LOAD, 0x1000);
  mox_section* data = f.add(".data", std::string(0x10, '\0'), SEC_LOAD, 0x2000);
  add_sample(f);
  // Symbol values count from their section: helper is 0x1000 + 0x40 = 0x1040, where its entry
  // begins. With value 0 the address is that of use_inline, so the name does not match. Likewise
  // counter at 0x2004 meets the address of other.
  struct {
    const char* name;
    mox_section* section;
    mox_vma value;
    mox_flags flags;
    bool found;
    const char* file;
    unsigned line;
  } cases[] = {
      {"helper", text, 0x40, SYM_FUNCTION | SYM_GLOBAL, true, "/usr/include/util.h", 30},
      {"use_inline", text, 0x00, SYM_FUNCTION | SYM_GLOBAL, true, "/work/main.c", 18},
      {"helper", text, 0x00, SYM_FUNCTION, false, "", 0},  // name and address must agree
      {"counter", data, 0x00, SYM_GLOBAL | SYM_OBJECT, true, "/work/main.c", 4},
      {"counter", data, 0x04, SYM_GLOBAL | SYM_OBJECT, false, "", 0},
      {"other", data, 0x04, SYM_GLOBAL | SYM_OBJECT, true, "/work/main.c", 3},
      {"twin", data, 0x08, SYM_GLOBAL | SYM_OBJECT, true, "/work/main.c", 51},  // newest
  };
  for (const auto& c : cases) {
    mox_symbol sym{f.d, c.name, c.value, c.flags, c.section, {nullptr}};
    const char* file = nullptr;
    unsigned line = 0;
    bool found = _mox_dwarf2_symbol_line(f.d, nullptr, &sym, &file, &line, 0, &f.state);
    EXPECT_EQ(found, c.found) << c.name << " " << c.value;
    EXPECT_EQ(file ? file : "", std::string(c.file)) << c.name;
    EXPECT_EQ(line, c.line) << c.name;
  }
}

// Has no compilation directory, so file names stay as written in the line table, and no function
// entries. The unit is marked as having children, so its body still needs a closing zero.
std::vector<abbrev_decl> plain_abbrevs_for_rows() {
  return {{1, TAG_compile_unit, true,
           {{AT_name, FORM_string}, {AT_stmt_list, FORM_data4}, {AT_low_pc, FORM_addr},
            {AT_high_pc, FORM_addr}}}};
}

// Rows at 0x100 (line 10) and 0x120 (line 20), ending at 0x140; f starts at 0x110, between
// them; g lies below every row.
TEST(Dwarf2Lookup, FunctionStartBetweenRowsAndBelowAllRows) {
  debug_file f;
  mox_section* text = f.add(".text", std::string(0x200, '\0'), SEC_LOAD, 0);
  f.add(".debug_abbrev", abbrev_section(sample_abbrevs));
  bytes b;
  // The unit's range starts at 0x80, well below the first row at 0x100, so that an address inside
  // g is still looked up in this unit.
  b.uleb(1).str("t.c").str("/d").u32(0).u32(0x80).u32(0x140);
  b.uleb(2).str("f").u32(0x110).u32(0x140).u8(1).u8(9).u8(0);
  b.uleb(2).str("g").u32(0x80).u32(0x100).u8(1).u8(2).u8(0);
  b.u8(0);
  f.add(".debug_info", info_unit(b.data));
  line_header h;
  h.files = {{"t.c", 0}};
  line_program p;
  uint32_t a = 0x100, l = 1;
  // After the second row the address is 0x120, so advancing by 0x20 ends the sequence at 0x140,
  // the end of both the unit and f.
  p.set_address(0x100).row(a, l, 0x100, 10).row(a, l, 0x120, 20).advance_pc(0x20).end_sequence();
  f.add(".debug_line", line_unit(h, p.data));

  expect_answer(f.at(text, 0x114), "/d/t.c", 20, "f", "function start inside the pair");
  expect_answer(f.at(text, 0x110), "/d/t.c", 20, "f", "at the function start");
  expect_answer(f.at(text, 0x104), "/d/t.c", 10, "", "no function there");
  expect_answer(f.at(text, 0x90), "/d/t.c", 10, "g", "below all rows: the lowest row");
}

// Two rows at one address: the later one sorts below the earlier, so the earlier answers. A
// sequence ending where the next begins: the ordinary row sorts above the end of the earlier
// sequence.
TEST(Dwarf2Lookup, RowsAtTheSameAddress) {
  debug_file f;
  mox_section* text = f.add(".text", std::string(0x400, '\0'), SEC_LOAD, 0);
  f.add(".debug_abbrev", abbrev_section(plain_abbrevs_for_rows()));
  bytes b;
  b.uleb(1).str("s.c").u32(0).u32(0x100).u32(0x300);
  b.u8(0);
  f.add(".debug_info", info_unit(b.data));
  line_header h;
  h.files = {{"s.c", 0}};
  line_program p;
  uint32_t a = 0x100, l = 1;
  p.set_address(0x100).row(a, l, 0x100, 5).row(a, l, 0x100, 6).row(a, l, 0x110, 7);
  p.advance_pc(0x200 - 0x110).end_sequence();
  // Ending a sequence resets the machine's registers, so the mirrored address and line must be
  // reset too, or the next row would be encoded from the wrong starting point.
  a = 0x200;
  l = 1;
  p.set_address(0x200).row(a, l, 0x200, 9).advance_pc(0x100).end_sequence();
  f.add(".debug_line", line_unit(h, p.data));
  expect_answer(f.at(text, 0x100), "s.c", 5, "", "the earlier of two rows, at their address");
  expect_answer(f.at(text, 0x104), "s.c", 5, "", "the earlier of two rows, above it");
  // 0x200 is both the end marker of the first sequence and a row of the second. Taking the end
  // marker would give no line.
  expect_answer(f.at(text, 0x200), "s.c", 9, "", "a sequence starting where one ended");
  expect_answer(f.at(text, 0x1ff), "s.c", 7, "", "just before the end of a sequence");
}

TEST(Dwarf2Lookup, VersionThreeUnitIsReportedAndLaterUnitsAnswer) {
  messages m;
  debug_file f;
  mox_section* text = f.add(".text", std::string(0x200, '\0'), SEC_LOAD, 0x1000);
  f.add(".debug_abbrev", abbrev_section(sample_abbrevs));
  // Covers the same addresses as the sample unit and stands before it, so accepting it would show
  // up as new.c in the answer.
  bytes v3;
  v3.uleb(1).str("new.c").str("/d").u32(0).u32(0x1000).u32(0x1100).u8(0);
  // The sample's references are relative to its own unit, so it can follow another unit unchanged.
  f.add(".debug_info", info_unit(v3.data, 3) + sample_info());
  f.add(".debug_line", sample_lines());
  // Cleared so that the code checked below can only come from this lookup.
  mox_set_error(MOX_ERROR_NONE);
  expect_answer(f.at(text, 0x04), "/work/main.c", 18, "use_inline", "after a version 3 unit");
  ASSERT_EQ(m.list().size(), 1u);
  EXPECT_EQ(m.list()[0],
            "Dwarf Error: found dwarf version '3', this reader only handles version 2 "
            "information.");
  EXPECT_EQ(mox_get_error(), MOX_ERROR_BAD_VALUE);
  // The version 3 unit is not read again.
  expect_answer(f.at(text, 0x44), "/usr/include/util.h", 30, "helper", "again");
  // The count is still one: the refused unit produced no second message.
  EXPECT_EQ(m.list().size(), 1u);
}

// ---- damaged or unusual input: the message, and whether a line is still found ----

struct damage {
  const char* what;
  std::string abbrev, info, line, str, ranges;
  // The abbreviation and line sections are added even when their strings are empty, so leaving
  // them out takes a flag. The string and range sections are simply skipped when empty.
  bool no_abbrev = false, no_line = false;
  bool found;
  // The exact texts expected, in order; an empty list means that no message may appear.
  std::vector<std::string> texts;
};

// The smallest useful pair: a unit with a range and a function without children. Function entries
// therefore need no closing zero, unlike those of the sample table.
const std::vector<abbrev_decl> plain_abbrevs = {
    {1, TAG_compile_unit, true,
     {{AT_name, FORM_string}, {AT_stmt_list, FORM_data4}, {AT_low_pc, FORM_addr},
      {AT_high_pc, FORM_addr}}},
    {2, TAG_subprogram, false,
     {{AT_name, FORM_string}, {AT_low_pc, FORM_addr}, {AT_high_pc, FORM_addr}}},
};

// One function p that fills the unit's whole range, 0x100 to 0x200. The final zero closes the
// unit's children.
std::string plain_unit_body(uint32_t line_offset = 0) {
  bytes b;
  b.uleb(1).str("p.c").u32(line_offset).u32(0x100).u32(0x200);
  b.uleb(2).str("p").u32(0x100).u32(0x200).u8(0);
  return b.data;
}

std::string plain_lines(const line_header& h = {}, const std::string& extra = "") {
  line_header header = h;
  // Rows refer to file 1 by default, so a header without files gets one.
  if (header.files.empty()) header.files = {{"p.c", 0}};
  line_program p;
  uint32_t a = 0x100, l = 1;
  p.set_address(0x100).raw(extra).row(a, l, 0x100, 5).row(a, l, 0x180, 7);
  p.advance_pc(0x80).end_sequence();
  return line_unit(header, p.data);
}

std::vector<damage> damage_cases() {
  std::vector<damage> cases;
  std::string abbrevs = abbrev_section(plain_abbrevs);
  auto base = [&](const char* what) {
    damage d;
    d.what = what;
    d.abbrev = abbrevs;
    d.info = info_unit(plain_unit_body());
    d.line = plain_lines();
    d.found = true;
    return d;
  };
  {
    damage d = base("address size 8");
    d.info = info_unit(plain_unit_body(), 2, 0, 8);
    d.found = false;
    d.texts = {"Dwarf Error: found address size '8', this reader can not handle sizes greater "
               "than '4'."};
    cases.push_back(d);
  }
  {
    // Size 3 is not above 4, so it gets the other message, the one that lists the accepted sizes.
    damage d = base("address size 3");
    d.info = info_unit(plain_unit_body(), 2, 0, 3);
    d.found = false;
    d.texts = {"Dwarf Error: found address size '3', this reader can only handle address "
               "sizes '2', '4' and '8'."};
    cases.push_back(d);
  }
  {
    damage d = base("abbreviation offset past the section");
    d.info = info_unit(plain_unit_body(), 2, 500);
    d.found = false;
    // The size is taken from the section itself, so the text stays right when the table changes.
    d.texts = {"Dwarf Error: Abbrev offset (500) greater than or equal to .debug_abbrev size "
               "(" + std::to_string(abbrevs.size()) + ")."};
    cases.push_back(d);
  }
  {
    damage d = base("no abbreviations");
    d.no_abbrev = true;
    d.found = false;
    d.texts = {"Dwarf Error: Can't find .debug_abbrev section."};
    cases.push_back(d);
  }
  {
    damage d = base("first entry 0");
    // A body of a single zero byte: code 0 is the null entry, which cannot stand for a unit.
    d.info = info_unit(std::string(1, '\0'));
    d.found = false;
    d.texts = {"Dwarf Error: Bad abbrev number: 0."};
    cases.push_back(d);
  }
  {
    damage d = base("first entry unknown");
    d.info = info_unit(std::string(1, '\x09'));
    d.found = false;
    d.texts = {"Dwarf Error: Could not find abbrev number 9."};
    cases.push_back(d);
  }
  {
    damage d = base("child entry unknown");
    bytes b;
    // The unit entry is sound and only its child has a code not in the table, yet the whole unit
    // is expected to give no answer.
    b.uleb(1).str("p.c").u32(0).u32(0x100).u32(0x200).uleb(7);
    d.info = info_unit(b.data);
    d.found = false;
    d.texts = {"Dwarf Error: Could not find abbrev number 7."};
    cases.push_back(d);
  }
  {
    damage d = base("no line section");
    d.no_line = true;
    d.found = false;
    d.texts = {"Dwarf Error: Can't find .debug_line section."};
    cases.push_back(d);
  }
  {
    damage d = base("line offset past the section");
    d.info = info_unit(plain_unit_body(4000));
    d.found = false;
    d.texts = {"Dwarf Error: Line offset (4000) greater than or equal to .debug_line size (" +
               std::to_string(d.line.size()) + ")."};
    cases.push_back(d);
  }
  {
    damage d = base("line_range 0");
    line_header h;
    // Special opcodes are decoded by dividing by line_range, so a zero has to be refused before
    // the program is run.
    h.line_range = 0;
    d.line = plain_lines(h);
    d.found = false;
    d.texts = {"Dwarf Error: mangled line number section."};
    cases.push_back(d);
  }
  {
    damage d = base("unknown extended opcode");
    bytes op;
    // Zero opens an extended opcode, 1 is its length and 0x77 the opcode. Although the length
    // tells where it ends, the test expects the table to be refused, not the opcode skipped.
    op.u8(0).uleb(1).u8(0x77);
    d.line = plain_lines({}, op.data);
    d.found = false;
    d.texts = {"Dwarf Error: mangled line number section."};
    cases.push_back(d);
  }
  {
    damage d = base("extended opcode length in two bytes");
    bytes op;
    // The bytes 0x85 0x00 decode as 5 + 0 * 128 = 5, covering opcode 2 and a four-byte address. A
    // reader taking the length for a single byte would lose its place. The address set is again
    // 0x100, so the rows do not move.
    op.u8(0).u8(0x85).u8(0x00).u8(2).u32(0x100);  // length 5 written in two bytes
    d.line = plain_lines({}, op.data);
    cases.push_back(d);
  }
  {
    damage d = base("file number past the table");
    bytes op;
    // Opcode 4 selects a file, here number 9 in a table of one. The rows remain usable, so the
    // line is still expected beside the message.
    op.u8(4).uleb(9);
    d.line = plain_lines({}, op.data);
    d.texts = {"Dwarf Error: mangled line number section (bad file number)."};
    cases.push_back(d);
  }
  {
    damage d = base("unhandled form");
    d.abbrev = abbrev_section({{1, TAG_compile_unit, false,
                                {{AT_name, 0x7f}, {AT_stmt_list, FORM_data4}}}});
    // The unknown form has unknown width, so no bytes are written for it; the four zero bytes
    // belong to the line offset. This unit has no address range either, and the line is still
    // expected.
    d.info = info_unit(bytes().uleb(1).u32(0).data);
    d.texts = {"Dwarf Error: Invalid or unhandled FORM value: 127."};
    cases.push_back(d);
  }
  {
    damage d = base("string offset without strings");
    d.abbrev = abbrev_section({{1, TAG_compile_unit, false,
                                {{AT_name, FORM_strp}, {AT_stmt_list, FORM_data4},
                                 {AT_low_pc, FORM_addr}, {AT_high_pc, FORM_addr}}}});
    // The first zero is the name's string offset and the second the line offset. Losing the name
    // does not cost the line.
    d.info = info_unit(bytes().uleb(1).u32(0).u32(0).u32(0x100).u32(0x200).data);
    d.texts = {"Dwarf Error: Can't find .debug_str section."};
    cases.push_back(d);
  }
  {
    damage d = base("string offset past the strings");
    d.abbrev = abbrev_section({{1, TAG_compile_unit, false,
                                {{AT_name, FORM_strp}, {AT_stmt_list, FORM_data4},
                                 {AT_low_pc, FORM_addr}, {AT_high_pc, FORM_addr}}}});
    d.info = info_unit(bytes().uleb(1).u32(40).u32(0).u32(0x100).u32(0x200).data);
    // The explicit length keeps the NUL in the string; without it the text would end before the
    // NUL and the size in the message would be 3.
    d.str = std::string("p.c\0", 4);
    d.texts = {"Dwarf Error: DW_FORM_strp offset (40) greater than or equal to .debug_str size "
               "(4)."};
    cases.push_back(d);
  }
  {
    damage d = base("ranges without their section");
    d.abbrev = abbrev_section({{1, TAG_compile_unit, false,
                                {{AT_stmt_list, FORM_data4}, {AT_ranges, FORM_data4}}}});
    // Both values are offsets of 0, one into the lines and one into the absent ranges. The line is
    // found even though the unit's range cannot be read.
    d.info = info_unit(bytes().uleb(1).u32(0).u32(0).data);
    d.texts = {"Dwarf Error: Can't find .debug_ranges section."};
    cases.push_back(d);
  }
  {
    damage d = base("unit cut short");
    std::string unit = info_unit(plain_unit_body());
    bytes length;
    length.u32(4000);
    // The length now claims 4000 bytes, and the three bytes cut off include part of p's high
    // address. No message is expected, only no answer.
    unit.replace(0, 4, length.data);
    d.info = unit.substr(0, unit.size() - 3);
    d.found = false;
    cases.push_back(d);
  }
  {
    damage d = base("header cut short");
    // Six bytes hold the length and the version and nothing after them.
    d.info = info_unit(plain_unit_body()).substr(0, 6);
    d.found = false;
    cases.push_back(d);
  }
  {
    damage d = base("zero-length units");
    // Eight zero bytes read as two units of length 0. They have to be stepped over to reach the
    // real unit behind them.
    d.info = std::string(8, '\0') + info_unit(plain_unit_body());
    cases.push_back(d);
  }
  {
    damage d = base("line program cut short");
    // The length field still counts the whole table while only its first 30 bytes are present.
    d.line = plain_lines().substr(0, 30);
    d.found = false;
    cases.push_back(d);
  }
  return cases;
}

TEST(Dwarf2Lookup, DamagedInputGivesTheTextsAndNeverCrashes) {
  for (const damage& c : damage_cases()) {
    // A new recorder and a new file for each case, so neither texts nor units already read carry
    // over.
    messages m;
    debug_file f;
    mox_section* text = f.add(".text", std::string(0x300, '\0'), SEC_LOAD, 0);
    if (!c.no_abbrev) f.add(".debug_abbrev", c.abbrev);
    f.add(".debug_info", c.info);
    if (!c.no_line) f.add(".debug_line", c.line);
    if (!c.str.empty()) f.add(".debug_str", c.str);
    if (!c.ranges.empty()) f.add(".debug_ranges", c.ranges);
    mox_set_error(MOX_ERROR_NONE);
    answer a = f.at(text, 0x104);
    EXPECT_EQ(a.found, c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(a.line, 5u) << c.what;
    }
    // Compares the whole list, so an extra or repeated text fails as well as an absent one. It is
    // read before the second lookup, whose messages are not checked.
    EXPECT_EQ(m.list(), c.texts) << c.what;
    if (!c.texts.empty()) {
      EXPECT_EQ(mox_get_error(), MOX_ERROR_BAD_VALUE) << c.what;
    }
    // A second lookup gives no further trouble.
    f.at(text, 0x184);
  }
}

TEST(Dwarf2Lookup, BadFileNumberNamesTheFileUnknown) {
  messages m;
  debug_file f;
  mox_section* text = f.add(".text", std::string(0x300, '\0'), SEC_LOAD, 0);
  f.add(".debug_abbrev", abbrev_section(plain_abbrevs));
  f.add(".debug_info", info_unit(plain_unit_body()));
  // The extra bytes select file 9 before the first row, so both rows carry a number the table does
  // not have.
  f.add(".debug_line", plain_lines({}, bytes().u8(4).uleb(9).data));
  expect_answer(f.at(text, 0x104), "<unknown>", 5, "p", "file 9 of 1");
}

TEST(Dwarf2Lookup, OriginAndDeclarationCyclesEnd) {
  debug_file f;
  mox_section* text = f.add(".text", std::string(0x300, '\0'), SEC_LOAD, 0);
  f.add(".debug_abbrev",
        abbrev_section({plain_abbrevs[0],
                        {2, TAG_subprogram, false,
                         {{AT_origin, FORM_ref4}, {AT_low_pc, FORM_addr},
                          {AT_high_pc, FORM_addr}}},
                        {3, TAG_subprogram, false, {{AT_specification, FORM_ref4}}},
                        {4, TAG_subprogram, false,
                         {{AT_specification, FORM_ref4}, {AT_linkage, FORM_string}}},
                        {5, TAG_subprogram, false,
                         std::vector<std::pair<uint32_t, uint32_t>>(8, {AT_specification,
                                                                        FORM_ref4})}}));
  bytes b;
  b.uleb(1).str("p.c").u32(0).u32(0x100).u32(0x200);
  // The offset of the entry written next, 11 + 17 = 28, so the entry's declaration link leads back
  // to itself.
  uint32_t self = 11 + static_cast<uint32_t>(b.size());
  b.uleb(3).u32(self);  // its own declaration link
  uint32_t named = 11 + static_cast<uint32_t>(b.size());
  // Links into the cycle but also has a linkage name of its own, which lets the function at 0x100
  // be named without the cycle having to end in a name.
  b.uleb(4).u32(self).str("_Z1pv");  // the linkage name wins over the cycle
  b.uleb(2).u32(named).u32(0x100).u32(0x180);
  b.uleb(2).u32(self).u32(0x180).u32(0x200);
  b.uleb(2).u32(0xffff).u32(0x1f0).u32(0x1f8);  // an origin outside the unit
  // Eight declaration links to itself: every branch of the walk would multiply by eight.
  uint32_t fan = 11 + static_cast<uint32_t>(b.size());
  // Following eight links at each level costs 8 to the power of the depth, so a limit on depth
  // alone would still take very long.
  b.uleb(5);
  for (int i = 0; i < 8; i++) b.u32(fan);
  b.uleb(2).u32(fan).u32(0x1f8).u32(0x200);
  b.u8(0);
  f.add(".debug_info", info_unit(b.data));
  f.add(".debug_line", plain_lines());
  expect_answer(f.at(text, 0x104), "p.c", 5, "_Z1pv", "named through the declaration link");
  answer a = f.at(text, 0x184);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.function, "");
  EXPECT_EQ(a.line, 7u);
  // Here the origin is offset 0xffff, far past the end of the unit; the outcome is an empty name.
  EXPECT_EQ(f.at(text, 0x1f4).function, "");
  EXPECT_EQ(f.at(text, 0x1fc).function, "");
}

// The name of a function whose entry refers to an abstract instance, which in turn may refer
// to a declaration: the names each entry lists, in the order of its attributes ('L' a linkage
// name, 'S' a declaration link, 'O' an abstract origin, 'N' the entry's own name). The
// linkage name wins wherever it stands, then the name the link leads to, then the own name.
struct name_order_case {
  // Each string is read twice, once to build the abbreviation and once to write the values, which
  // keeps the two in step.
  const char* abstract_order;
  const char* instance_order;
  const char* expected;
};

std::pair<uint32_t, uint32_t> name_attribute(char kind) {
  switch (kind) {
    case 'L': return {AT_linkage, FORM_string};
    case 'S': return {AT_specification, FORM_ref4};
    case 'O': return {AT_origin, FORM_ref4};
    default: return {AT_name, FORM_string};
  }
}

TEST(Dwarf2Lookup, NameAtAnOriginWhateverTheAttributeOrder) {
  // In "NS" the abstract entry has its own name "abstract", but its link leads to "D", which wins.
  // In "SL" with "NO" the linkage name found through the origin beats the instance's own name.
  // With "LNS" and "NLO" both entries have linkage names and the instance's comes first.
  const name_order_case cases[] = {
      {"LS", "O", "_ZN1DC2Ev"},       {"SL", "O", "_ZN1DC2Ev"},
      {"NS", "O", "D"},               {"SN", "O", "D"},
      {"N", "O", "abstract"},         {"S", "LO", "_Z8instancev"},
      {"S", "OL", "_Z8instancev"},    {"SL", "NO", "_ZN1DC2Ev"},
      {"SL", "ON", "_ZN1DC2Ev"},      {"LNS", "NLO", "_Z8instancev"},
  };
  for (const name_order_case& c : cases) {
    const std::string where = std::string(c.abstract_order) + " then " + c.instance_order;
    abbrev_decl abstract{3, TAG_subprogram, false, {}};
    for (const char* k = c.abstract_order; *k != '\0'; k++) {
      abstract.attributes.push_back(name_attribute(*k));
    }
    abbrev_decl instance{4, TAG_subprogram, false, {}};
    for (const char* k = c.instance_order; *k != '\0'; k++) {
      instance.attributes.push_back(name_attribute(*k));
    }
    // The address range always comes last, after the attributes being reordered; it makes the
    // instance the function that the lookup finds.
    instance.attributes.push_back({AT_low_pc, FORM_addr});
    instance.attributes.push_back({AT_high_pc, FORM_addr});
    debug_file f;
    mox_section* text = f.add(".text", std::string(0x300, '\0'), SEC_LOAD, 0);
    f.add(".debug_abbrev",
          abbrev_section({plain_abbrevs[0], {2, TAG_subprogram, false, {{AT_name, FORM_string}}},
                          abstract, instance}));
    const uint32_t header = 11;
    bytes b;
    b.uleb(1).str("p.c").u32(0).u32(0x100).u32(0x200);
    uint32_t declaration = header + static_cast<uint32_t>(b.size());
    b.uleb(2).str("D");
    uint32_t origin = header + static_cast<uint32_t>(b.size());
    b.uleb(3);
    // Writes values for the letters L, S and N only, and the instance loop below for L, O and N.
    // Another letter in an order string would declare an attribute without bytes and shift the
    // rest.
    for (const char* k = c.abstract_order; *k != '\0'; k++) {
      if (*k == 'L') b.str("_ZN1DC2Ev");
      if (*k == 'S') b.u32(declaration);
      if (*k == 'N') b.str("abstract");
    }
    b.uleb(4);
    for (const char* k = c.instance_order; *k != '\0'; k++) {
      if (*k == 'L') b.str("_Z8instancev");
      if (*k == 'O') b.u32(origin);
      if (*k == 'N') b.str("instance");
    }
    b.u32(0x100).u32(0x200).u8(0);
    f.add(".debug_info", info_unit(b.data));
    f.add(".debug_line", plain_lines());
    expect_answer(f.at(text, 0x104), "p.c", 5, c.expected, where);
  }
}

// ---- references from one unit into another (DW_FORM_ref_addr) ----

// The abbreviations of the units below: A holds declarations under codes no other table
// has; B (and E) functions named through DW_FORM_ref_addr; C and D one declaration each.
const std::vector<abbrev_decl> declaring_abbrevs = {
    {1, TAG_compile_unit, true, {{AT_name, FORM_string}}},
    {110, TAG_subprogram, false, {{AT_name, FORM_string}}},
    {111, TAG_subprogram, false, {{AT_specification, FORM_ref4}}},
    {112, TAG_subprogram, false, {{AT_name, FORM_string}, {AT_linkage, FORM_string}}},
};
// FORM_ref_addr counts from the start of the info section, not of the unit, and is written here as
// four bytes.
const std::vector<abbrev_decl> referring_abbrevs = {
    plain_abbrevs[0],
    {2, TAG_subprogram, true,
     {{AT_specification, FORM_ref_addr}, {AT_low_pc, FORM_addr}, {AT_high_pc, FORM_addr}}},
    {3, TAG_inlined, false,
     {{AT_origin, FORM_ref_addr}, {AT_low_pc, FORM_addr}, {AT_high_pc, FORM_addr},
      {AT_call_file, FORM_data1}, {AT_call_line, FORM_data1}}},
    {4, TAG_subprogram, false,
     {{AT_origin, FORM_ref_addr}, {AT_low_pc, FORM_addr}, {AT_high_pc, FORM_addr}}},
};
// Code 50 is absent from the other tables, so an entry of C or D read with the referring unit's
// table would not be found at all.
const std::vector<abbrev_decl> later_abbrevs = {
    {1, TAG_compile_unit, true, {{AT_name, FORM_string}}},
    {50, TAG_subprogram, false, {{AT_name, FORM_string}}},
};

// Unit A of .debug_info, at its start: an inlined function's abstract instance ("inl"), and
// the abstract instance of an out-of-line member, whose declaration link (unit-relative)
// leads to the declaration with the linkage name. `at` receives the entries' offsets.
std::string declaring_unit(std::map<std::string, uint32_t>& at) {
  // This unit stands at the start of its section, so one offset serves both as a section offset
  // for other units and as a unit offset for the link inside it. With anything placed before it,
  // the two would differ.
  const uint32_t header = 11;
  bytes b;
  b.uleb(1).str("a.c");
  at["inl"] = header + static_cast<uint32_t>(b.size());
  b.uleb(110).str("inl");
  at["declaration"] = header + static_cast<uint32_t>(b.size());
  b.uleb(112).str("outer").str("_ZN2ns5outerEv");
  at["outer"] = header + static_cast<uint32_t>(b.size());
  // The entry holds nothing but this link, so its name has to be fetched from the declaration, a
  // second step after the reference from B.
  b.uleb(111).u32(at["declaration"]);
  b.u8(0);
  return info_unit(b.data);
}

std::string referring_lines() {
  line_header h;
  h.files = {{"b.c", 0}};
  line_program p;
  uint32_t a = 0x100, l = 1;
  p.set_address(0x100).row(a, l, 0x100, 5).row(a, l, 0x120, 7).row(a, l, 0x140, 8);
  p.row(a, l, 0x180, 20).advance_pc(0x80).end_sequence();
  return line_unit(h, p.data);
}

TEST(Dwarf2Lookup, ReferencesIntoOtherUnitsAreReadWithTheirAbbreviations) {
  messages m;
  debug_file f;
  mox_section* text = f.add(".text", std::string(0x400, '\0'), SEC_LOAD, 0);
  const std::string abbrev_a = abbrev_section(declaring_abbrevs);
  const std::string abbrev_b = abbrev_section(referring_abbrevs);
  // The three tables are joined in one section, and each unit's header names the offset where its
  // own table starts.
  const uint32_t b_table = static_cast<uint32_t>(abbrev_a.size());
  const uint32_t c_table = b_table + static_cast<uint32_t>(abbrev_b.size());
  f.add(".debug_abbrev", abbrev_a + abbrev_b + abbrev_section(later_abbrevs));

  std::map<std::string, uint32_t> at;
  std::string info = declaring_unit(at);
  // Unit B refers back into A and forward into C, which no lookup has read yet.
  const uint32_t b_start = static_cast<uint32_t>(info.size());
  bytes b;
  b.uleb(1).str("b.c").u32(0).u32(0x100).u32(0x200);
  b.uleb(2).u32(at["outer"]).u32(0x100).u32(0x180);
  b.uleb(3).u32(at["inl"]).u32(0x120).u32(0x140).u8(1).u8(9);
  b.u8(0);
  // C's position depends on B's length, so the reference is first written as 0 and its place
  // noted: one byte after the current end, behind the abbreviation code.
  size_t later_field = b.size() + 1;
  b.uleb(4).u32(0).u32(0x180).u32(0x200);
  b.u8(0);
  std::string unit_b = info_unit(b.data, 2, b_table);
  const uint32_t c_start = b_start + static_cast<uint32_t>(unit_b.size());
  bytes later;
  later.uleb(1).str("c.c").uleb(50).str("later").u8(0);
  bytes field;
  field.u32(c_start + 11 + 5);  // C's second entry, after its unit entry
  // The noted position counts from the body, so the 11 header bytes are added. Replacing four
  // bytes by four leaves B's length, and therefore c_start, unchanged.
  unit_b.replace(11 + later_field, 4, field.data);
  info += unit_b + info_unit(later.data, 2, c_table);
  f.add(".debug_info", info);

  // A second info section: D declares "once", and E refers to it from this section's start.
  bytes d;
  d.uleb(1).str("d.c").uleb(50).str("once").u8(0);
  std::string second = info_unit(d.data, 2, c_table);
  // Counts from the start of the second section: D's header and its 5-byte unit entry. Applied to
  // the first section, 16 would be the entry "inl".
  const uint32_t once = 11 + 5;
  bytes e;
  // E's line program is appended after B's, so its offset is the size of referring_lines(); the
  // order in which .debug_line is joined must match.
  e.uleb(1).str("e.c").u32(static_cast<uint32_t>(referring_lines().size())).u32(0x200)
      .u32(0x280);
  e.uleb(4).u32(once).u32(0x200).u32(0x280).u8(0);
  second += info_unit(e.data, 2, b_table);
  f.add(".gnu.linkonce.wi.second", second);

  line_header h;
  h.files = {{"e.c", 0}};
  line_program p;
  uint32_t a = 0x200, l = 1;
  p.set_address(0x200).row(a, l, 0x200, 3).advance_pc(0x80).end_sequence();
  f.add(".debug_line", referring_lines() + line_unit(h, p.data));

  expect_answer(f.at(text, 0x124), "b.c", 7, "inl", "inlined, named in A");
  expect_answer(f.caller(), "b.c", 9, "_ZN2ns5outerEv", "its caller, named through A twice");
  EXPECT_FALSE(f.caller().found);
  expect_answer(f.at(text, 0x104), "b.c", 5, "_ZN2ns5outerEv", "outside the inlined code");
  expect_answer(f.at(text, 0x184), "b.c", 20, "later", "named in C");
  expect_answer(f.at(text, 0x204), "e.c", 3, "once", "named in D of the second section");
  EXPECT_EQ(m.list(), std::vector<std::string>{});
}

// A reference that leads nowhere: the message, and the function still found, without a name.
TEST(Dwarf2Lookup, CrossUnitReferencesThatNameNoEntry) {
  std::map<std::string, uint32_t> at;
  const std::string unit_a = declaring_unit(at);
  const std::string abbrev_a = abbrev_section(declaring_abbrevs);
  const uint32_t b_table = static_cast<uint32_t>(abbrev_a.size());
  // The reference has a fixed width, so the unit's size is the same for each origin, and a call
  // with 0 is enough to measure it.
  auto unit_b = [&](uint32_t origin) {
    bytes b;
    b.uleb(1).str("b.c").u32(0).u32(0x100).u32(0x200);
    b.uleb(4).u32(origin).u32(0x100).u32(0x200).u8(0);
    return info_unit(b.data, 2, b_table);
  };
  // After B: a version 3 unit, then two bytes too few for a unit length.
  const std::string unit_3 = info_unit(bytes().uleb(1).str("v3.c").u8(0).data, 3);
  const uint32_t v3_start = static_cast<uint32_t>(unit_a.size() + unit_b(0).size());
  // Counts the two trailing bytes as well, so size is the first offset outside the section and
  // size - 1 still lies inside it but in no unit.
  const uint32_t size = v3_start + static_cast<uint32_t>(unit_3.size()) + 2;
  const std::string past = std::to_string(size);
  struct {
    const char* what;
    uint32_t origin;
    std::string text;
  } cases[] = {
      {"past the section", size,
       "Dwarf Error: Reference offset (" + past +
           ") greater than or equal to .debug_info size (" + past + ")."},
      {"in a unit header", 4, "Dwarf Error: Reference offset (4) does not point at an entry."},
      {"in the bytes after the last unit", size - 1,
       "Dwarf Error: Reference offset (" + std::to_string(size - 1) +
           ") does not point at an entry."},
      // The name "inl" read as an entry: 'i' is no abbreviation of A.
      {"inside an entry", at["inl"] + 1, "Dwarf Error: Could not find abbrev number 105."},
      {"in a unit of another version", v3_start + 11,
       "Dwarf Error: found dwarf version '3', this reader only handles version 2 "
       "information."},
  };
  for (const auto& c : cases) {
    messages m;
    debug_file f;
    mox_section* text = f.add(".text", std::string(0x300, '\0'), SEC_LOAD, 0);
    f.add(".debug_abbrev", abbrev_a + abbrev_section(referring_abbrevs));
    f.add(".debug_info", unit_a + unit_b(c.origin) + unit_3 + std::string(2, '\0'));
    f.add(".debug_line", plain_lines());
    mox_set_error(MOX_ERROR_NONE);
    answer a = f.at(text, 0x104);
    EXPECT_TRUE(a.found) << c.what;
    EXPECT_EQ(a.line, 5u) << c.what;
    EXPECT_EQ(a.function, "") << c.what;
    // Exactly one text is expected, although the file also ends in a version 3 unit: B covers the
    // address asked for, so the lookup can finish there.
    EXPECT_EQ(m.list(), std::vector<std::string>{c.text}) << c.what;
    EXPECT_EQ(mox_get_error(), MOX_ERROR_BAD_VALUE) << c.what;
  }
}

TEST(Dwarf2Lookup, RangeListsOfUnitsAndFunctions) {
  debug_file f;
  mox_section* text = f.add(".text", std::string(0x1000, '\0'), SEC_LOAD, 0);
  f.add(".debug_abbrev",
        abbrev_section({{1, TAG_compile_unit, true,
                         {{AT_name, FORM_string}, {AT_stmt_list, FORM_data4},
                          {AT_low_pc, FORM_addr}, {AT_ranges, FORM_data4}}},
                        {2, TAG_subprogram, false,
                         {{AT_name, FORM_string}, {AT_ranges, FORM_data4}}},
                        {3, TAG_subprogram, false,
                         {{AT_name, FORM_string}, {AT_low_pc, FORM_addr},
                          {AT_high_pc, FORM_addr}}}}));
  bytes r;
  // Unit: base 0x100 from its low_pc; [0x100, 0x200), then base 0x800: [0x800, 0x900).
  r.u32(0).u32(0x100).u32(0xffffffff).u32(0x800).u32(0).u32(0x100).u32(0).u32(0);
  // The unit's list takes eight words, so the function's list starts at offset 32.
  uint32_t split = static_cast<uint32_t>(r.size());
  // The split function: [0x110, 0x120) and [0x850, 0x860) from base 0x100 then 0x800.
  r.u32(0x10).u32(0x20).u32(0xffffffff).u32(0x800).u32(0x50).u32(0x60).u32(0).u32(0);
  f.add(".debug_ranges", r.data);
  bytes b;
  // The low address 0x100 is not a range of its own here: it is the first base for the unit's list
  // and for the function's list.
  b.uleb(1).str("r.c").u32(0).u32(0x100).u32(0);
  b.uleb(2).str("split").u32(split);
  b.uleb(3).str("outer").u32(0x800).u32(0x900);
  b.u8(0);
  f.add(".debug_info", info_unit(b.data));
  line_header h;
  h.files = {{"r.c", 0}};
  line_program p;
  uint32_t a = 0x100, l = 1;
  p.set_address(0x100).row(a, l, 0x100, 3).row(a, l, 0x110, 4).advance_pc(0xf0).end_sequence();
  a = 0x800;
  l = 1;
  // The end marker falls at 0x850 + 0xb0 = 0x900, matching the end of the unit's second range.
  p.set_address(0x800).row(a, l, 0x800, 40).row(a, l, 0x850, 50).advance_pc(0xb0);
  p.end_sequence();
  f.add(".debug_line", line_unit(h, p.data));

  expect_answer(f.at(text, 0x114), "r.c", 4, "split", "first piece");
  // The smaller range of the two functions holding the address wins.
  expect_answer(f.at(text, 0x854), "r.c", 50, "split", "second piece inside outer");
  expect_answer(f.at(text, 0x840), "r.c", 40, "outer", "outer only");
  expect_answer(f.at(text, 0x104), "r.c", 3, "", "no function");
}

// A relocatable file: .text and .data both at 0; during the lookup .data follows .text at
// its alignment, and afterwards both are back at 0.
TEST(Dwarf2Lookup, RelocatableSectionsArePlacedForTheLookup) {
  debug_file f(0);
  mox_section* text = f.add(".text", std::string(0x22, '\0'), SEC_LOAD | SEC_ALLOC, 0, 2);
  // Empty and not loaded, so it takes up no room between .text and .data.
  f.add(".bss", "", SEC_ALLOC, 0, 2);
  mox_section* data = f.add(".data", std::string(0x10, '\0'), SEC_LOAD | SEC_ALLOC, 0, 3);
  mox_section* rodata = f.add(".rodata", std::string(0x8, '\0'), SEC_LOAD | SEC_ALLOC, 0, 4);
  f.add(".debug_abbrev", abbrev_section(plain_abbrevs));
  bytes b;
  // One unit spans 0 to 0x60, which takes in the three sections as they are placed for the lookup.
  b.uleb(1).str("p.c").u32(0).u32(0).u32(0x60);
  b.uleb(2).str("code").u32(0).u32(0x22);
  b.uleb(2).str("in_data").u32(0x28).u32(0x38);    // .data at 0x22 rounded up to 8
  b.uleb(2).str("in_rodata").u32(0x40).u32(0x48);  // 0x38 rounded up to 16
  b.u8(0);
  f.add(".debug_info", info_unit(b.data));
  line_header h;
  h.files = {{"p.c", 0}};
  line_program p;
  uint32_t a = 0, l = 1;
  p.set_address(0).row(a, l, 0, 2).row(a, l, 0x28, 12).row(a, l, 0x40, 22);
  p.advance_pc(0x8).end_sequence();
  f.add(".debug_line", line_unit(h, p.data));

  expect_answer(f.at(text, 0x4), "p.c", 2, "code", ".text");
  // .data is placed at 0x28, so offset 4 becomes 0x2c, between the rows at 0x28 and 0x40.
  expect_answer(f.at(data, 0x4), "p.c", 12, "in_data", ".data");
  expect_answer(f.at(rodata, 0x4), "p.c", 22, "in_rodata", ".rodata");
  // The placement must be undone, since the addresses are stored in the sections themselves and
  // other users of the descriptor would see them.
  EXPECT_EQ(text->vma, 0u);
  EXPECT_EQ(data->vma, 0u);
  EXPECT_EQ(rodata->vma, 0u);
}

TEST(Dwarf2Lookup, NoDebuggingInformation) {
  debug_file f;
  mox_section* text = f.add(".text", std::string(0x10, '\0'), SEC_LOAD, 0);
  EXPECT_FALSE(f.at(text, 0).found);
  // Asked again because the first failure leaves its mark in the state, and that must not turn
  // into an answer.
  EXPECT_FALSE(f.at(text, 4).found);
  mox_symbol sym{f.d, "x", 0, SYM_FUNCTION, text, {nullptr}};
  const char* file = nullptr;
  unsigned line = 0;
  EXPECT_FALSE(_mox_dwarf2_symbol_line(f.d, nullptr, &sym, &file, &line, 0, &f.state));
}

TEST(Dwarf2Lookup, LittleEndianUnits) {
  debug_file f(FILE_EXECUTABLE, false);
  mox_section* text = f.add(".text", std::string(0x300, '\0'), SEC_LOAD, 0);
  f.add(".debug_abbrev", abbrev_section(plain_abbrevs, false));
  bytes b;
  // The entry writer and the line program each have their own byte order, and the section helpers
  // take it as an argument; all of them must agree.
  b.big = false;
  b.uleb(1).str("p.c").u32(0).u32(0x100).u32(0x200);
  b.uleb(2).str("p").u32(0x100).u32(0x200).u8(0);
  f.add(".debug_info", info_unit(b.data, 2, 0, 4, false));
  line_header h;
  h.files = {{"p.c", 0}};
  line_program p;
  p.big = false;
  uint32_t a = 0x100, l = 1;
  // The set-address opcode spelled out: 0 opens an extended opcode, 5 is the length of opcode 2
  // with its four-byte address.
  p.u8(0).uleb(5).u8(2).u32(0x100);
  p.row(a, l, 0x100, 5).row(a, l, 0x180, 7).advance_pc(0x80).end_sequence();
  f.add(".debug_line", line_unit(h, p.data, false));
  expect_answer(f.at(text, 0x190), "p.c", 7, "p", "little-endian");
}

// Many units, functions and rows; a million lookups must not rescan them per address.
TEST(Dwarf2Lookup, ManyLookupsInALargeFile) {
  debug_file f;
  // Makes 10,000 functions and 100,000 rows over 640,000 bytes of code.
  const uint32_t units = 200, functions_per_unit = 50, rows_per_function = 10;
  const uint32_t function_size = 0x40, unit_size = functions_per_unit * function_size;
  mox_section* text =
      f.add(".text", std::string(units * unit_size, '\0'), SEC_LOAD, 0x10000);
  f.add(".debug_abbrev", abbrev_section(plain_abbrevs));
  std::string info, lines;
  for (uint32_t u = 0; u < units; u++) {
    mox_vma base = 0x10000 + u * unit_size;
    bytes b;
    // Taken before this unit's own table is appended, so the current size of the joined lines is
    // exactly the offset where that table will start.
    b.uleb(1).str("u" + std::to_string(u) + ".c").u32(static_cast<uint32_t>(lines.size()))
        .u32(base).u32(base + unit_size);
    line_header h;
    h.files = {{"u" + std::to_string(u) + ".c", 0}};
    line_program p;
    uint32_t a = base, l = 1;
    p.set_address(base);
    for (uint32_t fn = 0; fn < functions_per_unit; fn++) {
      mox_vma low = base + fn * function_size;
      b.uleb(2).str("f" + std::to_string(u * functions_per_unit + fn)).u32(low)
          .u32(low + function_size);
      for (uint32_t r = 0; r < rows_per_function; r++) {
        // Rows are 4 bytes apart, so the tenth, at 0x24, covers the rest of the 0x40-byte
        // function. Line numbers tell function and row apart within a unit.
        p.row(a, l, low + r * 4, 1 + fn * 100 + r);
      }
    }
    // After the last row the running address is still inside the last function; the difference
    // brings the end marker to the end of the unit.
    p.advance_pc(base + unit_size - a).end_sequence();
    b.u8(0);
    info += info_unit(b.data);
    lines += line_unit(h, p.data);
  }
  f.add(".debug_info", info);
  f.add(".debug_line", lines);

  const double start = cpu_seconds();
  uint32_t wrong = 0;
  const uint32_t span = units * unit_size;
  for (uint32_t i = 0; i < 1000000; i++) {
    // The product wraps at 32 bits, which is well defined for unsigned values, and neighbouring
    // lookups land far apart, so a cache of the last answer alone would not help.
    uint32_t offset = (i * 2654435761u) % span;  // spread over the whole section
    answer a = f.at(text, offset);
    uint32_t fn = offset / function_size % functions_per_unit;
    uint32_t r = offset % function_size / 4;
    if (r >= rows_per_function) r = rows_per_function - 1;
    // Wrong answers are counted and checked once at the end, which keeps a million assertions out
    // of the measured time.
    if (!a.found || a.line != 1 + fn * 100 + r) wrong++;
  }
  const double seconds = cpu_seconds() - start;
  EXPECT_EQ(wrong, 0u);
  EXPECT_LT(seconds, 60.0);  // a rescan per address would take hours
}

}  // namespace
