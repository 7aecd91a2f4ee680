// The stabs writer: the stabs and strings it writes for records read from stabs, seen as
// "type desc value string" lines, with the forms this system's reader takes back.
#include <gtest/gtest.h>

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

struct output {
  bool ok = false;
  lines stabs;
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
      if (strx != 0) line += " " + std::string(out.strings.c_str() + strx);
      out.stabs.push_back(line);
    }
  }
  std::free(symbols);
  std::free(strings);
  mox_close_without_writing(d);
  debug_free_handle(h);
  return out;
}

const char* int_type = "int:t1=r1;-2147483648;2147483647;";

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
                           "128 0 00000000 f:t3=r2=r2;-2147483648;2147483647;;4;0;",
                           "128 0 00000000 int:t2",
                           "128 0 00000000 b:t4=r4;0;255;",
                           "128 0 00000000 str:t5=@S;ar2;0;3;4",
                           "128 0 00000000 bits:t6=@S;S4",
                           "128 0 00000000 cplx:t7=r7;8;0;",
                           "128 0 00000000 e:T8=eA:1,B:-1,;",
                           "128 0 00000000 e:T8",
                           // Tags without a class identifier: cross references.
                           "128 0 00000000 ue:t9=*xeE:",
                           "128 0 00000000 us:t10=*xuU:",
                           "128 0 00000000 fn:t11=f2",
                           "128 0 00000000 cv:t12=kB2",
                           "128 0 00000000 m:t15=#13=s4;,2,2,14=14;",
                           "128 0 00000000 om:t16=@13,2",
                           "128 0 00000000 pi:c=r3.25",  // the form the reader takes
                           "128 0 00000000 ci:c=i-4",
                           "128 0 00000000 ce:c=exee:,1",
                           // The tags U and E are never defined: no stab defines them.
                           "100 0 00000000",
                       }));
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
                           "128 0 00000000 void:t2=2",
                           "128 0 00000000 B:T3=s4_vptr$:/04=*1,0,32;"
                           "f::#3,1,2;:f__1B;2B*1;3;;;~%3;",
                           "128 0 00000000 B:t3",
                           "128 0 00000000 D:T5=s8!1,020,3;x:/01,32,32;n:/11:_1D$n;"
                           "g::#5,2,1,2;:g__1Di;1A?;;~%3;",
                           "128 0 00000000 D:t5",
                           "100 0 00000000",
                       }));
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

TEST(StabsWrite, WritingFailuresAndWarnings) {
  // An integer type of a size stabs cannot write fails the writing.
  output bad = convert({{N_SO, 0, 0, "a.c"}, {N_LSYM, 0, 0, "w:t1=bs5;0;40;"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.messages, "recast: stab_int_type: bad size 5\n");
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
