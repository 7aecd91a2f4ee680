// The writing walk over the debugging record, seen through a writer that notes its calls:
// the order of units, files, names, functions, blocks and lines; references to types written
// earlier in the pass; class identifiers; type comparison; the depth bound and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "questry/debug/debug.h"
#include "tests/unit/debug/recording_writer.h"

namespace {

using lines = std::vector<std::string>;

struct handle_holder {
  debug_info_handle* h = debug_create_handle();
  ~handle_holder() { debug_free_handle(h); }
};

lines walk(debug_info_handle* h) {
  recording_writer writer;
  EXPECT_TRUE(debug_write(h, &recording_writer::ops, &writer));
  return writer.calls;
}

debug_field** one_field(debug_info_handle* h, const char* name, debug_type type) {
  return debug_copy_array<debug_field>(h, {debug_make_field(h, name, type, 0, 32,
                                                            DEBUG_VISIBILITY_PUBLIC)});
}

TEST(DebugWrite, UnitsNamesFunctionsBlocksAndLinesInOrder) {
  handle_holder holder;
  debug_info_handle* h = holder.h;
  ASSERT_TRUE(debug_set_filename(h, "main.c"));
  debug_type int_t = debug_name_type(h, "int", debug_make_int_type(h, 4, false));
  ASSERT_TRUE(debug_record_line(h, 1, 0x0));
  ASSERT_TRUE(debug_record_function(h, "main", int_t, true, 0x10));
  ASSERT_TRUE(debug_record_parameter(h, "argc", int_t, DEBUG_PARM_STACK, 8));
  ASSERT_TRUE(debug_record_line(h, 2, 0x10));
  ASSERT_TRUE(debug_record_variable(h, "x", int_t, DEBUG_LOCAL, 0xfffffffc));
  ASSERT_TRUE(debug_start_block(h, 0x14));  // no locals: not announced
  ASSERT_TRUE(debug_start_block(h, 0x18));
  ASSERT_TRUE(debug_record_variable(h, "y", int_t, DEBUG_REGISTER, 5));
  ASSERT_TRUE(debug_record_line(h, 3, 0x18));
  ASSERT_TRUE(debug_end_block(h, 0x1c));
  ASSERT_TRUE(debug_end_block(h, 0x20));
  ASSERT_TRUE(debug_record_line(h, 4, 0x20));
  ASSERT_TRUE(debug_end_function(h, 0x24));
  ASSERT_TRUE(debug_record_line(h, 9, 0x30));  // beyond every function
  ASSERT_TRUE(debug_start_source(h, "inc.h"));
  ASSERT_TRUE(debug_record_int_const(h, "K", 3));
  ASSERT_TRUE(debug_set_filename(h, "second.c"));

  EXPECT_EQ(walk(h), (lines{
                         "start_compilation_unit main.c",
                         "int_type 4 0",
                         "define_typedef int",
                         "lineno main.c 1 0",
                         "typedef_type int",
                         "start_function main 1",
                         "typedef_type int",
                         "function_parameter argc 1 8",
                         "start_block 16",
                         "typedef_type int",
                         "variable x 4 4294967292",
                         "lineno main.c 2 16",
                         "start_block 24",
                         "typedef_type int",
                         "variable y 5 5",
                         "lineno main.c 3 24",
                         "end_block 28",
                         "lineno main.c 4 32",
                         "end_block 36",
                         "end_function",
                         "start_source inc.h",
                         "int_constant K 3",
                         "lineno main.c 9 48",
                         "start_compilation_unit second.c",
                     }));
}

TEST(DebugWrite, EqualStructsShareAnIdentifierUnlessTheirTagsDiffer) {
  handle_holder holder;
  debug_info_handle* h = holder.h;
  ASSERT_TRUE(debug_set_filename(h, "a.c"));
  debug_type i = debug_make_int_type(h, 4, false);
  debug_type s1 = debug_make_struct_type(h, true, 4, one_field(h, "a", i));
  debug_type s2 = debug_make_struct_type(h, true, 4, one_field(h, "a", i));
  ASSERT_TRUE(debug_record_variable(h, "v1", s1, DEBUG_GLOBAL, 0));
  ASSERT_TRUE(debug_record_variable(h, "v2", s2, DEBUG_GLOBAL, 4));
  debug_type a = debug_tag_type(h, "A", debug_make_struct_type(h, true, 4, one_field(h, "a", i)));
  debug_type b = debug_tag_type(h, "B", debug_make_struct_type(h, true, 4, one_field(h, "a", i)));
  ASSERT_TRUE(debug_record_variable(h, "va", a, DEBUG_STATIC, 8));
  ASSERT_TRUE(debug_record_variable(h, "vb", b, DEBUG_STATIC, 12));

  EXPECT_EQ(walk(h), (lines{
                         "start_compilation_unit a.c",
                         "start_struct_type (none) 1 1 4",
                         "int_type 4 0",
                         "struct_field a 0 32 0",
                         "end_struct_type",
                         "variable v1 1 0",
                         "start_struct_type (none) 1 1 4",
                         "int_type 4 0",
                         "struct_field a 0 32 0",
                         "end_struct_type",
                         "variable v2 1 4",
                         "start_struct_type A 2 1 4",
                         "int_type 4 0",
                         "struct_field a 0 32 0",
                         "end_struct_type",
                         "define_tag A",
                         "start_struct_type B 3 1 4",
                         "int_type 4 0",
                         "struct_field a 0 32 0",
                         "end_struct_type",
                         "define_tag B",
                         "tag_type A 2 7",
                         "variable va 2 8",
                         "tag_type B 3 7",
                         "variable vb 2 12",
                     }));
  // A second pass hands out new identifiers above the old ones.
  lines again = walk(h);
  EXPECT_EQ(again[1], "start_struct_type (none) 4 1 4");
}

TEST(DebugWrite, SelfReferringStructsReferToTheirOwnTag) {
  handle_holder holder;
  debug_info_handle* h = holder.h;
  ASSERT_TRUE(debug_set_filename(h, "list.c"));
  debug_type slot = nullptr;
  debug_type later = debug_make_indirect_type(h, &slot, "node");
  debug_type body = debug_make_struct_type(h, true, 4,
                                           one_field(h, "next", debug_make_pointer_type(h, later)));
  slot = debug_tag_type(h, "node", body);
  debug_type missing = nullptr;
  ASSERT_TRUE(debug_record_variable(h, "unknown", debug_make_indirect_type(h, &missing, "x"),
                                    DEBUG_GLOBAL, 0));
  EXPECT_EQ(walk(h), (lines{
                         "start_compilation_unit list.c",
                         "start_struct_type node 1 1 4",
                         "tag_type node 1 7",
                         "pointer_type",
                         "struct_field next 0 32 0",
                         "end_struct_type",
                         "define_tag node",
                         "empty_type",
                         "variable unknown 1 0",
                     }));
}

TEST(DebugWrite, ClassesWithBasesStaticMembersAndMethods) {
  handle_holder holder;
  debug_info_handle* h = holder.h;
  ASSERT_TRUE(debug_set_filename(h, "c.cc"));
  debug_type i = debug_make_int_type(h, 4, false);
  debug_type v = debug_make_void_type(h);
  debug_type base = debug_tag_type(
      h, "Base", debug_make_class_type(h, true, 4, nullptr, nullptr, nullptr, nullptr, true));
  debug_type method = debug_make_method_type(h, v, nullptr, nullptr, false);
  debug_method_variant* virt = debug_make_method_variant(h, "f__4Derv", method,
                                                         DEBUG_VISIBILITY_PUBLIC, true, false,
                                                         2, base);
  debug_method_variant* stat = debug_make_static_method_variant(h, "g__4Derv", method,
                                                                DEBUG_VISIBILITY_PRIVATE,
                                                                false, false);
  debug_type derived = debug_make_class_type(
      h, true, 8,
      debug_copy_array<debug_field>(
          h, {debug_make_static_member(h, "count", i, "_4Derv$count", DEBUG_VISIBILITY_PROTECTED),
              debug_make_field(h, "x", i, 32, 32, DEBUG_VISIBILITY_PRIVATE)}),
      debug_copy_array<debug_baseclass>(
          h, {debug_make_baseclass(h, base, 0, false, DEBUG_VISIBILITY_PUBLIC)}),
      debug_copy_array<debug_method>(
          h, {debug_make_method(h, "f", debug_copy_array<debug_method_variant>(h, {virt})),
              debug_make_method(h, "g", debug_copy_array<debug_method_variant>(h, {stat}))}),
      base, false);
  ASSERT_NE(debug_tag_type(h, "Derv", derived), nullptr);

  EXPECT_EQ(walk(h), (lines{
                         "start_compilation_unit c.cc",
                         "start_class_type Base 1 1 4 1 1",
                         "end_class_type",
                         "define_tag Base",
                         "tag_type Base 1 9",
                         "start_class_type Derv 2 1 8 1 0",
                         "int_type 4 0",
                         "class_static_member count _4Derv$count 1",
                         "int_type 4 0",
                         "struct_field x 32 32 2",
                         "tag_type Base 1 9",
                         "class_baseclass 0 0 0",
                         "class_start_method f",
                         "tag_type Base 1 9",
                         "void_type",
                         "method_type 0 -1 0",
                         "class_method_variant f__4Derv 0 1 0 2 1",
                         "class_end_method",
                         "class_start_method g",
                         "void_type",
                         "method_type 0 -1 0",
                         "class_static_method_variant g__4Derv 2 0 0",
                         "class_end_method",
                         "end_class_type",
                         "define_tag Derv",
                     }));
}

TEST(DebugWrite, CompositeTypesWriteTheirPartsFirst) {
  handle_holder holder;
  debug_info_handle* h = holder.h;
  ASSERT_TRUE(debug_set_filename(h, "t.c"));
  debug_type i = debug_make_int_type(h, 4, false);
  debug_type c = debug_make_int_type(h, 1, true);
  debug_type range = debug_make_range_type(h, i, 0, 9);
  debug_type args[] = {i, c, nullptr};
  debug_type types[] = {
      debug_make_array_type(h, c, range, 0, 9, true),
      debug_make_function_type(h, i, args, true),
      debug_make_function_type(h, i, nullptr, false),
      debug_make_const_type(h, debug_make_volatile_type(h, debug_make_reference_type(h, c))),
      debug_make_set_type(h, c, true),
      debug_make_offset_type(h, debug_make_undefined_type(h, "K", DEBUG_KIND_CLASS), i),
      debug_make_method_type(h, i, debug_make_float_type(h, 8), args, false),
      debug_make_enum_type(h, nullptr, nullptr),
      debug_make_complex_type(h, 16),
      debug_make_bool_type(h, 1),
  };
  int n = 0;
  for (debug_type t : types)
    ASSERT_TRUE(debug_record_variable(
        h, debug_copy_string(h, ("v" + std::to_string(n++)).c_str()), t, DEBUG_LOCAL, 0));
  lines calls = walk(h);
  // Keep the types' operations, not the variable lines.
  lines types_only;
  for (const std::string& line : calls)
    if (line.rfind("variable", 0) != 0) types_only.push_back(line);
  EXPECT_EQ(types_only, (lines{
                            "start_compilation_unit t.c",
                            "start_class_type K 0 1 0 0 0", "end_class_type", "define_tag K",
                            "int_type 1 1", "int_type 4 0", "range_type 0 9", "array_type 0 9 1",
                            "int_type 4 0", "int_type 4 0", "int_type 1 1", "function_type 2 1",
                            "int_type 4 0", "function_type -1 0",
                            "int_type 1 1", "reference_type", "volatile_type", "const_type",
                            "int_type 1 1", "set_type 1",
                            "tag_type K 0 9", "int_type 4 0", "offset_type",
                            "int_type 4 0", "int_type 4 0", "int_type 1 1", "float_type 8",
                            "method_type 1 2 0",
                            "enum_type (none)",
                            "complex_type 16",
                            "bool_type 1",
                        }));
}

// Structs whose arrays differ only in their index types are other structs: sharing an
// identifier, the second would be written as the first.
TEST(DebugWrite, ArraysWithOtherIndexTypesAreOtherTypes) {
  handle_holder holder;
  debug_info_handle* h = holder.h;
  ASSERT_TRUE(debug_set_filename(h, "a.c"));
  debug_type i = debug_make_int_type(h, 4, false);
  auto array = [&](debug_type index) {
    return debug_make_array_type(h, i, index, 0, 1, false);
  };
  debug_type by_int = array(i);
  EXPECT_TRUE(debug_types_equal(h, by_int, array(debug_make_int_type(h, 4, false))));
  EXPECT_FALSE(debug_types_equal(h, by_int, array(debug_make_float_type(h, 4))));
  debug_type s1 = debug_make_struct_type(h, true, 8, one_field(h, "a", by_int));
  debug_type s2 = debug_make_struct_type(
      h, true, 8, one_field(h, "a", array(debug_make_int_type(h, 1, true))));
  ASSERT_TRUE(debug_record_variable(h, "v1", s1, DEBUG_GLOBAL, 0));
  ASSERT_TRUE(debug_record_variable(h, "v2", s2, DEBUG_GLOBAL, 8));
  lines calls = walk(h);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "start_struct_type (none) 2 1 8"), calls.end())
      << testing::PrintToString(calls);
}

TEST(DebugWrite, TypesEqualEndsOnSelfReferringTypes) {
  handle_holder holder;
  debug_info_handle* h = holder.h;
  ASSERT_TRUE(debug_set_filename(h, "a.c"));
  auto make_list = [&](const char* tag) {
    debug_type* slot = static_cast<debug_type*>(debug_alloc(h, sizeof(debug_type)));
    debug_type later = debug_make_indirect_type(h, slot, tag);
    debug_type body = debug_make_struct_type(
        h, true, 4, one_field(h, "next", debug_make_pointer_type(h, later)));
    *slot = body;
    return body;
  };
  debug_type a = make_list("n");
  debug_type b = make_list("n");
  EXPECT_TRUE(debug_types_equal(h, a, b));
  debug_type c = debug_make_struct_type(h, true, 4, one_field(h, "other", debug_make_pointer_type(h, a)));
  EXPECT_FALSE(debug_types_equal(h, a, c));
  debug_type empty = nullptr;
  EXPECT_FALSE(debug_types_equal(h, debug_make_indirect_type(h, &empty, nullptr), a));
  EXPECT_TRUE(debug_types_equal(h, nullptr, nullptr));
  EXPECT_FALSE(debug_types_equal(h, nullptr, a));
}

TEST(DebugWrite, DeepTypesFailTheWalkWithAMessage) {
  handle_holder holder;
  debug_info_handle* h = holder.h;
  ASSERT_TRUE(debug_set_filename(h, "deep.c"));
  debug_type t = debug_make_int_type(h, 4, false);
  for (int i = 0; i < 2 * debug_depth_limit; ++i) t = debug_make_pointer_type(h, t);
  ASSERT_TRUE(debug_record_variable(h, "p", t, DEBUG_GLOBAL, 0));
  recording_writer writer;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(debug_write(h, &recording_writer::ops, &writer));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "debug_write_type: types nested too deeply\n");
}

TEST(DebugWrite, TypesThatShareTheirPartsAreComparedOncePerPair) {
  handle_holder holder;
  debug_info_handle* h = holder.h;
  // Each level holds the level below twice: 2^60 paths, 60 pairs.
  auto ladder = [&] {
    debug_type t = debug_make_int_type(h, 4, false);
    for (unsigned k = 1; k <= 60; ++k) {
      debug_field** fields = debug_copy_array<debug_field>(
          h, {debug_make_field(h, "a", t, 0, 32, DEBUG_VISIBILITY_PUBLIC),
              debug_make_field(h, "b", t, 32, 32, DEBUG_VISIBILITY_PUBLIC)});
      t = debug_make_struct_type(h, true, k, fields);
    }
    return t;
  };
  debug_type a = ladder();
  debug_type b = ladder();
  EXPECT_TRUE(debug_types_equal(h, a, b));
}

TEST(DebugWrite, WritingTypesThatShareTheirPartsIsBounded) {
  handle_holder holder;
  debug_info_handle* h = holder.h;
  ASSERT_TRUE(debug_set_filename(h, "a.c"));
  // Each level is a function of the level below, taken twice: written out, 2^40 steps.
  debug_type t = debug_make_int_type(h, 4, false);
  for (int k = 0; k < 40; ++k) {
    debug_type* args = static_cast<debug_type*>(debug_alloc(h, 3 * sizeof(debug_type)));
    args[0] = args[1] = t;
    t = debug_make_function_type(h, t, args, false);
  }
  ASSERT_TRUE(debug_record_variable(h, "f", t, DEBUG_GLOBAL, 0));
  recording_writer writer;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(debug_write(h, &recording_writer::ops, &writer));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "debug_write_type: types too large to write\n");
}

TEST(DebugWrite, AFailingWriterOperationEndsTheWalk) {
  handle_holder holder;
  debug_info_handle* h = holder.h;
  ASSERT_TRUE(debug_set_filename(h, "a.c"));
  debug_type i = debug_make_int_type(h, 4, false);
  ASSERT_TRUE(debug_record_variable(h, "a", i, DEBUG_GLOBAL, 0));
  ASSERT_TRUE(debug_record_variable(h, "b", i, DEBUG_GLOBAL, 4));
  recording_writer writer;
  writer.fail_at = 2;
  EXPECT_FALSE(debug_write(h, &recording_writer::ops, &writer));
  EXPECT_EQ(writer.calls.size(), 3u);
}

// ---- the comparison behind class identifiers: it ends on typedefs and indirect types that
// come back on themselves, follows a chain of indirect types once, compares a pair once in a
// pass however many classes meet it, and still gives the identifiers the comparison defines
// after a class has taken another's identifier ----

debug_field* field(debug_info_handle* h, const char* name, debug_type type, mox_vma bitpos) {
  return debug_make_field(h, name, type, bitpos, 32, DEBUG_VISIBILITY_PUBLIC);
}

debug_type one_field_struct(debug_info_handle* h, const char* name, debug_type type) {
  return debug_make_struct_type(h, true, 4, one_field(h, name, type));
}

debug_type two_field_struct(debug_info_handle* h, debug_type f, debug_type g) {
  return debug_make_struct_type(
      h, true, 8, debug_copy_array<debug_field>(h, {field(h, "f", f, 0), field(h, "g", g, 32)}));
}

// The identifiers the walk gave, in the order of its struct definitions and tag references.
std::vector<std::string> struct_lines(const lines& calls) {
  std::vector<std::string> out;
  for (const std::string& line : calls)
    if (line.rfind("start_struct_type", 0) == 0 || line.rfind("tag_type", 0) == 0)
      out.push_back(line);
  return out;
}

// Typedefs that stand for each other (one through an indirect type) reach no type. Met where
// a typedef is compared with a tag, their chain is followed once and matches nothing; it went
// round without end.
TEST(DebugWrite, TypedefsInACircleMatchNoTag) {
  handle_holder holder;
  debug_info_handle* h = holder.h;
  ASSERT_TRUE(debug_set_filename(h, "a.c"));
  debug_type i = debug_make_int_type(h, 4, false);
  debug_type* slot = static_cast<debug_type*>(debug_alloc(h, sizeof(debug_type)));
  debug_type foo = debug_name_type(h, "foo", debug_make_indirect_type(h, slot, nullptr));
  debug_type bar = debug_name_type(h, "bar", foo);
  *slot = bar;
  debug_type x = debug_tag_type(h, "x", one_field_struct(h, "b", i));
  EXPECT_FALSE(debug_types_equal(h, foo, x));
  EXPECT_FALSE(debug_types_equal(h, x, bar));
  EXPECT_TRUE(debug_types_equal(h, foo, foo));
  // A chain that does reach the tag stands for it, through typedefs and indirect types.
  debug_type* to_x = static_cast<debug_type*>(debug_alloc(h, sizeof(debug_type)));
  *to_x = debug_name_type(h, "x_t", x);
  debug_type later = debug_name_type(h, "later", debug_make_indirect_type(h, to_x, nullptr));
  EXPECT_TRUE(debug_types_equal(h, later, x));
  EXPECT_TRUE(debug_types_equal(h, x, later));

  // Through the walk: two structs alike but for their field's type take two identifiers.
  ASSERT_TRUE(debug_record_variable(h, "v1", one_field_struct(h, "a", foo), DEBUG_GLOBAL, 0));
  ASSERT_TRUE(debug_record_variable(h, "v2", one_field_struct(h, "a", x), DEBUG_GLOBAL, 4));
  ASSERT_TRUE(debug_record_variable(h, "v3", one_field_struct(h, "a", later), DEBUG_GLOBAL, 8));
  lines calls = walk(h);
  std::vector<std::string> structs = struct_lines(calls);
  EXPECT_EQ(structs, (std::vector<std::string>{
                         "start_struct_type x 1 1 4",
                         "tag_type x 1 7",  // in x_t
                         "start_struct_type (none) 2 1 4",
                         "start_struct_type (none) 3 1 4",
                         "tag_type x 1 7",
                         "start_struct_type (none) 3 1 4",
                     }))
      << testing::PrintToString(calls);
}

// A chain of a million indirect types that 2,000 fields' types lead into is followed once:
// each comparison of a field followed it to its end.
TEST(DebugWrite, AChainOfIndirectTypesIsFollowedOnce) {
  handle_holder holder;
  debug_info_handle* h = holder.h;
  debug_type t = debug_make_int_type(h, 4, false);
  for (int k = 0; k < 1000000; ++k) {
    debug_type* slot = static_cast<debug_type*>(debug_alloc(h, sizeof(debug_type)));
    *slot = t;
    t = debug_make_indirect_type(h, slot, nullptr);
  }
  auto wide = [&](debug_type end) {
    std::vector<debug_field*> fields;
    for (int k = 0; k < 2000; ++k) {
      debug_type* slot = static_cast<debug_type*>(debug_alloc(h, sizeof(debug_type)));
      *slot = end;
      fields.push_back(field(h, "f", debug_make_indirect_type(h, slot, nullptr), 32 * k));
    }
    return debug_make_struct_type(h, true, 8000, debug_copy_array(h, fields));
  };
  EXPECT_TRUE(debug_types_equal(h, wide(t), wide(t)));
  EXPECT_FALSE(debug_types_equal(h, wide(t), wide(debug_make_int_type(h, 4, true))));
}

// 600 structs alike in their kind, size and field names, each holding one of two equal chains
// of 900 const types and an array of its own length, so that every struct is compared with
// every other written before it. The two chains are compared once in the pass; compared anew
// each time, with a search through the pairs above for each level, it took minutes.
TEST(DebugWrite, APairIsComparedOncePerPass) {
  handle_holder holder;
  debug_info_handle* h = holder.h;
  ASSERT_TRUE(debug_set_filename(h, "wide.c"));
  debug_type i = debug_make_int_type(h, 4, false);
  auto chain = [&] {
    debug_type t = i;
    for (int k = 0; k < 900; ++k) t = debug_make_const_type(h, t);
    return t;
  };
  debug_type chains[2] = {chain(), chain()};
  debug_type index = debug_make_range_type(h, i, 0, 1000);
  const int count = 600;
  for (int k = 0; k < count; ++k) {
    debug_type array = debug_make_array_type(h, i, index, 0, k, false);
    std::string name = "v" + std::to_string(k);
    ASSERT_TRUE(debug_record_variable(h, debug_copy_string(h, name.c_str()),
                                      two_field_struct(h, chains[k % 2], array), DEBUG_GLOBAL,
                                      0));
  }
  std::vector<std::string> structs = struct_lines(walk(h));
  ASSERT_EQ(structs.size(), static_cast<size_t>(count));
  for (int k = 0; k < count; ++k)
    EXPECT_EQ(structs[k], "start_struct_type (none) " + std::to_string(k + 1) + " 1 8");
  // Alike but for their arrays' element types: still other structs.
  EXPECT_FALSE(debug_types_equal(
      h, two_field_struct(h, chains[0], debug_make_array_type(h, i, index, 0, 1, false)),
      two_field_struct(h, chains[1], debug_make_array_type(h, chains[0], index, 0, 1, false))));
}

// A typedef and the tag it names are equal, two typedefs of one tag are not: so two structs
// that differ only in such typedefs differ, until each takes the identifier of a third that
// names the tag itself. The identifiers then settle them as equal, and a class that meets the
// two again takes the identifier the comparison gives then, not the difference found before.
// Run twice: with structs h small, every comparison ends in a quick run that keeps nothing;
// with more fields than a quick run takes, the comparisons of h are run in full and keep the
// difference of x and y, which the later quick comparison of k and j meets and must not trust.
TEST(DebugWrite, IdentifiersTakenOverSettlePairsFoundDifferent) {
  for (size_t pad : {size_t{0}, debug_info_handle::compare_memo::quick_budget + 1}) {
    SCOPED_TRACE("fields added to h: " + std::to_string(pad));
    handle_holder holder;
    debug_info_handle* h = holder.h;
    ASSERT_TRUE(debug_set_filename(h, "a.c"));
    ASSERT_TRUE(debug_start_source(h, "b.h"));
    debug_type i4 = debug_make_int_type(h, 4, false);
    debug_type i1 = debug_make_int_type(h, 1, false);
    auto h_struct = [&](debug_type f, debug_type g) {
      std::vector<debug_field*> fields{field(h, "f", f, 0), field(h, "g", g, 32)};
      for (size_t k = 0; k < pad; ++k) fields.push_back(field(h, "z", i4, 64 + 32 * k));
      return debug_tag_type(h, "h",
                            debug_make_struct_type(h, true, 8, debug_copy_array(h, fields)));
    };
    debug_type t = debug_tag_type(h, "t", one_field_struct(h, "a", i4));
    debug_type e = one_field_struct(h, "p", debug_make_pointer_type(h, t));
    debug_type x =
        one_field_struct(h, "p", debug_make_pointer_type(h, debug_name_type(h, "n1", t)));
    debug_type y =
        one_field_struct(h, "p", debug_make_pointer_type(h, debug_name_type(h, "n2", t)));
    debug_type px = debug_make_pointer_type(h, x);
    debug_type py = debug_make_pointer_type(h, y);
    debug_type h1 = h_struct(px, i4);
    debug_type h2 = h_struct(py, i1);
    debug_type h4 = h_struct(py, i4);
    ASSERT_TRUE(debug_start_source(h, "a.c"));
    ASSERT_TRUE(debug_record_variable(h, "a", h1, DEBUG_GLOBAL, 0));
    ASSERT_TRUE(debug_record_variable(h, "b", h2, DEBUG_GLOBAL, 0));
    ASSERT_TRUE(debug_record_variable(h, "e", e, DEBUG_GLOBAL, 0));
    ASSERT_TRUE(debug_record_variable(h, "x", x, DEBUG_GLOBAL, 0));
    ASSERT_TRUE(debug_record_variable(h, "y", y, DEBUG_GLOBAL, 0));
    ASSERT_TRUE(debug_record_variable(h, "k", one_field_struct(h, "q", px), DEBUG_GLOBAL, 0));
    ASSERT_TRUE(debug_record_variable(h, "j", one_field_struct(h, "q", py), DEBUG_GLOBAL, 0));
    ASSERT_TRUE(debug_record_variable(h, "d", h4, DEBUG_GLOBAL, 0));
    lines calls = walk(h);
    // a: h 1; b: h 2 (its x and y differ, n1 against n2); e: 3, its tag t 4; x and y: 3;
    // k: 5; j: 5, as its y and k's x now share 3; d: h 1 (against h 2 its g differs; against
    // h 1, x and y share 3).
    EXPECT_EQ(struct_lines(calls), (std::vector<std::string>{
                                       "tag_type h 1 7",
                                       "tag_type h 2 7",
                                       "start_struct_type (none) 3 1 4",
                                       "tag_type t 4 7",
                                       "start_struct_type (none) 3 1 4",
                                       "tag_type t 4 7",
                                       "start_struct_type (none) 3 1 4",
                                       "tag_type t 4 7",
                                       "start_struct_type (none) 5 1 4",
                                       "tag_type (none) 3 7",
                                       "start_struct_type (none) 5 1 4",
                                       "tag_type (none) 3 7",
                                       "tag_type h 1 7",
                                       "start_struct_type t 4 1 4",
                                       "tag_type t 4 7",  // in n1
                                       "tag_type t 4 7",  // in n2
                                       "start_struct_type h 1 1 8",
                                       "tag_type (none) 3 7",
                                       "start_struct_type h 2 1 8",
                                       "tag_type (none) 3 7",
                                       "start_struct_type h 1 1 8",
                                       "tag_type (none) 3 7",
                                   }))
        << testing::PrintToString(calls);
  }
}

// Comparisons that end within a quick run and comparisons that outgrow it, by the pairs they
// open or the links they follow, give what the types are: equal for types built alike,
// different where their innermost part differs.
TEST(DebugWrite, ComparisonsGiveWhatTheTypesAreWhereverTheQuickRunEnds) {
  handle_holder holder;
  debug_info_handle* h = holder.h;
  const size_t pairs = debug_info_handle::compare_memo::quick_pairs;
  const size_t budget = debug_info_handle::compare_memo::quick_budget;
  // Each level opens two pairs: the struct and the pointer to the level below.
  auto nested = [&](size_t levels, debug_type leaf) {
    debug_type t = one_field_struct(h, "v", leaf);
    for (size_t k = 0; k < levels; ++k)
      t = one_field_struct(h, "n", debug_make_pointer_type(h, t));
    return t;
  };
  // The field's type is reached through a chain of indirect types.
  auto linked = [&](size_t links, debug_type leaf) {
    debug_type t = leaf;
    for (size_t k = 0; k < links; ++k) {
      debug_type* slot = static_cast<debug_type*>(debug_alloc(h, sizeof(debug_type)));
      *slot = t;
      t = debug_make_indirect_type(h, slot, nullptr);
    }
    return one_field_struct(h, "f", t);
  };
  struct row {
    const char* shape;
    size_t size;
  };
  const row rows[] = {
      {"nested", 0},          {"nested", pairs / 2 - 1}, {"nested", pairs / 2},
      {"nested", pairs / 2 + 1}, {"nested", 4 * pairs}, {"linked", 1},
      {"linked", budget / 2 - 1}, {"linked", budget / 2}, {"linked", budget / 2 + 1},
      {"linked", budget},     {"linked", 4 * budget},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.shape) + " " + std::to_string(r.size));
    auto make = [&](debug_type leaf) {
      return std::string(r.shape) == "nested" ? nested(r.size, leaf) : linked(r.size, leaf);
    };
    debug_type a = make(debug_make_int_type(h, 4, false));
    EXPECT_TRUE(debug_types_equal(h, a, make(debug_make_int_type(h, 4, false))));
    EXPECT_FALSE(debug_types_equal(h, a, make(debug_make_int_type(h, 4, true))));
    EXPECT_FALSE(debug_types_equal(h, make(debug_make_int_type(h, 2, false)), a));
  }
  // A circle of indirect types reaches no type: two structs whose field is that circle differ.
  for (size_t links : {size_t{2}, budget + 1}) {
    SCOPED_TRACE("circle " + std::to_string(links));
    std::vector<debug_type*> slots;
    for (size_t k = 0; k < links; ++k)
      slots.push_back(static_cast<debug_type*>(debug_alloc(h, sizeof(debug_type))));
    for (size_t k = 0; k < links; ++k)
      *slots[k] = debug_make_indirect_type(h, slots[(k + 1) % links], nullptr);
    EXPECT_FALSE(debug_types_equal(h, one_field_struct(h, "f", *slots[0]),
                                   one_field_struct(h, "f", *slots[0])));
  }
}

// Many units each defining one struct that holds a pointer to itself, as a compiler writes a
// header's struct in every unit: all take the first one's identifier, and these comparisons,
// each ending two pairs down, keep nothing for the pass.
TEST(DebugWrite, AlikeClassesOfManyUnitsShareAnIdentifierAndKeepNoPairs) {
  handle_holder holder;
  debug_info_handle* h = holder.h;
  const int units = 1000;
  for (int u = 0; u < units; ++u) {
    std::string file = "m" + std::to_string(u) + ".c";
    ASSERT_TRUE(debug_set_filename(h, debug_copy_string(h, file.c_str())));
    debug_type* slot = static_cast<debug_type*>(debug_alloc(h, sizeof(debug_type)));
    debug_type self = debug_make_pointer_type(h, debug_make_indirect_type(h, slot, "same"));
    debug_type same = debug_make_struct_type(
        h, true, 8,
        debug_copy_array<debug_field>(
            h, {field(h, "a", debug_make_int_type(h, 4, false), 0), field(h, "n", self, 32)}));
    *slot = debug_tag_type(h, "same", same);
    ASSERT_TRUE(debug_record_variable(h, "v", *slot, DEBUG_GLOBAL, 0));
  }
  recording_writer writer;
  ASSERT_TRUE(debug_write(h, &recording_writer::ops, &writer));
  size_t defined = 0;
  for (const std::string& line : writer.calls)
    if (line.rfind("start_struct_type", 0) == 0) {
      EXPECT_EQ(line, "start_struct_type same 1 1 8");
      ++defined;
    }
  EXPECT_EQ(defined, static_cast<size_t>(units));
  EXPECT_TRUE(h->compare.pairs.empty());
}

// Types nested deeper than the writing walk may go still compare by what they are.
TEST(DebugWrite, DeepTypesCompareToTheirEnd) {
  handle_holder holder;
  debug_info_handle* h = holder.h;
  auto deep = [&](debug_type end) {
    debug_type t = end;
    for (int k = 0; k < 20000; ++k) t = one_field_struct(h, "n", debug_make_pointer_type(h, t));
    return t;
  };
  debug_type i = debug_make_int_type(h, 4, false);
  EXPECT_TRUE(debug_types_equal(h, deep(i), deep(debug_make_int_type(h, 4, false))));
  EXPECT_FALSE(debug_types_equal(h, deep(i), deep(debug_make_int_type(h, 4, true))));
}

}  // namespace
