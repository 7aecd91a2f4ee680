// The writing walk over the generic debugging record: units, files, names, functions, blocks,
// line numbers and types in one fixed order through a table of writer operations, with class
// identifiers shared by structurally equal classes of one pass.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mox/error.h"
#include "questry/debug/debug.h"
#include "questry/debug/debug_internal.h"

struct debug_class_id_entry {
  debug_class_id_entry* next;
  const char* tag;
  debug_type type;
};

namespace {

bool is_class_kind(debug_kind kind) {
  return kind == DEBUG_KIND_STRUCT || kind == DEBUG_KIND_UNION || kind == DEBUG_KIND_CLASS ||
         kind == DEBUG_KIND_UNION_CLASS;
}

// Bucket of the class-id list: what any two equal types share (kind, size, tag or none, and
// the numbers and names of fields and methods), so that a search meets only likely matches.
debug_info_handle::class_bucket id_bucket_key(const char* tag, debug_type type) {
  debug_info_handle::class_bucket key{};
  key.kind = type->kind;
  key.size = type->size;
  const debug_class_record* c = type->u.kclass;
  if (c != nullptr) {
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&hash](const char* text) {
      for (const char* p = text ? text : ""; *p; ++p) hash = (hash ^ static_cast<uint8_t>(*p)) * 1099511628211ull;
      hash = (hash ^ 0xff) * 1099511628211ull;
    };
    key.has_class = true;
    for (debug_field** f = c->fields; f && *f; ++f, ++key.fields) mix((*f)->name);
    for (debug_baseclass** b = c->baseclasses; b && *b; ++b) ++key.baseclasses;
    for (debug_method** m = c->methods; m && *m; ++m, ++key.methods) mix((*m)->name);
    key.names = hash;
    key.has_vptrbase = c->vptrbase != nullptr;
  }
  if (tag != nullptr) {
    key.has_tag = true;
    key.tag = tag;
  }
  return key;
}

// ---- the walk ----

// Where a typedef or indirect type leads through typedefs and indirect types alone.
enum class typedef_chain : uint8_t { followed, settles, circles };

struct walker {
  debug_info_handle* handle;
  const debug_writer_ops* ops;
  void* state;
  // The typedefs and indirect types of the pass whose chain is known.
  std::unordered_map<debug_type, typedef_chain> chains;
};

bool write_type(walker& w, debug_type type, debug_name_entry* name);

bool write_linenos(walker& w, mox_vma limit) {
  debug_info_handle* h = w.handle;
  while (h->current_write_lineno != nullptr) {
    debug_lineno* l = h->current_write_lineno;
    while (h->current_write_lineno_index < debug_lineno_count) {
      unsigned i = h->current_write_lineno_index;
      if (l->linenos[i] == debug_all_ones) break;
      if (l->addrs[i] >= limit) return true;
      if (!w.ops->lineno(w.state, l->file->filename, l->linenos[i], l->addrs[i])) return false;
      ++h->current_write_lineno_index;
    }
    h->current_write_lineno = l->next;
    h->current_write_lineno_index = 0;
  }
  return true;
}

bool write_class_type(walker& w, debug_type type, const char* tag) {
  debug_info_handle* h = w.handle;
  const debug_writer_ops* ops = w.ops;
  debug_class_record* c = type->u.kclass;
  unsigned id = 0;
  if (c != nullptr) {
    if (c->id <= h->base_id && !debug_set_class_id(h, tag, type)) return false;
    if (c->mark == h->mark) {
      // Being written or written already in this pass: refer to it.
      MOX_ASSERT(c->id > h->base_id);
      h->current_class = c;
      return ops->tag_type(w.state, tag, c->id, type->kind, type->size);
    }
    c->mark = h->mark;
    id = c->id;
  }

  bool is_class = type->kind == DEBUG_KIND_CLASS || type->kind == DEBUG_KIND_UNION_CLASS;
  if (is_class) {
    if (c != nullptr && c->vptrbase != nullptr && c->vptrbase != type &&
        !write_type(w, c->vptrbase, nullptr))
      return false;
    h->current_class = c;
    if (!ops->start_class_type(w.state, tag, id, type->kind == DEBUG_KIND_CLASS, type->size,
                               c != nullptr && c->vptrbase != nullptr,
                               c != nullptr && c->vptrbase == type))
      return false;
  } else {
    h->current_class = c;
    if (!ops->start_struct_type(w.state, tag, id, type->kind == DEBUG_KIND_STRUCT, type->size))
      return false;
  }

  if (c != nullptr) {
    if (c->fields != nullptr) {
      for (debug_field** p = c->fields; *p != nullptr; ++p) {
        debug_field* f = *p;
        if (!write_type(w, f->type, nullptr)) return false;
        bool ok = is_class && f->static_member
                      ? ops->class_static_member(w.state, f->name, f->u.s.physname,
                                                 f->visibility)
                      : ops->struct_field(w.state, f->name, debug_get_field_bitpos(h, f),
                                          debug_get_field_bitsize(h, f), f->visibility);
        if (!ok) return false;
      }
    }
    if (is_class && c->baseclasses != nullptr) {
      for (debug_baseclass** p = c->baseclasses; *p != nullptr; ++p) {
        debug_baseclass* b = *p;
        if (!write_type(w, b->type, nullptr) ||
            !ops->class_baseclass(w.state, b->bitpos, b->is_virtual, b->visibility))
          return false;
      }
    }
    if (is_class && c->methods != nullptr) {
      for (debug_method** p = c->methods; *p != nullptr; ++p) {
        debug_method* m = *p;
        if (!ops->class_start_method(w.state, m->name)) return false;
        if (m->variants != nullptr) {
          for (debug_method_variant** q = m->variants; *q != nullptr; ++q) {
            debug_method_variant* v = *q;
            if (v->context != nullptr && !write_type(w, v->context, nullptr)) return false;
            if (!write_type(w, v->type, nullptr)) return false;
            bool ok = v->voffset != debug_all_ones
                          ? ops->class_method_variant(w.state, v->physname, v->visibility,
                                                      v->constp, v->volatilep, v->voffset,
                                                      v->context != nullptr)
                          : ops->class_static_method_variant(w.state, v->physname,
                                                             v->visibility, v->constp,
                                                             v->volatilep);
            if (!ok) return false;
          }
        }
        if (!ops->class_end_method(w.state)) return false;
      }
    }
  }
  return is_class ? ops->end_class_type(w.state) : ops->end_struct_type(w.state);
}

// Takes one step of the pass's budget; false, with the message, when none is left.
bool take_write_step(debug_info_handle* h) {
  if (h->write_budget == 0) {
    debug_report_error("debug_write_type: types too large to write");
    return false;
  }
  --h->write_budget;
  return true;
}

// Whether the type of the typedef NAMED, written in place (as a typedef not yet written is, where
// it is used), meets the typedef TARGET. The search follows the walk's own rules: it stops at
// other names written already, at tags (written apart) and at classes written already. Each
// type visited is charged to the pass's budget; false when the budget runs out.
bool find_in_place_circle(debug_info_handle* h, debug_type named, const debug_name_entry* target,
                          bool* found) {
  *found = false;
  std::vector<debug_type> pending{named->u.knamed->type};
  std::unordered_set<debug_type> seen;
  auto push_array = [&pending](const debug_type* types) {
    for (; types != nullptr && *types != nullptr; ++types) pending.push_back(*types);
  };
  while (!pending.empty()) {
    debug_type t = pending.back();
    pending.pop_back();
    if (t == nullptr || !seen.insert(t).second) continue;
    if (!take_write_step(h)) return false;
    switch (t->kind) {
      case DEBUG_KIND_NAMED:
        if (t->u.knamed->name == target) {
          *found = true;
          return true;
        }
        if (t->u.knamed->name->mark == h->mark) break;
        pending.push_back(t->u.knamed->type);
        break;
      case DEBUG_KIND_INDIRECT:
        pending.push_back(*t->u.kindirect->slot);
        break;
      case DEBUG_KIND_STRUCT:
      case DEBUG_KIND_UNION:
      case DEBUG_KIND_CLASS:
      case DEBUG_KIND_UNION_CLASS: {
        const debug_class_record* c = t->u.kclass;
        if (c == nullptr || c->mark == h->mark) break;
        if (c->fields != nullptr)
          for (debug_field** f = c->fields; *f != nullptr; ++f) pending.push_back((*f)->type);
        if (t->kind == DEBUG_KIND_STRUCT || t->kind == DEBUG_KIND_UNION) break;
        pending.push_back(c->vptrbase);
        if (c->baseclasses != nullptr)
          for (debug_baseclass** b = c->baseclasses; *b != nullptr; ++b)
            pending.push_back((*b)->type);
        if (c->methods != nullptr)
          for (debug_method** m = c->methods; *m != nullptr; ++m)
            if ((*m)->variants != nullptr)
              for (debug_method_variant** v = (*m)->variants; *v != nullptr; ++v) {
                pending.push_back((*v)->context);
                pending.push_back((*v)->type);
              }
        break;
      }
      case DEBUG_KIND_POINTER:
        pending.push_back(t->u.kpointer);
        break;
      case DEBUG_KIND_FUNCTION:
        pending.push_back(t->u.kfunction->return_type);
        push_array(t->u.kfunction->arg_types);
        break;
      case DEBUG_KIND_REFERENCE:
        pending.push_back(t->u.kreference);
        break;
      case DEBUG_KIND_RANGE:
        pending.push_back(t->u.krange->type);
        break;
      case DEBUG_KIND_ARRAY:
        pending.push_back(t->u.karray->element_type);
        pending.push_back(t->u.karray->range_type);
        break;
      case DEBUG_KIND_SET:
        pending.push_back(t->u.kset->type);
        break;
      case DEBUG_KIND_OFFSET:
        pending.push_back(t->u.koffset->base_type);
        pending.push_back(t->u.koffset->target_type);
        break;
      case DEBUG_KIND_METHOD:
        pending.push_back(t->u.kmethod->return_type);
        push_array(t->u.kmethod->arg_types);
        pending.push_back(t->u.kmethod->domain_type);
        break;
      case DEBUG_KIND_CONST:
        pending.push_back(t->u.kconst);
        break;
      case DEBUG_KIND_VOLATILE:
        pending.push_back(t->u.kvolatile);
        break;
      default:  // tags, enumerations and the base types are written apart or hold no type
        break;
    }
  }
  return true;
}

// Whether the typedef NAMED stands for itself through typedefs and indirect types alone:
// typedefs in a circle, which have no type to write in place of their names. Each typedef and
// indirect type on the way is settled once per pass.
bool in_typedef_circle(walker& w, debug_type named) {
  std::vector<debug_type> path;
  size_t circle_from = SIZE_MAX;
  for (debug_type t = named;
       t != nullptr && (t->kind == DEBUG_KIND_NAMED || t->kind == DEBUG_KIND_INDIRECT);
       t = t->kind == DEBUG_KIND_NAMED ? t->u.knamed->type : *t->u.kindirect->slot) {
    auto [it, fresh] = w.chains.try_emplace(t, typedef_chain::followed);
    if (!fresh) {
      if (it->second == typedef_chain::followed)
        circle_from = static_cast<size_t>(std::find(path.begin(), path.end(), t) - path.begin());
      break;
    }
    path.push_back(t);
  }
  for (size_t i = 0; i < path.size(); ++i)
    w.chains[path[i]] = i >= circle_from ? typedef_chain::circles : typedef_chain::settles;
  return w.chains[named] == typedef_chain::circles;
}

// Writes the types of a null-terminated array; answers the count.
bool write_type_array(walker& w, const debug_type* types, int* count) {
  *count = 0;
  if (types == nullptr) return true;
  for (; *types != nullptr; ++types, ++*count)
    if (!write_type(w, *types, nullptr)) return false;
  return true;
}

bool write_type_body(walker& w, debug_type type, debug_name_entry* name) {
  debug_info_handle* h = w.handle;
  const debug_writer_ops* ops = w.ops;

  // A name already written in this pass is referred to; so is a tag everywhere but at its
  // own definition.
  if (type->kind == DEBUG_KIND_NAMED && type->u.knamed->name != name &&
      type->u.knamed->name->mark != h->mark) {
    // A typedef not yet written is written in place, unless it would hold itself (it would
    // be written inside itself without end) or the typedef being defined (it would stand in
    // that definition as a nameless copy of itself, where a later conversion, whose order of
    // definitions may differ, names it), or it is one of typedefs in a circle (in place, it
    // would drop out of the circle). Such a typedef is referred to by its name.
    debug_name_entry* n = type->u.knamed->name;
    if (n->circle_mark != h->mark) {
      if (!find_in_place_circle(h, type, n, &n->reaches_itself)) return false;
      n->circle_mark = h->mark;
    }
    bool by_name = n->reaches_itself || in_typedef_circle(w, type);
    if (!by_name && h->typedef_being_written != nullptr) {
      if (n->definition_serial != h->typedef_serial) {
        if (!find_in_place_circle(h, type, h->typedef_being_written, &n->reaches_definition))
          return false;
        n->definition_serial = h->typedef_serial;
      }
      by_name = n->reaches_definition;
    }
    if (by_name) return ops->typedef_type(w.state, n->name);
  }
  if ((type->kind == DEBUG_KIND_NAMED || type->kind == DEBUG_KIND_TAGGED) &&
      (type->u.knamed->name->mark == h->mark ||
       (type->kind == DEBUG_KIND_TAGGED && type->u.knamed->name != name))) {
    if (type->kind == DEBUG_KIND_NAMED)
      return ops->typedef_type(w.state, type->u.knamed->name->name);
    debug_type real = debug_get_real_type(h, type);
    if (real == nullptr) return ops->empty_type(w.state);
    unsigned id = 0;
    if (is_class_kind(real->kind) && real->u.kclass != nullptr) {
      if (real->u.kclass->id <= h->base_id &&
          !debug_set_class_id(h, type->u.knamed->name->name, real))
        return false;
      id = real->u.kclass->id;
    }
    h->current_class = is_class_kind(real->kind) ? real->u.kclass : nullptr;
    h->current_tag = id == 0 ? type : nullptr;
    return ops->tag_type(w.state, type->u.knamed->name->name, id, real->kind, real->size);
  }

  // Marked before the type is written, so that a struct holding a pointer to itself refers
  // to its own name.
  const char* tag = nullptr;
  if (name != nullptr) {
    name->mark = h->mark;
    if (type->kind != DEBUG_KIND_NAMED && type->kind != DEBUG_KIND_TAGGED) {
      MOX_ASSERT(name->kind == DEBUG_OBJECT_TAG);
      tag = name->name;
    }
  }

  int count;
  switch (type->kind) {
    case DEBUG_KIND_ILLEGAL:
      debug_report_error("debug_write_type: illegal type encountered");
      return false;
    case DEBUG_KIND_INDIRECT:
      if (*type->u.kindirect->slot == nullptr) return ops->empty_type(w.state);
      return write_type(w, *type->u.kindirect->slot, name);
    case DEBUG_KIND_VOID:
      return ops->void_type(w.state);
    case DEBUG_KIND_INT:
      return ops->int_type(w.state, type->size, type->u.kint);
    case DEBUG_KIND_FLOAT:
      return ops->float_type(w.state, type->size);
    case DEBUG_KIND_COMPLEX:
      return ops->complex_type(w.state, type->size);
    case DEBUG_KIND_BOOL:
      return ops->bool_type(w.state, type->size);
    case DEBUG_KIND_STRUCT:
    case DEBUG_KIND_UNION:
    case DEBUG_KIND_CLASS:
    case DEBUG_KIND_UNION_CLASS:
      return write_class_type(w, type, tag);
    case DEBUG_KIND_ENUM:
      if (type->u.kenum == nullptr) return ops->enum_type(w.state, tag, nullptr, nullptr);
      return ops->enum_type(w.state, tag, type->u.kenum->names, type->u.kenum->values);
    case DEBUG_KIND_POINTER:
      return write_type(w, type->u.kpointer, nullptr) && ops->pointer_type(w.state);
    case DEBUG_KIND_FUNCTION: {
      const debug_function_type_record* f = type->u.kfunction;
      if (!write_type(w, f->return_type, nullptr) || !write_type_array(w, f->arg_types, &count))
        return false;
      return ops->function_type(w.state, f->arg_types ? count : -1, f->varargs);
    }
    case DEBUG_KIND_REFERENCE:
      return write_type(w, type->u.kreference, nullptr) && ops->reference_type(w.state);
    case DEBUG_KIND_RANGE:
      return write_type(w, type->u.krange->type, nullptr) &&
             ops->range_type(w.state, type->u.krange->lower, type->u.krange->upper);
    case DEBUG_KIND_ARRAY: {
      const debug_array_record* a = type->u.karray;
      return write_type(w, a->element_type, nullptr) &&
             write_type(w, a->range_type, nullptr) &&
             ops->array_type(w.state, a->lower, a->upper, a->stringp);
    }
    case DEBUG_KIND_SET:
      return write_type(w, type->u.kset->type, nullptr) &&
             ops->set_type(w.state, type->u.kset->bitstringp);
    case DEBUG_KIND_OFFSET:
      return write_type(w, type->u.koffset->base_type, nullptr) &&
             write_type(w, type->u.koffset->target_type, nullptr) && ops->offset_type(w.state);
    case DEBUG_KIND_METHOD: {
      const debug_method_type_record* m = type->u.kmethod;
      if (!write_type(w, m->return_type, nullptr) || !write_type_array(w, m->arg_types, &count))
        return false;
      if (m->domain_type != nullptr && !write_type(w, m->domain_type, nullptr)) return false;
      return ops->method_type(w.state, m->domain_type != nullptr, m->arg_types ? count : -1,
                              m->varargs);
    }
    case DEBUG_KIND_CONST:
      return write_type(w, type->u.kconst, nullptr) && ops->const_type(w.state);
    case DEBUG_KIND_VOLATILE:
      return write_type(w, type->u.kvolatile, nullptr) && ops->volatile_type(w.state);
    case DEBUG_KIND_NAMED:
      return write_type(w, type->u.knamed->type, nullptr);
    case DEBUG_KIND_TAGGED:
      return write_type(w, type->u.knamed->type, type->u.knamed->name);
    default:
      MOX_ABORT();
  }
}

// Types nest as deep as the input makes them; past the limit the walk fails.
bool write_type(walker& w, debug_type type, debug_name_entry* name) {
  if (type == nullptr) {
    debug_report_error("debug_write_type: illegal type encountered");
    return false;
  }
  if (w.handle->write_depth >= debug_depth_limit) {
    debug_report_error("debug_write_type: types nested too deeply");
    return false;
  }
  if (!take_write_step(w.handle)) return false;
  ++w.handle->write_depth;
  bool ok = write_type_body(w, type, name);
  --w.handle->write_depth;
  return ok;
}

bool write_name(walker& w, debug_name_entry* n);

bool write_block(walker& w, debug_block* block) {
  if (!write_linenos(w, block->start)) return false;
  // Only blocks with local names, and a function's outermost block, are announced.
  bool announce = block->locals != nullptr || block->parent == nullptr;
  if (announce) {
    if (!w.ops->start_block(w.state, block->start)) return false;
    if (block->locals != nullptr)
      for (debug_name_entry* n = block->locals->list; n != nullptr; n = n->next)
        if (!write_name(w, n)) return false;
  }
  for (debug_block* child = block->children; child != nullptr; child = child->next)
    if (!write_block(w, child)) return false;
  if (!write_linenos(w, block->end)) return false;
  return !announce || w.ops->end_block(w.state, block->end);
}

bool write_function(walker& w, debug_name_entry* n) {
  debug_function* function = n->u.function;
  if (!write_linenos(w, function->blocks->start) || !write_type(w, function->return_type, nullptr) ||
      !w.ops->start_function(w.state, n->name, n->linkage == DEBUG_LINKAGE_GLOBAL))
    return false;
  for (debug_parameter* p = function->parameters; p != nullptr; p = p->next)
    if (!write_type(w, p->type, nullptr) ||
        !w.ops->function_parameter(w.state, p->name, p->kind, p->val))
      return false;
  for (debug_block* b = function->blocks; b != nullptr; b = b->next)
    if (!write_block(w, b)) return false;
  return w.ops->end_function(w.state);
}

bool write_name(walker& w, debug_name_entry* n) {
  switch (n->kind) {
    case DEBUG_OBJECT_TYPE: {
      debug_info_handle* h = w.handle;
      ++h->typedef_serial;
      h->typedef_being_written = n;
      bool ok = write_type(w, n->u.type, n);
      h->typedef_being_written = nullptr;
      return ok && w.ops->define_typedef(w.state, n->name);
    }
    case DEBUG_OBJECT_TAG:
      return write_type(w, n->u.tag, n) && w.ops->define_tag(w.state, n->name);
    case DEBUG_OBJECT_VARIABLE:
      return write_type(w, n->u.variable->type, nullptr) &&
             w.ops->variable(w.state, n->name, n->u.variable->kind, n->u.variable->val);
    case DEBUG_OBJECT_FUNCTION:
      return write_function(w, n);
    case DEBUG_OBJECT_INT_CONSTANT:
      return w.ops->int_constant(w.state, n->name, n->u.int_constant);
    case DEBUG_OBJECT_FLOAT_CONSTANT:
      return w.ops->float_constant(w.state, n->name, n->u.float_constant);
    case DEBUG_OBJECT_TYPED_CONSTANT:
      return write_type(w, n->u.typed_constant->type, nullptr) &&
             w.ops->typed_constant(w.state, n->name, n->u.typed_constant->val);
  }
  MOX_ABORT();
}

}  // namespace

size_t debug_info_handle::class_bucket_hash::operator()(const class_bucket& b) const {
  uint64_t x = b.names ^ std::hash<std::string_view>()(b.tag);
  const uint64_t flags =
      uint64_t{b.has_class} | uint64_t{b.has_vptrbase} << 1 | uint64_t{b.has_tag} << 2;
  for (uint64_t v : {static_cast<uint64_t>(b.kind), uint64_t{b.size}, uint64_t{b.fields},
                     uint64_t{b.baseclasses}, uint64_t{b.methods}, flags})
    x = (x ^ v) * 0x9e3779b97f4a7c15ull;
  return static_cast<size_t>(x ^ (x >> 29));
}

bool debug_set_class_id(debug_info_handle* handle, const char* tag, debug_type type) {
  MOX_ASSERT(is_class_kind(type->kind));
  debug_class_record* c = type->u.kclass;
  if (c->id > handle->base_id) return true;
  // The list is searched newest first; its entries are bucketed by kind, size and tag, as
  // types of another kind or size are never equal.
  std::vector<debug_class_id_entry*>& bucket = handle->id_buckets[id_bucket_key(tag, type)];
  for (auto it = bucket.rbegin(); it != bucket.rend(); ++it) {
    if (debug_types_equal(handle, (*it)->type, type)) {
      c->id = (*it)->type->u.kclass->id;
      debug_note_shared_id(handle);
      return true;
    }
  }
  c->id = ++handle->class_id;
  debug_class_id_entry* entry =
      static_cast<debug_class_id_entry*>(debug_alloc(handle, sizeof(debug_class_id_entry)));
  entry->tag = tag;
  entry->type = type;
  entry->next = handle->id_list;
  handle->id_list = entry;
  bucket.push_back(entry);
  return true;
}

bool debug_write(debug_info_handle* handle, const debug_writer_ops* ops, void* state) {
  ++handle->mark;
  handle->base_id = handle->class_id;
  handle->id_list = nullptr;
  handle->id_buckets.clear();
  handle->write_depth = 0;
  handle->typedef_being_written = nullptr;
  handle->write_budget = 1000000 + 100 * handle->type_count;
  debug_start_comparisons(handle);
  // The record stays as it is while the pass runs, so comparisons may keep what they found.
  struct in_pass {
    debug_info_handle* h;
    explicit in_pass(debug_info_handle* handle) : h(handle) { h->compare.in_pass = true; }
    ~in_pass() { h->compare.in_pass = false; }
  } pass(handle);
  walker w{handle, ops, state, {}};
  for (debug_unit* u = handle->units; u != nullptr; u = u->next) {
    handle->current_write_lineno = u->linenos;
    handle->current_write_lineno_index = 0;
    if (!ops->start_compilation_unit(state, u->files->filename)) return false;
    for (debug_file* f = u->files; f != nullptr; f = f->next) {
      if (f != u->files && !ops->start_source(state, f->filename)) return false;
      if (f->globals != nullptr)
        for (debug_name_entry* n = f->globals->list; n != nullptr; n = n->next)
          if (!write_name(w, n)) return false;
    }
    if (!write_linenos(w, debug_all_ones)) return false;
  }
  return true;
}
