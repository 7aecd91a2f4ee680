// The IEEE-695 writer's byte level and bookkeeping: the encoders of numbers, names and the
// small records, the type lists, type definitions, the stack of written types and the
// ordered address ranges.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "mox/architecture.h"
#include "mox/error.h"
#include "questry/debug/ieee_write_internal.h"

namespace {

// Architecture codes whose register numbers the format shifts.
constexpr int32_t arch_code_shift_down = 2;
constexpr int32_t arch_code_shift_up = 4;

}  // namespace

// ---- encoders ----

void ieee_put_byte(ieee_buffer& b, uint8_t value) { b.push_back(static_cast<char>(value)); }

// A value below 0x80 is one byte; otherwise 0x80 + n and the n significant bytes.
void ieee_put_number(ieee_buffer& b, uint32_t value) {
  if (value < ieee_number_long_base) {
    ieee_put_byte(b, static_cast<uint8_t>(value));
    return;
  }
  // Counts the bytes needed, with at least one and at most four. 0x80 becomes 0x81 0x80, and
  // 0x1234 becomes 0x82 0x12 0x34, highest byte first.
  int n = 1;
  while (n < 4 && (value >> (8 * n)) != 0) ++n;
  ieee_put_byte(b, static_cast<uint8_t>(ieee_number_long_base + n));
  for (int i = n - 1; i >= 0; --i) ieee_put_byte(b, static_cast<uint8_t>(value >> (8 * i)));
}

// Writes a length and the bytes of the name, without a terminating null. Null is written as the
// empty name. Lengths below 0x80 take one byte, others a marker and one or two length bytes: 200
// is the marker and 0xc8, 300 the marker, 0x01 and 0x2c. A name above 0xffff bytes gives a message
// and false, with nothing of it appended, though the caller's earlier bytes stay in the buffer.
bool ieee_put_id(ieee_buffer& b, const char* name) {
  if (name == nullptr) name = "";
  size_t length = std::strlen(name);
  if (length < 0x80) {
    ieee_put_byte(b, static_cast<uint8_t>(length));
  } else if (length < 0x100) {
    ieee_put_byte(b, ieee_name_length_1);
    ieee_put_byte(b, static_cast<uint8_t>(length));
  } else if (length <= 0xffff) {
    ieee_put_byte(b, ieee_name_length_2);
    ieee_put_byte(b, static_cast<uint8_t>(length >> 8));
    ieee_put_byte(b, static_cast<uint8_t>(length));
  } else {
    std::fprintf(stderr, "IEEE string length overflow: %u\n", static_cast<unsigned>(length));
    return false;
  }
  b.append(name, length);
  return true;
}

bool ieee_put_nn(ieee_buffer& b, uint32_t indx, const char* name) {
  ieee_put_byte(b, ieee_nn_record);
  ieee_put_number(b, indx);
  return ieee_put_id(b, name);
}

void ieee_put_asn(ieee_buffer& b, uint32_t indx, uint32_t value) {
  ieee_put_byte(b, ieee_asn_record);
  ieee_put_byte(b, ieee_record_ce);
  ieee_put_number(b, indx);
  ieee_put_number(b, value);
}

// The attribute's operand is a string, so it follows as a name after the fixed part that
// ieee_put_atn writes. Only the name can fail.
bool ieee_put_atn65(ieee_buffer& b, uint32_t indx, const char* name) {
  ieee_put_atn(b, indx, 0, ieee_atn65);
  return ieee_put_id(b, name);
}

void ieee_put_atn(ieee_buffer& b, uint32_t indx, uint32_t type_indx, uint32_t atn) {
  ieee_put_byte(b, ieee_atn_record);
  ieee_put_byte(b, ieee_record_ce);
  ieee_put_number(b, indx);
  ieee_put_number(b, type_indx);
  ieee_put_number(b, atn);
}

bool ieee_put_bb(ieee_buffer& b, int kind, const char* name) {
  ieee_put_byte(b, ieee_bb_record);
  ieee_put_byte(b, static_cast<uint8_t>(kind));
  ieee_put_number(b, 0);
  return ieee_put_id(b, name);
}

// ---- lists and types ----

ieee_buffer* ieee_type_list(ieee_writer& w, bool localp) {
  // The block's opening is written on first use, so a list that no type went to stays empty. Later
  // calls see a filled list and only return it.
  if (localp) {
    if (w.local_types.empty() && !ieee_put_bb(w.local_types, ieee_block_module, w.modname.c_str()))
      return nullptr;
    return &w.local_types;
  }
  if (w.global_types.empty() && !ieee_put_bb(w.global_types, ieee_block_global_types, ""))
    return nullptr;
  return &w.global_types;
}

// Writes the start of a type definition, the name record and the TY record up to its CE byte. The
// caller must then append the type code and operands to the returned buffer before anything else
// goes there. An `*indx` of 0 asks for a new type index and receives it; any other value is used
// as it is. `list` overrides the choice by `localp`, as for a struct whose bytes are held back
// until it ends.
ieee_buffer* ieee_write_type_definition(ieee_writer& w, const char* name, uint32_t* indx,
                                        bool localp, ieee_buffer* list) {
  if (*indx == 0) *indx = w.type_indx++;
  // The name index is always new, even for a type index reserved earlier, because it ties this TY
  // record to the name record just before it.
  uint32_t nindx = w.name_indx++;
  ieee_buffer* b = list != nullptr ? list : ieee_type_list(w, localp);
  if (b == nullptr) return nullptr;
  if (!ieee_put_nn(*b, nindx, name)) return nullptr;
  ieee_put_byte(*b, ieee_ty_record);
  ieee_put_number(*b, *indx);
  ieee_put_byte(*b, ieee_record_ce);
  ieee_put_number(*b, nindx);
  return b;
}

// The new entry holds only the type. A definition in progress or pending bytes are added to the
// entry by the caller afterwards.
void ieee_push_type(ieee_writer& w, const ieee_type_info& type) {
  w.stack.emplace_back();
  w.stack.back().type = type;
}

ieee_stack_entry* ieee_top(ieee_writer& w) { return w.stack.empty() ? nullptr : &w.stack.back(); }

// Takes the top type for use in another one. Its pending definition is written now, before the
// records of the type that will refer to it.
bool ieee_pop_type(ieee_writer& w, ieee_type_info* type) {
  MOX_ASSERT(!w.stack.empty());
  if (w.stack.empty()) return false;
  ieee_stack_entry& top = w.stack.back();
  if (!top.pending.empty()) {
    ieee_buffer* list = ieee_type_list(w, top.type.localp);
    if (list == nullptr) return false;
    // An existing entry for the key is kept, so the first written definition is the one that is
    // reused.
    list->append(top.pending);
    // A function type can be used again once its definition is written.
    if (top.cache_key >= 0)
      w.function_cache.try_emplace(static_cast<uint32_t>(top.cache_key), top.type.indx);
  }
  *type = top.type;
  w.stack.pop_back();
  return true;
}

// Drops the top entry together with its pending bytes, so a type that nothing uses leaves no
// definition in the output.
bool ieee_pop_unused_type(ieee_writer& w) {
  MOX_ASSERT(!w.stack.empty());
  if (w.stack.empty()) return false;
  w.stack.pop_back();
  return true;
}

// ---- tags ----

ieee_tag_entry* ieee_tag_entry_of(ieee_writer& w, const char* tag, unsigned id, debug_kind kind) {
  // An untagged type with id 7 goes by "__anon7".
  std::string key = tag != nullptr ? std::string(tag) : "__anon" + std::to_string(id);
  ieee_tag_group& group = w.tags[key];
  auto found = group.by_id.find(id);
  if (found != group.by_id.end()) return found->second;
  w.tag_order.push_back(std::make_unique<ieee_tag_entry>());
  ieee_tag_entry* entry = w.tag_order.back().get();
  entry->name = key;
  entry->tag = tag;
  entry->id = id;
  entry->kind = kind;
  entry->indx = w.type_indx++;
  // Of the ids that share one name, the first becomes global and the next ones local while that
  // global exists.
  entry->localp = group.globals > 0;
  if (!entry->localp) ++group.globals;
  // The map holds a plain pointer. The entry itself is owned through `tag_order`, so it stays in
  // place as that list grows.
  group.by_id.emplace(id, entry);
  return entry;
}

void ieee_make_tag_local(ieee_writer& w, ieee_tag_entry* entry) {
  // Keeps a second call from lowering the count of globals twice.
  if (entry->localp) return;
  entry->localp = true;
  --w.tags[entry->name].globals;
}

// ---- ranges ----

void ieee_add_range(std::map<uint64_t, uint64_t>& ranges, uint64_t low, uint64_t high) {
  if (low == debug_all_ones || high == debug_all_ones || low >= high) return;
  auto it = ranges.upper_bound(low);
  // As the stored ranges are separate, only the one just before `low` can reach it from below.
  if (it != ranges.begin() && std::prev(it)->second >= low) --it;
  if (it == ranges.end() || it->first > high) {
    ranges.emplace(low, high);
    return;
  }
  low = std::min(low, it->first);
  high = std::max(high, it->second);
  it = ranges.erase(it);
  // The end may grow with each range taken in, so the next start is tested against the new end.
  // With 10-20 and 30-40 stored, adding 20-30 leaves the single range 10-40.
  while (it != ranges.end() && it->first <= high) {
    high = std::max(high, it->second);
    it = ranges.erase(it);
  }
  ranges.emplace(low, high);
}

uint32_t ieee_output_register(ieee_writer& w, uint32_t reg) {
  int32_t arch = mox_get_architecture(w.abfd);
  // Under the first code register 18 becomes 16 while 17 stays 17. Under the second every register
  // moves up by one.
  if (arch == arch_code_shift_down && reg > 17) return reg - 2;
  if (arch == arch_code_shift_up) return reg + 1;
  return reg;
}

// Only public, private and protected have codes; a visibility to be ignored is written as
// public.
uint32_t ieee_visibility_code(debug_visibility visibility) {
  switch (visibility) {
    case DEBUG_VISIBILITY_PRIVATE: return 1;
    case DEBUG_VISIBILITY_PROTECTED: return 2;
    default: return 0;
  }
}
