// The stabs writer's type stack: each type the walk writes is pushed as the text a stab
// string holds for it, with the number it has (if any) and whether the text defines a number,
// so that the operations that combine types can number them where the grammar wants one.
#include <string>
#include <utility>
#include <vector>

#include "mox/error.h"
#include "questry/debug/stabs_write_internal.h"

std::string stab_decimal(int64_t v) { return std::to_string(static_cast<int32_t>(v)); }
std::string stab_unsigned_decimal(uint64_t v) { return std::to_string(static_cast<uint32_t>(v)); }

bool stab_push_type_string(stab_writer_state& info, std::string string, long index,
                           bool definition, unsigned size) {
  stab_type_stack_entry entry;
  entry.string = std::move(string);
  entry.index = index;
  entry.definition = definition;
  entry.size = size;
  info.type_stack.push_back(std::move(entry));
  return true;
}

bool stab_push_type_number(stab_writer_state& info, long index, unsigned size) {
  return stab_push_type_string(info, stab_decimal(index), index, false, size);
}

long stab_cached_number(const stab_writer_state& info, long index) {
  return stab_facts(info, index).typedef_owned ? 0 : index;
}

stab_type_stack_entry& stab_top_type(stab_writer_state& info) {
  if (info.type_stack.empty()) {
    MOX_ASSERT(!info.type_stack.empty());
    stab_push_type_string(info, "", 0, false, 0);
  }
  return info.type_stack.back();
}

std::string stab_pop_type(stab_writer_state& info) {
  std::string s = std::move(stab_top_type(info).string);
  info.type_stack.pop_back();
  return s;
}

bool stab_modify_type(stab_writer_state& info, char mod, unsigned size, std::vector<long>* cache) {
  stab_type_stack_entry& t = stab_top_type(info);
  long target = t.index;
  if (target <= 0 || cache == nullptr) {
    bool definition = t.definition;
    std::string s = stab_pop_type(info);
    return stab_push_type_string(info, std::string(1, mod) + s, 0, definition, size);
  }
  if (static_cast<size_t>(target) >= cache->size()) {
    size_t grown = cache->empty() ? 10 : cache->size();
    while (grown <= static_cast<size_t>(target)) grown *= 2;
    cache->resize(grown, 0);
  }
  long& cached = (*cache)[static_cast<size_t>(target)];
  if (stab_cached_number(info, cached) != 0 && !t.definition) {
    stab_pop_type(info);
    return stab_push_type_number(info, cached, size);
  }
  long index = info.type_index++;
  std::string s = stab_pop_type(info);
  cached = index;
  return stab_push_type_string(info, stab_decimal(index) + "=" + mod + s, index, true, size);
}

void stab_define_top_type(stab_writer_state& info, long index) {
  stab_type_stack_entry& t = stab_top_type(info);
  if (index == 0) index = info.type_index++;
  t.string = stab_decimal(index) + "=" + t.string;
  t.index = index;
  t.definition = true;
}

// Where the grammar wants a type number (an array's index type, a range's base type, the class
// of a member pointer, a method's domain, the holder of a virtual-table pointer), a type
// written without one is given one. Written bare, a cross reference, a const or volatile
// type, an enumeration or an array there reads back as something else or not at all.
void stab_number_top_type(stab_writer_state& info) {
  if (stab_top_type(info).index == 0) stab_define_top_type(info);
}
