// Helpers of the debugging converter's harnesses: an input descriptor with sections that
// expressions may name, and a walk of a record through writer operations that accept
// everything.
#pragma once

#include "mox/mox.h"
#include "questry/debug/debug.h"

namespace debug_fuzz {

// Owns a descriptor built by hand, with no file behind it, for as long as the object lives. The
// harnesses declare it before they parse and free the record before they return, so the descriptor
// outlives both the read and the walk.
struct input_file {
  mox_descriptor* d;
  input_file() {
    d = _mox_new_descriptor();
    d->target = mox_find_target_by_name("elf32-big");
    // The fields are filled in directly because nothing is opened or probed here: the descriptor
    // has to look like an object file already recognised for reading before a reader gets it.
    d->direction = MOX_DIRECTION_READ;
    d->format = MOX_FORMAT_OBJECT;
    // A string literal, so the name stays valid for the descriptor's whole life and needs no
    // freeing.
    d->file_name = "fuzz";
    const char* names[] = {".text", ".data"};
    for (int i = 0; i < 2; ++i) {
      mox_section* s = mox_make_section_anyway_with_flags(d, names[i], SEC_ALLOC);
      // A section that could not be made is skipped without shifting the other: indexes and
      // addresses come from i, not from a count of successes.
      if (s == nullptr) continue;
      // Target indexes start at 1: .text gets index 1 at 0x1000 and .data index 2 at 0x2000.
      s->target_index = i + 1;
      s->vma = 0x1000 * (i + 1);
    }
  }
  // The descriptor exists only to be read from, so it is dropped without producing any output.
  ~input_file() { mox_close_without_writing(d); }
  // A copy would hold the same pointer, and both destructors would close one descriptor.
  input_file(const input_file&) = delete;
  input_file& operator=(const input_file&) = delete;
};

// Walks the record once through operations that accept every call.
inline void walk(debug_info_handle* handle) {
  // One constant table serves every run, since the lambdas capture nothing and keep no state.
  // Designated initializers must follow the member order of debug_writer_ops, and an operation
  // left out would be a null pointer, so a new member needs an entry here too.
  static const debug_writer_ops accept = {
      .start_compilation_unit = [](void*, const char*) { return true; },
      .start_source = [](void*, const char*) { return true; },
      .empty_type = [](void*) { return true; },
      .void_type = [](void*) { return true; },
      .int_type = [](void*, unsigned, bool) { return true; },
      .float_type = [](void*, unsigned) { return true; },
      .complex_type = [](void*, unsigned) { return true; },
      .bool_type = [](void*, unsigned) { return true; },
      .enum_type = [](void*, const char*, const char**, int32_t*) { return true; },
      .pointer_type = [](void*) { return true; },
      .function_type = [](void*, int, bool) { return true; },
      .reference_type = [](void*) { return true; },
      .range_type = [](void*, int32_t, int32_t) { return true; },
      .array_type = [](void*, int32_t, int32_t, bool) { return true; },
      .set_type = [](void*, bool) { return true; },
      .offset_type = [](void*) { return true; },
      .method_type = [](void*, bool, int, bool) { return true; },
      .const_type = [](void*) { return true; },
      .volatile_type = [](void*) { return true; },
      .start_struct_type = [](void*, const char*, unsigned, bool, unsigned) { return true; },
      .struct_field = [](void*, const char*, mox_vma, mox_vma, debug_visibility) { return true; },
      .end_struct_type = [](void*) { return true; },
      .start_class_type = [](void*, const char*, unsigned, bool, unsigned, bool, bool) {
        return true;
      },
      .class_static_member = [](void*, const char*, const char*, debug_visibility) {
        return true;
      },
      .class_baseclass = [](void*, mox_vma, bool, debug_visibility) { return true; },
      .class_start_method = [](void*, const char*) { return true; },
      .class_method_variant = [](void*, const char*, debug_visibility, bool, bool, mox_vma,
                                 bool) { return true; },
      .class_static_method_variant = [](void*, const char*, debug_visibility, bool, bool) {
        return true;
      },
      .class_end_method = [](void*) { return true; },
      .end_class_type = [](void*) { return true; },
      .typedef_type = [](void*, const char*) { return true; },
      .tag_type = [](void*, const char*, unsigned, debug_kind, unsigned) { return true; },
      .define_typedef = [](void*, const char*) { return true; },
      .define_tag = [](void*, const char*) { return true; },
      .int_constant = [](void*, const char*, mox_vma) { return true; },
      .float_constant = [](void*, const char*, double) { return true; },
      .typed_constant = [](void*, const char*, mox_vma) { return true; },
      .variable = [](void*, const char*, debug_var_kind, mox_vma) { return true; },
      .start_function = [](void*, const char*, bool) { return true; },
      .function_parameter = [](void*, const char*, debug_parm_kind, mox_vma) { return true; },
      .start_block = [](void*, mox_vma) { return true; },
      .end_block = [](void*, mox_vma) { return true; },
      .end_function = [](void*) { return true; },
      .lineno = [](void*, const char*, uint32_t, mox_vma) { return true; },
  };
  // The context is null because every operation ignores its first argument. The result is dropped:
  // the walk over the record is what is exercised, not any output.
  debug_write(handle, &accept, nullptr);
}

}  // namespace debug_fuzz
