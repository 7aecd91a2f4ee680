// The IEEE-695 writer's type operations: builtins for the basic types, TY records for the
// made ones with the caches that keep one definition per target, enumerations, typedefs
// and references to tags.
#include <cstdio>
#include <cstring>
#include <string>

#include "mox/error.h"
#include "questry/debug/ieee_write_internal.h"

namespace {

// Builders here pop the operand types they need from the writer's type stack, give the new type an
// index, write its record and push the result for the next builder. Operands must be pushed first,
// and the last one pushed is popped first. Basic types are fixed builtin indices without a record.
// A type made from a local operand is itself local and bypasses the caches, so a cached index does
// not depend on a local one. A failed call does not put back operands it has already popped.
ieee_type_info builtin(uint32_t indx, uint32_t size, bool unsignedp) {
  ieee_type_info t;
  t.indx = indx;
  t.size = size;
  t.unsignedp = unsignedp;
  return t;
}

// Relies on the builtin numbering, in which the unsigned form directly follows the signed one: in
// builtin_names, 4 is signed short int and 5 unsigned short int. Sizes other than 1, 2, 4 and 8
// are reported and push nothing.
bool push_int(ieee_writer& w, unsigned size, bool is_unsigned) {
  uint32_t indx;
  switch (size) {
    case 1: indx = ieee_builtin_signed_char; break;
    case 2: indx = ieee_builtin_signed_short_int; break;
    case 4: indx = ieee_builtin_signed_long; break;
    case 8: indx = ieee_builtin_signed_long_long; break;
    default:
      std::fprintf(stderr, "IEEE unsupported integer type size %u\n", size);
      return false;
  }
  ieee_push_type(w, builtin(is_unsigned ? indx + 1 : indx, size, is_unsigned));
  return true;
}

// A type made from one target and cached per target when the target is not local: pointer,
// const and volatile.
bool push_modified(ieee_writer& w, std::unordered_map<uint32_t, uint32_t>& cache,
                   const ieee_type_info& target, uint32_t size, bool unsignedp, uint32_t code,
                   int32_t qualifier) {
  // A negative qualifier is left out of the record, so a pointer is 'P' and the target, while
  // const is 'n', 1 and the target. Size and signedness are set before the lookup because the
  // cache holds only the index.
  ieee_type_info t;
  t.size = size;
  t.unsignedp = unsignedp;
  t.localp = target.localp;
  if (!target.localp) {
    auto found = cache.find(target.indx);
    if (found != cache.end()) {
      t.indx = found->second;
      ieee_push_type(w, t);
      return true;
    }
  }
  ieee_buffer* b = ieee_write_type_definition(w, nullptr, &t.indx, target.localp);
  if (b == nullptr) return false;
  ieee_put_number(*b, code);
  if (qualifier >= 0) ieee_put_number(*b, static_cast<uint32_t>(qualifier));
  ieee_put_number(*b, target.indx);
  if (!target.localp) cache.emplace(target.indx, t.indx);
  ieee_push_type(w, t);
  return true;
}

// A null name list counts as an empty one. Otherwise both lists must end at the same place: {a, b}
// against {a, b, c} stops at c and is unequal. Values are read only where both lists have a name.
bool enum_equal(const ieee_enum_entry* e, const char** names, const int32_t* values) {
  const char** a = e->names;
  const char** b = names;
  if (a == nullptr || b == nullptr) return (a == nullptr || *a == nullptr) && (b == nullptr || *b == nullptr);
  size_t i = 0;
  for (; a[i] != nullptr && b[i] != nullptr; ++i)
    if (std::strcmp(a[i], b[i]) != 0 || e->values[i] != values[i]) return false;
  return a[i] == nullptr && b[i] == nullptr;
}

// Pops the argument types (in written order) and then the return type of a function.
bool pop_function(ieee_writer& w, int argcount, std::vector<ieee_type_info>* args,
                  ieee_type_info* return_type) {
  // The last argument is on top of the stack, so filling from the end leaves args in written
  // order: with argcount 2 the first pop goes to args[1]. A zero or negative argcount pops the
  // return type alone.
  if (argcount > 0) {
    args->resize(static_cast<size_t>(argcount));
    for (int i = argcount - 1; i >= 0; --i)
      if (!ieee_pop_type(w, &(*args)[static_cast<size_t>(i)])) return false;
  }
  return ieee_pop_type(w, return_type);
}

// A function type: its definition waits in the stack entry until the type is used.
bool push_function(ieee_writer& w, int argcount, bool varargs) {
  std::vector<ieee_type_info> args;
  ieee_type_info ret;
  if (!pop_function(w, argcount, &args, &ret)) return false;
  bool localp = ret.localp;
  for (const ieee_type_info& a : args) localp = localp || a.localp;
  // Only with unknown arguments (a negative count) does the return type describe the whole
  // function, and it is the entire cache key. Functions with known arguments get a definition
  // each.
  bool cacheable = argcount < 0 && !ret.localp;
  ieee_type_info t;
  t.unsignedp = true;
  t.localp = localp;
  if (cacheable) {
    auto found = w.function_cache.find(ret.indx);
    if (found != w.function_cache.end()) {
      t.indx = found->second;
      ieee_push_type(w, t);
      return true;
    }
  }
  ieee_buffer pending;
  if (ieee_write_type_definition(w, nullptr, &t.indx, localp, &pending) == nullptr) return false;
  ieee_put_number(pending, 'x');
  ieee_put_number(pending, 65);
  ieee_put_number(pending, 0);
  ieee_put_number(pending, 0);
  ieee_put_number(pending, ret.indx);
  // A negative count is written as all ones. With a known count, varargs adds one more argument, a
  // pointer to void after the others: two arguments and varargs give the count 3.
  if (argcount < 0) ieee_put_number(pending, 0xffffffffu);
  else ieee_put_number(pending, static_cast<uint32_t>(argcount) + (varargs ? 1 : 0));
  for (const ieee_type_info& a : args) ieee_put_number(pending, a.indx);
  if (varargs) ieee_put_number(pending, ieee_builtin_pointer_base + ieee_builtin_void);
  ieee_put_number(pending, 0);
  ieee_push_type(w, t);
  // The buffer can be attached only after the push has made the entry. The cache key travels with
  // it instead of going into function_cache now, because a hit would hand out an index whose
  // record is not written yet.
  w.stack.back().pending = std::move(pending);
  if (cacheable) w.stack.back().cache_key = ret.indx;
  return true;
}

// The builtin a typedef of a builtin maps onto when its name is one of the builtin's names.
struct builtin_name {
  uint32_t base;
  const char* name;
  // Index the typedef gets instead of a new record: "int" over base 6 gives 16, while "signed
  // long" over the same base stays 6.
  uint32_t indx;
};
const builtin_name builtin_names[] = {
    {1, "void", 1},
    {2, "signed char", 2},
    {2, "char", 19},
    {3, "unsigned char", 3},
    {4, "signed short int", 4},
    {4, "short", 21},
    {4, "short int", 23},
    {4, "signed short", 24},
    {5, "unsigned short int", 5},
    {5, "short unsigned int", 5},
    {5, "unsigned short", 22},
    {6, "signed long", 6},
    {6, "int", 16},
    {6, "long", 20},
    {6, "long int", 20},
    {7, "unsigned long", 7},
    {7, "long unsigned int", 7},
    {7, "unsigned", 17},
    {7, "unsigned int", 18},
    {8, "signed long long", 8},
    {8, "long long int", 8},
    {9, "unsigned long long", 9},
    {9, "long long unsigned int", 9},
    {10, "float", 10},
    {11, "double", 11},
    {12, "long double", 12},
    {13, "long long double", 13},
};

}  // namespace

bool ieee_empty_type(void* p) {
  ieee_push_type(ieee_state(p), builtin(ieee_builtin_unknown, 0, false));
  return true;
}

bool ieee_void_type(void* p) {
  ieee_push_type(ieee_state(p), builtin(ieee_builtin_void, 0, false));
  return true;
}

bool ieee_int_type(void* p, unsigned size, bool is_unsigned) {
  return push_int(ieee_state(p), size, is_unsigned);
}

// A boolean becomes the unsigned integer of its size, so size 1 shares its index with unsigned
// char.
bool ieee_bool_type(void* p, unsigned size) { return push_int(ieee_state(p), size, true); }

bool ieee_float_type(void* p, unsigned size) {
  uint32_t indx;
  switch (size) {
    case 4: indx = ieee_builtin_float; break;
    case 8: indx = ieee_builtin_double; break;
    case 12: indx = ieee_builtin_long_double; break;
    case 16: indx = ieee_builtin_long_long_double; break;
    default:
      std::fprintf(stderr, "IEEE unsupported float type size %u\n", size);
      return false;
  }
  ieee_push_type(ieee_state(p), builtin(indx, size, false));
  return true;
}

bool ieee_complex_type(void* p, unsigned size) {
  ieee_writer& w = ieee_state(p);
  int which;
  uint32_t code;
  switch (size) {
    case 4: which = 0; code = 'c'; break;
    case 8:
    case 12:
    case 16: which = 1; code = 'd'; break;
    default:
      std::fprintf(stderr, "IEEE unsupported complex type size %u\n", size);
      return false;
  }
  // Index 0 means no definition yet; each slot is filled once and then shared. Sizes 8, 12 and 16
  // all use slot 1, so size 12 after size 8 writes nothing more. The pushed size covers both
  // parts, 24 for size 12.
  if (w.complex_indx[which] == 0) {
    uint32_t indx = 0;
    ieee_buffer* b = ieee_write_type_definition(w, nullptr, &indx, false);
    if (b == nullptr) return false;
    ieee_put_number(*b, code);
    if (!ieee_put_id(*b, "")) return false;
    w.complex_indx[which] = indx;
  }
  ieee_push_type(w, builtin(w.complex_indx[which], size * 2, false));
  return true;
}

bool ieee_enum_type(void* p, const char* tag, const char** names, int32_t* values) {
  ieee_writer& w = ieee_state(p);
  // Tagged enumerations are found by tag; those without a tag by their names and values,
  // so that an equal one is found at once.
  std::string key;
  // The leading T or N keeps a tag from matching a key built from names. The \1 and \2 bytes end
  // each name and each value, so that neighbouring names and numbers cannot run together.
  if (tag != nullptr) {
    key = std::string("T") + tag;
  } else {
    key = "N";
    for (size_t i = 0; names != nullptr && names[i] != nullptr; ++i)
      key.append(names[i]).append(1, '\1').append(std::to_string(values[i])).append(1, '\2');
  }
  std::vector<ieee_enum_entry*>& list = w.enums_by_tag[key];
  ieee_enum_entry* entry = nullptr;
  bool localp = false;
  // An undefined entry was made by ieee_tag_type for an earlier reference; taking it keeps the
  // index that reference used. A tag's list holds at most one entry, since local definitions are
  // not added, so the first entry decides.
  for (ieee_enum_entry* e : list) {
    if (!e->defined) {
      entry = e;
      break;
    }
    if (enum_equal(e, names, values)) {
      ieee_type_info t;
      t.indx = e->indx;
      t.size = 4;
      ieee_push_type(w, t);
      return true;
    }
    // A tagged enumeration that differs from the one of its tag is local to the unit.
    if (tag != nullptr) {
      localp = true;
      break;
    }
  }
  uint32_t indx = entry != nullptr ? entry->indx : 0;
  ieee_buffer* b = ieee_write_type_definition(w, tag, &indx, localp);
  if (b == nullptr) return false;
  // Values that count up from 0 need no numbers in the record: red=0, green=1 is written as 'E',
  // 4, red, green. Otherwise each name carries its value, so a=1, b=2 becomes 'N', a, 1, b, 2. An
  // empty list is simple, so the second form can rely on names not being null.
  bool simple = true;
  for (size_t i = 0; names != nullptr && names[i] != nullptr; ++i)
    if (values[i] != static_cast<int32_t>(i)) simple = false;
  if (simple) {
    ieee_put_number(*b, 'E');
    ieee_put_number(*b, 4);
    for (size_t i = 0; names != nullptr && names[i] != nullptr; ++i)
      if (!ieee_put_id(*b, names[i])) return false;
  } else {
    ieee_put_number(*b, 'N');
    for (size_t i = 0; names[i] != nullptr; ++i) {
      if (!ieee_put_id(*b, names[i])) return false;
      ieee_put_number(*b, static_cast<uint32_t>(values[i]));
    }
  }
  // A local definition gets no entry, so the first one stays the one found for its tag, and the
  // local form is written again each time it is met.
  if (entry == nullptr && !localp) {
    w.enums.push_back(std::make_unique<ieee_enum_entry>());
    entry = w.enums.back().get();
    entry->tag = tag;
    list.push_back(entry);
  }
  if (entry != nullptr) {
    entry->indx = indx;
    entry->defined = true;
    // The arrays are kept by pointer, not copied, and enum_equal reads them on later calls, so
    // they must outlive those calls.
    entry->names = names;
    entry->values = values;
  }
  ieee_type_info t;
  t.indx = indx;
  t.size = 4;
  t.localp = localp;
  ieee_push_type(w, t);
  return true;
}

bool ieee_pointer_type(void* p) {
  ieee_writer& w = ieee_state(p);
  ieee_type_info target;
  if (!ieee_pop_type(w, &target)) return false;
  // Pointers to builtins have indices of their own, the target's plus ieee_builtin_pointer_base,
  // and need neither record nor cache. A target at or above the base, such as one of these
  // pointers, gets a 'P' record.
  if (target.indx < ieee_builtin_pointer_base) {
    ieee_push_type(w, builtin(target.indx + ieee_builtin_pointer_base, 4, true));
    return true;
  }
  return push_modified(w, w.pointer_cache, target, 4, true, 'P', -1);
}

bool ieee_reference_type(void* p) {
  ieee_writer& w = ieee_state(p);
  if (!ieee_pointer_type(p)) return false;
  // The mark is on the stack entry only: a reference shares its index and record with the pointer
  // to the same target.
  w.stack.back().type.referencep = true;
  return true;
}

bool ieee_function_type(void* p, int argcount, bool varargs) {
  return push_function(ieee_state(p), argcount, varargs);
}

bool ieee_method_type(void* p, bool domain, int argcount, bool varargs) {
  ieee_writer& w = ieee_state(p);
  ieee_type_info ignored;
  // The domain class lies above the arguments, so it must go first or it would be taken for the
  // last argument. It is not recorded: a method is written as a plain function.
  if (domain && !ieee_pop_type(w, &ignored)) return false;
  return push_function(w, argcount, varargs);
}

bool ieee_range_type(void* p, int32_t lower, int32_t upper) {
  ieee_writer& w = ieee_state(p);
  ieee_type_info index;
  if (!ieee_pop_type(w, &index)) return false;
  ieee_type_info t;
  t.size = index.size;
  t.unsignedp = index.unsignedp;
  t.localp = index.localp;
  ieee_buffer* b = ieee_write_type_definition(w, nullptr, &t.indx, t.localp);
  if (b == nullptr) return false;
  ieee_put_number(*b, 'R');
  // Bounds go out as 32-bit patterns, -1 as 0xffffffff; the flag after them is 1 for a signed
  // index type and 0 for an unsigned one. Ranges are not cached, so each call writes a record.
  ieee_put_number(*b, static_cast<uint32_t>(lower));
  ieee_put_number(*b, static_cast<uint32_t>(upper));
  ieee_put_number(*b, index.unsignedp ? 0 : 1);
  ieee_put_number(*b, index.size);
  ieee_push_type(w, t);
  return true;
}

bool ieee_array_type(void* p, int32_t lower, int32_t upper, bool) {
  ieee_writer& w = ieee_state(p);
  ieee_type_info range, element;
  if (!ieee_pop_type(w, &range) || !ieee_pop_type(w, &element)) return false;
  ieee_type_info t;
  t.localp = element.localp || range.localp;
  // Computed in 64 bits, since the distance between two int32_t bounds can exceed int32_t. Element
  // size 4 with bounds 0 to 9 gives 4 * (9 - 0 + 1) = 40.
  if (lower < upper)
    t.size = static_cast<uint32_t>(
        element.size * (static_cast<uint64_t>(static_cast<int64_t>(upper) - lower) + 1));
  auto key = std::make_tuple(element.indx, lower, upper);
  if (!t.localp) {
    auto found = w.array_cache.find(key);
    if (found != w.array_cache.end()) {
      t.indx = found->second;
      ieee_push_type(w, t);
      return true;
    }
  }
  ieee_buffer* b = ieee_write_type_definition(w, nullptr, &t.indx, t.localp);
  if (b == nullptr) return false;
  // The cast comes before the addition, so the largest int32_t does not overflow. Bounds 0 to 9
  // give 'Z', element, 10; bounds 1 to 10 give 'C', element, 1, 11.
  uint32_t bound = static_cast<uint32_t>(upper) + 1;
  if (lower == 0) {
    ieee_put_number(*b, 'Z');
    ieee_put_number(*b, element.indx);
    ieee_put_number(*b, bound);
  } else {
    ieee_put_number(*b, 'C');
    ieee_put_number(*b, element.indx);
    ieee_put_number(*b, static_cast<uint32_t>(lower));
    ieee_put_number(*b, bound);
  }
  if (!t.localp) w.array_cache.emplace(key, t.indx);
  ieee_push_type(w, t);
  return true;
}

bool ieee_set_type(void* p, bool) {
  ieee_writer& w = ieee_state(p);
  ieee_type_info element;
  if (!ieee_pop_type(w, &element)) return false;
  ieee_type_info t;
  t.unsignedp = true;
  t.localp = element.localp;
  ieee_buffer* b = ieee_write_type_definition(w, nullptr, &t.indx, t.localp);
  if (b == nullptr) return false;
  ieee_put_number(*b, 's');
  ieee_put_number(*b, 4);
  ieee_put_number(*b, element.indx);
  ieee_push_type(w, t);
  return true;
}

// The format has no offset types: an offset is a 4-byte unsigned number.
bool ieee_offset_type(void* p) {
  ieee_writer& w = ieee_state(p);
  ieee_type_info ignored;
  if (!ieee_pop_type(w, &ignored) || !ieee_pop_type(w, &ignored)) return false;
  ieee_push_type(w, builtin(ieee_builtin_unsigned_long, 4, true));
  return true;
}

bool ieee_const_type(void* p) {
  ieee_writer& w = ieee_state(p);
  ieee_type_info target;
  if (!ieee_pop_type(w, &target)) return false;
  // Const and volatile share the code 'n' and differ in the qualifier, 1 or 2. Each needs its own
  // cache because the key is the target index alone: in one map, const of a type could return its
  // volatile form.
  return push_modified(w, w.const_cache, target, target.size, target.unsignedp, 'n', 1);
}

bool ieee_volatile_type(void* p) {
  ieee_writer& w = ieee_state(p);
  ieee_type_info target;
  if (!ieee_pop_type(w, &target)) return false;
  return push_modified(w, w.volatile_cache, target, target.size, target.unsignedp, 'n', 2);
}

bool ieee_typedef_type(void* p, const char* name) {
  ieee_writer& w = ieee_state(p);
  auto found = w.typedefs.find(name);
  // The walk refers to a typedef once it has started writing it, so the only one not yet
  // recorded is met inside its own definition (types that refer to each other in a circle,
  // a typedef of itself): it has no index yet and stands for nothing.
  if (found == w.typedefs.end()) return ieee_empty_type(p);
  const ieee_typedef_entry& e = found->second.latest;
  ieee_type_info t;
  t.indx = e.indx;
  t.size = e.size;
  t.unsignedp = e.unsignedp;
  t.localp = e.localp;
  t.name = found->first.c_str();
  ieee_push_type(w, t);
  return true;
}

bool ieee_tag_type(void* p, const char* name, unsigned id, debug_kind kind, unsigned) {
  ieee_writer& w = ieee_state(p);
  ieee_type_info t;
  if (kind == DEBUG_KIND_ENUM) {
    if (name == nullptr) MOX_ABORT();
    // A first reference reserves an index and leaves the entry undefined; ieee_enum_type finds it
    // under the same T key and writes the definition under that index. A pointer to an enumeration
    // can so precede the enumeration.
    std::vector<ieee_enum_entry*>& list = w.enums_by_tag[std::string("T") + name];
    if (list.empty()) {
      w.enums.push_back(std::make_unique<ieee_enum_entry>());
      ieee_enum_entry* e = w.enums.back().get();
      e->tag = name;
      e->indx = w.type_indx++;
      list.push_back(e);
    }
    t.indx = list.front()->indx;
    t.size = 4;
    t.name = name;
    ieee_push_type(w, t);
    return true;
  }
  // Waits for its definition; a tag still undefined at the end gets an empty one.
  ieee_tag_entry* entry = ieee_tag_entry_of(w, name, id, kind);
  t.indx = entry->indx;
  t.size = entry->size;
  t.localp = entry->localp;
  t.name = entry->name.c_str();
  ieee_push_type(w, t);
  return true;
}

bool ieee_define_typedef(void* p, const char* name) {
  ieee_writer& w = ieee_state(p);
  ieee_type_info t;
  if (!ieee_pop_type(w, &t)) return false;
  ieee_typedef_group& group = w.typedefs[name];
  // A typedef of a builtin under one of the builtin's own names is that builtin.
  for (const builtin_name& row : builtin_names) {
    if (row.base == t.indx && std::strcmp(row.name, name) == 0) {
      // No record is written, but latest must be set for ieee_typedef_type to find the name.
      group.latest = {row.indx, t.indx, t.size, t.unsignedp, false};
      return true;
    }
  }
  // One name can be defined over different targets, so non-local definitions are kept per target
  // index. Meeting the same pair again only points latest back at the earlier definition; a new
  // target writes a 'T' record.
  auto global = group.globals.find(t.indx);
  if (global != group.globals.end()) {
    group.latest = global->second;
    return true;
  }
  uint32_t indx = 0;
  ieee_buffer* b = ieee_write_type_definition(w, name, &indx, t.localp);
  if (b == nullptr) return false;
  ieee_put_number(*b, 'T');
  ieee_put_number(*b, t.indx);
  group.latest = {indx, t.indx, t.size, t.unsignedp, t.localp};
  if (!t.localp) group.globals.emplace(t.indx, group.latest);
  return true;
}

bool ieee_define_tag(void* p, const char*) {
  // Nothing is written for the tag; the pop keeps the stack balanced.
  ieee_type_info ignored;
  return ieee_pop_type(ieee_state(p), &ignored);
}

bool ieee_int_constant(void*, const char*, mox_vma) { return true; }

bool ieee_float_constant(void*, const char*, double) { return true; }

// Unlike the two constants above, a typed one has its type on the stack, which must be popped
// although the constant is not written.
bool ieee_typed_constant(void* p, const char*, mox_vma) {
  return ieee_pop_unused_type(ieee_state(p));
}
