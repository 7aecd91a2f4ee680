// The stabs writer's types: base types, enumerations, the types made from other types, and
// references to typedefs and tags. Each is pushed onto the type stack as its stab text; where
// the grammar wants a type number the type gets one, defined where it first stands.
#include <cstdint>
#include <string>
#include <vector>

#include "mox/error.h"
#include "questry/common/messages.h"
#include "questry/debug/stab_codes.h"
#include "questry/debug/stabs_write_internal.h"

namespace {

// Floating and complex types are ranges whose positive lower bound gives their size; a size of
// 0, or one past the largest positive bound, would read back as another type.
bool size_fits_range(unsigned size) { return size > 0 && size <= INT32_MAX; }

// Bounds that the reader takes, over a base type named by its number alone, for a base type
// of their own (0 and 255 are an unsigned char, a positive lower bound over 0 a float). A
// range with such bounds defines its base type where it stands, which keeps it a range.
bool bounds_read_as_base_type(int32_t low, int32_t high) {
  if (low == 0 && (high < 0 || high == 255 || high == 65535)) return true;
  if (high == 0 && (low > 0 || low == -8)) return true;
  bool symmetric = static_cast<uint32_t>(low) == ~static_cast<uint32_t>(high) ||
                   static_cast<uint32_t>(low) == static_cast<uint32_t>(high) + 1u;
  return symmetric && (high == 127 || high == 32767 || high == 2147483647);
}

// The string attribute of an array or set, when it has one, which needs a type number to hang
// on: a new one, defined where the attribute stands. Empty, leaving index 0, otherwise.
std::string string_attribute(stab_writer_state& info, bool wanted, long* index,
                             bool* definition) {
  *index = 0;
  if (!wanted) return "";
  *index = info.type_index++;
  *definition = true;
  return stab_decimal(*index) + "=@S;";
}

}  // namespace

// Nothing (a slot never filled, a type in a circle) reads back as void, so it takes void's
// number, which the next conversion, meeting void there, writes the same.
bool stab_empty_type(void* p) { return stab_void_type(p); }

// Void's number is defined in a typedef without a name of its own, written when the number is
// first needed, so that the definition comes before every use. Defined where void first
// stands, it could follow a use: a type pushed later may be written before it (a method's
// class before its return type, an array's index type before its element type), and the
// reader, which knows a method's closing void by its kind, would take a void it does not yet
// know for an argument, and the method for one taking more.
bool stab_void_type(void* p) {
  stab_writer_state& info = stab_state(p);
  if (info.void_type == 0) {
    long index = info.type_index++;
    std::string s = ":t" + stab_decimal(index) + "=" + stab_decimal(index);
    if (!stab_emit_symbol(info, N_LSYM, 0, 0, s.c_str())) return false;
    info.void_type = index;
  }
  return stab_push_type_number(info, info.void_type, 0);
}

bool stab_int_type(void* p, unsigned size, bool is_unsigned) {
  stab_writer_state& info = stab_state(p);
  if (size == 0 || (size > 4 && size != 8)) {
    nonfatal_message("stab_int_type: bad size %u", size);
    return false;
  }
  long* cache = is_unsigned ? info.unsigned_integer_types : info.signed_integer_types;
  if (stab_cached_number(info, cache[size - 1]) != 0)
    return stab_push_type_number(info, cache[size - 1], size);
  long index = info.type_index++;
  cache[size - 1] = index;
  std::string s = stab_decimal(index) + "=r" + stab_decimal(index) + ";";
  if (size == 3) {
    // The bounds of a 3-byte integer read back as no type at all: the unsigned one is the
    // range whose negative upper bound gives its size, the signed one the form that gives its
    // bits.
    s = is_unsigned ? s + "0;-3;" : stab_decimal(index) + "=bs3;0;24;";
  } else if (is_unsigned) {
    s += "0;";
    if (size < 4) s += stab_decimal((int64_t{1} << (size * 8)) - 1) + ";";
    else if (size == 4) s += "-1;";
    else s += "01777777777777777777777;";
  } else if (size <= 4) {
    int64_t half = int64_t{1} << (size * 8 - 1);
    s += stab_decimal(-half) + ";" + stab_decimal(half - 1) + ";";
  } else {
    s += "01000000000000000000000;0777777777777777777777;";
  }
  return stab_push_type_string(info, s, index, true, size);
}

bool stab_float_type(void* p, unsigned size) {
  stab_writer_state& info = stab_state(p);
  if (size > 0 && size - 1 < 16 && stab_cached_number(info, info.float_types[size - 1]) != 0)
    return stab_push_type_number(info, info.float_types[size - 1], size);
  long index;
  std::string s;
  // A float is a range over int once int has a number (a typedef's too: any base will do);
  // a range over an int defined where it stands reads back as a range, so before that, and
  // for sizes no range gives, it is the form that states its size.
  if (info.signed_integer_types[3] != 0 && size_fits_range(size)) {
    index = info.type_index++;
    s = stab_decimal(index) + "=r" + stab_decimal(info.signed_integer_types[3]) + ";" +
        stab_unsigned_decimal(size) + ";0;";
  } else {
    index = info.type_index++;
    s = stab_decimal(index) + "=R1;" + stab_unsigned_decimal(size) + ";";
  }
  if (size > 0 && size - 1 < 16) info.float_types[size - 1] = index;
  return stab_push_type_string(info, s, index, true, size);
}

bool stab_complex_type(void* p, unsigned size) {
  stab_writer_state& info = stab_state(p);
  long index = info.type_index++;
  std::string number = stab_decimal(index);
  std::string s = size_fits_range(size)
                      ? number + "=r" + number + ";" + stab_unsigned_decimal(size) + ";0;"
                      : number + "=R3;" + stab_unsigned_decimal(size) + ";";
  return stab_push_type_string(info, s, index, true, size * 2);
}

bool stab_bool_type(void* p, unsigned size) {
  long index;
  switch (size) {
    case 1: index = -21; break;
    case 2: index = -22; break;
    case 8: index = -33; break;
    default: index = -16; break;
  }
  return stab_push_type_number(stab_state(p), index, size);
}

bool stab_enum_type(void* p, const char* tag, const char** names, int32_t* values) {
  stab_writer_state& info = stab_state(p);
  if (names == nullptr) {
    MOX_ASSERT(tag != nullptr);
    std::string text;
    return stab_cross_reference(info, 'e', tag, &text) &&
           stab_push_type_string(info, text, 0, false, 4);
  }
  std::string s;
  long index = 0;
  if (tag == nullptr) {
    s = "e";
  } else {
    index = stab_take_reserved_number(info.reserved_tag_numbers, tag);
    if (index == 0) index = info.type_index++;
    s = std::string(tag) + ":T" + stab_decimal(index) + "=e";
  }
  for (; *names != nullptr; ++names, ++values)
    s.append(*names).append(":").append(stab_decimal(*values)).append(",");
  s += ";";
  if (tag == nullptr) return stab_push_type_string(info, s, 0, false, 4);
  stab_number_facts& noted = stab_note(info, index);
  noted.taggable = true;
  noted.tagged = tag;
  info.tag_numbers[tag] = {index, 4};
  return stab_emit_file_name(info, N_LSYM, 0, s.c_str()) && stab_push_type_number(info, index, 4);
}

bool stab_pointer_type(void* p) {
  return stab_modify_type(stab_state(p), '*', 4, &stab_state(p).pointer_types);
}

bool stab_function_type(void* p, int argcount, bool) {
  stab_writer_state& info = stab_state(p);
  // Argument types cannot be written; those that define numbers go out as nameless typedefs.
  for (int i = 0; i < argcount; ++i) {
    bool definition = stab_top_type(info).definition;
    std::string s = stab_pop_type(info);
    if (definition && !stab_emit_symbol(info, N_LSYM, 0, 0, (":t" + s).c_str())) return false;
  }
  return stab_modify_type(info, 'f', 0, &info.function_types);
}

bool stab_reference_type(void* p) {
  return stab_modify_type(stab_state(p), '&', 4, &stab_state(p).reference_types);
}

bool stab_range_type(void* p, int32_t low, int32_t high) {
  stab_writer_state& info = stab_state(p);
  if (stab_top_type(info).index != 0 && bounds_read_as_base_type(low, high))
    stab_define_top_type(info);
  stab_number_top_type(info);
  unsigned size = stab_top_type(info).size;
  bool definition = stab_top_type(info).definition;
  std::string s = stab_pop_type(info);
  std::string text = "r" + s + ";" + stab_decimal(low) + ";" + stab_decimal(high) + ";";
  return stab_push_type_string(info, text, 0, definition, size);
}

bool stab_array_type(void* p, int32_t low, int32_t high, bool stringp) {
  stab_writer_state& info = stab_state(p);
  stab_number_top_type(info);
  bool definition = stab_top_type(info).definition;
  std::string index_type = stab_pop_type(info);
  definition = definition || stab_top_type(info).definition;
  unsigned element_size = stab_top_type(info).size;
  std::string element_type = stab_pop_type(info);
  long index;
  std::string s = string_attribute(info, stringp, &index, &definition);
  s += "ar" + index_type + ";" + stab_decimal(low) + ";" + stab_decimal(high) + ";" + element_type;
  unsigned size = 0;
  if (high >= low)
    size = static_cast<unsigned>(element_size *
                                 static_cast<uint64_t>(static_cast<int64_t>(high) - low + 1));
  return stab_push_type_string(info, s, index, definition, size);
}

bool stab_set_type(void* p, bool bitstringp) {
  stab_writer_state& info = stab_state(p);
  bool definition = stab_top_type(info).definition;
  std::string element = stab_pop_type(info);
  long index;
  std::string s = string_attribute(info, bitstringp, &index, &definition);
  return stab_push_type_string(info, s + "S" + element, index, definition, 0);
}

bool stab_offset_type(void* p) {
  stab_writer_state& info = stab_state(p);
  bool definition = stab_top_type(info).definition;
  std::string target = stab_pop_type(info);
  // A class without a number would also read as a type attribute after "N=@".
  stab_number_top_type(info);
  definition = definition || stab_top_type(info).definition;
  std::string base = stab_pop_type(info);
  return stab_push_type_string(info, "@" + base + "," + target, 0, definition, 0);
}

bool stab_method_type(void* p, bool domainp, int argcount, bool varargs) {
  stab_writer_state& info = stab_state(p);
  if (!domainp && !stab_empty_type(p)) return false;
  // A domain that is itself a method type would read as "##", the form without a domain.
  stab_number_top_type(info);
  bool definition = stab_top_type(info).definition;
  std::string domain = stab_pop_type(info);
  std::vector<std::string> args;
  if (argcount >= 0) {
    args.resize(static_cast<size_t>(argcount));
    for (int i = argcount - 1; i >= 0; --i) {
      definition = definition || stab_top_type(info).definition;
      args[static_cast<size_t>(i)] = stab_pop_type(info);
    }
    // A last argument of void says the method takes no more.
    if (!varargs) {
      if (!stab_empty_type(p)) return false;
      definition = definition || stab_top_type(info).definition;
      args.push_back(stab_pop_type(info));
    }
  }
  definition = definition || stab_top_type(info).definition;
  std::string return_type = stab_pop_type(info);
  std::string s = "#" + domain + "," + return_type;
  for (const std::string& arg : args) s += "," + arg;
  s += ";";
  return stab_push_type_string(info, s, 0, definition, 0);
}

bool stab_const_type(void* p) {
  stab_writer_state& info = stab_state(p);
  return stab_modify_type(info, 'k', stab_top_type(info).size, nullptr);
}

bool stab_volatile_type(void* p) {
  stab_writer_state& info = stab_state(p);
  return stab_modify_type(info, 'B', stab_top_type(info).size, nullptr);
}

bool stab_typedef_type(void* p, const char* name) {
  stab_writer_state& info = stab_state(p);
  const stab_name_number* found = info.typedef_numbers.find(name);
  // A typedef referred to before its stab (met again while it is being written, or one of
  // typedefs in a circle) takes the number its stab then defines.
  if (found == nullptr) {
    long index = stab_reserve_number(info, info.reserved_typedef_numbers, name);
    stab_note(info, index).later_typedef = true;
    return stab_push_type_number(info, index, 0);
  }
  return stab_push_type_number(info, found->index, found->size);
}

namespace {

// Whether a tag is written as a cross reference to itself: its own type, through the numbers
// that stand for it, is a struct, union or enumeration without a body (as a cross reference
// the reader never resolved makes it). A tag over another tag or a typedef of such a type is
// defined over that one's number, where its stab stands in the walk.
bool written_as_own_cross_reference(debug_type tagged) {
  debug_type t = tagged != nullptr ? tagged->u.knamed->type : nullptr;
  for (int k = 0; k < debug_depth_limit && t != nullptr; ++k) {
    switch (t->kind) {
      case DEBUG_KIND_INDIRECT: t = *t->u.kindirect->slot; break;
      case DEBUG_KIND_STRUCT:
      case DEBUG_KIND_UNION:
      case DEBUG_KIND_CLASS:
      case DEBUG_KIND_UNION_CLASS: return t->u.kclass == nullptr;
      case DEBUG_KIND_ENUM: return t->u.kenum == nullptr;
      default: return false;
    }
  }
  return false;
}

}  // namespace

bool stab_tag_type(void* p, const char* name, unsigned id, debug_kind kind, unsigned size) {
  stab_writer_state& info = stab_state(p);
  // A tag without a class identifier (an enumeration, a tag of another type, a struct never
  // defined) is named by the number it is written under, which a reference before the tag's
  // stab takes for it; a tag never defined stands for its cross reference under that number.
  // Written at each reference, a cross reference would name whichever tag of its name the
  // reader meets first, of whatever kind. A tag whose stab comes later has the size of its
  // type, so that a field of it without a size of its own takes that.
  if (id == 0) {
    const stab_name_number* found = info.tag_numbers.find(name);
    if (found != nullptr)
      return stab_push_type_number(info, found->index, found->size != 0 ? found->size : size);
    long reserved = stab_reserve_number(info, info.reserved_tag_numbers, name);
    stab_number_facts& noted = stab_note(info, reserved);
    if (noted.referenced_tag == nullptr) noted.referenced_tag = name;
    // A struct, union or enumeration tag written as its own cross reference was never
    // defined: it stands for that cross reference.
    debug_tag_kind tag_kind = debug_tag_kind_of(kind);
    bool never_defined = (tag_kind == debug_tag_kind::structure ||
                          tag_kind == debug_tag_kind::union_type ||
                          tag_kind == debug_tag_kind::enumeration) &&
                         written_as_own_cross_reference(info.record->current_tag);
    if (never_defined && info.undefined_tag_references.count(reserved) == 0) {
      std::string text;
      char letter = tag_kind == debug_tag_kind::structure    ? 's'
                    : tag_kind == debug_tag_kind::union_type ? 'u'
                                                             : 'e';
      if (!stab_cross_reference(info, letter, name, &text)) return false;
      info.undefined_tag_references.emplace(reserved, text);
    }
    return stab_push_type_number(info, reserved, size);
  }
  unsigned written_size;
  long index = stab_struct_index(info, name, id, kind, &written_size);
  // A tag names the class it stands for: one whose body took a number of its own is named
  // by that number. Named by the first's, two tags of one name over two equal classes would
  // stand over one number, and the reader keeps only the first of them.
  const long* later = name != nullptr ? info.later_bodies.find(info.record->current_class)
                                      : nullptr;
  if (later != nullptr && !stab_facts(info, *later).typedef_owned) {
    stab_note(info, *later).referenced_struct = true;
    return stab_push_type_number(info, *later, written_size != 0 ? written_size : size);
  }
  // A typedef's stab that defined the first body holds the typedef under its number: a
  // reference to that number reads back as the typedef. The latest other body of the
  // identifier whose number no typedef took names the struct itself.
  if (stab_facts(info, index).typedef_owned) {
    std::vector<long>& others = info.struct_types[id].other_bodies;
    while (!others.empty() && stab_facts(info, others.back()).typedef_owned) others.pop_back();
    if (!others.empty()) index = others.back();
  }
  stab_note(info, index).referenced_struct = true;
  return stab_push_type_number(info, index, written_size != 0 ? written_size : size);
}
