// The IEEE-695 writer and reader together: a record written into ".debug" and read back
// describes the same units, functions, blocks, lines, variables and types, but for what the
// format cannot carry (array bounds written as counts, offset types, constants, parameters
// that come back as variables of the function's block).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ieee_test_support.h"

namespace {

using namespace ieee_test;

// Addresses recorded by the tests fall inside these two ranges: functions and lines in
// 0x100..0x2ff, variables with static storage in 0x1000..0x2fff, the highest of them at 0x2014. An
// address added outside them would belong to no section of the output.
const std::vector<output_section> text_and_data = {
    {".text", SEC_ALLOC | SEC_CODE | SEC_READONLY, 0x100, 0x200},
    {".data", SEC_ALLOC | SEC_DATA, 0x1000, 0x2000},
};

// T has to be spelled at the call, because a braced list gives the compiler nothing to deduce it
// from. With T = debug_type_record the result is a debug_type*, the form in which argument lists
// are passed. Code that walks these arrays stops at a null entry.
template <typename T>
T** array(debug_info_handle* h, std::vector<T*> items) {
  return debug_copy_array(h, items);
}

const char** names(debug_info_handle* h, std::vector<const char*> v) {
  return debug_copy_array(h, v);
}

// Carries no count of its own: a walk over an enumeration ends at the null in its names, so this
// list must be as long as the one given to names(). The extra slot also keeps the request above
// zero bytes for an empty list.
int32_t* values(debug_info_handle* h, std::vector<int32_t> v) {
  int32_t* a = static_cast<int32_t*>(debug_alloc(h, (v.size() + 1) * sizeof(int32_t)));
  for (size_t i = 0; i < v.size(); ++i) a[i] = v[i];
  return a;
}

// The record written into the sections above and read back; the messages of a failed step.
parse_result round_trip(debug_info_handle* h) {
  write_result written = write(h, text_and_data);
  // A failed write leaves the handle null, so a test must assert ok before it summarizes the
  // result. The record passed in stays with the caller, who can extend it and write it again.
  if (!written.ok) return {nullptr, false, written.messages};
  return parse(written.data);
}

// Two units with the C constructs the format carries.
handle_ptr c_program() {
  handle_ptr owner = new_handle();
  debug_info_handle* h = owner.get();
  debug_set_filename(h, "src/unit.c");
  debug_type int_t = debug_name_type(h, "int", debug_make_int_type(h, 4, false));
  debug_type char_t = debug_name_type(h, "char", debug_make_int_type(h, 1, false));
  debug_type uint_t = debug_name_type(h, "unsigned int", debug_make_int_type(h, 4, true));
  debug_type double_t = debug_name_type(h, "double", debug_make_float_type(h, 8));

  // Made without fields so that it can be tagged first: the field "next" points to S, and its type
  // can be built only once s_tag exists. The fields are hung into the same class record
  // afterwards.
  debug_type s = debug_make_struct_type(h, true, 12, nullptr);
  debug_type s_tag = debug_tag_type(h, "S", s);
  // Positions and sizes are in bits. A size of 0 stands for a field that is not a bit field, and
  // "flags" takes 3 bits from bit 40. The pointer at bit 64 ends at bit 96, which is the 12 bytes
  // given as the size of S.
  s->u.kclass->fields = array<debug_field>(
      h, {debug_make_field(h, "a", int_t, 0, 0, DEBUG_VISIBILITY_PUBLIC),
          debug_make_field(h, "b", char_t, 32, 0, DEBUG_VISIBILITY_PUBLIC),
          debug_make_field(h, "flags", uint_t, 40, 3, DEBUG_VISIBILITY_PUBLIC),
          debug_make_field(h, "next", debug_make_pointer_type(h, s_tag), 64, 0,
                           DEBUG_VISIBILITY_PUBLIC)});
  // The false selects a union, so both members start at bit 0 and the size is that of the larger
  // one, the 8-byte double.
  debug_type u = debug_tag_type(
      h, "U",
      debug_make_struct_type(
          h, false, 8,
          array<debug_field>(h, {debug_make_field(h, "i", int_t, 0, 0, DEBUG_VISIBILITY_PUBLIC),
                                 debug_make_field(h, "d", double_t, 0, 0,
                                                  DEBUG_VISIBILITY_PUBLIC)})));
  debug_type s_t = debug_name_type(h, "S_t", s_tag);
  // E counts up from 0, while F has values out of sequence and below zero, so F must come back as
  // "enum{X=5,Y=-1,}" with order and sign kept.
  debug_type e = debug_tag_type(
      h, "E", debug_make_enum_type(h, names(h, {"A", "B", "C"}), values(h, {0, 1, 2})));
  debug_type f =
      debug_tag_type(h, "F", debug_make_enum_type(h, names(h, {"X", "Y"}), values(h, {5, -1})));
  // Covers a type nested on both sides of a function: the summary prints it as
  // "*fn(int4s;int4s,*int1s,)", return type first, then the arguments.
  debug_type fn = debug_make_pointer_type(
      h, debug_make_function_type(
             h, int_t, array<debug_type_record>(h, {int_t, debug_make_pointer_type(h, char_t)}),
             false));
  debug_type ints =
      debug_make_array_type(h, int_t, debug_make_range_type(h, int_t, 0, 9), 0, 9, false);

  // The addresses leave room for the types: g_s at 0x1004 takes 12 bytes and ends where g_u
  // starts, at 0x1010, and g_u takes 8 and ends at g_e, 0x1018.
  debug_record_variable(h, "g_int", int_t, DEBUG_GLOBAL, 0x1000);
  debug_record_variable(h, "g_s", s_t, DEBUG_STATIC, 0x1004);
  debug_record_variable(h, "g_u", u, DEBUG_GLOBAL, 0x1010);
  debug_record_variable(h, "g_e", e, DEBUG_GLOBAL, 0x1018);
  debug_record_variable(h, "g_f", f, DEBUG_GLOBAL, 0x101c);
  debug_record_variable(h, "g_fn", fn, DEBUG_GLOBAL, 0x1020);
  debug_record_variable(h, "g_ints", ints, DEBUG_GLOBAL, 0x1100);
  debug_record_variable(h, "g_const", debug_make_const_type(h, int_t), DEBUG_GLOBAL, 0x1200);
  debug_record_variable(h, "g_vol",
                        debug_make_volatile_type(h, debug_make_pointer_type(h, char_t)),
                        DEBUG_STATIC, 0x1204);

  // What is recorded from here to debug_end_function belongs to this function, so the order of the
  // calls decides the scope of a variable. The true makes the function global; "helper" below
  // passes false and is static.
  debug_record_function(h, "main", int_t, true, 0x100);
  // The meaning of the last argument follows the kind: 0xfffffffc is -4 in 32 bits for a local,
  // the 3 below is a register number, and 0x1300 is an address in .data for the local static.
  debug_record_variable(h, "i", int_t, DEBUG_LOCAL, 0xfffffffc);
  debug_record_variable(h, "r", debug_make_pointer_type(h, char_t), DEBUG_REGISTER, 3);
  debug_record_variable(h, "ls", double_t, DEBUG_LOCAL_STATIC, 0x1300);
  // Blocks nest by call order, and each debug_end_block closes the innermost open one:
  // 0x118..0x120 lies inside 0x110..0x140, so "k" must come back one level deeper than "j".
  debug_start_block(h, 0x110);
  debug_record_variable(h, "j", uint_t, DEBUG_LOCAL, 0xfffffff8);
  debug_start_block(h, 0x118);
  debug_record_variable(h, "k", char_t, DEBUG_LOCAL, 0xfffffff7);
  debug_end_block(h, 0x120);
  debug_end_block(h, 0x140);
  debug_end_function(h, 0x180);
  debug_record_function(h, "helper", debug_make_void_type(h), false, 0x180);
  debug_record_variable(h, "p", debug_make_pointer_type(h, s_t), DEBUG_LOCAL, 0xfffffffc);
  debug_end_function(h, 0x1a0);
  // Lines are kept per unit and not per function, so they can follow both functions. Their
  // addresses rise from 0x100 to 0x180 across main and helper.
  debug_record_line(h, 10, 0x100);
  debug_record_line(h, 11, 0x110);
  debug_start_source(h, "inc/h.h");
  debug_record_line(h, 3, 0x118);
  debug_start_source(h, "src/unit.c");
  debug_record_line(h, 12, 0x130);
  debug_record_line(h, 20, 0x180);

  debug_set_filename(h, "lib/other.c");
  debug_type int2 = debug_name_type(h, "int", debug_make_int_type(h, 4, false));
  debug_record_variable(h, "counter", int2, DEBUG_GLOBAL, 0x1400);
  debug_record_function(h, "tick", int2, true, 0x1a0);
  // Uses the tag S from the first unit, so a type reference across units has to survive the trip.
  debug_record_variable(h, "q", debug_make_pointer_type(h, s_tag), DEBUG_LOCAL, 0xfffffff0);
  debug_end_function(h, 0x1c0);
  debug_record_line(h, 5, 0x1a0);
  return owner;
}

TEST(IeeeRoundTrip, CProgramReadsBackAsWritten) {
  handle_ptr original = c_program();
  // Done in separate steps and not through round_trip, so that the writer's messages and the
  // presence of the section can be checked before the reader runs.
  write_result written = write(original.get(), text_and_data);
  ASSERT_TRUE(written.ok) << written.messages;
  ASSERT_TRUE(written.has_section);
  EXPECT_EQ(written.messages, "");
  parse_result read = parse(written.data);
  ASSERT_TRUE(read.ok) << read.messages;
  EXPECT_EQ(read.messages, "");

  // The upper bound of an array starting at 0 is written as the element count, which the
  // reader takes as the upper bound.
  std::string expected = summary(original.get());
  size_t at = expected.find("array(int4s 0..9)");
  // Without this stop, a missing match would make replace() throw on npos.
  ASSERT_NE(at, std::string::npos);
  // The old text is 17 characters long and the new one 18, which is why the second replacement
  // below removes 18. The position stays good for both, since nothing in front of it changes.
  expected.replace(at, 17, "array(int4s 0..10)");
  EXPECT_EQ(summary(read.handle.get()), expected);

  // The record read back converts again to the same description, the array one longer.
  write_result again = write(read.handle.get(), text_and_data);
  ASSERT_TRUE(again.ok) << again.messages;
  parse_result reread = parse(again.data);
  ASSERT_TRUE(reread.ok) << reread.messages;
  expected.replace(at, 18, "array(int4s 0..11)");
  EXPECT_EQ(summary(reread.handle.get()), expected);
}

// A C++ unit: classes with data members, a static member, a base class, plain, virtual
// and static methods, a virtual-table pointer, and references as variables and members.
handle_ptr cxx_program() {
  handle_ptr owner = new_handle();
  debug_info_handle* h = owner.get();
  debug_set_filename(h, "cls.cc");
  debug_type int_t = debug_name_type(h, "int", debug_make_int_type(h, 4, false));
  debug_type ref_int = debug_make_reference_type(h, int_t);

  // B is complete at once because nothing in it refers back to B. C below has methods that name C
  // as their class, so it is created empty, tagged, and then filled in.
  debug_type b = debug_make_class_type(
      h, true, 4,
      array<debug_field>(h, {debug_make_field(h, "bx", int_t, 0, 0, DEBUG_VISIBILITY_PUBLIC)}),
      nullptr, nullptr, nullptr, false);
  debug_type b_tag = debug_tag_type(h, "B", b);

  debug_type c = debug_make_class_type(h, true, 12, nullptr, nullptr, nullptr, nullptr, true);
  debug_type c_tag = debug_tag_type(h, "C", c);
  // An empty list, not a null one: describe_args prints nothing for the first and "?" for the
  // second, so the two would not compare equal.
  debug_type* no_args = array<debug_type_record>(h, {});
  auto method_type = [&] { return debug_make_method_type(h, int_t, c_tag, no_args, false); };
  // The three members take the three visibilities. The static one has a mangled name in place of a
  // bit position and prints as "s:int4s static _ZN1C1sE". B fills bits 0 to 31, so x starts at 32
  // and rx at 64.
  c->u.kclass->fields = array<debug_field>(
      h, {debug_make_field(h, "x", int_t, 32, 0, DEBUG_VISIBILITY_PUBLIC),
          debug_make_static_member(h, "s", int_t, "_ZN1C1sE", DEBUG_VISIBILITY_PRIVATE),
          debug_make_field(h, "rx", ref_int, 64, 0, DEBUG_VISIBILITY_PROTECTED)});
  c->u.kclass->baseclasses =
      array<debug_baseclass>(h, {debug_make_baseclass(h, b_tag, 0, false, DEBUG_VISIBILITY_PUBLIC)});
  // Each method shows another form: f is const, which is the K in its mangled name, g is virtual
  // with offset 2 and C as its context, and h is static and takes neither of those two arguments.
  c->u.kclass->methods = array<debug_method>(
      h, {debug_make_method(h, "f",
                            array<debug_method_variant>(
                                h, {debug_make_method_variant(h, "_ZNK1C1fEv", method_type(),
                                                              DEBUG_VISIBILITY_PUBLIC, true,
                                                              false, 0, nullptr)})),
          debug_make_method(h, "g",
                            array<debug_method_variant>(
                                h, {debug_make_method_variant(h, "_ZN1C1gEv", method_type(),
                                                              DEBUG_VISIBILITY_PROTECTED, false,
                                                              false, 2, c_tag)})),
          debug_make_method(h, "h",
                            array<debug_method_variant>(
                                h, {debug_make_static_method_variant(
                                       h, "_ZN1C1hEv", method_type(), DEBUG_VISIBILITY_PRIVATE,
                                       false, false)}))});

  // The storage of the static member, recorded under the same mangled name that the class gives
  // for it.
  debug_record_variable(h, "_ZN1C1sE", int_t, DEBUG_GLOBAL, 0x2000);
  debug_record_variable(h, "c", c_tag, DEBUG_GLOBAL, 0x2004);
  debug_record_variable(h, "ref", ref_int, DEBUG_GLOBAL, 0x2010);
  debug_record_variable(h, "sref", ref_int, DEBUG_STATIC, 0x2014);
  const char* methods[] = {"_ZNK1C1fEv", "_ZN1C1gEv", "_ZN1C1hEv"};
  for (int i = 0; i < 3; ++i) {
    debug_record_function(h, methods[i], int_t, true, 0x100 + 0x10 * i);
    // Has to stand between the start and the end of the function to become its local. The three
    // functions fill 0x100..0x130 in steps of 0x10.
    if (i == 0) debug_record_variable(h, "lr", ref_int, DEBUG_LOCAL, 0xfffffff8);
    debug_end_function(h, 0x110 + 0x10 * i);
  }
  return owner;
}

TEST(IeeeRoundTrip, CxxClassesAndReferencesReadBackAsWritten) {
  handle_ptr original = cxx_program();
  parse_result read = round_trip(original.get());
  ASSERT_TRUE(read.ok) << read.messages;
  EXPECT_EQ(summary(read.handle.get()), summary(original.get()));
}

// Parameters are written as variables of the function's outermost block, and references
// among them through the function type's default-values record.
TEST(IeeeRoundTrip, ParametersComeBackAsVariablesOfTheFunction) {
  handle_ptr original = new_handle();
  debug_info_handle* h = original.get();
  debug_set_filename(h, "p.c");
  debug_type int_t = debug_name_type(h, "int", debug_make_int_type(h, 4, false));
  debug_record_function(h, "f", int_t, true, 0x100);
  debug_record_parameter(h, "a", int_t, DEBUG_PARM_STACK, 8);
  debug_record_parameter(h, "r", debug_make_reference_type(h, int_t), DEBUG_PARM_STACK, 12);
  debug_record_parameter(h, "q", int_t, DEBUG_PARM_REG, 4);
  debug_end_function(h, 0x120);

  parse_result read = round_trip(h);
  ASSERT_TRUE(read.ok) << read.messages;
  // Spelled out because the original would list "parm" entries on the function's line. The kinds
  // are the numeric values of the variable kinds, 4 for the two stack parameters and 5 for the
  // register one; 256..288 is 0x100..0x120.
  EXPECT_EQ(summary(read.handle.get()),
            "unit p\n"
            "  function f global returns int4s\n"
            "    block 256..288\n"
            "      var a kind=4 val=8 : int4s\n"
            "      var r kind=4 val=12 : &int4s\n"
            "      var q kind=5 val=4 : int4s\n");
}

// What the format cannot carry: offset types become a 4-byte unsigned number, integer and
// float constants are not written, and an array that does not start at 0 is written in a
// form the reader refuses.
TEST(IeeeRoundTrip, WhatTheFormatDoesNotCarry) {
  handle_ptr original = new_handle();
  debug_info_handle* h = original.get();
  debug_set_filename(h, "x.c");
  debug_type int_t = debug_name_type(h, "int", debug_make_int_type(h, 4, false));
  debug_type cls = debug_tag_type(h, "K", debug_make_struct_type(h, true, 4, nullptr));
  // The constants must not make the write or the read fail. The summary has no line for a
  // constant, in the original or in the record read back.
  debug_record_int_const(h, "ic", 7);
  debug_record_float_const(h, "fc", 1.5);
  debug_record_typed_const(h, "tc", int_t, 3);
  debug_record_variable(h, "off", debug_make_offset_type(h, cls, int_t), DEBUG_GLOBAL, 0x1000);
  parse_result read = round_trip(h);
  ASSERT_TRUE(read.ok) << read.messages;
  EXPECT_EQ(summary(read.handle.get()),
            "tag K = struct size=4{}\n"
            "unit x\n"
            "  var off kind=1 val=4096 : int4u\n");

  // Adds a second unit to the same record, so x.c is written again with it and the array in y.c is
  // the new element that makes the read fail.
  debug_set_filename(h, "y.c");
  debug_record_variable(
      h, "from_one",
      debug_make_array_type(h, int_t, debug_make_range_type(h, int_t, 1, 9), 1, 9, false),
      DEBUG_GLOBAL, 0x1000);
  read = round_trip(h);
  EXPECT_FALSE(read.ok);
  EXPECT_NE(read.messages.find(": unknown TY code (0x43)\n"), std::string::npos) << read.messages;
}

// The dispatch reads the ".debug" section of an input of the IEEE flavour (here a stand-in
// vector: this build has no IEEE-695 object format) with the IEEE-695 reader.
TEST(IeeeRoundTrip, ThroughTheReaderDispatch) {
  // A copy of a real vector with another name and flavour, so the dispatch takes the IEEE path
  // while the remaining entries still come from the ELF target. It is static so that it outlives
  // the descriptors that point to it.
  static mox_target_vector ieee_vector = [] {
    mox_target_vector v = *mox_find_target_by_name("elf32-big");
    v.name = "ieee-test";
    v.flavour = MOX_FLAVOUR_IEEE;
    return v;
  }();
  handle_ptr original = c_program();
  write_result written = write(original.get(), text_and_data);
  ASSERT_TRUE(written.ok) << written.messages;
  for (bool damaged : {false, true}) {
    input_file in;
    in.d->target = &ieee_vector;
    mox_section* s = mox_make_section_anyway_with_flags(in.d, ".debug", SEC_CONTENTS | SEC_IN_MEMORY);
    // A fresh copy for each pass keeps the truncation away from written.data, which the intact
    // pass compares against.
    std::vector<uint8_t> data = written.data;
    if (damaged) data.resize(data.size() - 1);  // the last BE is missing
    s->contents = data.data();
    s->size = static_cast<mox_size>(data.size());
    // The capture must be over before parse() runs below: googletest allows one capture of
    // standard error at a time, and parse() starts its own.
    testing::internal::CaptureStderr();
    handle_ptr read(read_debugging_information(in.d, nullptr, 0));
    std::string messages = testing::internal::GetCapturedStderr();
    // The bytes belong to the vector, which is destroyed before `in`; clearing the pointer keeps
    // the descriptor from closing with a dangling one.
    s->contents = nullptr;
    if (damaged) {
      EXPECT_EQ(read, nullptr);
      EXPECT_EQ(messages, "in.o: blocks left on stack at end\n");
    } else {
      ASSERT_NE(read, nullptr) << messages;
      // Compared with a direct parse and not with the original, because both readings then carry
      // the same enlarged array bound.
      EXPECT_EQ(summary(read.get()), summary(parse(written.data).handle.get()));
    }
  }
}

}  // namespace
