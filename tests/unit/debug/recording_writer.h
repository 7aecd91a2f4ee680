// A writer for the debugging record's walk that only notes every call it receives, one
// line per call ("name arg arg ..."), so tests can compare the walk's order and arguments.
// It can be told to fail at the n-th call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "questry/debug/debug.h"

// Turns the callbacks of a debug_writer_ops table into lines of text, kept in the order they
// arrive. The lambdas in the table capture nothing, so a test passes ops together with a pointer
// to its own recording_writer as the state, and of() turns that pointer back into the object. A
// callback then formats its arguments with text() and num() and hands one line to note(), which
// stores it and decides the answer the walk gets. Tests compare calls afterwards, or set fail_at
// beforehand to make one call answer failure.
struct recording_writer {
  std::vector<std::string> calls;
  // Counts from zero over the life of the object, so 0 fails the first call and 2 the third. A
  // second walk with the same object needs calls cleared first, or the positions go on from the
  // old ones.
  int fail_at = -1;  // index of the call that answers failure, -1 for none

  // Stores the line before comparing, so the call that fails is in calls as well. With fail_at 2
  // the third call makes the size 3, 3 - 1 equals 2 and the answer is false. A fourth call would
  // answer true again, so a walk that goes on after a failure shows up as extra lines.
  bool note(std::string line) {
    calls.push_back(std::move(line));
    return fail_at != static_cast<int>(calls.size()) - 1;
  }

  // The cast is unchecked: state must be the address of a recording_writer that outlives the walk.
  static recording_writer& of(void* state) { return *static_cast<recording_writer*>(state); }
  // Null gets a visible word of its own, since building a std::string from null is undefined and a
  // missing name must not look like an empty one.
  static std::string text(const char* s) { return s ? std::string(s) : std::string("(none)"); }
  // Also takes bools, which print as 0 or 1, and enumerators, which print as their number. An
  // unsigned 64-bit argument with its top bit set comes out negative, so all ones reads as -1.
  static std::string num(int64_t v) { return std::to_string(v); }

  static const debug_writer_ops ops;
};

// Being inline lets several test sources include the header without defining the table twice. C++
// wants the designators in the order debug_writer_ops declares its members, so a new callback
// needs its entry at the matching place; a member left out would take its default and record
// nothing.
inline const debug_writer_ops recording_writer::ops = {
    .start_compilation_unit =
        [](void* s, const char* f) { return of(s).note("start_compilation_unit " + text(f)); },
    .start_source = [](void* s, const char* f) { return of(s).note("start_source " + text(f)); },
    .empty_type = [](void* s) { return of(s).note("empty_type"); },
    .void_type = [](void* s) { return of(s).note("void_type"); },
    .int_type =
        [](void* s, unsigned size, bool u) {
          // Size 4 with u true gives "int_type 4 1".
          return of(s).note("int_type " + num(size) + " " + num(u));
        },
    .float_type = [](void* s, unsigned size) { return of(s).note("float_type " + num(size)); },
    .complex_type =
        [](void* s, unsigned size) { return of(s).note("complex_type " + num(size)); },
    .bool_type = [](void* s, unsigned size) { return of(s).note("bool_type " + num(size)); },
    .enum_type =
        [](void* s, const char* tag, const char** names, int32_t* values) {
          std::string line = "enum_type " + text(tag);
          // names ends at a null entry and values is read only as far as that, so values needs no
          // end mark. Names A and B with values 1 and -2 add " A=1 B=-2"; a null names adds
          // nothing after the tag.
          for (int i = 0; names && names[i]; ++i) line += " " + text(names[i]) + "=" + num(values[i]);
          return of(s).note(line);
        },
    .pointer_type = [](void* s) { return of(s).note("pointer_type"); },
    .function_type =
        [](void* s, int n, bool varargs) {
          return of(s).note("function_type " + num(n) + " " + num(varargs));
        },
    .reference_type = [](void* s) { return of(s).note("reference_type"); },
    .range_type =
        [](void* s, int32_t lo, int32_t hi) {
          return of(s).note("range_type " + num(lo) + " " + num(hi));
        },
    .array_type =
        [](void* s, int32_t lo, int32_t hi, bool str) {
          return of(s).note("array_type " + num(lo) + " " + num(hi) + " " + num(str));
        },
    .set_type = [](void* s, bool bits) { return of(s).note("set_type " + num(bits)); },
    .offset_type = [](void* s) { return of(s).note("offset_type"); },
    .method_type =
        [](void* s, bool domain, int n, bool varargs) {
          return of(s).note("method_type " + num(domain) + " " + num(n) + " " + num(varargs));
        },
    .const_type = [](void* s) { return of(s).note("const_type"); },
    .volatile_type = [](void* s) { return of(s).note("volatile_type"); },
    .start_struct_type =
        [](void* s, const char* tag, unsigned id, bool structp, unsigned size) {
          return of(s).note("start_struct_type " + text(tag) + " " + num(id) + " " +
                            num(structp) + " " + num(size));
        },
    .struct_field =
        [](void* s, const char* name, mox_vma pos, mox_vma size, debug_visibility v) {
          // The visibility goes in as the number of its enumerator, so expected lines change if
          // debug_visibility is reordered.
          return of(s).note("struct_field " + text(name) + " " + num(pos) + " " + num(size) +
                            " " + num(v));
        },
    .end_struct_type = [](void* s) { return of(s).note("end_struct_type"); },
    .start_class_type =
        [](void* s, const char* tag, unsigned id, bool structp, unsigned size, bool vptr,
           bool own) {
          return of(s).note("start_class_type " + text(tag) + " " + num(id) + " " +
                            num(structp) + " " + num(size) + " " + num(vptr) + " " + num(own));
        },
    .class_static_member =
        [](void* s, const char* name, const char* phys, debug_visibility v) {
          return of(s).note("class_static_member " + text(name) + " " + text(phys) + " " +
                            num(v));
        },
    .class_baseclass =
        [](void* s, mox_vma pos, bool virt, debug_visibility v) {
          return of(s).note("class_baseclass " + num(pos) + " " + num(virt) + " " + num(v));
        },
    .class_start_method =
        [](void* s, const char* name) { return of(s).note("class_start_method " + text(name)); },
    .class_method_variant =
        [](void* s, const char* phys, debug_visibility v, bool c, bool vol, mox_vma off,
           bool ctx) {
          // Carries two values more than the static form below, off and ctx, so the two lines
          // differ in length as well as in name.
          return of(s).note("class_method_variant " + text(phys) + " " + num(v) + " " + num(c) +
                            " " + num(vol) + " " + num(off) + " " + num(ctx));
        },
    .class_static_method_variant =
        [](void* s, const char* phys, debug_visibility v, bool c, bool vol) {
          return of(s).note("class_static_method_variant " + text(phys) + " " + num(v) + " " +
                            num(c) + " " + num(vol));
        },
    .class_end_method = [](void* s) { return of(s).note("class_end_method"); },
    .end_class_type = [](void* s) { return of(s).note("end_class_type"); },
    .typedef_type =
        [](void* s, const char* name) { return of(s).note("typedef_type " + text(name)); },
    .tag_type =
        [](void* s, const char* name, unsigned id, debug_kind kind, unsigned) {
          // The last argument is unnamed and does not reach the line, so comparing calls says
          // nothing about it.
          return of(s).note("tag_type " + text(name) + " " + num(id) + " " + num(kind));
        },
    .define_typedef =
        [](void* s, const char* name) { return of(s).note("define_typedef " + text(name)); },
    .define_tag = [](void* s, const char* name) { return of(s).note("define_tag " + text(name)); },
    .int_constant =
        [](void* s, const char* name, mox_vma v) {
          return of(s).note("int_constant " + text(name) + " " + num(v));
        },
    .float_constant =
        [](void* s, const char* name, double v) {
          // std::to_string writes six digits after the point, so 0.5 becomes 0.500000 and values
          // that differ only further down give the same line. num() would cut the fraction off.
          return of(s).note("float_constant " + text(name) + " " + std::to_string(v));
        },
    .typed_constant =
        [](void* s, const char* name, mox_vma v) {
          return of(s).note("typed_constant " + text(name) + " " + num(v));
        },
    .variable =
        [](void* s, const char* name, debug_var_kind kind, mox_vma v) {
          return of(s).note("variable " + text(name) + " " + num(kind) + " " + num(v));
        },
    .start_function =
        [](void* s, const char* name, bool global) {
          return of(s).note("start_function " + text(name) + " " + num(global));
        },
    .function_parameter =
        [](void* s, const char* name, debug_parm_kind kind, mox_vma v) {
          return of(s).note("function_parameter " + text(name) + " " + num(kind) + " " + num(v));
        },
    .start_block = [](void* s, mox_vma a) { return of(s).note("start_block " + num(a)); },
    .end_block = [](void* s, mox_vma a) { return of(s).note("end_block " + num(a)); },
    .end_function = [](void* s) { return of(s).note("end_function"); },
    .lineno =
        [](void* s, const char* file, uint32_t line, mox_vma a) {
          return of(s).note("lineno " + text(file) + " " + num(line) + " " + num(a));
        },
};
