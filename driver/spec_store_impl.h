// Inline part of the spec store: the ordered list behind for_each_spec.
#pragma once

#include <list>

extern std::list<spec_record> spec_list;

template <typename F> void for_each_spec(F f) {
  for (const spec_record& r : spec_list) f(r);
}
