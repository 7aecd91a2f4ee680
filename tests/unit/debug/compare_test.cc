// The comparison of types behind class identifiers: it ends on typedefs and indirect types
// that come back on themselves, follows a chain of indirect types once, compares a pair once
// in a pass however many classes meet it, and still gives the identifiers the comparison
// defines after a class has taken another's identifier.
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

debug_field* field(debug_info_handle* h, const char* name, debug_type type, mox_vma bitpos) {
  return debug_make_field(h, name, type, bitpos, 32, DEBUG_VISIBILITY_PUBLIC);
}

debug_type one_field_struct(debug_info_handle* h, const char* name, debug_type type) {
  return debug_make_struct_type(h, true, 4,
                                debug_copy_array<debug_field>(h, {field(h, name, type, 0)}));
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
TEST(DebugCompare, TypedefsInACircleMatchNoTag) {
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
TEST(DebugCompare, AChainOfIndirectTypesIsFollowedOnce) {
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
TEST(DebugCompare, APairIsComparedOncePerPass) {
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
TEST(DebugCompare, IdentifiersTakenOverSettlePairsFoundDifferent) {
  handle_holder holder;
  debug_info_handle* h = holder.h;
  ASSERT_TRUE(debug_set_filename(h, "a.c"));
  ASSERT_TRUE(debug_start_source(h, "b.h"));
  debug_type i4 = debug_make_int_type(h, 4, false);
  debug_type i1 = debug_make_int_type(h, 1, false);
  debug_type t = debug_tag_type(h, "t", one_field_struct(h, "a", i4));
  debug_type e = one_field_struct(h, "p", debug_make_pointer_type(h, t));
  debug_type x = one_field_struct(h, "p", debug_make_pointer_type(h, debug_name_type(h, "n1", t)));
  debug_type y = one_field_struct(h, "p", debug_make_pointer_type(h, debug_name_type(h, "n2", t)));
  debug_type px = debug_make_pointer_type(h, x);
  debug_type py = debug_make_pointer_type(h, y);
  debug_type h1 = debug_tag_type(h, "h", two_field_struct(h, px, i4));
  debug_type h2 = debug_tag_type(h, "h", two_field_struct(h, py, i1));
  debug_type h4 = debug_tag_type(h, "h", two_field_struct(h, py, i4));
  ASSERT_TRUE(debug_start_source(h, "a.c"));
  ASSERT_TRUE(debug_record_variable(h, "a", h1, DEBUG_GLOBAL, 0));
  ASSERT_TRUE(debug_record_variable(h, "b", h2, DEBUG_GLOBAL, 0));
  ASSERT_TRUE(debug_record_variable(h, "e", e, DEBUG_GLOBAL, 0));
  ASSERT_TRUE(debug_record_variable(h, "x", x, DEBUG_GLOBAL, 0));
  ASSERT_TRUE(debug_record_variable(h, "y", y, DEBUG_GLOBAL, 0));
  ASSERT_TRUE(debug_record_variable(h, "d", h4, DEBUG_GLOBAL, 0));
  lines calls = walk(h);
  // a: h 1; b: h 2 (its x and y differ, n1 against n2); e: 3, its tag t 4; x and y: 3;
  // d: h 1 (against h 2 its g differs; against h 1, x and y now share 3).
  EXPECT_EQ(struct_lines(calls), (std::vector<std::string>{
                                     "tag_type h 1 7",
                                     "tag_type h 2 7",
                                     "start_struct_type (none) 3 1 4",
                                     "tag_type t 4 7",
                                     "start_struct_type (none) 3 1 4",
                                     "tag_type t 4 7",
                                     "start_struct_type (none) 3 1 4",
                                     "tag_type t 4 7",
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

// Types nested deeper than the writing walk may go still compare by what they are.
TEST(DebugCompare, DeepTypesCompareToTheirEnd) {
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
