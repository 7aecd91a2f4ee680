// The generic debugging record: building operations with their missing-state messages, line
// chunks, namespaces, and the type queries (named and tagged lookups, real types, cycles).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "questry/debug/debug.h"

namespace {

// Owns one handle for the length of a scope. The handle is made by the member initializer and
// freed in the destructor, so a failed ASSERT, which returns from the test body early, still frees
// it. Every type, entry and chunk a test reads is reached through this handle, so the holder has
// to stay alive until the last check.
struct handle_holder {
  debug_info_handle* h = debug_create_handle();
  ~handle_holder() { debug_free_handle(h); }
};

// Runs `step` and answers what it printed on standard error.
std::string stderr_of(const std::function<void()>& step) {
  // Only one capture of standard error can be active at a time, so a step must not call stderr_of
  // itself. Failed expectations inside a step print on standard output and do not mix with the
  // captured text.
  testing::internal::CaptureStderr();
  step();
  return testing::internal::GetCapturedStderr();
}

// Each row gets a handle on which nothing has been set up, so no row can supply state that a later
// one lacks. Both halves of the failure are checked: the exact message and the false result.
TEST(DebugRecord, OperationsWithoutTheirStateFailWithTheirMessage) {
  struct row {
    const char* message;
    std::function<bool(debug_info_handle*)> step;
  };
  // The message may name another function than the one the step calls: debug_record_int_const
  // fails under the name debug_add_to_current_namespace, which is where the missing file is
  // noticed.
  const row rows[] = {
      {"debug_start_source: no debug_set_filename call\n",
       [](debug_info_handle* h) { return debug_start_source(h, "a.h"); }},
      {"debug_record_function: no debug_set_filename call\n",
       [](debug_info_handle* h) {
         // The void type is made before the recording call fails, and the row expects the
         // recording message alone, so making a type needs no current file.
         return debug_record_function(h, "f", debug_make_void_type(h), true, 0);
       }},
      {"debug_record_parameter: no current function\n",
       [](debug_info_handle* h) {
         return debug_record_parameter(h, "p", debug_make_void_type(h), DEBUG_PARM_STACK, 0);
       }},
      {"debug_end_function: no current function\n",
       [](debug_info_handle* h) { return debug_end_function(h, 0); }},
      {"debug_start_block: no current block\n",
       [](debug_info_handle* h) { return debug_start_block(h, 0); }},
      {"debug_end_block: no current block\n",
       [](debug_info_handle* h) { return debug_end_block(h, 0); }},
      {"debug_record_line: no current unit\n",
       [](debug_info_handle* h) { return debug_record_line(h, 1, 0); }},
      {"debug_add_to_current_namespace: no current file\n",
       [](debug_info_handle* h) { return debug_record_int_const(h, "c", 1); }},
      {"debug_record_variable: no current file\n",
       [](debug_info_handle* h) {
         return debug_record_variable(h, "v", debug_make_void_type(h), DEBUG_GLOBAL, 0);
       }},
      {"debug_name_type: no current file\n",
       [](debug_info_handle* h) {
         // Calls that answer with a type signal failure by null, which the comparison turns into
         // the false that the loop expects.
         return debug_name_type(h, "t", debug_make_void_type(h)) != nullptr;
       }},
      {"debug_tag_type: no current file\n",
       [](debug_info_handle* h) {
         return debug_tag_type(h, "t", debug_make_void_type(h)) != nullptr;
       }},
      {"debug_find_named_type: no current compilation unit\n",
       [](debug_info_handle* h) { return debug_find_named_type(h, "t") != nullptr; }},
      {"debug_start_common_block: not implemented\n",
       [](debug_info_handle* h) { return debug_start_common_block(h, "c"); }},
      {"debug_end_common_block: not implemented\n",
       [](debug_info_handle* h) { return debug_end_common_block(h, "c"); }},
      {"debug_record_label: not implemented\n",
       [](debug_info_handle* h) { return debug_record_label(h, "l", nullptr, 0); }},
      {"debug_make_undefined_type: unsupported kind\n",
       [](debug_info_handle* h) {
         // An undefined type needs a kind that can be tagged before its definition is known.
         // DEBUG_KIND_INT is refused, while the struct and union kinds are accepted in
         // TaggedTypesAreFoundInAnyUnit.
         return debug_make_undefined_type(h, "x", DEBUG_KIND_INT) != nullptr;
       }},
  };
  for (const row& r : rows) {
    handle_holder holder;
    // Starts as true so that the check below passes only if the step ran and answered false.
    bool result = true;
    EXPECT_EQ(stderr_of([&] { result = r.step(holder.h); }), r.message);
    EXPECT_FALSE(result) << r.message;
  }
}

// With a current file set, the null argument is the only thing wrong in these calls. They all run
// inside one capture, so a message from any of them makes the final comparison fail.
TEST(DebugRecord, MissingNamesAndTypesFailSilently) {
  handle_holder holder;
  debug_info_handle* h = holder.h;
  ASSERT_TRUE(debug_set_filename(h, "a.c"));
  debug_type v = debug_make_void_type(h);
  std::string printed = stderr_of([&] {
    EXPECT_FALSE(debug_record_function(h, "f", nullptr, true, 0));
    EXPECT_FALSE(debug_record_variable(h, nullptr, v, DEBUG_GLOBAL, 0));
    EXPECT_FALSE(debug_record_variable(h, "v", nullptr, DEBUG_GLOBAL, 0));
    EXPECT_EQ(debug_name_type(h, nullptr, v), nullptr);
    EXPECT_EQ(debug_tag_type(h, "t", nullptr), nullptr);
    EXPECT_FALSE(debug_record_int_const(h, nullptr, 1));
    EXPECT_FALSE(debug_record_typed_const(h, "c", nullptr, 1));
    EXPECT_EQ(debug_make_pointer_type(h, nullptr), nullptr);
    EXPECT_EQ(debug_make_array_type(h, v, nullptr, 0, 1, false), nullptr);
    EXPECT_EQ(debug_make_offset_type(h, v, nullptr), nullptr);
  });
  EXPECT_EQ(printed, "");
}

TEST(DebugRecord, BlocksMustCloseInOrder) {
  handle_holder holder;
  debug_info_handle* h = holder.h;
  ASSERT_TRUE(debug_set_filename(h, "a.c"));
  ASSERT_TRUE(debug_record_function(h, "f", debug_make_void_type(h), true, 0x100));
  // Recording the function has already opened its outermost block, at 0x100. That block is closed
  // by debug_end_function, so debug_end_block refuses it even though it is the current one.
  EXPECT_EQ(stderr_of([&] { EXPECT_FALSE(debug_end_block(h, 0x110)); }),
            "debug_end_block: attempt to close top level block\n");
  ASSERT_TRUE(debug_start_block(h, 0x104));
  // The refusal leaves the function and its inner block open, which is why the same two closings
  // succeed below once they come in the right order.
  EXPECT_EQ(stderr_of([&] { EXPECT_FALSE(debug_end_function(h, 0x120)); }),
            "debug_end_function: some blocks were not closed\n");
  ASSERT_TRUE(debug_end_block(h, 0x108));
  ASSERT_TRUE(debug_end_function(h, 0x120));
  debug_function* f = h->units->files->globals->list->u.function;
  EXPECT_EQ(f->blocks->start, 0x100u);
  // The end is 0x120 from debug_end_function; the 0x110 of the refused debug_end_block left no
  // trace.
  EXPECT_EQ(f->blocks->end, 0x120u);
  ASSERT_NE(f->blocks->children, nullptr);
  EXPECT_EQ(f->blocks->children->start, 0x104u);
  EXPECT_EQ(f->blocks->children->end, 0x108u);
}

TEST(DebugRecord, BlockNestingIsBounded) {
  handle_holder holder;
  debug_info_handle* h = holder.h;
  ASSERT_TRUE(debug_set_filename(h, "a.c"));
  ASSERT_TRUE(debug_record_function(h, "f", debug_make_void_type(h), true, 0));
  // The function's own outermost block does not use up the limit: debug_block_depth_limit further
  // blocks open inside it, and the next one is refused.
  for (int i = 0; i < debug_block_depth_limit; ++i) ASSERT_TRUE(debug_start_block(h, i));
  EXPECT_EQ(stderr_of([&] { EXPECT_FALSE(debug_start_block(h, 0)); }),
            "debug_start_block: blocks nested too deeply\n");
}

TEST(DebugRecord, LocalsGoToTheOpenBlockOrTheFile) {
  handle_holder holder;
  debug_info_handle* h = holder.h;
  ASSERT_TRUE(debug_set_filename(h, "a.c"));
  debug_type i = debug_make_int_type(h, 4, false);
  // No function is open yet, so the local lands in the file's own list, with automatic linkage.
  ASSERT_TRUE(debug_record_variable(h, "outside", i, DEBUG_LOCAL, 8));
  ASSERT_TRUE(debug_record_function(h, "f", i, false, 0));
  ASSERT_TRUE(debug_record_variable(h, "inside", i, DEBUG_REGISTER, 3));
  // Globals and file statics go to the file's list even while a function is open; only the
  // register variable before them went into its block.
  ASSERT_TRUE(debug_record_variable(h, "global", i, DEBUG_GLOBAL, 0x40));
  ASSERT_TRUE(debug_record_variable(h, "file_static", i, DEBUG_STATIC, 0x44));

  // The list keeps the order of recording, so the walk meets the four file-level names one by one,
  // and "inside" is not among them.
  debug_name_entry* n = h->units->files->globals->list;
  EXPECT_STREQ(n->name, "outside");
  EXPECT_EQ(n->linkage, DEBUG_LINKAGE_AUTOMATIC);
  n = n->next;
  EXPECT_STREQ(n->name, "f");
  EXPECT_EQ(n->linkage, DEBUG_LINKAGE_STATIC);
  n = n->next;
  EXPECT_STREQ(n->name, "global");
  EXPECT_EQ(n->linkage, DEBUG_LINKAGE_GLOBAL);
  n = n->next;
  EXPECT_STREQ(n->name, "file_static");
  EXPECT_EQ(n->linkage, DEBUG_LINKAGE_STATIC);
  EXPECT_EQ(n->next, nullptr);
  // The function was never ended, so current_function still points to it and its outermost block
  // holds the local.
  debug_name_entry* local = h->current_function->blocks->locals->list;
  EXPECT_STREQ(local->name, "inside");
  EXPECT_EQ(local->u.variable->kind, DEBUG_REGISTER);
}

TEST(DebugRecord, LinesOfAlternatingFilesStartAChunkAtEachChange) {
  handle_holder holder;
  debug_info_handle* h = holder.h;
  ASSERT_TRUE(debug_set_filename(h, "a.c"));
  for (uint32_t line = 1; line <= 12; ++line) ASSERT_TRUE(debug_record_line(h, line, line * 4));
  ASSERT_TRUE(debug_start_source(h, "b.h"));
  ASSERT_TRUE(debug_record_line(h, 100, 0x100));
  ASSERT_TRUE(debug_start_source(h, "a.c"));
  ASSERT_TRUE(debug_record_line(h, 13, 0x104));

  debug_lineno* l = h->units->linenos;
  ASSERT_NE(l, nullptr);
  EXPECT_STREQ(l->file->filename, "a.c");
  // A chunk holds ten lines. Of the twelve recorded for "a.c", 1 to 10 fill the first chunk, and
  // 11 and 12 open a second.
  EXPECT_EQ(l->linenos[9], 10u);
  l = l->next;
  EXPECT_EQ(l->linenos[0], 11u);
  EXPECT_EQ(l->linenos[1], 12u);
  // Unused slots hold debug_all_ones, which is how a reader knows where a partly filled chunk
  // stops.
  EXPECT_EQ(l->linenos[2], debug_all_ones);
  l = l->next;
  // The second chunk still had free slots, but a chunk belongs to one file, so the line of "b.h"
  // starts a third and the return to "a.c" a fourth.
  EXPECT_STREQ(l->file->filename, "b.h");
  EXPECT_EQ(l->linenos[0], 100u);
  l = l->next;
  EXPECT_STREQ(l->file->filename, "a.c");
  EXPECT_EQ(l->linenos[0], 13u);
  EXPECT_EQ(l->addrs[0], 0x104u);
  EXPECT_EQ(l->next, nullptr);
  // "a.c" was found again, not made twice.
  EXPECT_EQ(h->units->files->next->next, nullptr);
}

TEST(DebugRecord, NamedTypesAreFoundInFileOrderOfTheCurrentUnit) {
  handle_holder holder;
  debug_info_handle* h = holder.h;
  ASSERT_TRUE(debug_set_filename(h, "a.c"));
  ASSERT_TRUE(debug_start_source(h, "b.h"));
  debug_type late_file = debug_name_type(h, "t", debug_make_int_type(h, 2, false));
  ASSERT_TRUE(debug_start_source(h, "a.c"));
  // Recorded later but in the unit's first file, so it comes first.
  debug_type first_file = debug_name_type(h, "t", debug_make_int_type(h, 4, false));
  // This one shares a file with first_file and was recorded after it, so within a file the earlier
  // entry wins.
  debug_type second = debug_name_type(h, "t", debug_make_int_type(h, 8, false));
  EXPECT_EQ(debug_find_named_type(h, "t"), first_file);
  EXPECT_NE(debug_find_named_type(h, "t"), late_file);
  EXPECT_NE(debug_find_named_type(h, "t"), second);
  EXPECT_EQ(debug_find_named_type(h, "u"), nullptr);
  // A new unit sees none of the old unit's typedefs.
  ASSERT_TRUE(debug_set_filename(h, "c.c"));
  EXPECT_EQ(debug_find_named_type(h, "t"), nullptr);
}

TEST(DebugRecord, TaggedTypesAreFoundInAnyUnit) {
  handle_holder holder;
  debug_info_handle* h = holder.h;
  ASSERT_TRUE(debug_set_filename(h, "a.c"));
  debug_type first = debug_make_undefined_type(h, "s", DEBUG_KIND_STRUCT);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(debug_set_filename(h, "b.c"));
  debug_type second = debug_make_undefined_type(h, "s", DEBUG_KIND_UNION);
  // The current unit is now "b.c", yet the search answers with the type of the first unit. The
  // kinds differ, struct against union, and the lookup by name alone does not consider that.
  EXPECT_EQ(debug_find_tagged_type(h, "s"), first);
  EXPECT_NE(debug_find_tagged_type(h, "s"), second);
  EXPECT_EQ(debug_get_type_kind(h, first), DEBUG_KIND_STRUCT);
  // Tagging a tagged type again: the same name gives it back, another name fails.
  EXPECT_EQ(debug_tag_type(h, "s", first), first);
  EXPECT_EQ(stderr_of([&] { EXPECT_EQ(debug_tag_type(h, "other", first), nullptr); }),
            "debug_tag_type: extra tag attempted\n");
}

TEST(DebugRecord, RealTypesFollowIndirectNamedAndTaggedTypes) {
  handle_holder holder;
  debug_info_handle* h = holder.h;
  ASSERT_TRUE(debug_set_filename(h, "a.c"));
  debug_type slot = nullptr;
  // The indirect type keeps the address of the slot and reads it at each query, so filling the
  // slot later changes the answers. The slot must outlive those queries.
  debug_type indirect = debug_make_indirect_type(h, &slot, "later");
  // While the slot is empty the indirect type stands for itself: it is its own real type, has the
  // name it was made with, and has size 0.
  EXPECT_EQ(debug_get_real_type(h, indirect), indirect);
  EXPECT_STREQ(debug_get_type_name(h, indirect), "later");
  EXPECT_EQ(debug_get_type_size(h, indirect), 0u);

  debug_type i = debug_make_int_type(h, 4, true);
  slot = debug_name_type(h, "uint", i);
  // The path is now indirect, then "uint", then the integer. The real type is the integer at its
  // end, while the name comes from the first named type on the way.
  EXPECT_EQ(debug_get_real_type(h, indirect), i);
  EXPECT_STREQ(debug_get_type_name(h, indirect), "uint");
  EXPECT_EQ(debug_get_type_size(h, indirect), 4u);
  EXPECT_EQ(debug_get_type_kind(h, indirect), DEBUG_KIND_INT);
}

TEST(DebugRecord, ACircleOfTypesHasNoRealType) {
  handle_holder holder;
  debug_info_handle* h = holder.h;
  ASSERT_TRUE(debug_set_filename(h, "a.c"));
  // A typedef whose type reaches back to it through a tag.
  debug_type slot = nullptr;
  debug_type tagged = debug_tag_type(h, "loop", debug_make_indirect_type(h, &slot, nullptr));
  slot = debug_name_type(h, "loop_t", tagged);
  // From loop_t the walk goes to the tag "loop", to the indirect type, and through the slot back
  // to loop_t. The repeat is detected and reported with null instead of being followed forever.
  EXPECT_EQ(stderr_of([&] { EXPECT_EQ(debug_get_real_type(h, slot), nullptr); }),
            "debug_get_real_type: circular debug information for loop_t\n");
  EXPECT_EQ(debug_get_type_size(h, slot), 0u);

  // Slots filled in a circle end at the indirect type where it closes.
  debug_type a = nullptr;
  debug_type b = nullptr;
  // Both slots are still null here; the two assignments below close the circle, to_a leading to
  // to_b and back.
  debug_type to_b = debug_make_indirect_type(h, &b, "b");
  debug_type to_a = debug_make_indirect_type(h, &a, "a");
  a = to_b;
  b = to_a;
  EXPECT_NE(debug_get_type_name(h, to_a), nullptr);
  EXPECT_EQ(debug_get_type_size(h, to_a), 0u);
  // Only the start of the message is compared, since rfind with position 0 matches nowhere else;
  // which name ends it is left open.
  EXPECT_EQ(stderr_of([&] { EXPECT_EQ(debug_get_real_type(h, to_a), nullptr); }).rfind(
                "debug_get_real_type: circular debug information for ", 0),
            0u);
}

TEST(DebugRecord, TypeSizeChangesAreReported) {
  handle_holder holder;
  debug_info_handle* h = holder.h;
  debug_type s = debug_make_struct_type(h, true, 4, nullptr);
  EXPECT_EQ(stderr_of([&] { EXPECT_TRUE(debug_record_type_size(h, s, 4)); }), "");
  // A changed size is only a warning: the call still succeeds and the new size is stored.
  EXPECT_EQ(stderr_of([&] { EXPECT_TRUE(debug_record_type_size(h, s, 8)); }),
            "Warning: changing type size from 4 to 8\n");
  EXPECT_EQ(s->size, 8u);
}

TEST(DebugRecord, PointerTypesAreMadeOncePerTarget) {
  handle_holder holder;
  debug_info_handle* h = holder.h;
  debug_type i = debug_make_int_type(h, 4, false);
  debug_type p = debug_make_pointer_type(h, i);
  // A second request for the same target gives back the same object, so pointer types can be
  // compared by address.
  EXPECT_EQ(debug_make_pointer_type(h, i), p);
  EXPECT_EQ(debug_get_target_type(h, p), i);
  debug_type own = nullptr;
  debug_type c = debug_make_class_type(h, true, 4, nullptr, nullptr, nullptr, nullptr, true);
  // Made with this final true, the class is its own vptrbase, so code that follows vptrbase must
  // expect to arrive back at the same type.
  own = c->u.kclass->vptrbase;
  EXPECT_EQ(own, c);
}

TEST(DebugRecord, FieldAccessors) {
  handle_holder holder;
  debug_info_handle* h = holder.h;
  ASSERT_TRUE(debug_set_filename(h, "a.c"));
  debug_type i = debug_make_int_type(h, 4, false);
  debug_field* f = debug_make_field(h, "x", i, 8, 3, DEBUG_VISIBILITY_PROTECTED);
  debug_field* s = debug_make_static_member(h, "count", i, "_Foo$count", DEBUG_VISIBILITY_PRIVATE);
  EXPECT_EQ(debug_get_field_bitpos(h, f), 8u);
  EXPECT_EQ(debug_get_field_bitsize(h, f), 3u);
  EXPECT_EQ(debug_get_field_physname(h, f), nullptr);
  // A static member has no place inside the object, which debug_all_ones marks; it has a physical
  // name instead, where an ordinary field has null.
  EXPECT_EQ(debug_get_field_bitpos(h, s), debug_all_ones);
  EXPECT_STREQ(debug_get_field_physname(h, s), "_Foo$count");
  EXPECT_EQ(debug_get_field_visibility(h, nullptr), DEBUG_VISIBILITY_IGNORE);
  debug_type st = debug_make_struct_type(h, true, 4, nullptr);
  // Null is also the answer for a defined struct made without a field array, so it does not tell
  // such a struct from an undefined one.
  EXPECT_EQ(debug_get_fields(h, st), nullptr);
  // A tag that was never defined has no fields.
  EXPECT_EQ(debug_get_fields(h, debug_make_undefined_type(h, "u", DEBUG_KIND_STRUCT)), nullptr);
}

}  // namespace
