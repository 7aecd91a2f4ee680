// The stabs writer: the stabs and strings it writes for records read from stabs, seen as
// "type desc value string" lines, with the forms this system's reader takes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "questry/common/messages.h"
#include "questry/debug/debug.h"
#include "questry/debug/debug_writers.h"
#include "questry/debug/stab_codes.h"
#include "questry/debug/stabs_read.h"
#include "tests/unit/mox/core_test_support.h"

namespace {

using lines = std::vector<std::string>;

struct stab {
  int type;
  int desc;
  mox_vma value;
  const char* string;
};

// A written stab, as the next conversion reads it.
struct written_stab {
  int type;
  int desc;
  mox_vma value;
  std::string string;  // empty: none
};

struct output {
  bool ok = false;
  lines stabs;
  std::vector<written_stab> entries;
  std::string strings;
  uint32_t header_value = 0;
  std::string messages;
};

// Reads the stabs into a record and writes it for a big-endian ARM output named "out.o".
output convert(const std::vector<stab>& input) {
  program_name = "recast";
  debug_info_handle* h = debug_create_handle();
  stab_reader_state* s = stab_start_reading(h, nullptr, true, nullptr, 0);
  for (const stab& st : input) EXPECT_TRUE(stab_parse_entry(h, s, st.type, st.desc, st.value, st.string)) << st.string;
  EXPECT_TRUE(stab_finish_reading(h, s));
  stab_free_reading(s);

  mox_descriptor* d = core_test::bare_descriptor(mox_find_target_by_name("elf32-bigarm"),
                                                 MOX_DIRECTION_WRITE);
  d->file_name = "out.o";
  uint8_t* symbols = nullptr;
  uint8_t* strings = nullptr;
  mox_size symbols_size = 0;
  mox_size strings_size = 0;
  output out;
  testing::internal::CaptureStderr();
  out.ok = write_stabs_in_sections_debugging_info(d, h, &symbols, &symbols_size, &strings,
                                                 &strings_size);
  out.messages = testing::internal::GetCapturedStderr();
  if (out.ok) {
    out.strings.assign(reinterpret_cast<char*>(strings), strings_size);
    const mox_swap_set& swap = d->target->data;
    out.header_value = swap.get_32(symbols + 8);
    for (mox_size at = stab_entry_size; at < symbols_size; at += stab_entry_size) {
      const uint8_t* e = symbols + at;
      uint32_t strx = swap.get_32(e);
      char value[16];
      std::snprintf(value, sizeof value, "%08x", swap.get_32(e + 8));
      std::string line = std::to_string(e[4]) + " " + std::to_string(swap.get_16(e + 6)) + " " +
                         value;
      std::string string = strx != 0 ? std::string(out.strings.c_str() + strx) : "";
      if (strx != 0) line += " " + string;
      out.stabs.push_back(line);
      out.entries.push_back(
          {e[4], static_cast<int>(swap.get_16(e + 6)), swap.get_32(e + 8), string});
    }
  }
  std::free(symbols);
  std::free(strings);
  mox_close_without_writing(d);
  debug_free_handle(h);
  return out;
}

const char* int_type = "int:t1=r1;-2147483648;2147483647;";

// Converts what a conversion wrote once more.
output convert_again(const output& first) {
  std::vector<stab> input;
  for (const written_stab& w : first.entries)
    input.push_back({w.type, w.desc, w.value, w.string.empty() ? nullptr : w.string.c_str()});
  return convert(input);
}

TEST(StabsWrite, AnEmptyRecordGivesTheHeaderAndTwoSoStabs) {
  output out = convert({});
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.stabs, (lines{"100 0 00000000 out.o", "100 0 00000000"}));
  EXPECT_EQ(out.strings, std::string("\0out.o\0", 7));
  EXPECT_EQ(out.header_value, 7u);
}

TEST(StabsWrite, FunctionsBlocksLinesAndVariables) {
  output out = convert({
      {N_SO, 0, 0x1000, "a.c"},
      {N_LSYM, 0, 0, int_type},
      {N_GSYM, 0, 0, "g:G1"},
      {N_FUN, 0, 0x1000, "f:F1"},
      {N_PSYM, 0, 8, "n:p1"},
      {N_RSYM, 0, 2, "r:P1"},
      {N_LSYM, 0, 0xfffffffc, "a:1"},
      {N_LSYM, 0, 0xfffffff8, "p:2=*1"},
      {N_SLINE, 3, 0, nullptr},
      {N_LBRAC, 0, 4, nullptr},
      {N_LSYM, 0, 0xfffffff4, "inner:1"},
      {N_LBRAC, 0, 8, nullptr},
      {N_SOL, 0, 0x100c, "h.h"},
      {N_SLINE, 9, 12, nullptr},
      {N_RBRAC, 0, 16, nullptr},
      {N_RBRAC, 0, 20, nullptr},
      {N_FUN, 0, 24, ""},
  });
  ASSERT_TRUE(out.ok) << out.messages;
  // The locals of a block wait for the block's N_LBRAC, which comes when the next block
  // starts or the block ends; a file of the unit is announced even when nothing is in it.
  EXPECT_EQ(out.stabs, (lines{
                           "100 0 00001000 out.o",  // the address of the first function
                           "132 0 00000000 a.c",
                           "128 0 00000000 int:t1=r1;-2147483648;2147483647;",
                           "32 0 00000000 g:G1",
                           "36 0 00001000 f:F1",
                           "160 0 00000008 n:p1",
                           "64 0 00000002 r:P1",
                           "68 3 00000000",
                           "128 0 fffffffc a:1",
                           "128 0 fffffff8 p:2=*1",
                           "192 0 00000004",
                           "132 0 0000100c h.h",
                           "68 9 0000000c",
                           "128 0 fffffff4 inner:1",
                           "192 0 00000008",
                           "224 0 00000010",
                           "224 0 00000014",
                           "132 0 00000000 h.h",
                           "100 0 00001018",  // the highest address
                       }));
}

TEST(StabsWrite, TypeFormsReadBackTheWayTheyWereWritten) {
  output out = convert({
      {N_SO, 0, 0, "a.c"},
      {N_LSYM, 0, 0, "s:t5=@s64;r5;01000000000000000000000;0777777777777777777777;"},
      {N_LSYM, 0, 0, "f:t6=R1;4;"},
      {N_LSYM, 0, 0, int_type},
      {N_LSYM, 0, 0, "b:t7=bu1;0;8;"},
      {N_LSYM, 0, 0, "str:t8=@S;ar1;0;3;7"},
      {N_LSYM, 0, 0, "bits:t9=@S;S7"},
      {N_LSYM, 0, 0, "cplx:t10=R3;8;"},
      {N_LSYM, 0, 0, "e:T11=eA:1,B:-1,;"},
      {N_LSYM, 0, 0, "ue:t12=*13=xeE:"},
      {N_LSYM, 0, 0, "us:t14=*15=xuU:"},
      {N_LSYM, 0, 0, "fn:t16=f1"},
      {N_LSYM, 0, 0, "cv:t17=kB1"},
      {N_LSYM, 0, 0, "m:t18=#19=s4;,1,1,20=20;"},
      {N_LSYM, 0, 0, "om:t21=@19,1"},
      {N_LSYM, 0, 0, "pi:c=r3.25"},
      {N_LSYM, 0, 0, "ci:c=i-4"},
      {N_LSYM, 0, 0, "ce:c=e11,1"},
  });
  ASSERT_TRUE(out.ok) << out.messages;
  EXPECT_EQ(out.stabs, (lines{
                           "100 0 00000000 out.o",
                           "132 0 00000000 a.c",
                           "128 0 00000000 s:t1=r1;01000000000000000000000;0777777777777777777777;",
                           // Before int has a number, the form that states the size: a
                           // range over an int defined where it stands reads as a range.
                           "128 0 00000000 f:t2=R1;4;",
                           "128 0 00000000 int:t3=r3;-2147483648;2147483647;",
                           "128 0 00000000 b:t4=r4;0;255;",
                           "128 0 00000000 str:t5=@S;ar3;0;3;4",
                           "128 0 00000000 bits:t6=@S;S4",
                           "128 0 00000000 cplx:t7=r7;8;0;",
                           "128 0 00000000 e:T8=eA:1,B:-1,;",
                           "128 0 00000000 e:T8",
                           // A tag written before: its number. A tag never defined: a
                           // number defined at the end as its cross reference.
                           "128 0 00000000 ue:t10=*9",
                           "128 0 00000000 us:t12=*11",
                           "128 0 00000000 fn:t13=f3",
                           "128 0 00000000 cv:t14=kB3",
                           "128 0 00000000 :t16=16",  // void, defined before its use
                           "128 0 00000000 m:t17=#15=s4;,3,3,16;",
                           "128 0 00000000 om:t18=@15,3",
                           "128 0 00000000 pi:c=r3.25",  // the form the reader takes
                           "128 0 00000000 ci:c=i-4",
                           "128 0 00000000 ce:c=e8,1",
                           "128 0 00000000 :t9=xeE:",
                           "128 0 00000000 :t11=xuU:",
                           "100 0 00000000",
                       }));
  output again = convert_again(out);
  EXPECT_TRUE(again.ok) << again.messages;
}

// A form of the writer: what it writes for some stabs, which must convert again to the same
// stabs.
struct form_row {
  const char* what;
  std::vector<stab> input;  // after "a.c", int (type 1) and char (type 2)
  const char* written;     // the stab that shows the form
};

void expect_written_and_read_back(const std::vector<form_row>& rows) {
  for (const form_row& r : rows) {
    std::vector<stab> input = {{N_SO, 0, 0, "a.c"}, {N_LSYM, 0, 0, int_type},
                               {N_LSYM, 0, 0, "char:t2=r2;0;127;"}};
    input.insert(input.end(), r.input.begin(), r.input.end());
    output first = convert(input);
    ASSERT_TRUE(first.ok) << r.what << ": " << first.messages;
    EXPECT_NE(std::find(first.stabs.begin(), first.stabs.end(), r.written), first.stabs.end())
        << r.what << ":\n" << testing::PrintToString(first.stabs);
    output second = convert_again(first);
    ASSERT_TRUE(second.ok) << r.what << ": " << second.messages;
    EXPECT_EQ(second.stabs, first.stabs) << r.what;
  }
}

// Where the grammar wants a type number, a type that has none is numbered and defined where it
// stands.
TEST(StabsWrite, TypesWhereTheGrammarWantsANumberGetOne) {
  expect_written_and_read_back({
      {"an array indexed by a union never defined",
       {{N_GSYM, 0, 0, "x:G9=ar4=xuU:;0;2;1"}},
       "32 0 00000000 x:Gar3;0;2;1"},
      {"an array indexed by a const type",
       {{N_GSYM, 0, 0, "x:G21=ar22=k1;0;3;2"}},
       "32 0 00000000 x:Gar3=k1;0;3;2"},
      {"a member pointer into a volatile class",
       {{N_LSYM, 0, 0, "S:Tt4=s4a:1,0,32;;"}, {N_LSYM, 0, 0, "mpt:t5=@6=B4,1"}},
       "128 0 00000000 mpt:t5=@4=B3,1"},
      {"a range over a struct never defined",
       {{N_LSYM, 0, 0, "hue:t5=r6=xshue:;0;2;"}},
       "128 0 00000000 hue:t4=r3;0;2;"},
      {"a range with the bounds of a base type",
       {{N_LSYM, 0, 0, "u:t5=r6=1;0;255;"}},
       "128 0 00000000 u:t4=r3=1;0;255;"},
      {"a method whose domain is a method type",
       {{N_LSYM, 0, 0, "void:t7=7"}, {N_LSYM, 0, 0, "m:t5=#6=##1;,1,7;"}},
       "128 0 00000000 m:t5=#4=#3,1;,1,3;"},
      // The holder's definition of void goes out before the class, whose method's closing
      // void names it.
      {"a virtual-table pointer held by void, in a class whose method takes nothing",
       {{N_LSYM, 0, 0, "R:T5=s8n:1,32,32;f::#5,6=6,6;:f__1R;2A.;;~%7=7;"}},
       "128 0 00000000 R:T4=s8n:1,32,32;f::#4,3,3;:f__1R;2A.;;~%3;"},
      // Void's number is defined before the type whose text it first stands in: the class of a
      // method, or the index type of an array, is written before the void that was met first,
      // and the method in it would read back as taking a void and more.
      {"a method returning void, of a class whose method takes nothing",
       {{N_LSYM, 0, 0, "S:T5=s4f::#6=s4g::#6,1,7=7;:g__1T;2A.;;,7;:f__1S;2A.;;"}},
       "128 0 00000000 S:T3=s4f::#5=s4g::#5,1,4;:g__1T;2A.;;,4;:f__1S;2A.;;"},
      {"an array of void indexed by a class whose method takes nothing",
       {{N_GSYM, 0, 0, "x:G9=ar10=s4g::#10,1,11=11;:g__1T;2A.;;;0;2;11"}},
       "32 0 00000000 x:Gar4=s4g::#4,1,3;:g__1T;2A.;;;0;2;3"},
      {"a virtual-table pointer held by a struct never defined",
       {{N_LSYM, 0, 0, "R:T5=s8n:1,32,32;;~%6=xsElsewhere:;"}},
       "128 0 00000000 R:T4=s8n:1,32,32;;~%3;"},
  });
}

// Types whose usual form would read back as another type take a form that reads back as
// themselves.
TEST(StabsWrite, SizesAndTagsReadBackAsTheSameType) {
  expect_written_and_read_back({
      {"a 3-byte unsigned integer", {{N_LSYM, 0, 0, "u:t5=bu3;0;24;"}},
       "128 0 00000000 u:t3=r3;0;-3;"},
      {"a 3-byte signed integer", {{N_LSYM, 0, 0, "s:t5=bs3;0;24;"}},
       "128 0 00000000 s:t3=bs3;0;24;"},
      {"a float of no size", {{N_LSYM, 0, 0, "z:t5=R1;0;"}}, "128 0 00000000 z:t3=R1;0;"},
      {"a complex past the largest bound", {{N_LSYM, 0, 0, "c:t5=R3;3000000000;"}},
       "128 0 00000000 c:t3=R3;3000000000;"},
      {"two tags on one pointer type", {{N_LSYM, 0, 0, "A:T5=*1"}, {N_LSYM, 0, 0, "B:T6=*1"}},
       "128 0 00000000 B:T5=3"},
      {"two tags on void", {{N_LSYM, 0, 0, "V:T5=5"}, {N_LSYM, 0, 0, "W:T6=6"}},
       "128 0 00000000 W:T5=3"},
  });
}

// Typedefs and tags that share a name, and numbers that a typedef's stab takes over: every
// reference reads back as the type it was, the first time and every time after.
TEST(StabsWrite, NamesAndNumbersReadBackAsTheTypeTheyNamed) {
  expect_written_and_read_back({
      {"a typedef named after another typedef of its name",
       {{N_SOL, 0, 0, "x.h"}, {N_LSYM, 0, 0, "T:t5=*1"}, {N_SOL, 0, 0, "y.h"},
        {N_LSYM, 0, 0, "T:t6=r1;0;255;"}, {N_SOL, 0, 0, "z.h"}, {N_GSYM, 0, 0, "v:G5"}},
       "32 0 00000000 v:G3"},
      {"a typedef of a tag that an enumeration's tag of the name precedes",
       {{N_LSYM, 0, 0, "Q:T5=eA:1,;"}, {N_SOL, 0, 0, "q.h"}, {N_LSYM, 0, 0, "Q:Tt6=ar1;0;3;1"},
        {N_GSYM, 0, 0, "v:G6"}},
       "128 0 00000000 Q:t4"},
      // The number the second enumeration's stab ("color:T4=eLATE:9,;") defines.
      {"an enumeration referred to before its tag, after another of its name",
       {{N_LSYM, 0, 0, "color:T5=eRED:0,;"}, {N_GSYM, 0, 0, "late:G6"},
        {N_LSYM, 0, 0, "color:T6=eLATE:9,;"}},
       "32 0 00000000 late:G4"},
      // The reader records a tag never defined in the file it reads last, here the first.
      {"an enumeration never defined, referred to after its tag",
       {{N_SOL, 0, 0, "b.h"}, {N_GSYM, 0, 0, "x:G5=xehue:"}, {N_SOL, 0, 0, "a.c"}},
       "128 0 00000000 :t3=xehue:"},
      // The tag over the struct, not the enumeration, whose number its stab ("X:T4=5")
      // defines.
      {"a tag over a struct never defined, referred to before its stab, after another tag",
       {{N_LSYM, 0, 0, "X:T7=eA:1,;"}, {N_GSYM, 0, 0, "v:G5"}, {N_LSYM, 0, 0, "X:T5=xsY:"}},
       "32 0 00000000 v:G4"},
      // The reader takes a tag over a tag of its name for that tag.
      {"a tag over a tag of its name written before",
       {{N_LSYM, 0, 0, "X:T6=*1"}, {N_LSYM, 0, 0, "X:T5=6"}, {N_GSYM, 0, 0, "v:G5"}},
       "32 0 00000000 v:G4"},
      {"a tag over a pointer that a typedef of its name defined",
       {{N_LSYM, 0, 0, "col:t5=*1"}, {N_LSYM, 0, 0, "col:T6=*1"}},
       "128 0 00000000 col:T5=4=*1"},
      {"a tag of a type that refers to the tag",
       {{N_LSYM, 0, 0, "P:T5=*5"}, {N_GSYM, 0, 0, "p:G5"}}, "128 0 00000000 P:T3=4=*3"},
      {"a void after a typedef of void",
       {{N_LSYM, 0, 0, "nothing:t5=5"}, {N_GSYM, 0, 0, "v:G6=6"}},
       "32 0 00000000 v:G3"},
      {"a struct like one before but for its array's index type",
       {{N_GSYM, 0, 0, "x:G5=s8lo:ar1;0;1;1,0,64;;"},
        {N_GSYM, 0, 0, "y:G6=s8lo:ar2;0;1;1,0,64;;"}},
       "32 0 00000000 y:G4=s8lo:ar2;0;1;1,0,64;;"},
      {"a typedef met inside its own definition",
       {{N_LSYM, 0, 0, "T:t5=s4next:6=*5,0,32;;"}},
       "128 0 00000000 T:t4=3=s4next:5=*4,0,32;;"},
      // Written as the typedef's own number, the range would read as a range over itself; it
      // is written over the number of the other typedef, which that typedef's stab defines.
      {"a typedef of a range over a typedef of itself",
       {{N_LSYM, 0, 0, "T:t5=r7;1;9;"}, {N_LSYM, 0, 0, "X:t7=5"}},
       "128 0 00000000 T:t4=r3;1;9;"},
      // The struct keeps its number, which its method names; the typedef takes another.
      {"a typedef of a struct whose method names the struct",
       {{N_LSYM, 0, 0, "quad:t6=5"}, {N_GSYM, 0, 0, "q:G5=s4f::#5,1,1;:f__1q;2A.;;"}},
       "128 0 00000000 quad:t4=3=s4f::#3,1,1;:f__1q;2A.;;"},
      {"a typedef of a builtin under the builtin's own name",
       {{N_LSYM, 0, 0, "logical*8:t5=-33"}, {N_GSYM, 0, 0, "x:G5"}},
       "32 0 00000000 x:G-33"},
      {"a pointer after a typedef of the pointer",
       {{N_LSYM, 0, 0, "P:t5=*1"}, {N_GSYM, 0, 0, "q:G6=*1"}}, "32 0 00000000 q:G4=*1"},
      // The second struct is equal to the first, whose number the first typedef's stab
      // defined; named by that number, the second typedef would read back as a typedef of
      // the first. It names the number the variable's stab gave the second.
      {"a typedef of a struct equal to one whose number a typedef took",
       {{N_LSYM, 0, 0, "quad:t5=s4a:1,0,32;grow::##1;:_ZN4quad4growEv;2A.;;"},
        {N_SOL, 0, 0, "b.h"}, {N_SOL, 0, 0, "c.h"},
        {N_LSYM, 0, 0, "quad:t5=s4a:1,0,32;grow::##1;:_ZN4quad4growEv;2A.;;"},
        {N_SOL, 0, 0, "b.h"}, {N_GSYM, 0, 0, "v:G5"}},
       "128 0 00000000 quad:t4=6"},
      // Three equal structs: typedefs' stabs took the first's number and the third's.
      {"a struct equal to others whose numbers typedefs took but one",
       {{N_LSYM, 0, 0, "A:t5=s4a:1,0,32;;"}, {N_SOL, 0, 0, "b.h"},
        {N_GSYM, 0, 0, "v:G6=s4a:1,0,32;;"}, {N_SOL, 0, 0, "c.h"},
        {N_LSYM, 0, 0, "B:t7=s4a:1,0,32;;"}, {N_SOL, 0, 0, "d.h"}, {N_GSYM, 0, 0, "w:G6"}},
       "32 0 00000000 w:G4"},
      // The second struct's body takes a number of its own, which its tag, named in its
      // method, stands for: the method is the second struct's, as it was.
      {"a struct equal to one of its tag before, whose method names the struct",
       {{N_LSYM, 0, 0, "void:t9=9"}, {N_LSYM, 0, 0, "C:T5=s4a:1,0,32;f::#5,9,9;:f__1C;2A.;;"},
        {N_SOL, 0, 0, "b.h"}, {N_LSYM, 0, 0, "C:T6=s4a:1,0,32;f::#6,9,9;:f__1C;2A.;;"}},
       "128 0 00000000 C:T5=s4a:1,0,32;f::#5,3,3;:f__1C;2A.;;"},
      // Two tags of one name, in two files, over two equal structs: each stands over its own
      // struct's number. Over one number, the reader would keep the first only.
      {"two tags of one name over equal structs in two files",
       {{N_GSYM, 0, 0, "u:G5=s4a:1,0,32;;"}, {N_SOL, 0, 0, "b.h"},
        {N_GSYM, 0, 0, "v:G6=s4a:1,0,32;;"}, {N_SOL, 0, 0, "c.h"}, {N_LSYM, 0, 0, "T:T5"},
        {N_SOL, 0, 0, "d.h"}, {N_LSYM, 0, 0, "T:T6"}},
       "128 0 00000000 T:T4"},
  });
}

// A cross reference names a tag of its own kind: one to a name that only a tag of another
// kind defines stays a cross reference, read back every time.
TEST(StabsWrite, CrossReferencesKeepTheirKind) {
  expect_written_and_read_back({
      {"a tag over a struct's cross reference to a name that a set's tag defines",
       {{N_SOL, 0, 0, "b.h"}, {N_LSYM, 0, 0, "lwner:T6=xsowner:"}, {N_SOL, 0, 0, "a.c"},
        {N_LSYM, 0, 0, "owner:T5=S1"}},
       "128 0 00000000 lwner:T5=4"},
      {"a tag over an enumeration's cross reference to a name that a volatile's tag defines",
       {{N_LSYM, 0, 0, "col:T83=xeQ<1,2>:"}, {N_SOL, 0, 0, "b.h"},
        {N_LSYM, 0, 0, "Q<1,2>:Tt113=B114=r114;1;0;"}},
       "128 0 00000000 col:T4=3"},
      {"a tag over an enumeration's cross reference to a name whose tag stands for a number "
       "never defined",
       {{N_LSYM, 0, 0, "col:T83=xeQ:"}, {N_SOL, 0, 0, "b.h"}, {N_LSYM, 0, 0, "Q:Tt113"}},
       "128 0 00000000 :t3=xeQ:"},
      // The cross reference at the end finds the struct never defined, not the tag over its
      // own reference: over that tag, the other would be a second tag on its type.
      {"a tag over a struct never defined whose tag stands over its own reference",
       {{N_LSYM, 0, 0, "A:T5=xsA:"}, {N_LSYM, 0, 0, "B:T6=7"}, {N_LSYM, 0, 0, "p:t8=*7=xsA:"}},
       "128 0 00000000 B:T5=3"},
  });
}

// A struct's and an enumeration's cross references of one name, the second the tag's own:
// each keeps its kind, and the tag over its own stays, where the first conversion read the
// struct's as the enumeration's and the next left the tag out. The numbers of the two tags
// never defined may come in another order once; the second conversion's output is the third's.
TEST(StabsWrite, CrossReferencesOfOneNameKeepTheirKinds) {
  struct {
    const char* first;
    const char* own;
  } kinds[] = {{"e", "s"}, {"s", "e"}};
  for (const auto& k : kinds) {
    std::string first = std::string("C:t37=*38=x") + k.first + "Q:";
    std::string own = std::string("Q:Tt50=x") + k.own + "Q:";
    output out = convert({{N_SO, 0, 0, "a.c"}, {N_LSYM, 0, 0, int_type},
                          {N_LSYM, 0, 0, first.c_str()}, {N_SOL, 0, 0, "b.h"},
                          {N_LSYM, 0, 0, own.c_str()}});
    ASSERT_TRUE(out.ok) << out.messages;
    const std::string tag_line = "128 0 00000000 Q:T5=x" + std::string(k.own) + "Q:";
    const std::string lines_written[] = {
        "128 0 00000000 C:t3=*2", tag_line, "128 0 00000000 Q:t5",
        "128 0 00000000 :t2=x" + std::string(k.first) + "Q:",
        "128 0 00000000 :t4=x" + std::string(k.own) + "Q:"};
    output second = convert_again(out);
    ASSERT_TRUE(second.ok) << second.messages;
    for (const output* o : {&out, &second})
      for (const std::string& line : lines_written)
        EXPECT_NE(std::find(o->stabs.begin(), o->stabs.end(), line), o->stabs.end())
            << line << "\n" << testing::PrintToString(o->stabs);
    EXPECT_EQ(convert_again(second).stabs, second.stabs);
  }
}

// The reader records an enumeration never defined in the file it reads last: its number is
// defined at the end after that file is named again, past the lines of another file.
TEST(StabsWrite, AnEnumerationNeverDefinedStaysInItsFile) {
  output out = convert({{N_SO, 0, 0, "a.c"},
                        {N_SOL, 0, 0, "b.h"},
                        {N_GSYM, 0, 0, "x:G5=xehue:"},
                        {N_SLINE, 7, 0x10, nullptr},
                        {N_SOL, 0, 0, "c.h"}});
  ASSERT_TRUE(out.ok) << out.messages;
  EXPECT_EQ(out.stabs, (lines{
                           "100 0 00000000 out.o",
                           "132 0 00000000 a.c",
                           "132 0 00000000 b.h",
                           "32 0 00000000 x:G1",
                           "132 0 00000000 c.h",
                           "132 0 00000010 b.h",
                           "68 7 00000010",
                           "132 0 00000000 c.h",
                           "128 0 00000000 :t1=xehue:",
                           "100 0 00000010",
                       }));
  EXPECT_EQ(convert_again(out).stabs, out.stabs);
}

// The output is one unit, in which files of one name are one file: a typedef that two units
// define alike in a header of one name is written once, as the next conversion would (which
// writes the header's names together).
TEST(StabsWrite, ATypedefRepeatedInAHeaderOfTwoUnitsIsWrittenOnce) {
  std::vector<stab> input;
  for (const char* unit : {"a.c", "b.c"}) {
    std::vector<stab> stabs = {{N_SO, 0, 0, unit},
                               {N_LSYM, 0, 0, int_type},
                               {N_SOL, 0, 0, "t.h"},
                               {N_LSYM, 0, 0, "S:T5=s4a:1,0,32;;"},
                               {N_LSYM, 0, 0, "T:t5"}};
    input.insert(input.end(), stabs.begin(), stabs.end());
  }
  output out = convert(input);
  ASSERT_TRUE(out.ok) << out.messages;
  output again = convert_again(out);
  for (const output* o : {&out, &again})
    EXPECT_EQ(std::count(o->stabs.begin(), o->stabs.end(), "128 0 00000000 T:t2"), 1)
        << testing::PrintToString(o->stabs);
  EXPECT_EQ(convert_again(again).stabs, again.stabs);
}

TEST(StabsWrite, ClassesWithBasesMethodsAndAVirtualTableHolder) {
  output out = convert({
      {N_SO, 0, 0, "a.cc"},
      {N_LSYM, 0, 0, int_type},
      {N_LSYM, 0, 0, "void:t2=2"},
      {N_LSYM, 0, 0, "B:Tt3=s4$vf3:4=*1,0;f::#3,1,2;:f__1B;2B*1;3;;;~%3;"},
      {N_LSYM, 0, 0, "D:Tt5=s8!1,020,3;x:/01,32,32;n:/11:_1D$n;g::##2;:i;1A?;;~%3;"},
  });
  ASSERT_TRUE(out.ok) << out.messages;
  EXPECT_EQ(out.stabs, (lines{
                           "100 0 00000000 out.o",
                           "132 0 00000000 a.cc",
                           "128 0 00000000 int:t1=r1;-2147483648;2147483647;",
                           "128 0 00000000 :t2=2",
                           "128 0 00000000 void:t2",
                           "128 0 00000000 B:T3=s4_vptr$:/04=*1,0,32;"
                           "f::#3,1,2;:f__1B;2B*1;3;;;~%3;",
                           "128 0 00000000 B:t3",
                           "128 0 00000000 D:T5=s8!1,020,3;x:/01,32,32;n:/11:_1D$n;"
                           "g::#5,2,1,2;:g__1Di;1A?;;~%3;",
                           "128 0 00000000 D:t5",
                           "100 0 00000000",
                       }));
}

TEST(StabsWrite, MethodNamesAfterAFieldABaseOrAMethodAreWrittenAsTheyAre) {
  // Where a field, a base class or another method comes first, names that could not open a
  // class's body read back as themselves.
  output out = convert({
      {N_SO, 0, 0, "a.cc"},
      {N_LSYM, 0, 0, int_type},
      {N_LSYM, 0, 0, "S:T5=s4a:1,0,32;1b::#5,1,2;:p;2A.;!c::#5,1,2;:q;2A.;;"},
      {N_LSYM, 0, 0, "D:T6=s4!1,020,5;2d::#6,1,2;:r;2A.;;"},
  });
  ASSERT_TRUE(out.ok) << out.messages;
  EXPECT_EQ(out.stabs, (lines{
                           "100 0 00000000 out.o",
                           "132 0 00000000 a.cc",
                           "128 0 00000000 int:t1=r1;-2147483648;2147483647;",
                           "128 0 00000000 :t3=3",
                           "128 0 00000000 S:T2=s4a:1,0,32;1b::#2,1,3;:p;2A.;!c::#2,1,3;:q;2A.;;",
                           "128 0 00000000 D:T4=s4!1,020,2;2d::#4,1,3;:r;2A.;;",
                           "100 0 00000000",
                       }));
  EXPECT_EQ(convert_again(out).stabs, out.stabs);
}

TEST(StabsWrite, LocalsOfABlockReadBackInTheirOrder) {
  std::vector<stab> input = {
      {N_SO, 0, 0, "a.c"},
      {N_LSYM, 0, 0, int_type},
      {N_FUN, 0, 0x100, "f:F1"},
      {N_LSYM, 0, 0, "x:1"},
      {N_LSYM, 0, 4, "y:1"},
      {N_RSYM, 0, 2, "z:r1"},
      {N_LBRAC, 0, 0, nullptr},
      {N_RBRAC, 0, 8, nullptr},
  };
  output out = convert(input);
  ASSERT_TRUE(out.ok) << out.messages;
  // The reader records them newest first; the writer puts them out in reverse, so they keep
  // the order they came in.
  EXPECT_EQ(out.stabs[4], "128 0 00000000 x:1");
  EXPECT_EQ(out.stabs[5], "128 0 00000004 y:1");
  EXPECT_EQ(out.stabs[6], "64 0 00000002 z:r1");
  EXPECT_EQ(out.stabs[7], "192 0 00000000");
}

TEST(StabsWrite, NamesReadBackInTheBlockTheyBelongTo) {
  output out = convert({
      {N_SO, 0, 0x1000, "a.c"},
      {N_LSYM, 0, 0, int_type},
      {N_FUN, 0, 0x1000, "f:F1"},
      {N_LBRAC, 0, 0, nullptr},
      {N_LSYM, 0, 0, "K:c=i3"},
      {N_LSYM, 0, 0xfffffff8, "b:1"},
      {N_LBRAC, 0, 4, nullptr},
      {N_RBRAC, 0, 8, nullptr},
      {N_RBRAC, 0, 12, nullptr},
      {N_LSYM, 0, 0xfffffffc, "late:1"},
      {N_FUN, 0, 16, ""},
      {N_LSYM, 0, 20, "file_local:1"},
      {N_LSYM, 0, 0, "FK:c=i7"},
      {N_SO, 0, 0x1020, ""},
  });
  ASSERT_TRUE(out.ok) << out.messages;
  // A block's constant follows its N_LBRAC; the function's own local follows its inner
  // blocks; names of the file after a function follow an N_FUN that ends it.
  lines expected = {
      "100 0 00001000 out.o",
      "132 0 00000000 a.c",
      "128 0 00000000 int:t1=r1;-2147483648;2147483647;",
      "36 0 00001000 f:F1",
      "192 0 00000000",
      "128 0 00000000 K:c=i3",
      "128 0 fffffff8 b:1",
      "192 0 00000004",
      "224 0 00000008",
      "224 0 0000000c",
      "128 0 fffffffc late:1",
      "36 0 00000010",
      "128 0 00000014 file_local:1",
      "128 0 00000000 FK:c=i7",
      "100 0 00001010",
  };
  EXPECT_EQ(out.stabs, expected);
  EXPECT_EQ(convert_again(out).stabs, expected);
}

TEST(StabsWrite, WritingFailuresAndWarnings) {
  // An integer type of a size stabs cannot write fails the writing.
  output bad = convert({{N_SO, 0, 0, "a.c"}, {N_LSYM, 0, 0, "w:t1=bs5;0;40;"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.messages, "recast: stab_int_type: bad size 5\n");
  // So do names that would read back as others: a physical name made from a method name with
  // a ';', a virtual base pointer and an operator named with a ':', a second tag on another
  // tag's type (also where it refers to that tag by name), a file name ending in a backslash.
  struct {
    std::vector<stab> input;
    const char* message;
  } unwritable[] = {
      {{{N_LSYM, 0, 0, int_type}, {N_LSYM, 0, 0, "S:T5=s4a:1,0,32;x;y::##1;:i;2A.;;"}},
       "recast: out.o: cannot write the physical name `x;y__1Si' as a stab\n"},
      {{{N_LSYM, 0, 0, int_type}, {N_LSYM, 0, 0, "A::B:T5=s4a:1,0,32;;"},
        {N_LSYM, 0, 0, "C:T6=s8$vb5:7=*5,0;;"}},
       "recast: out.o: cannot write the field name `_vb$A::B' as a stab\n"},
      {{{N_LSYM, 0, 0, int_type}, {N_LSYM, 0, 0, "S:T5=s4a:1,0,32;op$::a:b.#5,1,6=6;:p;2A.;;"}},
       "recast: out.o: cannot write the method name `a:b' as a stab\n"},
      // The last stab of a section keeps a backslash at its end; the next would continue it.
      {{{N_SOL, 0, 0, "dir\\"}}, "recast: out.o: cannot write the file name `dir\\' as a stab\n"},
      {{{N_LSYM, 0, 0, int_type}, {N_LSYM, 0, 0, "w:T9=s4a:1,0,32;;"}, {N_LSYM, 0, 0, "v:T10"},
        {N_LSYM, 0, 0, "x:t10=9"}},
       "recast: out.o: cannot write the tag `v' as a stab\n"},
      // A tag over a typedef of a cross reference to a struct that is tagged too: read back,
      // both tags would name the struct; refused at the one that is not the struct's own.
      {{{N_LSYM, 0, 0, int_type}, {N_LSYM, 0, 0, "Pair:t5=xsPair:"}, {N_LSYM, 0, 0, "V:T5"},
        {N_LSYM, 0, 0, "Pair:T6=s4a:1,0,32;;"}},
       "recast: out.o: cannot write the tag `V' as a stab\n"},
      // A tag over a cross reference to a struct tagged after it: read back, the cross
      // reference is that struct.
      {{{N_LSYM, 0, 0, int_type}, {N_LSYM, 0, 0, "V:T5=xsPair:"},
        {N_LSYM, 0, 0, "Pair:T6=s4a:1,0,32;;"}},
       "recast: out.o: cannot write the tag `V' as a stab\n"},
      // A field whose name the reader would take for base classes.
      {{{N_LSYM, 0, 0, int_type}, {N_LSYM, 0, 0, "S:T5=s4!0,!0(9,0,32;f:1,0,32;;"}},
       "recast: out.o: cannot write the field name `!0(9,0,32;f' as a stab\n"},
      // ... also a static member's, after a list of base classes that the output leaves out.
      {{{N_LSYM, 0, 0, int_type}, {N_LSYM, 0, 0, "S:T5=s4!0,!:1:p;;"}},
       "recast: out.o: cannot write the field name `!' as a stab\n"},
      // ... or for more digits of the struct's size.
      {{{N_LSYM, 0, 0, int_type}, {N_LSYM, 0, 0, "T:T5=s8a:1,0,32;20:1,32,32;;"}},
       "recast: out.o: cannot write the field name `20' as a stab\n"},
      // A method's name first in a class's body, read as a list of base classes or as more
      // digits of the size.
      {{{N_LSYM, 0, 0, int_type}, {N_LSYM, 0, 0, "S:T5=s4!0,!1e::#5,1;:p;2A.;;"}},
       "recast: out.o: cannot write the method name `!1e' as a stab\n"},
      {{{N_LSYM, 0, 0, int_type}, {N_LSYM, 0, 0, "S:T5=s4!0,!0,3a::#5,1;:p;2A.;;"}},
       "recast: out.o: cannot write the method name `!0,3a' as a stab\n"},
      {{{N_LSYM, 0, 0, int_type}, {N_LSYM, 0, 0, "S:T5=s4!0,13a::#5,1;:p;2A.;;"}},
       "recast: out.o: cannot write the method name `13a' as a stab\n"},
      // Two tags naming a struct's number before its definition.
      {{{N_LSYM, 0, 0, int_type}, {N_LSYM, 0, 0, "v:T5"}, {N_LSYM, 0, 0, "u:T5"},
        {N_LSYM, 0, 0, "v:T5=s4a:1,0,32;;"}},
       "recast: out.o: cannot write the tag `u' as a stab\n"},
      // A tag naming a struct's number before the struct's own tag defines it.
      {{{N_LSYM, 0, 0, int_type}, {N_LSYM, 0, 0, "v:T5"},
        {N_LSYM, 0, 0, "w:T5=s4a:1,0,32;;"}},
       "recast: out.o: cannot write the tag `v' as a stab\n"},
      // A tag over a type that a later tag of another name (not a struct's) stands for: read
      // back where that tag comes first (its file first), it is an extra tag.
      {{{N_LSYM, 0, 0, int_type}, {N_LSYM, 0, 0, "p:T7"}, {N_LSYM, 0, 0, "q:T7=1"}},
       "recast: out.o: cannot write the tag `p' as a stab\n"},
      // ... also where that tag stands over a struct never defined, of another name or its
      // own: only a tag written as its own cross reference goes to the output's end, after
      // every tag over it; these two are written in place.
      {{{N_LSYM, 0, 0, int_type}, {N_LSYM, 0, 0, "p:T7"}, {N_LSYM, 0, 0, "q:T7=xsr:"}},
       "recast: out.o: cannot write the tag `p' as a stab\n"},
      {{{N_LSYM, 0, 0, int_type}, {N_LSYM, 0, 0, "p:T7"}, {N_LSYM, 0, 0, "q:T7=xsq:"}},
       "recast: out.o: cannot write the tag `p' as a stab\n"},
      // Read while "owner" is not yet a tag; written after it, in the unit's first file.
      {{{N_LSYM, 0, 0, int_type}, {N_SOL, 0, 0, "b.h"}, {N_LSYM, 0, 0, "lwner:T6=xsowner:"},
        {N_SOL, 0, 0, "a.c"}, {N_LSYM, 0, 0, "owner:T5=s4a:1,0,32;;"}},
       "recast: out.o: cannot write the tag `lwner' as a stab\n"},
  };
  for (const auto& u : unwritable) {
    std::vector<stab> input = {{N_SO, 0, 0, "a.c"}};
    input.insert(input.end(), u.input.begin(), u.input.end());
    output refused = convert(input);
    EXPECT_FALSE(refused.ok) << u.message;
    EXPECT_EQ(refused.messages, u.message);
  }
  // A field of a type of no size.
  output field = convert({{N_SO, 0, 0, "a.c"}, {N_LSYM, 0, 0, "s:T1=s4v:2=2,0,0;;"}});
  EXPECT_TRUE(field.ok);
  EXPECT_EQ(field.messages, "recast: out.o: warning: unknown size for field `v' in struct\n");
  // Types nested deeper than the walk goes, built one stab at a time (prototypes define
  // their types and record nothing).
  std::vector<std::string> chain;
  for (int i = 0; i < 1200; ++i)
    chain.push_back("p:P;" + std::to_string(i + 3) + "=k" + std::to_string(i + 2));
  std::vector<stab> stabs = {{N_SO, 0, 0, "a.c"}, {N_LSYM, 0, 0, "int:t2=r2;0;255;"}};
  for (const std::string& text : chain) stabs.push_back({N_FUN, 0, 0, text.c_str()});
  stabs.push_back({N_GSYM, 0, 0, "v:G1202"});
  output nested = convert(stabs);
  EXPECT_FALSE(nested.ok);
  EXPECT_EQ(nested.messages, "debug_write_type: types nested too deeply\n");
}

TEST(StabsWrite, AStringUsedTwiceIsStoredOnce) {
  output out = convert({{N_SO, 0, 0, "a.c"}, {N_LSYM, 0, 0, "k:c=i1"}, {N_LSYM, 0, 0, "k:c=i1"}});
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.strings, std::string("\0out.o\0a.c\0k:c=i1\0", 18));
}

}  // namespace

// Past the first sizes of the writer's string index: texts met again many units later still
// share the first one's place, and every other text gets its own, in the order of first use.
TEST(StabsWrite, StringsOfManyUnitsAreStoredOnceInOrderOfFirstUse) {
  std::vector<std::string> texts;
  for (int u = 0; u < 3000; ++u) {
    texts.push_back("u" + std::to_string(u) + ".c");
    texts.push_back("k" + std::to_string(u % 700) + ":c=i" + std::to_string(u % 700));
  }
  std::vector<stab> input;
  for (size_t i = 0; i < texts.size(); i += 2) {
    input.push_back({N_SO, 0, 0, texts[i].c_str()});
    input.push_back({N_LSYM, 0, 0, texts[i + 1].c_str()});
  }
  output out = convert(input);
  ASSERT_TRUE(out.ok) << out.messages;
  std::string expected("\0out.o\0", 7);
  for (int u = 0; u < 3000; ++u) {
    expected += texts[2 * u] + '\0';
    if (u < 700) expected += texts[2 * u + 1] + '\0';
  }
  EXPECT_EQ(out.strings, expected);
  EXPECT_EQ(out.stabs.size(), 2u + 2 * 3000);
}
