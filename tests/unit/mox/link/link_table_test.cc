// The link hash table and the rules that add symbols to it: undefined, defined, weak and
// common names, multiple definitions, warnings, indirect names and their loops, wrapped
// names, constructors and sets, notices, the undefined list, whole symbol lists of objects,
// and the check of an archive member.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mox/mox.h"
#include "tests/unit/mox/reloc/reloc_test_support.h"

namespace {

using reloc_test::big_vector;

// Every callback call, as "name:details", plus the answer the next calls give.
struct callback_log {
  std::vector<std::string> calls;
  bool answer = true;
};
callback_log log_;

std::string file_name(mox_descriptor* d) {
  return d != nullptr && d->file_name != nullptr ? d->file_name : "-";
}

bool on_archive_element(mox_link_info*, mox_descriptor* member, const char* name) {
  log_.calls.push_back("archive:" + file_name(member) + ":" + name);
  return log_.answer;
}
bool on_multiple_definition(mox_link_info*, const char* name, mox_descriptor* old_file,
                            mox_section*, mox_vma, mox_descriptor* new_file, mox_section*,
                            mox_vma) {
  log_.calls.push_back(std::string("multidef:") + name + ":" + file_name(old_file) + ":" +
                       file_name(new_file));
  return log_.answer;
}
bool on_multiple_common(mox_link_info*, const char* name, mox_descriptor*,
                        mox_link_hash_type old_type, mox_size old_size, mox_descriptor*,
                        mox_link_hash_type new_type, mox_size new_size) {
  log_.calls.push_back(std::string("multicommon:") + name + ":" + std::to_string(old_type) +
                       "/" + std::to_string(old_size) + ":" + std::to_string(new_type) + "/" +
                       std::to_string(new_size));
  return log_.answer;
}
bool on_add_to_set(mox_link_info*, mox_link_hash_entry* entry, mox_reloc_code code,
                   mox_descriptor*, mox_section*, mox_vma value) {
  log_.calls.push_back(std::string("set:") + entry->root.key + ":" + std::to_string(code) + ":" +
                       std::to_string(value));
  return log_.answer;
}
bool on_constructor(mox_link_info*, bool is_constructor, const char* name, mox_descriptor*,
                    mox_section*, mox_vma) {
  log_.calls.push_back(std::string(is_constructor ? "ctor:" : "dtor:") + name);
  return log_.answer;
}
bool on_warning(mox_link_info*, const char* text, const char* name, mox_descriptor* file,
                mox_section*, mox_vma) {
  log_.calls.push_back(std::string("warning:") + (text ? text : "(null)") + ":" + name + ":" +
                       file_name(file));
  return log_.answer;
}
bool on_undefined(mox_link_info*, const char*, mox_descriptor*, mox_section*, mox_vma, bool) {
  return log_.answer;
}
bool on_overflow(mox_link_info*, mox_link_hash_entry*, const char*, const char*, mox_vma,
                 mox_descriptor*, mox_section*, mox_vma) {
  return log_.answer;
}
bool on_dangerous(mox_link_info*, const char*, mox_descriptor*, mox_section*, mox_vma) {
  return log_.answer;
}
bool on_unattached(mox_link_info*, const char*, mox_descriptor*, mox_section*, mox_vma) {
  return log_.answer;
}
bool on_notice(mox_link_info*, const char* name, mox_descriptor*, mox_section*, mox_vma) {
  log_.calls.push_back(std::string("notice:") + name);
  return log_.answer;
}
void on_message(const char*, ...) {}

constexpr mox_link_callbacks logging_callbacks = {
    on_archive_element, on_multiple_definition, on_multiple_common, on_add_to_set,
    on_constructor,     on_warning,             on_undefined,       on_overflow,
    on_dangerous,       on_unattached,          on_notice,          on_message,
};

// A link run over two input files, each with ".text" and ".data".
class LinkTable : public testing::Test {
 protected:
  void SetUp() override {
    log_ = {};
    a = reloc_test::object_descriptor(&big_vector);
    a->file_name = "a.o";
    b = reloc_test::object_descriptor(&big_vector);
    b->file_name = "b.o";
    a_text = reloc_test::memory_section(a, ".text", std::string(16, '\0'));
    a_data = reloc_test::memory_section(a, ".data", std::string(16, '\0'));
    b_text = reloc_test::memory_section(b, ".text", std::string(16, '\0'));
    table = _mox_generic_link_hash_table_create(*a);
    ASSERT_NE(table, nullptr);
    info.hash = table;
    info.callbacks = &logging_callbacks;
    info.output = a;
  }
  void TearDown() override {
    if (wrap_names_ready) mox_hash_table_free(&wrap_names);
    if (notice_names_ready) mox_hash_table_free(&notice_names);
    _mox_generic_link_hash_table_free(table);
    mox_close_without_writing(a);
    mox_close_without_writing(b);
  }

  bool add(mox_descriptor* file, const char* name, mox_flags flags, mox_section* section,
           mox_vma value, const char* string = nullptr, bool collect = false,
           mox_link_hash_entry** out = nullptr) {
    mox_link_hash_entry* h = nullptr;
    bool ok = _mox_generic_link_add_one_symbol(&info, file, name, flags, section, value, string,
                                               true, collect, out != nullptr ? out : &h);
    return ok;
  }
  mox_link_hash_entry* lookup(const char* name, bool follow = false) {
    return mox_link_hash_lookup(table, name, false, false, follow);
  }
  std::vector<std::string> undefined_list() {
    std::vector<std::string> names;
    for (mox_link_hash_entry* h = table->undefined_head; h != nullptr; h = h->next_undefined) {
      names.push_back(h->root.key);
      if (h == table->undefined_tail) break;
    }
    return names;
  }
  void use_wrap_names(std::initializer_list<const char*> names) {
    ASSERT_TRUE(mox_hash_table_init(&wrap_names, mox_hash_new_entry, sizeof(mox_hash_entry)));
    wrap_names_ready = true;
    for (const char* n : names) mox_hash_lookup(&wrap_names, n, true, true);
    info.wrap_hash = &wrap_names;
  }

  mox_descriptor* a = nullptr;
  mox_descriptor* b = nullptr;
  mox_section* a_text = nullptr;
  mox_section* a_data = nullptr;
  mox_section* b_text = nullptr;
  mox_link_hash_table* table = nullptr;
  mox_link_info info{};
  mox_hash_table wrap_names{};
  bool wrap_names_ready = false;
  mox_hash_table notice_names{};
  bool notice_names_ready = false;
};

TEST_F(LinkTable, CreateLookupAndTraverse) {
  EXPECT_EQ(table->creator, &big_vector);
  EXPECT_EQ(table->kind, MOX_LINK_GENERIC_HASH_TABLE);
  EXPECT_EQ(table->table.bucket_count, mox_hash_default_size);
  EXPECT_EQ(lookup("f"), nullptr);
  mox_link_hash_entry* made = mox_link_hash_lookup(table, "f", true, true, false);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->type, MOX_LINK_HASH_NEW);
  EXPECT_EQ(made->next_undefined, nullptr);
  auto* generic = reinterpret_cast<mox_generic_link_hash_entry*>(made);
  EXPECT_FALSE(generic->written);
  EXPECT_EQ(generic->sym, nullptr);
  EXPECT_EQ(lookup("f"), made);

  for (const char* n : {"g", "h", "i", "j"}) mox_link_hash_lookup(table, n, true, false, false);
  // The traversal walks bucket by bucket, as the underlying table does, and stops on false.
  std::vector<std::string> generic_order;
  mox_hash_traverse(
      &table->table,
      [](mox_hash_entry* e, void* data) {
        static_cast<std::vector<std::string>*>(data)->push_back(e->key);
        return true;
      },
      &generic_order);
  std::vector<std::string> order;
  mox_link_hash_traverse(
      table,
      [](mox_link_hash_entry* e, void* data) {
        static_cast<std::vector<std::string>*>(data)->push_back(e->root.key);
        return true;
      },
      &order);
  EXPECT_EQ(order, generic_order);
  EXPECT_EQ(order.size(), 5u);
  int visited = 0;
  mox_link_hash_traverse(
      table,
      [](mox_link_hash_entry*, void* data) { return ++*static_cast<int*>(data) < 2; }, &visited);
  EXPECT_EQ(visited, 2);
}

TEST_F(LinkTable, ReferenceThenDefinition) {
  ASSERT_TRUE(add(a, "f", 0, mox_undefined_section(), 0));
  mox_link_hash_entry* f = lookup("f");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->type, MOX_LINK_HASH_UNDEFINED);
  EXPECT_EQ(f->u.undefined.referring_file, a);
  ASSERT_TRUE(add(b, "f", SYM_GLOBAL, b_text, 8));
  EXPECT_EQ(f->type, MOX_LINK_HASH_DEFINED);
  EXPECT_EQ(f->u.defined.section, b_text);
  EXPECT_EQ(f->u.defined.value, 8u);
  // Still listed until the list is tidied or an archive scan runs.
  EXPECT_EQ(undefined_list(), std::vector<std::string>{"f"});
  // A later reference only marks it.
  ASSERT_TRUE(add(a, "f", 0, mox_undefined_section(), 0));
  EXPECT_EQ(f->type, MOX_LINK_HASH_DEFINED);
  EXPECT_TRUE(log_.calls.empty());
}

TEST_F(LinkTable, WeakReferencesAndDefinitions) {
  ASSERT_TRUE(add(a, "w", SYM_WEAK, mox_undefined_section(), 0));
  mox_link_hash_entry* w = lookup("w");
  EXPECT_EQ(w->type, MOX_LINK_HASH_UNDEFINED_WEAK);
  EXPECT_EQ(w->u.undefined.weak_file, a);
  EXPECT_TRUE(undefined_list().empty());
  // A strong reference makes it undefined and lists it.
  ASSERT_TRUE(add(b, "w", 0, mox_undefined_section(), 0));
  EXPECT_EQ(w->type, MOX_LINK_HASH_UNDEFINED);
  EXPECT_EQ(undefined_list(), std::vector<std::string>{"w"});
  ASSERT_TRUE(add(a, "w", SYM_WEAK, a_text, 4));
  EXPECT_EQ(w->type, MOX_LINK_HASH_DEFINED_WEAK);
  // A second weak definition is ignored; a strong one wins without complaint.
  ASSERT_TRUE(add(b, "w", SYM_WEAK, b_text, 12));
  EXPECT_EQ(w->u.defined.section, a_text);
  ASSERT_TRUE(add(b, "w", SYM_GLOBAL, b_text, 12));
  EXPECT_EQ(w->type, MOX_LINK_HASH_DEFINED);
  EXPECT_EQ(w->u.defined.section, b_text);
  // ...and a weak one after it changes nothing.
  ASSERT_TRUE(add(a, "w", SYM_WEAK, a_text, 4));
  EXPECT_EQ(w->u.defined.section, b_text);
  EXPECT_TRUE(log_.calls.empty());
}

TEST_F(LinkTable, CommonsGrowToTheLargest) {
  ASSERT_TRUE(add(a, "buf", SYM_GLOBAL, mox_common_section(), 8));
  mox_link_hash_entry* buf = lookup("buf");
  ASSERT_EQ(buf->type, MOX_LINK_HASH_COMMON);
  EXPECT_EQ(buf->u.common.size, 8u);
  EXPECT_EQ(buf->u.common.record->alignment_power, 3u);
  mox_section* common = buf->u.common.record->section;
  ASSERT_NE(common, nullptr);
  EXPECT_STREQ(common->name, "COMMON");
  EXPECT_EQ(common->owner, a);
  EXPECT_NE(common->flags & SEC_ALLOC, 0u);
  // A new common name is listed as still needing a definition.
  EXPECT_EQ(undefined_list(), std::vector<std::string>{"buf"});

  ASSERT_TRUE(add(b, "buf", SYM_GLOBAL, mox_common_section(), 64));
  EXPECT_EQ(buf->type, MOX_LINK_HASH_COMMON);
  EXPECT_EQ(buf->u.common.size, 64u);
  EXPECT_EQ(buf->u.common.record->alignment_power, 4u);
  EXPECT_EQ(buf->u.common.record->section->owner, b);
  EXPECT_EQ(log_.calls, std::vector<std::string>{"multicommon:buf:5/8:5/64"});

  // A smaller one changes nothing but is still reported.
  ASSERT_TRUE(add(a, "buf", SYM_GLOBAL, mox_common_section(), 6));
  EXPECT_EQ(buf->u.common.size, 64u);
  EXPECT_EQ(log_.calls.size(), 2u);
  EXPECT_EQ(undefined_list(), std::vector<std::string>{"buf"});
}

TEST_F(LinkTable, CommonAgainstDefinitions) {
  // A definition replaces a common symbol, reporting the pair.
  ASSERT_TRUE(add(a, "c", SYM_GLOBAL, mox_common_section(), 6));
  EXPECT_EQ(lookup("c")->u.common.record->alignment_power, 2u);
  ASSERT_TRUE(add(b, "c", SYM_GLOBAL, b_text, 0));
  EXPECT_EQ(lookup("c")->type, MOX_LINK_HASH_DEFINED);
  // A common symbol after a definition leaves the definition.
  ASSERT_TRUE(add(a, "c", SYM_GLOBAL, mox_common_section(), 32));
  EXPECT_EQ(lookup("c")->type, MOX_LINK_HASH_DEFINED);
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"multicommon:c:5/6:3/0",
                                                   "multicommon:c:3/0:5/32"}));
  // A common symbol in a section of another file is allocated under that name here.
  mox_section* scommon =
      reloc_test::memory_section(b, ".scommon", "", 0, SEC_COMMON | SEC_ALLOC);
  ASSERT_TRUE(add(a, "small", SYM_GLOBAL, scommon, 4));
  mox_section* placed = lookup("small")->u.common.record->section;
  EXPECT_STREQ(placed->name, ".scommon");
  EXPECT_EQ(placed->owner, a);
}

TEST_F(LinkTable, MultipleDefinitions) {
  ASSERT_TRUE(add(a, "x", SYM_GLOBAL, a_text, 0));
  ASSERT_TRUE(add(b, "x", SYM_GLOBAL, b_text, 4));
  EXPECT_EQ(log_.calls, std::vector<std::string>{"multidef:x:a.o:b.o"});
  EXPECT_EQ(lookup("x")->u.defined.section, a_text);

  // Absolute redefinitions with the same value are accepted silently; others are not.
  log_.calls.clear();
  ASSERT_TRUE(add(a, "k", SYM_GLOBAL, mox_absolute_section(), 5));
  ASSERT_TRUE(add(b, "k", SYM_GLOBAL, mox_absolute_section(), 5));
  EXPECT_TRUE(log_.calls.empty());
  ASSERT_TRUE(add(b, "k", SYM_GLOBAL, mox_absolute_section(), 6));
  EXPECT_EQ(log_.calls.size(), 1u);

  // Allowed by the settings: nothing is reported.
  log_.calls.clear();
  info.allow_multiple_definition = true;
  ASSERT_TRUE(add(b, "x", SYM_GLOBAL, b_text, 4));
  EXPECT_TRUE(log_.calls.empty());

  // A refusing callback fails the addition.
  info.allow_multiple_definition = false;
  log_.answer = false;
  EXPECT_FALSE(add(b, "x", SYM_GLOBAL, b_text, 4));
}

TEST_F(LinkTable, WarningIsGivenOnce) {
  ASSERT_TRUE(add(a, "old", SYM_WARNING, a_text, 0, "old is obsolete"));
  mox_link_hash_entry* warning = lookup("old");
  ASSERT_EQ(warning->type, MOX_LINK_HASH_WARNING);
  mox_link_hash_entry* real = warning->u.warning.real;
  EXPECT_EQ(real->type, MOX_LINK_HASH_NEW);
  EXPECT_TRUE(log_.calls.empty());

  ASSERT_TRUE(add(b, "old", 0, mox_undefined_section(), 0));
  ASSERT_TRUE(add(a, "old", 0, mox_undefined_section(), 0));
  EXPECT_EQ(log_.calls, std::vector<std::string>{"warning:old is obsolete:old:b.o"});
  EXPECT_EQ(real->type, MOX_LINK_HASH_UNDEFINED);
  EXPECT_EQ(lookup("old", true), real);

  // A definition goes through the warning to the real entry.
  ASSERT_TRUE(add(b, "old", SYM_GLOBAL, b_text, 0));
  EXPECT_EQ(real->type, MOX_LINK_HASH_DEFINED);
}

TEST_F(LinkTable, WarningAboutANameAlreadyUsed) {
  ASSERT_TRUE(add(a, "used", 0, mox_undefined_section(), 0));
  ASSERT_TRUE(add(b, "used", SYM_WARNING, b_text, 0, "do not use"));
  // The entry is undefined in a.o: the warning is given at once, naming that file.
  EXPECT_EQ(log_.calls, std::vector<std::string>{"warning:do not use:used:a.o"});
  EXPECT_EQ(lookup("used")->type, MOX_LINK_HASH_UNDEFINED);

  // A defined entry that was referred to warns at once too...
  log_.calls.clear();
  ASSERT_TRUE(add(a, "called", 0, mox_undefined_section(), 0));
  ASSERT_TRUE(add(b, "called", SYM_GLOBAL, b_text, 0));
  ASSERT_TRUE(add(b, "called", SYM_WARNING, b_text, 0, "late"));
  EXPECT_EQ(log_.calls, std::vector<std::string>{"warning:late:called:b.o"});
  EXPECT_EQ(lookup("called")->type, MOX_LINK_HASH_DEFINED);

  // ...while one nobody referred to gets a warning entry instead.
  log_.calls.clear();
  ASSERT_TRUE(add(a, "quiet", SYM_GLOBAL, a_text, 0));
  mox_link_hash_entry* out = nullptr;
  ASSERT_TRUE(add(b, "quiet", SYM_WARNING, b_text, 0, "noted", false, &out));
  EXPECT_TRUE(log_.calls.empty());
  EXPECT_EQ(out, lookup("quiet"));
  EXPECT_EQ(out->type, MOX_LINK_HASH_WARNING);
}

TEST_F(LinkTable, IndirectNames) {
  ASSERT_TRUE(add(a, "alias", SYM_INDIRECT, mox_indirect_section(), 0, "target"));
  mox_link_hash_entry* alias = lookup("alias");
  mox_link_hash_entry* target = lookup("target");
  ASSERT_EQ(alias->type, MOX_LINK_HASH_INDIRECT);
  EXPECT_EQ(alias->u.indirect.target, target);
  EXPECT_EQ(target->type, MOX_LINK_HASH_UNDEFINED);
  EXPECT_EQ(lookup("alias", true), target);

  // A definition of the target satisfies references through the alias.
  ASSERT_TRUE(add(b, "target", SYM_GLOBAL, b_text, 0));
  ASSERT_TRUE(add(b, "alias", 0, mox_undefined_section(), 0));
  EXPECT_EQ(target->type, MOX_LINK_HASH_DEFINED);
  // Defining the alias itself is a multiple definition; the same indirection again is not.
  ASSERT_TRUE(add(a, "alias", SYM_INDIRECT, mox_indirect_section(), 0, "target"));
  EXPECT_TRUE(log_.calls.empty());
  ASSERT_TRUE(add(a, "alias", SYM_GLOBAL, a_text, 0));
  EXPECT_EQ(log_.calls.size(), 1u);

  // An indirection made after a reference passes the reference on.
  ASSERT_TRUE(add(a, "late", 0, mox_undefined_section(), 0));
  ASSERT_TRUE(add(b, "late", SYM_INDIRECT, mox_indirect_section(), 0, "late_target"));
  mox_link_hash_entry* late_target = lookup("late_target");
  EXPECT_EQ(late_target->type, MOX_LINK_HASH_UNDEFINED);
  EXPECT_EQ(late_target->u.undefined.referring_file, b);
}

TEST_F(LinkTable, IndirectOverCommon) {
  ASSERT_TRUE(add(a, "cm", SYM_GLOBAL, mox_common_section(), 12));
  ASSERT_TRUE(add(b, "cm", SYM_INDIRECT, mox_indirect_section(), 0, "real_cm"));
  EXPECT_EQ(log_.calls, std::vector<std::string>{"multicommon:cm:5/12:6/0"});
  mox_link_hash_entry* cm = lookup("cm");
  ASSERT_EQ(cm->type, MOX_LINK_HASH_INDIRECT);
  // The reference the common symbol stood for now needs the target.
  EXPECT_EQ(lookup("cm", true), lookup("real_cm"));
  EXPECT_EQ(lookup("real_cm")->type, MOX_LINK_HASH_UNDEFINED);
}

TEST_F(LinkTable, IndirectLoopFails) {
  reloc_test::message_capture capture;
  ASSERT_TRUE(add(a, "a", SYM_INDIRECT, mox_indirect_section(), 0, "b"));
  mox_set_error(MOX_ERROR_NONE);
  EXPECT_FALSE(add(a, "b", SYM_INDIRECT, mox_indirect_section(), 0, "a"));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_INVALID_OPERATION);
  EXPECT_EQ(capture.list(),
            std::vector<std::string>{"%B: indirect symbol `%s' to `%s' is a loop"});
}

TEST_F(LinkTable, LongerIndirectLoopsEndInsteadOfSpinning) {
  // p -> q -> r -> p: the loop check only sees a pair pointing at each other, so closing
  // this loop is caught while the reference to r is passed along it.
  ASSERT_TRUE(add(a, "p", SYM_INDIRECT, mox_indirect_section(), 0, "q"));
  ASSERT_TRUE(add(a, "q", SYM_INDIRECT, mox_indirect_section(), 0, "r"));
  mox_set_error(MOX_ERROR_NONE);
  EXPECT_FALSE(add(a, "r", SYM_INDIRECT, mox_indirect_section(), 0, "p"));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_BAD_VALUE);
  // Lookups that follow the loop, and later symbols of these names, end the same way.
  mox_set_error(MOX_ERROR_NONE);
  EXPECT_EQ(mox_link_hash_lookup(table, "p", false, false, true), nullptr);
  EXPECT_EQ(mox_get_error(), MOX_ERROR_BAD_VALUE);
  EXPECT_FALSE(add(b, "p", 0, mox_undefined_section(), 0));
}

TEST_F(LinkTable, WrappedNames) {
  use_wrap_names({"malloc"});
  ASSERT_TRUE(add(a, "malloc", 0, mox_undefined_section(), 0));
  ASSERT_TRUE(add(a, "__real_malloc", 0, mox_undefined_section(), 0));
  ASSERT_TRUE(add(a, "free", 0, mox_undefined_section(), 0));
  EXPECT_EQ(undefined_list(), (std::vector<std::string>{"__wrap_malloc", "malloc", "free"}));
  EXPECT_EQ(lookup("__real_malloc"), nullptr);

  // Definitions are not wrapped.
  ASSERT_TRUE(add(b, "malloc", SYM_GLOBAL, b_text, 0));
  EXPECT_EQ(lookup("malloc")->type, MOX_LINK_HASH_DEFINED);
  EXPECT_EQ(lookup("__wrap_malloc")->type, MOX_LINK_HASH_UNDEFINED);

  // The wrap character is kept in front of the wrapped name.
  info.wrap_char = '_';
  mox_link_hash_entry* h =
      mox_wrapped_link_hash_lookup(a, &info, "_malloc", true, false, false);
  EXPECT_STREQ(h->root.key, "___wrap_malloc");
  h = mox_wrapped_link_hash_lookup(a, &info, "___real_malloc", true, false, false);
  EXPECT_STREQ(h->root.key, "_malloc");
}

TEST_F(LinkTable, SetsAndConstructors) {
  ASSERT_TRUE(add(a, "__CTOR_LIST__", SYM_CONSTRUCTOR, a_data, 12));
  EXPECT_EQ(log_.calls, std::vector<std::string>{"set:__CTOR_LIST__:398:12"});

  log_.calls.clear();
  ASSERT_TRUE(add(a, "_GLOBAL_$I$main", SYM_GLOBAL, a_text, 0, nullptr, true));
  ASSERT_TRUE(add(a, "__GLOBAL_.D.main", SYM_GLOBAL, a_text, 4, nullptr, true));
  ASSERT_TRUE(add(a, "_GLOBAL_$I$", SYM_GLOBAL, a_text, 8, nullptr, true));
  ASSERT_TRUE(add(a, "_GLOBAL_$X$x", SYM_GLOBAL, a_text, 8, nullptr, true));
  ASSERT_TRUE(add(a, "_GLOBAL_$I.x", SYM_GLOBAL, a_text, 8, nullptr, true));
  ASSERT_TRUE(add(a, "_GLOBAL_", SYM_GLOBAL, a_text, 8, nullptr, true));
  ASSERT_TRUE(add(a, "GLOBAL_$I$x", SYM_GLOBAL, a_text, 8, nullptr, true));
  // Without collecting nothing is looked at.
  ASSERT_TRUE(add(b, "_GLOBAL_$I$other", SYM_GLOBAL, b_text, 0));
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"ctor:_GLOBAL_$I$main",
                                                   "dtor:__GLOBAL_.D.main",
                                                   "ctor:_GLOBAL_$I$"}));
}

TEST_F(LinkTable, Notices) {
  ASSERT_TRUE(mox_hash_table_init(&notice_names, mox_hash_new_entry, sizeof(mox_hash_entry)));
  notice_names_ready = true;
  mox_hash_lookup(&notice_names, "watched", true, true);
  info.notice_hash = &notice_names;
  ASSERT_TRUE(add(a, "watched", SYM_GLOBAL, a_text, 0));
  ASSERT_TRUE(add(a, "other", SYM_GLOBAL, a_text, 0));
  EXPECT_EQ(log_.calls, std::vector<std::string>{"notice:watched"});

  info.notice_all = true;
  log_.answer = false;
  mox_link_hash_entry* out = nullptr;
  EXPECT_FALSE(add(a, "third", SYM_GLOBAL, a_text, 0, nullptr, false, &out));
  // The entry exists but stays untouched.
  EXPECT_EQ(lookup("third")->type, MOX_LINK_HASH_NEW);
}

TEST_F(LinkTable, TidyingTheUndefinedList) {
  for (const char* n : {"u1", "u2", "u3", "u4"})
    ASSERT_TRUE(add(a, n, 0, mox_undefined_section(), 0));
  // Entries a linker turned weak or back to new leave the list; the tail follows.
  lookup("u2")->type = MOX_LINK_HASH_UNDEFINED_WEAK;
  lookup("u4")->type = MOX_LINK_HASH_NEW;
  mox_link_tidy_undefined_list(table);
  EXPECT_EQ(undefined_list(), (std::vector<std::string>{"u1", "u3"}));
  EXPECT_EQ(table->undefined_tail, lookup("u3"));
  EXPECT_EQ(lookup("u2")->next_undefined, nullptr);
  // Appending after a tidy goes behind the new tail.
  ASSERT_TRUE(add(a, "u5", 0, mox_undefined_section(), 0));
  EXPECT_EQ(undefined_list(), (std::vector<std::string>{"u1", "u3", "u5"}));
}

TEST_F(LinkTable, AppendingAListedEntryAgainKeepsTheListIntact) {
  reloc_test::message_capture capture;
  ASSERT_TRUE(add(a, "u1", 0, mox_undefined_section(), 0));
  ASSERT_TRUE(add(a, "u2", 0, mox_undefined_section(), 0));
  _mox_link_add_to_undefined_list(table, lookup("u1"));
  EXPECT_EQ(capture.list().size(), 1u);
  EXPECT_EQ(undefined_list(), (std::vector<std::string>{"u1", "u2"}));
}

TEST_F(LinkTable, JustSymbols) {
  a_text->vma = 0x8000;
  _mox_generic_link_just_syms(*a_text, &info);
  EXPECT_EQ(a_text->output_section, mox_absolute_section());
  EXPECT_EQ(a_text->output_offset, 0x8000u);
}

// ---- whole symbol lists ----

TEST_F(LinkTable, AddingAnObjectsSymbols) {
  using reloc_test::make_symbol;
  mox_symbol* local = make_symbol(a, "local", 0, SYM_LOCAL, a_text);
  mox_symbol* def = make_symbol(a, "def", 4, SYM_GLOBAL, a_text);
  mox_symbol* undef = make_symbol(a, "undef", 0, 0, mox_undefined_section());
  mox_symbol* common = make_symbol(a, "common", 16, SYM_GLOBAL, mox_common_section());
  mox_symbol* indirect = make_symbol(a, "ind", 0, SYM_INDIRECT, mox_indirect_section());
  mox_symbol* partner = make_symbol(a, "def", 0, 0, mox_undefined_section());
  mox_symbol* warning = make_symbol(a, "mind this", 0, SYM_WARNING, a_text);
  mox_symbol* warned = make_symbol(a, "undef", 0, 0, mox_undefined_section());
  reloc_test::tables() = {};
  reloc_test::tables().symbols = {local, def, undef, common, indirect, partner, warning, warned};

  ASSERT_TRUE(_mox_generic_link_add_symbols(*a, &info));
  EXPECT_EQ(a->symbol_count, 8u);
  ASSERT_NE(a->output_symbols, nullptr);
  EXPECT_EQ(a->output_symbols[0], local);

  EXPECT_EQ(lookup("local"), nullptr);
  EXPECT_EQ(lookup("def")->type, MOX_LINK_HASH_DEFINED);
  EXPECT_EQ(lookup("ind")->type, MOX_LINK_HASH_INDIRECT);
  EXPECT_EQ(lookup("ind")->u.indirect.target, lookup("def"));
  EXPECT_EQ(lookup("common")->type, MOX_LINK_HASH_COMMON);
  // "undef" was already referred to, so its warning is given at once.
  EXPECT_EQ(lookup("undef")->type, MOX_LINK_HASH_UNDEFINED);
  EXPECT_EQ(log_.calls, std::vector<std::string>{"warning:mind this:undef:a.o"});

  // Each added symbol points at its entry, and the entry keeps the best symbol.
  EXPECT_EQ(def->user_data.p, lookup("def"));
  EXPECT_EQ(reinterpret_cast<mox_generic_link_hash_entry*>(lookup("def"))->sym, def);
  // The warning symbol lies in a section, so it describes "undef" better than the reference.
  EXPECT_EQ(reinterpret_cast<mox_generic_link_hash_entry*>(lookup("undef"))->sym, warning);
  EXPECT_EQ(undef->user_data.p, lookup("undef"));
  EXPECT_EQ(reinterpret_cast<mox_generic_link_hash_entry*>(lookup("common"))->sym, common);
  EXPECT_NE(common->flags & SYM_OLD_COMMON, 0u);

  // Reading happens once: a second addition uses the kept array.
  reloc_test::tables().symbols.clear();
  ASSERT_TRUE(_mox_generic_link_add_symbols(*a, &info));
  EXPECT_EQ(a->symbol_count, 8u);
}

TEST_F(LinkTable, ASymbolListEndingInAnIndirectSymbolIsRefused) {
  using reloc_test::make_symbol;
  reloc_test::tables() = {};
  reloc_test::tables().symbols = {make_symbol(b, "dangling", 0, SYM_INDIRECT,
                                              mox_indirect_section())};
  mox_set_error(MOX_ERROR_NONE);
  EXPECT_FALSE(_mox_generic_link_add_symbols(*b, &info));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_BAD_VALUE);
}

TEST_F(LinkTable, OtherFormatsAreRefused) {
  b->format = MOX_FORMAT_CORE;
  mox_set_error(MOX_ERROR_NONE);
  EXPECT_FALSE(_mox_generic_link_add_symbols(*b, &info));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_WRONG_FORMAT);
  b->format = MOX_FORMAT_OBJECT;
}

TEST_F(LinkTable, ArchiveMemberCheck) {
  using reloc_test::make_symbol;
  ASSERT_TRUE(add(a, "needed", 0, mox_undefined_section(), 0));
  ASSERT_TRUE(add(a, "sized", 0, mox_undefined_section(), 0));
  ASSERT_TRUE(add(a, "grown", SYM_GLOBAL, mox_common_section(), 4));

  // A member with only common symbols for names still needed is not pulled in: the
  // entries become common (or larger) instead.
  mox_section* b_data = reloc_test::memory_section(b, ".bss", "", 0x100);
  reloc_test::tables() = {};
  reloc_test::tables().symbols = {
      make_symbol(b, "sized", 24, SYM_GLOBAL, mox_common_section()),
      make_symbol(b, "grown", 8, SYM_GLOBAL, mox_common_section()),
      make_symbol(b, "local", 0, SYM_LOCAL, b_data),
  };
  bool needed = true;
  ASSERT_TRUE(_mox_generic_link_member_needed(b, &info, &needed));
  EXPECT_FALSE(needed);
  mox_link_hash_entry* sized = lookup("sized");
  ASSERT_EQ(sized->type, MOX_LINK_HASH_COMMON);
  EXPECT_EQ(sized->u.common.size, 24u);
  EXPECT_EQ(sized->u.common.record->alignment_power, 4u);
  EXPECT_STREQ(sized->u.common.record->section->name, "COMMON");
  EXPECT_EQ(sized->u.common.record->section->owner, a);
  EXPECT_EQ(lookup("grown")->u.common.size, 8u);
  EXPECT_TRUE(log_.calls.empty());

  // A definition of a needed name pulls the member in with all its symbols.
  mox_descriptor* member = reloc_test::object_descriptor(&big_vector);
  member->file_name = "m.o";
  mox_section* m_text = reloc_test::memory_section(member, ".text", std::string(8, '\0'));
  reloc_test::tables() = {};
  reloc_test::tables().symbols = {
      make_symbol(member, "helper", 0, SYM_GLOBAL, m_text),
      make_symbol(member, "needed", 4, SYM_GLOBAL, m_text),
  };
  ASSERT_TRUE(_mox_generic_link_member_needed(member, &info, &needed));
  EXPECT_TRUE(needed);
  EXPECT_EQ(log_.calls, std::vector<std::string>{"archive:m.o:needed"});
  EXPECT_EQ(lookup("needed")->type, MOX_LINK_HASH_DEFINED);
  EXPECT_EQ(lookup("helper")->type, MOX_LINK_HASH_DEFINED);
  mox_close_without_writing(member);
}

}  // namespace
