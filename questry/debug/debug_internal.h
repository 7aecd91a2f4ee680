// Helpers the record's source files share: a set of types met along a walk, and the end of
// a chain of indirect types that guards against slots filled in a circle.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <unordered_set>

#include "questry/debug/debug.h"

// Names compared by their first character before the whole text; a missing name equals only
// a missing or empty one.
inline bool debug_names_equal(const char* a, const char* b) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  return a[0] == b[0] && std::strcmp(a, b) == 0;
}

// A set of types seen along a walk: a short list in place (most walks are short, and a
// lookup of a type's kind or size makes one), turned into a hash set when it fills.
class visited_types {
 public:
  bool insert(debug_type t) {
    if (set_.empty()) {
      for (size_t k = 0; k < count_; k++)
        if (list_[k] == t) return false;
      if (count_ < list_.size()) {
        list_[count_++] = t;
        return true;
      }
      set_.insert(list_.begin(), list_.end());
    }
    return set_.insert(t).second;
  }

 private:
  std::array<debug_type, 32> list_;
  size_t count_ = 0;
  std::unordered_set<debug_type> set_;
};

// The type an INDIRECT chain ends at: the first type that is not INDIRECT, or the INDIRECT
// type whose slot is empty. A chain that comes back on itself (slots filled in a circle)
// ends at the INDIRECT type where the circle closes.
inline debug_type follow_indirect(debug_type type) {
  visited_types seen;
  while (type->kind == DEBUG_KIND_INDIRECT && *type->u.kindirect->slot != nullptr) {
    if (!seen.insert(type)) return type;
    type = *type->u.kindirect->slot;
  }
  return type;
}

