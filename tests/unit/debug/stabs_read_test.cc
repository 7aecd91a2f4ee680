// The stabs reader: unit boundaries, variables and blocks, type numbers, builtins, tags named
// before their definition, the type grammar with its special range forms, C++ class bodies and
// the argument types of stub member functions; and every message a bad stab can cause.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mox/section.h"
#include "mox/symbol.h"
#include "questry/debug/debug.h"
#include "questry/debug/stab_codes.h"
#include "questry/debug/stabs_read.h"

namespace {

// Feeds hand-written stab entries to the stabs reader and checks the debugging record it builds,
// or the text it prints to stderr. Most tests hand a list of these entries to a reading, which
// parses them in order, stops at the first failure, finishes the reader if nothing failed and
// keeps the captured messages; in_unit() puts the stabs that open a compilation unit in front. The
// tests then look names up with find() and real(), or go through the handle's units, files and
// blocks directly. The larger tests run a table of rows, with a new reading for each row so that
// type numbers do not carry over.
struct stab {
  int type;
  int desc;
  mox_vma value;
  const char* string;
};

// One reading: every stab in order until one fails, then the end of the reading.
struct reading {
  // Has to stay declared above state, because members are initialised in declaration order and
  // state is created from this handle.
  debug_info_handle* handle = debug_create_handle();
  // No symbol table is given here, so a test about symbol values has to start its own reader, as
  // the last one does.
  stab_reader_state* state = stab_start_reading(handle, nullptr, true, nullptr, 0);
  bool ok = true;
  std::string messages;

  // Passing false for finish leaves the reader open, so the test can go on calling
  // stab_parse_entry on the same state.
  explicit reading(const std::vector<stab>& stabs, bool finish = true) {
    // GoogleTest allows one stderr capture at a time. This one ends before the constructor
    // returns, so a test may start its own afterwards, and two readings can follow each other in
    // one test.
    testing::internal::CaptureStderr();
    for (const stab& s : stabs) {
      ok = stab_parse_entry(handle, state, s.type, s.desc, s.value, s.string);
      if (!ok) break;
    }
    // Finishing can print and fail too, so it runs inside the capture and its result goes into ok.
    // After a failed entry it is skipped, which keeps messages down to what the entries themselves
    // caused.
    if (ok && finish) ok = stab_finish_reading(handle, state);
    messages = testing::internal::GetCapturedStderr();
  }
  // Goes in the reverse order of creation: the state was started on the handle, so the handle is
  // freed last.
  ~reading() {
    stab_free_reading(state);
    debug_free_handle(handle);
  }
  debug_name_entry* names(int file = 0) const {
    debug_file* f = handle->units->files;
    for (; file > 0; --file) f = f->next;
    return f->globals ? f->globals->list : nullptr;
  }
  // Searches the global names of each file in each unit and returns the first match, or null.
  // Locals are kept in the blocks of their function and are not found here.
  debug_name_entry* find(const char* name) const {
    for (debug_unit* u = handle->units; u; u = u->next)
      for (debug_file* f = u->files; f; f = f->next)
        for (debug_name_entry* n = f->globals ? f->globals->list : nullptr; n; n = n->next)
          if (std::string(n->name) == name) return n;
    return nullptr;
  }
  // The real type named by a typedef (or a variable's type).
  debug_type real(const char* name) const {
    debug_name_entry* n = find(name);
    if (n == nullptr) return nullptr;
    // A variable holds its type one step further in than a type name does. Whatever is not a
    // variable is read through u.type, so ask only for names of types or variables, not for
    // functions or constants.
    debug_type t = n->kind == DEBUG_OBJECT_VARIABLE ? n->u.variable->type : n->u.type;
    // A type number may stand for another number or for a tag defined later. Following those links
    // lets tests compare kinds and pointers of the type finally meant.
    return debug_get_real_type(handle, t);
  }
};

// The Messages test inserts an entry at position 2, right behind these two. Adding or removing a
// stab here means changing that number as well.
const stab unit_start[] = {{N_SO, 0, 0, "a.c"}, {N_OPT, 0, 0, "gcc2_compiled."}};

// Takes the list by value, so the caller's entries stay as they were; the table rows rely on that.
std::vector<stab> in_unit(std::vector<stab> stabs) {
  stabs.insert(stabs.begin(), std::begin(unit_start), std::end(unit_start));
  return stabs;
}

TEST(StabsRead, SoStabsAtOneAddressNameOneUnit) {
  // The directory and the name at 0x100 join to /src/a.c, and the type stab after them opens the
  // unit. At 0x200 "rel/" and "b.c" are pending when "/abs/c.c" arrives; being absolute, it
  // replaces them instead of being appended. The name at 0x300 has nothing behind it.
  reading r({{N_SO, 0, 0x100, "/src/"}, {N_SO, 0, 0x100, "a.c"}, {N_LSYM, 0, 0, "x:t1=2"},
             {N_SO, 0, 0x200, "rel/"}, {N_SO, 0, 0x200, "b.c"}, {N_SO, 0, 0x200, "/abs/c.c"},
             {N_LSYM, 0, 0, "y:t1=2"}, {N_SO, 0, 0x300, "ignored.c"}});
  ASSERT_TRUE(r.ok) << r.messages;
  ASSERT_NE(r.handle->units, nullptr);
  EXPECT_STREQ(r.handle->units->files->filename, "/src/a.c");
  ASSERT_NE(r.handle->units->next, nullptr);
  EXPECT_STREQ(r.handle->units->next->files->filename, "/abs/c.c");
  // A pending name that no later stab follows opens no unit.
  EXPECT_EQ(r.handle->units->next->next, nullptr);
}

TEST(StabsRead, ConstantsOfEachForm) {
  // Type 5 is an enum with A = 1 and B = 2. The letter after "c=" picks the form: e for a typed
  // constant with type and value, i for an integer, r for a real number.
  reading r(in_unit({{N_LSYM, 0, 0, "e:t5=eA:1,B:2,;"}, {N_LSYM, 0, 0, "three:c=e5,3"},
                     {N_LSYM, 0, 0, "ten:c=i10"}, {N_LSYM, 0, 0, "half:c=r0.5"}}));
  ASSERT_TRUE(r.ok) << r.messages;
  debug_name_entry* n = r.find("three");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->kind, DEBUG_OBJECT_TYPED_CONSTANT);
  // No enumerator of type 5 has the value 3, so the number is taken as written and not looked up.
  EXPECT_EQ(n->u.typed_constant->val, 3u);
  EXPECT_EQ(debug_get_type_kind(r.handle, n->u.typed_constant->type), DEBUG_KIND_ENUM);
  EXPECT_EQ(r.find("ten")->u.int_constant, 10u);
  // 0.5 has an exact binary form, so comparing for equality is sound here.
  EXPECT_EQ(r.find("half")->u.float_constant, 0.5);
}

TEST(StabsRead, LocalsWaitForTheirBlockAndAreRecordedNewestFirst) {
  // The function stab also defines type 1, which the locals use. Both locals come before the
  // N_LBRAC and belong to the block it opens. Bracket and line values count from the function
  // start: 0x1000 + 4 = 0x1004, 0x1000 + 16 = 0x1010, and the line lands at 0x1008. The closing
  // N_FUN has an empty string, and its value is the length of the function.
  reading r(in_unit({{N_FUN, 0, 0x1000, "f:F1=r1;-2147483648;2147483647;"},
                     {N_LSYM, 0, 0xfffffffc, "a:1"},
                     {N_LSYM, 0, 0xfffffff8, "b:1"},
                     {N_LBRAC, 0, 4, nullptr},
                     {N_SLINE, 12, 8, nullptr},
                     {N_RBRAC, 0, 16, nullptr},
                     {N_FUN, 0, 32, ""}}));
  ASSERT_TRUE(r.ok) << r.messages;
  debug_function* f = r.find("f")->u.function;
  // The outermost block of a function covers its whole body; the block made by N_LBRAC is its
  // child.
  debug_block* inner = f->blocks->children;
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->start, 0x1004u);
  EXPECT_EQ(inner->end, 0x1010u);
  // Length 32 added to 0x1000. The outer block ends only with the closing N_FUN, not with the
  // N_RBRAC.
  EXPECT_EQ(f->blocks->end, 0x1020u);
  ASSERT_NE(inner->locals, nullptr);
  // a was read first, yet b heads the list.
  EXPECT_STREQ(inner->locals->list->name, "b");
  EXPECT_STREQ(inner->locals->list->next->name, "a");
  // Section stabs: lines are relative to the function.
  EXPECT_EQ(r.handle->units->linenos->addrs[0], 0x1008u);
  EXPECT_EQ(r.handle->units->linenos->linenos[0], 12u);
}

TEST(StabsRead, IncludeFilesKeepTheirTypesForExcl) {
  // In a pair such as (1,1) the first number picks a file's type table and the second a slot in
  // it. The N_BINCL makes t.h table 1. The N_EXCL with the same name and the same value 77 brings
  // that table back as number 2, so (2,1) is word again. The value 78 matches nothing seen before,
  // and table 3 starts empty.
  reading r(in_unit({{N_BINCL, 0, 77, "t.h"},
                     {N_LSYM, 0, 0, "word:t(1,1)=r(1,1);0;65535;"},
                     {N_EINCL, 0, 0, nullptr},
                     {N_EXCL, 0, 77, "t.h"},
                     {N_LSYM, 0, 0, "w2:t(2,1)"},
                     {N_EXCL, 0, 78, "t.h"},
                     {N_LSYM, 0, 0, "w3:t(3,1)"}}));
  ASSERT_TRUE(r.ok) << r.messages;
  // Compares pointers: the table is shared, so this is the very same type and not an equal copy.
  EXPECT_EQ(r.real("w2"), r.real("word"));
  EXPECT_EQ(r.real("word")->size, 2u);
  // An N_EXCL of an include never seen gets an empty table, and a warning.
  EXPECT_EQ(r.messages, "Warning: Undefined N_EXCL: t.h\n");
  // No stab defines (3,1), so w3 is left with a placeholder. The test reads u.type itself because
  // real() would try to follow it.
  EXPECT_EQ(debug_get_type_kind(r.handle, r.find("w3")->u.type), DEBUG_KIND_INDIRECT);
  // An include becomes a file of its own in the unit, listed after the main source.
  EXPECT_STREQ(r.handle->units->files->next->filename, "t.h");
}

TEST(StabsRead, CrossReferencesResolveOnceTheTagIsDefined) {
  // Definitions nest: p is type 2, a pointer to type 3, and type 3 is a reference by name to
  // struct foo, which only the next stab defines. Type 1 is also used, by foo's field a, before
  // the last stab defines it. No stab defines bar.
  reading r(in_unit({{N_LSYM, 0, 0, "p:t2=*3=xsfoo:"},
                     {N_LSYM, 0, 0, "foo:T4=s4a:1,0,32;;"},
                     {N_LSYM, 0, 0, "q:t5=*6=xsbar:"},
                     {N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"}}));
  ASSERT_TRUE(r.ok) << r.messages;
  // Resolving the pointer gives its target as the reference to foo, which needs a second resolving
  // step to reach the struct itself.
  debug_type foo = debug_get_target_type(r.handle, r.real("p"));
  EXPECT_EQ(debug_get_real_type(r.handle, foo)->kind, DEBUG_KIND_STRUCT);
  EXPECT_EQ(debug_get_real_type(r.handle, foo)->size, 4u);
  // Never defined: an undefined struct at the end.
  debug_type bar = debug_get_real_type(r.handle, debug_get_target_type(r.handle, r.real("q")));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->kind, DEBUG_KIND_STRUCT);
  // A struct that is never defined has no class record at all, so code that walks fields must
  // check kclass first.
  EXPECT_EQ(bar->u.kclass, nullptr);
}

TEST(StabsRead, BuiltinNumbersAreNamedOnceAndShared) {
  // Negative type numbers mean builtin types that no stab has to define. The first two entries use
  // the same number under different names.
  reading r(in_unit({{N_LSYM, 0, 0, "a:t1=-34"}, {N_LSYM, 0, 0, "b:t2=-34"},
                     {N_LSYM, 0, 0, "c:t3=-10"}}));
  ASSERT_TRUE(r.ok) << r.messages;
  debug_type a = r.real("a");
  // The second use of -34 finds the type made by the first, so both typedefs end at one pointer.
  EXPECT_EQ(a, r.real("b"));
  EXPECT_EQ(a->kind, DEBUG_KIND_INT);
  EXPECT_EQ(a->size, 8u);
  EXPECT_FALSE(a->u.kint);
  // Using a builtin also records it under its own name, next to the typedef that asked for it.
  EXPECT_NE(r.find("integer*8"), nullptr);
  EXPECT_NE(r.find("unsigned long"), nullptr);
}

// The type grammar: a typedef "t" of each form and what it reads as.
TEST(StabsRead, TypeForms) {
  struct row {
    const char* stab;
    debug_kind kind;
    // What the record stores, in bytes. It is 0 where the reader sets none, so a pointer or an
    // enum expects 0 and not its size on a target.
    unsigned size;
    // Compared for integers only; in other rows the value is a filler.
    bool is_unsigned;
  };
  // A range over its own number defines a basic type, so its bounds give size and sign: 0 to 65535
  // is 2 bytes unsigned, -128 to 127 is 1 byte signed. An upper bound of 0 or below has special
  // readings: 0;-1 is a 4-byte unsigned integer unless the name says long long, 0;-3 is 3 bytes,
  // and 4;0 is a 4-byte float over another type but complex over itself. Octal bounds beyond 32
  // bits give 8 bytes. An ordinary range over another type, 1 to 12, stays a range.
  const row rows[] = {
      {"t:t1=r1;0;127;", DEBUG_KIND_INT, 1, false},
      {"t:t2=r2;-128;127;", DEBUG_KIND_INT, 1, false},
      {"t:t2=r2;0;255;", DEBUG_KIND_INT, 1, true},
      {"t:t2=r2;0;65535;", DEBUG_KIND_INT, 2, true},
      {"t:t2=r2;-32768;32767;", DEBUG_KIND_INT, 2, false},
      {"t:t2=r2;-2147483648;2147483647;", DEBUG_KIND_INT, 4, false},
      {"t:t2=r2;0;-1;", DEBUG_KIND_INT, 4, true},
      {"long long int:t2=r2;0;-1;", DEBUG_KIND_INT, 8, false},
      {"long long unsigned int:t2=r2;0;-1;", DEBUG_KIND_INT, 8, true},
      {"t:t2=r2;0;-3;", DEBUG_KIND_INT, 3, true},
      {"t:t2=r2;-8;0;", DEBUG_KIND_INT, 8, true},
      {"t:t2=r2;-2;0;", DEBUG_KIND_INT, 2, true},
      {"t:t2=r1;01000000000000000000000;0777777777777777777777;", DEBUG_KIND_INT, 8, false},
      {"t:t2=r1;0;01777777777777777777777;", DEBUG_KIND_INT, 8, true},
      {"t:t1=r1;4;0;", DEBUG_KIND_COMPLEX, 4, false},
      {"t:t2=r1;4;0;", DEBUG_KIND_FLOAT, 4, false},
      {"t:t1=r1;0;0;", DEBUG_KIND_VOID, 0, false},
      {"t:t2=R3;8;", DEBUG_KIND_COMPLEX, 8, false},
      {"t:t2=R1;4;", DEBUG_KIND_FLOAT, 4, false},
      {"t:t2=bs4;0;32;", DEBUG_KIND_INT, 4, false},
      {"t:t2=buc1;0;8;", DEBUG_KIND_INT, 1, true},
      {"t:t2=bs0;0;0", DEBUG_KIND_VOID, 0, false},
      {"t:t2=2", DEBUG_KIND_VOID, 0, false},
      {"t:t2=r1;1;12;", DEBUG_KIND_RANGE, 0, false},
      {"t:t2=*1", DEBUG_KIND_POINTER, 0, false},
      {"t:t2=&1", DEBUG_KIND_REFERENCE, 0, false},
      {"t:t2=k1", DEBUG_KIND_CONST, 0, false},
      {"t:t2=B1", DEBUG_KIND_VOLATILE, 0, false},
      {"t:t2=f1", DEBUG_KIND_FUNCTION, 0, false},
      {"t:t2=S1", DEBUG_KIND_SET, 0, false},
      {"t:t2=@3,1", DEBUG_KIND_OFFSET, 0, false},
      {"t:t2=##1;", DEBUG_KIND_METHOD, 0, false},
      {"t:t2=#3,1,1,4=4;", DEBUG_KIND_METHOD, 0, false},
      {"t:t2=eA:1,B:-2,;", DEBUG_KIND_ENUM, 0, false},
      {"t:t2=e;", DEBUG_KIND_ENUM, 0, false},
      {"t:t2=e-5:A:1,;", DEBUG_KIND_ENUM, 0, false},
      {"t:t2=ar1;0;9;1", DEBUG_KIND_ARRAY, 0, false},
      {"t:t2=s8a:1,0,32;b:1,32,32;;", DEBUG_KIND_STRUCT, 8, false},
      {"t:t2=u4a:1,0,32;;", DEBUG_KIND_UNION, 4, false},
      {"t:t2=@s64;s4a:1,0,32;;", DEBUG_KIND_STRUCT, 8, false},
      {"t:t2=@x;@S;S1", DEBUG_KIND_SET, 0, false},
  };
  // Type 1 and the tag s, type 3, are there for the rows to refer to. A row that starts with t1
  // defines type 1 again, which does no harm because each row has a reading of its own.
  for (const row& r : rows) {
    reading read(in_unit({{N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"},
                          {N_LSYM, 0, 0, "s:T3=s4a:1,0,32;;"},
                          {N_LSYM, 0, 0, r.stab}}));
    ASSERT_TRUE(read.ok) << r.stab << "\n" << read.messages;
    // The reader tells the long long types by the typedef's name, so those rows cannot be called t
    // and the name to look up has to be worked out from the stab. rfind with position 0 tests for
    // a prefix.
    const char* name = std::string(r.stab).rfind("long long", 0) == 0
                           ? (std::string(r.stab).find("unsigned") != std::string::npos
                                  ? "long long unsigned int"
                                  : "long long int")
                           : "t";
    debug_type t = read.real(name);
    ASSERT_NE(t, nullptr) << r.stab;
    EXPECT_EQ(t->kind, r.kind) << r.stab;
    EXPECT_EQ(t->size, r.size) << r.stab;
    // kint is meaningful for an integer alone; other kinds keep other data in u.
    if (t->kind == DEBUG_KIND_INT) EXPECT_EQ(t->u.kint, r.is_unsigned) << r.stab;
  }
}

TEST(StabsRead, RangeArrayAndFieldDetails) {
  // The types build on each other: 2 is a range over 1, the arrays take 1 or 2 as element, and v
  // uses class 9, which m defines inside its own stab. The numbers after "ar" are index type,
  // lower bound, upper bound and element type, so arr is indexed by int from 0 to 9 with elements
  // of type 2.
  reading r(in_unit({{N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"},
                     {N_LSYM, 0, 0, "sub:t2=r1;0;127;"},
                     {N_LSYM, 0, 0, "arr:t3=ar1;0;9;2"},
                     {N_LSYM, 0, 0, "adj:t4=ar1;0;T;2"},
                     {N_LSYM, 0, 0, "zero:t5=ar0;1;5;1"},
                     {N_LSYM, 0, 0, "str:t6=@S;ar1;0;7;2"},
                     {N_LSYM, 0, 0, "s:t7=s8gone:1,0,0;kept:1,32,32;;"},
                     {N_LSYM, 0, 0, "m:t8=#9=s4;,1,1,11=11;"},
                     {N_LSYM, 0, 0, "v:t10=#9,1,1;"}}));
  ASSERT_TRUE(r.ok) << r.messages;
  // A range over another type than the one defined.
  EXPECT_EQ(r.real("sub")->kind, DEBUG_KIND_RANGE);
  // The bounds 0 to 127 are kept as a range here. The same bounds over the type's own number would
  // make a 1-byte integer.
  EXPECT_EQ(r.real("sub")->u.krange->upper, 127);
  debug_array_record* a = r.real("arr")->u.karray;
  EXPECT_EQ(a->lower, 0);
  EXPECT_EQ(a->upper, 9);
  EXPECT_EQ(debug_get_real_type(r.handle, a->range_type), r.real("int"));
  // An upper bound that starts with a letter is not a constant, so the array is recorded as 0 to
  // -1.
  debug_array_record* adj = r.real("adj")->u.karray;
  EXPECT_EQ(adj->lower, 0);
  EXPECT_EQ(adj->upper, -1);
  // Index type 0 stands for int.
  EXPECT_EQ(debug_get_real_type(r.handle, r.real("zero")->u.karray->range_type), r.real("int"));
  // The "@S;" attribute in front of the array is what marks it as a string.
  EXPECT_TRUE(r.real("str")->u.karray->stringp);
  debug_field** fields = r.real("s")->u.kclass->fields;
  // Position 0 with size 0 marks a field to be ignored. kept has a real size and no visibility
  // character, which makes it public.
  EXPECT_EQ(fields[0]->visibility, DEBUG_VISIBILITY_IGNORE);
  EXPECT_EQ(fields[1]->visibility, DEBUG_VISIBILITY_PUBLIC);
  // A method type whose last argument is void takes no more; without it, it takes varargs.
  EXPECT_FALSE(r.real("m")->u.kmethod->varargs);
  // Type 11 is defined as itself, which means void. It closes the argument list and is not stored,
  // so the int at index 0 is followed by the null end mark.
  EXPECT_EQ(r.real("m")->u.kmethod->arg_types[1], nullptr);
  EXPECT_TRUE(r.real("v")->u.kmethod->varargs);
}

TEST(StabsRead, ClassBodies) {
  // In Foo, "$vf3:4=*1,0;" is the virtual table pointer, "/0" and "/1" set private and protected,
  // and a second colon after the type gives a static member its physical name. In a method the
  // digit is the visibility, the letter after it the qualifiers and the next character the sort:
  // "2B*1;3;" is public, const and virtual, at table index 1, from class 3. In Bar, "!1,021,3;" is
  // one base class: not virtual, public, position 1, type 3.
  reading r(in_unit({
      {N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"},
      {N_LSYM, 0, 0, "void:t2=2"},
      {N_LSYM, 0, 0, "Foo:Tt3=s8$vf3:4=*1,0;x:/01,32,32;n:/11:_3Foo$n;"
                     "f::#3,1,2;:f__3Foo;2B*1;3;;bar::##2;:ii;1A.;;~%3;"},
      {N_LSYM, 0, 0, "Bar:Tt5=s12!1,021,3;y:1,64,32;;~%3;"},
  }));
  ASSERT_TRUE(r.ok) << r.messages;
  debug_type foo = r.real("Foo");
  ASSERT_EQ(foo->kind, DEBUG_KIND_CLASS);
  debug_class_record* c = foo->u.kclass;
  // "~%3" names the class that holds the virtual table pointer, and 3 is Foo itself.
  EXPECT_EQ(c->vptrbase, foo);
  // The abbreviated form carries no name, so the reader supplies this one and makes the field
  // private.
  EXPECT_STREQ(c->fields[0]->name, "_vptr$");
  EXPECT_EQ(c->fields[0]->visibility, DEBUG_VISIBILITY_PRIVATE);
  EXPECT_TRUE(c->fields[2]->static_member);
  EXPECT_STREQ(c->fields[2]->u.s.physname, "_3Foo$n");
  EXPECT_EQ(c->fields[2]->visibility, DEBUG_VISIBILITY_PROTECTED);
  debug_method_variant* f = c->methods[0]->variants[0];
  // From "2B*1;3;": B makes it const, 1 is the table index and 3 the context.
  EXPECT_TRUE(f->constp);
  EXPECT_EQ(f->voffset, 1u);
  EXPECT_NE(f->context, nullptr);
  // A stub: the physical name built from the group, class and argument text.
  debug_method_variant* bar = c->methods[1]->variants[0];
  // Put together from bar, two underscores, the class as 3Foo with its length in front, and the
  // argument text ii.
  EXPECT_STREQ(bar->physname, "bar__3Fooii");
  EXPECT_EQ(bar->visibility, DEBUG_VISIBILITY_PROTECTED);
  const debug_type* args = bar->type->u.kmethod->arg_types;
  ASSERT_NE(args, nullptr);
  EXPECT_EQ(debug_get_type_kind(r.handle, args[0]), DEBUG_KIND_INT);
  EXPECT_EQ(debug_get_type_kind(r.handle, args[1]), DEBUG_KIND_INT);
  // The list ends with null, which the loops over argument types in these tests rely on.
  EXPECT_EQ(args[2], nullptr);
  debug_type bar_class = r.real("Bar");
  ASSERT_EQ(bar_class->kind, DEBUG_KIND_CLASS);
  EXPECT_EQ(bar_class->u.kclass->baseclasses[0]->visibility, DEBUG_VISIBILITY_PUBLIC);
  EXPECT_EQ(bar_class->u.kclass->baseclasses[0]->bitpos, 1u);
  // Bar ends in "~%3" as well, so its pointer lives in the base class Foo and not in Bar.
  EXPECT_EQ(debug_get_real_type(r.handle, bar_class->u.kclass->vptrbase), foo);
}

TEST(StabsRead, AClassOwningItsVirtualTablePointerIsReadWhereverItIsDefined) {
  // The ';' after "~%N" closes the virtual-table part; inside a field or a base class the
  // text that follows belongs to the enclosing type. A field's class written without it
  // reads too.
  struct row {
    const char* text;
    mox_vma bitpos;  // of the member after the inline class
  };
  // Type 6 is defined inside S, as the type of field p or as a base class, and ends in "~%6". In
  // the first row the ';' after it closes the virtual-table part and ",0,64;" goes on with p. In
  // the third the first ';' closes that part and the second closes the base class. Taking one
  // character too many or too few would lose q or misread its position.
  const row rows[] = {
      {"S:T5=s12p:6=s8_vptr.A:7=*1,0,32;n:1,32,32;;~%6;,0,64;q:1,64,32;;", 64},
      {"S:T5=s12p:6=s8_vptr.A:7=*1,0,32;n:1,32,32;;~%6,0,64;q:1,64,32;;", 64},
      {"S:T5=s12!1,000,6=s8_vptr.A:7=*1,0,32;;~%6;;q:1,64,32;;", 64},
  };
  for (const row& w : rows) {
    reading r(in_unit({{N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"},
                       {N_LSYM, 0, 0, w.text}}));
    ASSERT_TRUE(r.ok) << w.text << "\n" << r.messages;
    debug_type s = r.real("S");
    ASSERT_NE(s, nullptr) << w.text;
    debug_class_record* c = s->u.kclass;
    debug_field* q = nullptr;
    // The field list may be null and otherwise ends with a null entry. Searching by name works for
    // all rows, since q has a different index with a base class than after p.
    for (debug_field** f = c->fields; f && *f; ++f)
      if (std::string((*f)->name) == "q") q = *f;
    ASSERT_NE(q, nullptr) << w.text;
    EXPECT_EQ(q->u.f.bitpos, w.bitpos) << w.text;
    // Row three has the inline class as its first base, the other two as the type of their first
    // field.
    debug_type inner = c->baseclasses ? c->baseclasses[0]->type : c->fields[0]->type;
    inner = debug_get_real_type(r.handle, inner);
    ASSERT_EQ(inner->kind, DEBUG_KIND_CLASS) << w.text;
    EXPECT_EQ(inner->u.kclass->vptrbase, inner) << w.text;
  }
}

TEST(StabsRead, StubArgumentTypesOfEachScheme) {
  struct row {
    // The method name in front of "::". Where it equals the class name, as in the Foo row, the
    // method is a constructor and the built physical name starts at the underscores.
    const char* group;
    const char* args;
    const char* physname;
    // Kinds after resolving, one for each argument. The ellipsis of the dots row is not an
    // argument and has no entry.
    std::vector<debug_kind> kinds;
  };
  // Argument text in the old scheme is appended to the group and class, while text that is already
  // a full mangled name, such as the _ZN rows or the destructor, is kept unchanged. T1 repeats the
  // first argument, so iT1 is two ints; N21 repeats it twice, so iN21 is three. A class name is
  // looked up among the tags: Vec<int,char> is found as a struct, while the Vec with value 5 has
  // no tag and stays an undefined class.
  const row rows[] = {
      {"bar", "ii", "bar__3Fooii", {DEBUG_KIND_INT, DEBUG_KIND_INT}},
      {"Foo", "Pc", "__3FooPc", {DEBUG_KIND_POINTER}},
      {"cp", "RC3Foo", "cp__3FooRC3Foo", {DEBUG_KIND_REFERENCE}},
      {"back", "iT1", "back__3FooiT1", {DEBUG_KIND_INT, DEBUG_KIND_INT}},
      {"rep", "iN21", "rep__3FooiN21", {DEBUG_KIND_INT, DEBUG_KIND_INT, DEBUG_KIND_INT}},
      {"arr", "A10_i", "arr__3FooA10_i", {DEBUG_KIND_ARRAY}},
      {"fn", "PFi_v", "fn__3FooPFi_v", {DEBUG_KIND_POINTER}},
      {"mp", "PM3FooFi_v", "mp__3FooPM3FooFi_v", {DEBUG_KIND_POINTER}},
      {"op", "O3Foo_i", "op__3FooO3Foo_i", {DEBUG_KIND_OFFSET}},
      {"q", "Q23Foo3Bar", "q__3FooQ23Foo3Bar", {DEBUG_KIND_STRUCT}},
      {"u", "UcUsUlUxScbfdrw", "u__3FooUcUsUlUxScbfdrw",
       {DEBUG_KIND_INT, DEBUG_KIND_INT, DEBUG_KIND_INT, DEBUG_KIND_INT, DEBUG_KIND_INT,
        DEBUG_KIND_BOOL, DEBUG_KIND_FLOAT, DEBUG_KIND_FLOAT, DEBUG_KIND_FLOAT, DEBUG_KIND_INT}},
      {"dots", "ie", "dots__3Fooie", {DEBUG_KIND_INT}},
      {"tmpl", "t3Vec2ZiZc", "tmpl__3Foot3Vec2ZiZc", {DEBUG_KIND_STRUCT}},
      {"val", "t3Vec1i5", "val__3Foot3Vec1i5", {DEBUG_KIND_CLASS}},  // a tag never defined
      {"v3", "_ZN3Foo2v3Eic", "_ZN3Foo2v3Eic", {DEBUG_KIND_INT, DEBUG_KIND_INT}},
      {"v3p", "_ZN3Foo3v3pEPKcRi", "_ZN3Foo3v3pEPKcRi", {DEBUG_KIND_POINTER, DEBUG_KIND_REFERENCE}},
      {"dtor", "_$_3Foo", "_$_3Foo", {}},
      {"ctor", "__3Fooi", "__3Fooi", {DEBUG_KIND_INT}},
  };
  for (const row& row : rows) {
    // Gives Foo one field and one public, plain method whose stub type "##2" has no argument list.
    // The arguments can then come only from the text between ":" and ";2A.".
    std::string text = std::string("Foo:Tt3=s4x:1,0,32;") + row.group + "::##2;:" + row.args +
                       ";2A.;;";
    // Bar and the Vec instance are defined ahead of Foo, so the names in the argument text have
    // tags to match.
    reading r(in_unit({{N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"},
                       {N_LSYM, 0, 0, "void:t2=2"},
                       {N_LSYM, 0, 0, "Bar:Tt4=s4;"},
                       {N_LSYM, 0, 0, "Vec<int,char>:Tt5=s4;"},
                       {N_LSYM, 0, 0, text.c_str()}}));
    ASSERT_TRUE(r.ok) << row.args << "\n" << r.messages;
    debug_method_variant* v = r.real("Foo")->u.kclass->methods[0]->variants[0];
    EXPECT_STREQ(v->physname, row.physname);
    const debug_type* args = v->type->u.kmethod->arg_types;
    // The destructor row has no arguments but still expects a list, one that holds nothing except
    // its end mark.
    ASSERT_NE(args, nullptr) << row.args;
    size_t n = 0;
    for (; args[n] != nullptr; ++n) {
      // Checked before kinds is indexed, so a surplus argument fails the test instead of reading
      // past the vector.
      ASSERT_LT(n, row.kinds.size()) << row.args;
      debug_type t = debug_get_real_type(r.handle, args[n]);
      EXPECT_EQ(t ? t->kind : DEBUG_KIND_ILLEGAL, row.kinds[n]) << row.args << " " << n;
    }
    // The loop alone would pass if arguments were missing; the count catches that.
    EXPECT_EQ(n, row.kinds.size()) << row.args;
    EXPECT_EQ(v->type->u.kmethod->varargs, std::string(row.args) == "ie") << row.args;
  }
}

// Every message of the reader: the stabs that cause it, and whether the reading goes on.
TEST(StabsRead, Messages) {
  struct row {
    std::vector<stab> stabs;
    // The complete stderr text, in order and with line ends, so an additional warning fails the
    // row too.
    const char* messages;
    bool ok;
  };
  const char* int_type = "int:t1=r1;-2147483648;2147483647;";
  // A message quotes the stab from where the part that failed began: the missing bound in
  // "x:t2=ar1;0;" is reported as "1;0;", without the array letters. Rows with nothing but warnings
  // go on, and rows that end in a bad stab stop. Other messages go either way: file number 1 out
  // of range is fatal when (1,3) is the type itself, but as the type of a range it only leads to a
  // missing index type. The circular types of the last row are reported without stopping.
  const row rows[] = {
      {{{N_LSYM, 0, 0, "x"}}, "", true},
      {{{N_LSYM, 0, 0, "x::y"}}, "Bad stab: x::y\n", false},
      {{{N_LSYM, 0, 0, "x:Q1"}}, "Bad stab: x:Q1\n", false},
      {{{N_LSYM, 0, 0, "x:z1"}}, "Bad stab: x:z1\n", false},
      {{{N_LSYM, 0, 0, "x:c=f1.5"}}, "Bad stab: x:c=f1.5\n", false},
      {{{N_LSYM, 0, 0, "x:c1"}}, "Bad stab: x:c1\n", false},
      {{{N_LSYM, 0, 0, "x:c=e1;3"}}, "Bad stab: x:c=e1;3\n", false},
      {{{N_LSYM, 0, 0, "x:t(0,1"}}, "Bad stab: (0,1\n", false},
      {{{N_LSYM, 0, 0, "x:t(0;1)"}}, "Bad stab: (0;1)\n", false},
      {{{N_LSYM, 0, 0, "x:t2=@s8"}}, "Bad stab: 2=@s8\n", false},
      {{{N_LSYM, 0, 0, "x:t2=?"}}, "Bad stab: 2=?\n", false},
      {{{N_LSYM, 0, 0, "x:t2=@1"}}, "Bad stab: 2=@1\n", false},
      {{{N_LSYM, 0, 0, "x:t2=#1"}}, "Bad stab: 2=#1\n", false},
      {{{N_LSYM, 0, 0, "x:t2=##1"}}, "Bad stab: 2=##1\n", false},
      {{{N_LSYM, 0, 0, "x:t2=#1,1:"}}, "Bad stab: 2=#1,1:\n", false},
      {{{N_LSYM, 0, 0, "x:t2=a1;0;1;1"}}, "Bad stab: 2=a1;0;1;1\n", false},
      {{{N_LSYM, 0, 0, "x:t2=ar1,0;1;1"}}, "Bad stab: 1,0;1;1\n", false},
      {{{N_LSYM, 0, 0, "x:t2=ar1;0;"}}, "Bad stab: 1;0;\n", false},
      {{{N_LSYM, 0, 0, "x:t2=bx4;0;32;"}}, "Bad stab: x4;0;32;\n", false},
      {{{N_LSYM, 0, 0, "x:t2=bs4"}}, "Bad stab: s4\n", false},
      {{{N_LSYM, 0, 0, "x:t2=R3"}}, "Bad stab: 3\n", false},
      {{{N_LSYM, 0, 0, "x:t2=eA:1"}}, "Bad stab: A:1\n", false},
      {{{N_LSYM, 0, 0, "x:t2=eA"}}, "Bad stab: A\n", false},
      {{{N_LSYM, 0, 0, "x:t2=e-5"}}, "Bad stab: -5\n", false},
      {{{N_LSYM, 0, 0, "x:t2=r1;0"}}, "Bad stab: 1;0\n", false},
      {{{N_LSYM, 0, 0, "x:t2=r2;5;9;"}}, "Bad stab: 2;5;9;\n", false},
      {{{N_LSYM, 0, 0, "x:t2=xsfoo"}}, "Bad stab: 2=xsfoo\n", false},
      {{{N_LSYM, 0, 0, "x:t2=xsA<b:"}}, "", true},
      {{{N_LSYM, 0, 0, "x:t2=xsA<b::c"}}, "Bad stab: 2=xsA<b::c\n", false},
      {{{N_LSYM, 0, 0, "x:t2=s4!1"}}, "Bad stab: !1\n", false},
      {{{N_LSYM, 0, 0, "x:t2=s4!1,001"}}, "Bad stab: !1,001\n", false},
      {{{N_LSYM, 0, 0, "x:t2=s4!1,000,1"}}, "Bad stab: !1,000,1\n", false},
      {{{N_LSYM, 0, 0, "x:t2=s4a"}}, "Bad stab: a\n", false},
      {{{N_LSYM, 0, 0, "x:t2=s4a:1"}}, "Bad stab: a:1\n", false},
      {{{N_LSYM, 0, 0, "x:t2=s4a:1,0"}}, "Bad stab: a:1,0\n", false},
      {{{N_LSYM, 0, 0, "x:t2=s4a:1,0,32"}}, "Bad stab: a:1,0,32\n", false},
      {{{N_LSYM, 0, 0, "x:t2=s4a:1:phys"}}, "Bad stab: a:1:phys\n", false},
      {{{N_LSYM, 0, 0, "x:t2=s4$x1"}}, "Bad stab: x1\n", false},
      {{{N_LSYM, 0, 0, "x:t2=s4$vf1"}}, "Bad stab: vf1\n", false},
      {{{N_LSYM, 0, 0, "x:t2=s4$vf1:1"}}, "Bad stab: vf1:1\n", false},
      {{{N_LSYM, 0, 0, "x:t2=s4$vf1:1,0"}}, "Bad stab: vf1:1,0\n", false},
      {{{N_LSYM, 0, 0, "x:t2=s4f::"}}, "Bad stab: \n", false},
      {{{N_LSYM, 0, 0, "x:t2=s4f::1"}}, "Bad stab: f::1\n", false},
      {{{N_LSYM, 0, 0, "x:t2=s4f::##1;:g"}}, "Bad stab: f::##1;:g\n", false},
      {{{N_LSYM, 0, 0, "x:t2=s4f::##1;:g;2A*1"}}, "Bad stab: f::##1;:g;2A*1\n", false},
      {{{N_LSYM, 0, 0, "x:t2=s4f::##1;:g;2A*1;1,"}}, "Bad stab: f::##1;:g;2A*1;1,\n", false},
      {{{N_LSYM, 0, 0, "x:t2=s4op$::+"}}, "Bad stab: op$::+\n", false},
      {{{N_LSYM, 0, 0, "x:t2=s4;~%1"}}, "Bad stab: ;~%1\n", false},
      {{{N_LSYM, 0, 0, "x:t2=s4f::#2,1;:g;2A.;zz;"}}, "Bad stab: f::#2,1;:g;2A.;zz;\n", false},
      {{{N_LSYM, 0, 0, "x:t2=f"}}, "Bad stab: \n", false},
      {{{N_LSYM, 0, 0, "$q:t2=2"}}, "Warning: unknown C++ encoded name: $q:t2=2\n", true},
      {{{N_LSYM, 0, 0, "x:t2=r1;99999999999;1;"}},
       "Warning: numeric overflow: 1;99999999999;1;\n", true},
      {{{N_LSYM, 0, 0, "x:t2=r3=r1;0;5;;0;99999999999;"}},
       "Warning: numeric overflow: 3=r1;0;5;;0;99999999999;\n", true},
      {{{N_LSYM, 0, 0, "x:t2=(0,99999999999)"}},  // read once to compare, once to use
       "Warning: numeric overflow: 99999999999)\nWarning: numeric overflow: 99999999999)\n", true},
      {{{N_LSYM, 0, 0, "x:t2=r(1,1);0;5;"}},
       "Type file number 1 out of range\nWarning: missing index type: (1,1);0;5;\n", true},
      {{{N_LSYM, 0, 0, "x:t2=(1,3)"}}, "Type file number 1 out of range\n", false},
      {{{N_LSYM, 0, 0, "x:t2=-35"}}, "Unrecognized XCOFF type -35\n", false},
      {{{N_LSYM, 0, 0, "x:t2=-19"}}, "Unrecognized XCOFF type -19\n", false},
      {{{N_LSYM, 0, 0, "x:t(0,-2)=1"}}, "Type index number -2 out of range\n", false},
      {{{N_LSYM, 0, 0, "x:t2147483647=1"}}, "Type index number 2147483647 out of range\n", false},
      {{{N_LSYM, 0, 0, "x:t2=xqfoo:"}},
       "Warning: unrecognized cross reference type: 2=xqfoo:\n", true},
      {{{N_LSYM, 0, 0, "x:t2=s4$vb3:1,0;;"}}, "Warning: unnamed $vb type: vb3:1,0;;\n", true},
      {{{N_LSYM, 0, 0, "x:t2=s4$vq1:1,0;;"}},
       "Warning: unrecognized C++ abbreviation: vq1:1,0;;\n", true},
      {{{N_LSYM, 0, 0, "x:t2=s4a:/91,0,32;;"}},
       "Warning: unknown visibility character for field: a:/91,0,32;;\n", true},
      {{{N_LSYM, 0, 0, "x:t2=s4!1,921,1;;"}},
       "Warning: unknown virtual character for baseclass: !1,921,1;;\n", true},
      {{{N_LSYM, 0, 0, "x:t2=s4!1,091,1;;"}},
       "Warning: unknown visibility character for baseclass: !1,091,1;;\n", true},
      {{{N_LSYM, 0, 0, "x:t2=s4f::#2,1;:g;2;;"}},
       "Warning: const/volatile indicator missing: f::#2,1;:g;2;;\n"
       "Warning: member function type missing: f::#2,1;:g;2;;\n", true},
      {{{N_LSYM, 0, 0, "x:t2=s4f::#2,1;:g;2A;;"}},
       "Warning: member function type missing: f::#2,1;:g;2A;;\n", true},
      {{{N_LSYM, 0, 0, "x:t2=s4f::#2,1;:g;2Z.;;"}},
       "Warning: const/volatile indicator missing: f::#2,1;:g;2Z.;;\n"
       "Warning: member function type missing: f::#2,1;:g;2Z.;;\nBad stab: Z.;;\n", false},
      {{{N_LSYM, 0, 0, "x:t2=s4f::##1;:_3x;2A.;;"}}, "bad mangled name `1x_3x'\n", false},
      {{{N_LSYM, 0, 0, "x:t2=s4op.zz::##1;:i;2A.;;"}}, "No mangling for \"op.zz\"\n", false},
      {{{N_LSYM, 0, 0, "x:t2=s4f::##1;:_Z3foo;2A.;;"}}, "Demangled name is not a function\n",
       false},
      {{{N_LSYM, 0, 0, "x:t2=s4f::##1;:_ZN1x1fEA10_i;2A.;;"}},
       "Unrecognized demangle component 36\n", false},
      {{{N_LSYM, 0, 0, "x:t2=s4f::##1;:_ZN1x1fE;2A.;;"}}, "Demangled name is not a function\n",
       false},
      {{{N_LSYM, 0, 0, "x:t2=s4f::##1;:_ZN1x1fE#;2A.;;"}}, "bad mangled name `_ZN1x1fE#'\n",
       false},
      {{{N_LSYM, 0, 0, "x:t2=s4f::##1;:t1x1v0;2A.;;"}}, "bad mangled name `t1x1v0'\n", false},
      {{{N_LSYM, 0, 0, "x:t2=s4f::##1;:iT5;2A.;;"}}, "bad mangled name `iT5'\n", false},
      {{{N_LSYM, 0, 0, "x:t2=s4f::##1;:i99x;2A.;;"}}, "bad mangled name `99x'\n", false},
      {{{N_LSYM, 0, 0, "x:t2=s4f::##1;:iC_;2A.;;"}}, "bad mangled name `_'\n", false},
      {{{N_LSYM, 0, 0, "x:t2=@s64;s4;"}}, "Warning: changing type size from 4 to 8\n", true},
      {{{N_LSYM, 0, 0, "x:T2=s4;"}, {N_LSYM, 0, 0, "y:T3=2"}},
       "debug_tag_type: extra tag attempted\n", false},
      // What is recorded by its name cannot be recorded without one; a type, a function or
      // a prototype can.
      {{{N_GSYM, 0, 0, ":G1"}}, "Bad stab: :G1\n", false},
      {{{N_STSYM, 0, 0, " :S1"}}, "Bad stab:  :S1\n", false},
      {{{N_LSYM, 0, 0, ":1"}}, "Bad stab: :1\n", false},
      {{{N_FUN, 0, 0, "f:F1"}, {N_LSYM, 0, 0, ":1"}}, "Bad stab: :1\n", false},
      {{{N_FUN, 0, 0, "f:F1"}, {N_PSYM, 0, 0, ":p1"}}, "Bad stab: :p1\n", false},
      {{{N_FUN, 0, 0, "f:F1"}, {N_RSYM, 0, 0, ":P1"}}, "Bad stab: :P1\n", false},
      {{{N_LSYM, 0, 0, ":c=i3"}}, "Bad stab: :c=i3\n", false},
      {{{N_LSYM, 0, 0, ":c=r1.5"}}, "Bad stab: :c=r1.5\n", false},
      {{{N_LSYM, 0, 0, ":c=e1,3"}}, "Bad stab: :c=e1,3\n", false},
      {{{N_LSYM, 0, 0, ":t2=1"}, {N_LSYM, 0, 0, ":T3=s4;"}, {N_FUN, 0, 0, ":P1"}}, "", true},
      {{{N_FUN, 0, 0, ":F1"}}, "", true},
      {{{N_LBRAC, 0, 0, nullptr}}, "N_LBRAC not within function\n", false},
      {{{N_FUN, 0, 0, "f:F1"}, {N_RBRAC, 0, 0, nullptr}},
       "debug_end_block: attempt to close top level block\n", false},
      {{{N_FUN, 0, 0, "f:F1"}, {N_LBRAC, 0, 0, nullptr}, {N_FUN, 0, 8, "g:F1"}},
       "debug_end_function: some blocks were not closed\n", false},
      {{{N_BCOMM, 0, 0, "blk"}}, "debug_start_common_block: not implemented\n", false},
      {{{N_ECOMM, 0, 0, "blk"}}, "debug_end_common_block: not implemented\n", false},
      {{{N_LSYM, 0, 0, "lab:C1"}}, "debug_record_label: not implemented\n", false},
      {{{N_LSYM, 0, 0, "a:t2=3"}, {N_LSYM, 0, 0, "b:t3=2"}, {N_LSYM, 0, 0, "m:t4=#1,1,2;"}},
       "debug_get_real_type: circular debug information for a\n", true},
  };
  for (const row& r : rows) {
    std::vector<stab> stabs = in_unit(r.stabs);
    // Position 2 is just after the two opening stabs, so type 1 is defined inside the unit and
    // before anything the row refers to.
    stabs.insert(stabs.begin() + 2, {N_LSYM, 0, 0, int_type});
    reading read(stabs);
    // Used only to label a failure. Entries such as N_LBRAC have a null string, which std::string
    // cannot be built from.
    std::string text = r.stabs.back().string ? r.stabs.back().string : "(null)";
    EXPECT_EQ(read.messages, r.messages) << text;
    EXPECT_EQ(read.ok, r.ok) << text;
  }
}

TEST(StabsRead, StabsBeforeAnyUnitFindNoFile) {
  // The definition itself reads well; it fails when the name has to be put into a file, because no
  // N_SO has opened one.
  reading r({{N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.messages, "debug_name_type: no current file\n");
  // Line numbers are kept by unit and not by file, hence the different message.
  reading line({{N_SLINE, 3, 0, nullptr}});
  EXPECT_EQ(line.messages, "debug_record_line: no current unit\n");
}

TEST(StabsRead, TooManyRbracsWhenTheRecordHasABlockTheReaderDidNotOpen) {
  // No stab sequence reaches this check: the record refuses to close a block that is not
  // open first. Another reader sharing the record could open one.
  reading r(in_unit({{N_FUN, 0, 0, "f:F1=r1;-2147483648;2147483647;"}}), false);
  ASSERT_TRUE(r.ok);
  // Opens the block in the record directly, so the reader's own count of open blocks stays at
  // zero. The record would accept the close, which leaves the reader's check as the one to refuse
  // it.
  ASSERT_TRUE(debug_start_block(r.handle, 4));
  // The capture made by the reading has already ended, so this message needs one of its own.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(stab_parse_entry(r.handle, r.state, N_RBRAC, 0, 8, ""));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Too many N_RBRACs\n");
}

TEST(StabsRead, DepthAndIndexesDrivenByInputAreBounded) {
  // Each star is a pointer to the type that follows, so the grammar goes 5000 levels down before
  // it reaches type 1.
  std::string deep = "x:t2=" + std::string(5000, '*') + "1";
  reading types(in_unit({{N_LSYM, 0, 0, deep.c_str()}}));
  EXPECT_FALSE(types.ok);
  // Tests for a prefix; what follows it in the message is not compared.
  EXPECT_EQ(types.messages.rfind("Stab type nested too deeply: ", 0), 0u);

  std::vector<stab> blocks = in_unit({{N_FUN, 0, 0, "f:F1=r1;-2147483648;2147483647;"}});
  // Twice the limit is enough whether or not the function's outer block counts towards it. Parsing
  // stops at the first refusal, so the message appears once.
  for (int i = 0; i < 2 * debug_block_depth_limit; ++i) blocks.push_back({N_LBRAC, 0, 0, nullptr});
  reading nested(blocks);
  EXPECT_FALSE(nested.ok);
  EXPECT_EQ(nested.messages, "debug_start_block: blocks nested too deeply\n");

  // A large index costs one block of slots, not all the blocks below it.
  reading high(in_unit({{N_LSYM, 0, 0, "x:t16000000=1"}, {N_LSYM, 0, 0, "y:t16000000"}}));
  EXPECT_TRUE(high.ok) << high.messages;
  // The stabs use the indexes 1 and 16000000 of the main file, which fall into two different
  // blocks of slots.
  EXPECT_EQ(high.state->file_types[0]->slots.blocks.size(), 2u);
}

TEST(StabsRead, GlobalsTakeTheirValueFromTheSymbolTable) {
  // The value expected for a symbol is its section address plus its own value, 0x2000 + 0x10 =
  // 0x2010. The symbol other comes first so that a lookup that ignores the name would get the
  // wrong one.
  mox_section section{};
  section.vma = 0x2000;
  mox_symbol symbols[2] = {};
  symbols[0].name = "other";
  symbols[0].section = &section;
  symbols[1].name = "counter";
  symbols[1].value = 0x10;
  symbols[1].section = &section;
  mox_symbol* table[] = {&symbols[0], &symbols[1]};
  debug_info_handle* h = debug_create_handle();
  // Started by hand because reading passes no symbols. The last argument is the number of entries
  // in table.
  stab_reader_state* s = stab_start_reading(h, nullptr, true, table, 2);
  ASSERT_TRUE(stab_parse_entry(h, s, N_SO, 0, 0, "a.c"));
  ASSERT_TRUE(stab_parse_entry(h, s, N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"));
  ASSERT_TRUE(stab_parse_entry(h, s, N_GSYM, 0, 0, "counter:G1"));
  // No symbol has this name, so the value in the stab, 0x44, has to stay.
  ASSERT_TRUE(stab_parse_entry(h, s, N_GSYM, 0, 0x44, "absent:G1"));
  ASSERT_TRUE(stab_finish_reading(h, s));
  // The first global name is the typedef int; counter and absent follow in the order they were
  // read.
  debug_name_entry* n = h->units->files->globals->list->next;
  EXPECT_EQ(n->u.variable->val, 0x2010u);
  EXPECT_EQ(n->next->u.variable->val, 0x44u);
  stab_free_reading(s);
  debug_free_handle(h);
}

}  // namespace
