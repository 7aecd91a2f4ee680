// The comparison of types that decides which classes of a writing pass share an identifier.
//
// Two types are equal when no pair of their parts, met by comparing them side by side, differs
// (a pair met again further down counts as equal: types refer to themselves). The record does
// not change during a pass, so what a comparison finds holds for the rest of the pass: equal
// pairs stay equal (identifiers given later only settle more pairs as equal), and a pair found
// different stays different until a class takes another's identifier, which can settle pairs
// that differed. So every pair is compared once per pass, or once per such identifier, and the
// comparison walks its pairs with a stack of its own, as deep as the types are. A pair found
// equal only because a pair above it was assumed equal is kept aside until that pair is
// settled (the strongly connected parts of the pairs' graph), as a difference found later may
// make it wrong.
//
// Most comparisons end after a few pairs: the classes differ near the top, or are equal with
// a pair or two below (a struct and the pointer to itself it holds). Keeping their pairs would
// cost more than comparing them again, and such pairs are seldom met again. So a comparison
// first runs quickly on its own, with a short list of the pairs it met and within a small
// budget of steps, reading what earlier comparisons kept but keeping nothing; only one that
// outgrows the budget is run again in full, keeping its pairs for the pass. Either way the
// result is the same: whether a difference can be reached from the pair. A quick run does a
// fixed amount of work, but for the parts of the one pair that outgrows it, which the full
// comparison lists again and keeps: so a pass does at most twice the work of full comparisons,
// and a fixed amount more per comparison.
//
// A chain of indirect types (and of typedefs, where a typedef meets a tag) is followed once
// per pass; one that comes back on itself never reaches a type and matches nothing. A quick
// run follows a chain by steps of its budget, without keeping its end.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

#include "mox/error.h"
#include "questry/debug/debug.h"
#include "questry/debug/debug_internal.h"

namespace {

using compare_memo = debug_info_handle::compare_memo;
using type_pair = compare_memo::type_pair;
using open_pair = compare_memo::open_pair;
using state = compare_memo::state;

// The end of a chain of links (indirect types, or typedefs): the first type that is not a
// link, or the link that leads nowhere or where the chain comes back on itself. `is_link`
// tells a link, `next` the type it leads to. Each link's end is kept for the pass, so a chain
// is followed once.
template <typename IsLink, typename Next>
debug_type chain_end(compare_memo& m, std::vector<debug_type*>& path, debug_type type,
                     IsLink is_link, Next next) {
  path.clear();
  while (is_link(type)) {
    auto [known, added] = m.chain_ends.try_emplace(type, nullptr);
    if (!added) {
      // Known, or met again on this walk (no end yet): a circle closes here.
      if (known->second != nullptr) type = known->second;
      break;
    }
    path.push_back(&known->second);
    debug_type after = next(type);
    if (after == nullptr) break;
    type = after;
  }
  for (debug_type* end : path) *end = type;
  return type;
}

// The end of a chain of indirect types: an empty slot or a circle ends it at an indirect type.
debug_type indirect_end(debug_info_handle* h, debug_type type) {
  return chain_end(
      h->compare, h->compare.indirect_path, type,
      [](debug_type t) { return t->kind == DEBUG_KIND_INDIRECT; },
      [](debug_type t) { return *t->u.kindirect->slot; });
}

// The end of a chain of typedefs (with the indirect chains between them), where a typedef
// stands for a tag. A typedef of nothing, or one the chain meets again, ends it as it stands,
// and matches no tag.
debug_type typedef_end(debug_info_handle* h, debug_type type) {
  return chain_end(
      h->compare, h->compare.typedef_path, type,
      [](debug_type t) { return t->kind == DEBUG_KIND_NAMED; },
      [h](debug_type t) {
        return t->u.knamed->type != nullptr ? indirect_end(h, t->u.knamed->type) : nullptr;
      });
}

// The same ends for a quick run: found by following the chain a step of the budget per link,
// and kept nowhere. Null once the budget runs out (a circle always runs it out); otherwise the
// end that the kept ends give, as a chain that ends in no circle has one end wherever it is
// entered.
debug_type quick_indirect_end(debug_type type, size_t& budget) {
  while (type->kind == DEBUG_KIND_INDIRECT && *type->u.kindirect->slot != nullptr) {
    if (budget == 0) return nullptr;
    --budget;
    type = *type->u.kindirect->slot;
  }
  return type;
}

debug_type quick_typedef_end(debug_type type, size_t& budget) {
  while (type->kind == DEBUG_KIND_NAMED && type->u.knamed->type != nullptr) {
    if (budget == 0) return nullptr;
    --budget;
    debug_type after = quick_indirect_end(type->u.knamed->type, budget);
    if (after == nullptr) return nullptr;
    type = after;
  }
  return type;
}

enum class outcome { equal, different, parts, gave_up };

// What a pair of types is without comparing their parts: equal, different, or a pair of one
// kind and size whose parts decide (left in *pair). With a budget (a quick run), chains are
// followed without the pass's table of their ends, and a chain longer than the budget gives up.
outcome settle(debug_info_handle* h, debug_type t1, debug_type t2, type_pair* pair,
               size_t* budget) {
  if (t1 == nullptr || t2 == nullptr) return t1 == t2 ? outcome::equal : outcome::different;
  if (budget != nullptr) {
    t1 = quick_indirect_end(t1, *budget);
    if (t1 != nullptr) t2 = quick_indirect_end(t2, *budget);
    if (t1 == nullptr || t2 == nullptr) return outcome::gave_up;
  } else {
    t1 = indirect_end(h, t1);
    t2 = indirect_end(h, t2);
  }
  // An empty slot (or a circle of slots) matches nothing.
  if (t1->kind == DEBUG_KIND_INDIRECT || t2->kind == DEBUG_KIND_INDIRECT)
    return outcome::different;
  if (t1 == t2) return outcome::equal;
  // A typedef may stand for a tag: the typedef's chain is followed to its end.
  debug_type* named = nullptr;
  if (t1->kind == DEBUG_KIND_NAMED && t2->kind == DEBUG_KIND_TAGGED)
    named = &t1;
  else if (t1->kind == DEBUG_KIND_TAGGED && t2->kind == DEBUG_KIND_NAMED)
    named = &t2;
  if (named != nullptr) {
    *named = budget != nullptr ? quick_typedef_end(*named, *budget) : typedef_end(h, *named);
    if (*named == nullptr) return outcome::gave_up;
  }
  if (t1->kind == DEBUG_KIND_INDIRECT || t2->kind == DEBUG_KIND_INDIRECT)
    return outcome::different;
  if (t1 == t2) return outcome::equal;
  if (t1->kind != t2->kind || t1->size != t2->size) return outcome::different;
  switch (t1->kind) {
    case DEBUG_KIND_VOID:
    case DEBUG_KIND_FLOAT:
    case DEBUG_KIND_COMPLEX:
    case DEBUG_KIND_BOOL:
      return outcome::equal;
    case DEBUG_KIND_INT:
      return t1->u.kint == t2->u.kint ? outcome::equal : outcome::different;
    default:
      *pair = {t1, t2};
      return outcome::parts;
  }
}

// Appends the pairs of two null-terminated type arrays; false when they do not end together
// or only one is given.
bool array_parts(const debug_type* a, const debug_type* b, std::vector<type_pair>& parts) {
  if ((a == nullptr) != (b == nullptr)) return false;
  if (a == nullptr) return true;
  for (; *a != nullptr && *b != nullptr; ++a, ++b) parts.push_back({*a, *b});
  return *a == nullptr && *b == nullptr;
}

bool class_parts(const debug_info_handle* h, debug_type t1, debug_type t2,
                 std::vector<type_pair>& parts) {
  const debug_class_record* c1 = t1->u.kclass;
  const debug_class_record* c2 = t2->u.kclass;
  if (c1 == nullptr && c2 == nullptr) return true;
  if (c1 == nullptr || c2 == nullptr) return false;
  // Identifiers given in this pass settle the question.
  if (c1->id > h->base_id && c1->id == c2->id) return true;
  if ((c1->fields == nullptr) != (c2->fields == nullptr) ||
      (c1->baseclasses == nullptr) != (c2->baseclasses == nullptr) ||
      (c1->methods == nullptr) != (c2->methods == nullptr) ||
      (c1->vptrbase == nullptr) != (c2->vptrbase == nullptr))
    return false;

  if (c1->fields != nullptr) {
    debug_field** p1 = c1->fields;
    debug_field** p2 = c2->fields;
    for (; *p1 != nullptr && *p2 != nullptr; ++p1, ++p2) {
      const debug_field* f1 = *p1;
      const debug_field* f2 = *p2;
      if (!debug_names_equal(f1->name, f2->name) || f1->visibility != f2->visibility ||
          f1->static_member != f2->static_member)
        return false;
      if (f1->static_member) {
        if (!debug_names_equal(f1->u.s.physname, f2->u.s.physname)) return false;
      } else if (f1->u.f.bitpos != f2->u.f.bitpos || f1->u.f.bitsize != f2->u.f.bitsize) {
        return false;
      }
      // Field types are compared as they stand: classes equal but for a tag or typedef
      // naming a field's type would share an identifier, and the second be written as the
      // first, with the first's names.
      parts.push_back({f1->type, f2->type});
    }
    if (*p1 != nullptr || *p2 != nullptr) return false;
  }

  if (c1->vptrbase != nullptr) parts.push_back({c1->vptrbase, c2->vptrbase});

  if (c1->baseclasses != nullptr) {
    debug_baseclass** p1 = c1->baseclasses;
    debug_baseclass** p2 = c2->baseclasses;
    for (; *p1 != nullptr && *p2 != nullptr; ++p1, ++p2) {
      const debug_baseclass* b1 = *p1;
      const debug_baseclass* b2 = *p2;
      if (b1->bitpos != b2->bitpos || b1->is_virtual != b2->is_virtual ||
          b1->visibility != b2->visibility)
        return false;
      parts.push_back({b1->type, b2->type});
    }
    if (*p1 != nullptr || *p2 != nullptr) return false;
  }

  if (c1->methods != nullptr) {
    debug_method** p1 = c1->methods;
    debug_method** p2 = c2->methods;
    for (; *p1 != nullptr && *p2 != nullptr; ++p1, ++p2) {
      const debug_method* m1 = *p1;
      const debug_method* m2 = *p2;
      if (!debug_names_equal(m1->name, m2->name) ||
          (m1->variants == nullptr) != (m2->variants == nullptr))
        return false;
      if (m1->variants == nullptr) continue;
      debug_method_variant** v1 = m1->variants;
      debug_method_variant** v2 = m2->variants;
      for (; *v1 != nullptr && *v2 != nullptr; ++v1, ++v2) {
        const debug_method_variant* a = *v1;
        const debug_method_variant* b = *v2;
        if (!debug_names_equal(a->physname, b->physname) || a->visibility != b->visibility ||
            a->constp != b->constp || a->volatilep != b->volatilep ||
            a->voffset != b->voffset || (a->context == nullptr) != (b->context == nullptr))
          return false;
        parts.push_back({a->type, b->type});
        parts.push_back({a->context, b->context});
      }
      if (*v1 != nullptr || *v2 != nullptr) return false;
    }
    if (*p1 != nullptr || *p2 != nullptr) return false;
  }
  return true;
}

bool enum_types_equal(const debug_enum_record* e1, const debug_enum_record* e2) {
  if (e1 == nullptr && e2 == nullptr) return true;
  if (e1 == nullptr || e2 == nullptr) return false;
  const char** n1 = e1->names;
  const char** n2 = e2->names;
  const int32_t* v1 = e1->values;
  const int32_t* v2 = e2->values;
  for (; *n1 != nullptr && *n2 != nullptr; ++n1, ++n2, ++v1, ++v2)
    if (!debug_names_equal(*n1, *n2) || *v1 != *v2) return false;
  return *n1 == nullptr && *n2 == nullptr;
}

// The checks of two types of one kind and size that need no further comparison; the pairs
// of their parts that must be equal too are appended. False: the types differ.
bool own_parts(const debug_info_handle* h, debug_type t1, debug_type t2,
               std::vector<type_pair>& parts) {
  switch (t1->kind) {
    case DEBUG_KIND_STRUCT:
    case DEBUG_KIND_UNION:
    case DEBUG_KIND_CLASS:
    case DEBUG_KIND_UNION_CLASS:
      return class_parts(h, t1, t2, parts);
    case DEBUG_KIND_ENUM:
      return enum_types_equal(t1->u.kenum, t2->u.kenum);
    case DEBUG_KIND_POINTER:
      parts.push_back({t1->u.kpointer, t2->u.kpointer});
      return true;
    case DEBUG_KIND_REFERENCE:
      parts.push_back({t1->u.kreference, t2->u.kreference});
      return true;
    case DEBUG_KIND_CONST:
      parts.push_back({t1->u.kconst, t2->u.kconst});
      return true;
    case DEBUG_KIND_VOLATILE:
      parts.push_back({t1->u.kvolatile, t2->u.kvolatile});
      return true;
    case DEBUG_KIND_FUNCTION: {
      const debug_function_type_record* f1 = t1->u.kfunction;
      const debug_function_type_record* f2 = t2->u.kfunction;
      if (f1->varargs != f2->varargs) return false;
      parts.push_back({f1->return_type, f2->return_type});
      return array_parts(f1->arg_types, f2->arg_types, parts);
    }
    case DEBUG_KIND_RANGE: {
      const debug_range_record* r1 = t1->u.krange;
      const debug_range_record* r2 = t2->u.krange;
      if (r1->lower != r2->lower || r1->upper != r2->upper) return false;
      parts.push_back({r1->type, r2->type});
      return true;
    }
    case DEBUG_KIND_ARRAY: {
      // The index types count too: two structs whose arrays differ only in them would take
      // one identifier, and the second be written as the first, with the first's index type.
      const debug_array_record* a1 = t1->u.karray;
      const debug_array_record* a2 = t2->u.karray;
      if (a1->lower != a2->lower || a1->upper != a2->upper || a1->stringp != a2->stringp)
        return false;
      parts.push_back({a1->element_type, a2->element_type});
      parts.push_back({a1->range_type, a2->range_type});
      return true;
    }
    case DEBUG_KIND_SET:
      if (t1->u.kset->bitstringp != t2->u.kset->bitstringp) return false;
      parts.push_back({t1->u.kset->type, t2->u.kset->type});
      return true;
    case DEBUG_KIND_OFFSET:
      parts.push_back({t1->u.koffset->base_type, t2->u.koffset->base_type});
      parts.push_back({t1->u.koffset->target_type, t2->u.koffset->target_type});
      return true;
    case DEBUG_KIND_METHOD: {
      const debug_method_type_record* m1 = t1->u.kmethod;
      const debug_method_type_record* m2 = t2->u.kmethod;
      if (m1->varargs != m2->varargs) return false;
      parts.push_back({m1->return_type, m2->return_type});
      parts.push_back({m1->domain_type, m2->domain_type});
      return array_parts(m1->arg_types, m2->arg_types, parts);
    }
    case DEBUG_KIND_NAMED:
    case DEBUG_KIND_TAGGED:
      if (std::strcmp(t1->u.knamed->name->name, t2->u.knamed->name->name) != 0) return false;
      parts.push_back({t1->u.knamed->type, t2->u.knamed->type});
      return true;
    default:
      MOX_ABORT();
  }
}

// The full comparison, which keeps what it finds for the pass.
bool full_compare(debug_info_handle* h, debug_type t1, debug_type t2) {
  compare_memo& m = h->compare;
  type_pair first;
  switch (settle(h, t1, t2, &first, nullptr)) {
    case outcome::equal: return true;
    case outcome::different: return false;
    case outcome::parts: break;
    case outcome::gave_up: MOX_ABORT();  // only a quick run gives up
  }
  const uint64_t now = ++m.serial;
  uint32_t order = 0;
  std::vector<open_pair>& stack = m.stack;
  std::vector<type_pair>& parts = m.parts;
  // Pairs found equal that rest on a pair still open: equal for good once it is.
  std::vector<type_pair>& waiting = m.waiting;
  stack.clear();
  parts.clear();
  waiting.clear();

  // Opens a pair whose result is not known yet; false when its own checks find it different.
  auto open = [&](const type_pair& p, compare_memo::entry& e) {
    e = {now, order, state::open};
    size_t begin = parts.size();
    if (!own_parts(h, p.t1, p.t2, parts)) return false;
    stack.push_back({p, order, order, begin, begin, parts.size(), waiting.size()});
    ++order;
    return true;
  };
  // Every open pair leads to the difference found: each is different.
  auto differ = [&]() {
    for (const open_pair& o : stack)
      m.pairs[{o.pair.t1, o.pair.t2}] = {now, 0, state::different};
    return false;
  };

  {
    compare_memo::entry& e = m.pairs[{first.t1, first.t2}];
    if (e.result == state::equal && e.stamp >= m.pass_start) return true;
    if (e.result == state::different && e.stamp >= m.different_since) return false;
    if (!open(first, e)) {
      e = {now, 0, state::different};
      return false;
    }
  }
  while (!stack.empty()) {
    open_pair& top = stack.back();
    if (top.next_part < top.parts_end) {
      type_pair p = parts[top.next_part++];
      type_pair pair;
      switch (settle(h, p.t1, p.t2, &pair, nullptr)) {
        case outcome::equal: continue;
        case outcome::different: return differ();
        case outcome::parts: break;
        case outcome::gave_up: MOX_ABORT();
      }
      compare_memo::entry& e = m.pairs[{pair.t1, pair.t2}];
      if (e.result == state::equal && e.stamp >= m.pass_start) continue;
      if (e.result == state::different && e.stamp >= m.different_since) return differ();
      if (e.result == state::open && e.stamp == now) {
        // Under comparison above, or resting on a pair that is: assumed equal.
        if (e.order < top.low) top.low = e.order;
        continue;
      }
      if (!open(pair, e)) {
        e = {now, 0, state::different};
        return differ();
      }
      continue;
    }
    // Every part of the top pair is equal.
    open_pair done = top;
    stack.pop_back();
    parts.resize(done.parts_begin);
    if (done.low == done.order) {
      // It rests on no pair above it: it and the pairs that wait on it are equal for good.
      m.pairs[{done.pair.t1, done.pair.t2}] = {now, 0, state::equal};
      for (size_t k = done.waiting_mark; k < waiting.size(); ++k)
        m.pairs[{waiting[k].t1, waiting[k].t2}] = {now, 0, state::equal};
      waiting.resize(done.waiting_mark);
    } else {
      waiting.push_back(done.pair);
      open_pair& below = stack.back();
      if (done.low < below.low) below.low = done.low;
    }
  }
  return true;
}

// What the comparisons of the pass found for a pair and still holds: equal, different, or
// nothing (`open`).
state known(const compare_memo& m, const type_pair& p) {
  if (m.pairs.empty()) return state::open;
  auto it = m.pairs.find({p.t1, p.t2});
  if (it == m.pairs.end()) return state::open;
  const compare_memo::entry& e = it->second;
  if (e.result == state::equal && e.stamp >= m.pass_start) return state::equal;
  if (e.result == state::different && e.stamp >= m.different_since) return state::different;
  return state::open;
}

// The quick run over the parts of `first`, a pair of one kind and size: equal, different, or
// gave up. A pair it opened and meets again counts as equal, as a pair under comparison does
// in the full comparison; a difference anywhere below `first` makes `first` different. The
// budget pays for each part met and each link followed.
outcome quick_compare(debug_info_handle* h, const type_pair& first, size_t budget) {
  compare_memo& m = h->compare;
  // Parts still to compare, the next one last.
  std::vector<type_pair>& pending = m.parts;
  pending.clear();
  std::array<type_pair, compare_memo::quick_pairs> opened;
  size_t opened_count = 0;

  auto open = [&](const type_pair& p) {
    for (size_t k = 0; k < opened_count; ++k)
      if (opened[k].t1 == p.t1 && opened[k].t2 == p.t2) return outcome::equal;
    switch (known(m, p)) {
      case state::equal: return outcome::equal;
      case state::different: return outcome::different;
      case state::open: break;
    }
    if (opened_count == opened.size()) return outcome::gave_up;
    opened[opened_count++] = p;
    size_t begin = pending.size();
    if (!own_parts(h, p.t1, p.t2, pending)) return outcome::different;
    size_t added = pending.size() - begin;
    if (added > budget) return outcome::gave_up;
    budget -= added;
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(begin), pending.end());
    return outcome::parts;
  };

  outcome result = open(first);
  if (result != outcome::parts) return result;
  while (!pending.empty()) {
    type_pair p = pending.back();
    pending.pop_back();
    type_pair pair;
    result = settle(h, p.t1, p.t2, &pair, &budget);
    if (result == outcome::parts) result = open(pair);
    if (result == outcome::different || result == outcome::gave_up) return result;
  }
  return outcome::equal;
}

}  // namespace

void debug_start_comparisons(debug_info_handle* h) {
  compare_memo& m = h->compare;
  m.pairs.clear();
  m.chain_ends.clear();
  m.pass_start = m.different_since = ++m.serial;
}

void debug_note_shared_id(debug_info_handle* h) {
  compare_memo& m = h->compare;
  m.different_since = m.serial + 1;
}

bool debug_types_equal(debug_info_handle* handle, debug_type t1, debug_type t2) {
  // Outside a pass the record may have changed since the last comparison.
  if (!handle->compare.in_pass) debug_start_comparisons(handle);
  size_t budget = compare_memo::quick_budget;
  type_pair first;
  outcome result = settle(handle, t1, t2, &first, &budget);
  if (result == outcome::parts) result = quick_compare(handle, first, budget);
  switch (result) {
    case outcome::equal: return true;
    case outcome::different: return false;
    case outcome::parts:
    case outcome::gave_up: break;
  }
  return full_compare(handle, t1, t2);
}
