// The IEEE-695 reader's tables: variables by index with their name index, types by index
// with the unit's view of the global types, and the list of named structs (tags).
#include <algorithm>

#include "questry/debug/ieee_read_internal.h"

// ---- variables ----

std::string ieee_variable_table::key(std::string_view name, int kind, bool slot) {
  // The suffix has a fixed length of three bytes, so a name that itself holds a zero byte still
  // can't produce another name's key. Name "x" of kind 3 with a slot gives "x", 0, '3', 's'; kinds
  // 0 to 5 fit one digit.
  std::string k(name);
  k.push_back('\0');
  k.push_back(static_cast<char>('0' + kind));
  k.push_back(slot ? 's' : '-');
  return k;
}

void ieee_variable_table::unindex(uint32_t index, const ieee_var& var) {
  // An entry without a name was never indexed, so a kind or slot may be set before the name
  // arrives.
  if (var.name == nullptr) return;
  auto found = by_name_.find(key(ieee_name_view(var.name, var.namlen), var.kind, var.pslot));
  if (found == by_name_.end()) return;
  found->second.erase(index);
  if (found->second.empty()) by_name_.erase(found);
}

void ieee_variable_table::reindex(uint32_t index, const ieee_var& var) {
  if (var.name == nullptr) return;
  by_name_[key(ieee_name_view(var.name, var.namlen), var.kind, var.pslot)].insert(index);
}

ieee_var* ieee_variable_table::find(uint32_t index) {
  auto found = vars_.find(index);
  return found == vars_.end() || found->second.name == nullptr ? nullptr : &found->second;
}

void ieee_variable_table::set_name(uint32_t index, const char* name, size_t namlen) {
  ieee_var& var = vars_[index];
  // The old key is computed from the entry's current fields, so it must be removed before any of
  // them changes; otherwise the index would stay listed under a stale key. The other two setters
  // keep the same order.
  unindex(index, var);
  var.name = name;
  var.namlen = namlen;
  reindex(index, var);
}

void ieee_variable_table::set_kind(uint32_t index, int kind) {
  ieee_var& var = vars_[index];
  unindex(index, var);
  var.kind = kind;
  reindex(index, var);
}

void ieee_variable_table::set_slot(uint32_t index, debug_type* slot) {
  ieee_var& var = vars_[index];
  unindex(index, var);
  var.pslot = slot;
  reindex(index, var);
}

// Probes one key per requested kind and slot state and keeps the largest index. With kinds 0x0c
// and no slot needed it tries four keys; sets {33, 40} and {36} give 40.
ieee_var* ieee_variable_table::find_named(std::string_view name, unsigned kinds,
                                          bool need_slot) {
  int64_t best = -1;
  for (int kind = ieee_var_unknown; kind <= ieee_var_function; ++kind) {
    if ((kinds & (1u << kind)) == 0) continue;
    for (int slot = need_slot ? 1 : 0; slot <= 1; ++slot) {
      auto found = by_name_.find(key(name, kind, slot != 0));
      if (found != by_name_.end() && !found->second.empty())
        best = std::max<int64_t>(best, *found->second.rbegin());
    }
  }
  return best < 0 ? nullptr : &vars_[static_cast<uint32_t>(best)];
}

void ieee_variable_table::clear() {
  vars_.clear();
  by_name_.clear();
}

bool ieee_read_variable_index(ieee_reader& r, uint32_t* index) {
  const uint8_t* at = r.p;
  if (!ieee_read_number(r, index)) return false;
  // The lower bound is tested first so that the unsigned subtraction can't wrap.
  if (*index < ieee_first_variable_index ||
      *index - ieee_first_variable_index >= ieee_variable_index_limit) {
    ieee_report(r, at, "illegal variable index");
    return false;
  }
  return true;
}

ieee_var* ieee_find_variable(ieee_reader& r, std::string_view name, unsigned kinds,
                             bool need_slot) {
  ieee_var* var = r.vars.find_named(name, kinds, need_slot);
  // A match in the unit's table hides a global one, even one with a higher index.
  if (var == nullptr && r.have_global_vars) var = r.global_vars.find_named(name, kinds, need_slot);
  return var;
}

// ---- types ----

ieee_type_entry& ieee_type_table_entry(ieee_reader& r, uint32_t index) {
  auto found = r.types.find(index);
  if (found != r.types.end()) return found->second;
  ieee_type_entry entry;
  if (r.have_global_types) {
    auto global = r.global_types.find(index);
    if (global != r.global_types.end()) entry = global->second;
  }
  // The entry is a copy, so later changes to its fields stay in the unit, but the slots it points
  // to are shared with the global entry. The reference survives later insertions.
  return r.types.emplace(index, entry).first->second;
}

debug_type ieee_wrap_in_slot(ieee_reader& r, debug_type type, debug_type** slot) {
  debug_type* s = static_cast<debug_type*>(debug_alloc(r.dhandle, sizeof(debug_type)));
  *s = type;
  *slot = s;
  return debug_make_indirect_type(r.dhandle, s, nullptr);
}

// ---- tags ----

ieee_tag* ieee_find_tag(ieee_reader& r, std::string_view name) {
  auto found = r.tags.find(name);
  return found == r.tags.end() ? nullptr : found->second;
}

ieee_tag* ieee_add_tag(ieee_reader& r, const char* name, size_t namlen, debug_type* slot) {
  // A deque keeps its elements in place when it grows at the end, which the pointers in `tags`
  // rely on.
  ieee_tag* tag = &r.tag_list.emplace_back();
  tag->name = name;
  tag->namlen = namlen;
  tag->slot = slot;
  // A repeated name redirects the lookup to the new tag, while the older one stays in the list.
  // The map's keys view the name bytes, which must outlive it.
  r.tags[ieee_name_view(name, namlen)] = tag;
  return tag;
}
