// The IEEE-695 reader's C++ records: class descriptions that turn a named struct into a
// class, default-value records that make function arguments references, and reference
// records that make variables and class fields references. Every record is a run of ASN
// and ATN65 records whose number the announcing ATN gives.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "questry/debug/ieee_read_internal.h"

namespace {

// The remaining ASN and ATN65 records of one description.
struct misc_count {
  // Signed, because a specification reads its records without testing the count in between. With 2
  // left, a 'd' takes four records and leaves -2, which still ends the loops that run while `left`
  // is above 0.
  int64_t left;
  bool asn(ieee_reader& r, uint32_t* value) {
    --left;
    return ieee_require_asn(r, value);
  }
  bool atn65(ieee_reader& r, const char** name, size_t* namlen) {
    --left;
    return ieee_require_atn65(r, name, namlen);
  }
};

// Visibility of the flags' low two bits: 0 public, 1 private, 2 protected.
bool visibility_of(ieee_reader& r, const uint8_t* at, uint32_t flags,
                   debug_visibility* visibility) {
  // The higher flag bits have their own meanings and are masked off: for a method, flags 0x22 give
  // 2, protected, and the 0x20 separately means const.
  switch (flags & 3) {
    case 0: *visibility = DEBUG_VISIBILITY_PUBLIC; return true;
    case 1: *visibility = DEBUG_VISIBILITY_PRIVATE; return true;
    case 2: *visibility = DEBUG_VISIBILITY_PROTECTED; return true;
    default:
      ieee_report(r, at, "unknown C++ visibility");
      return false;
  }
}

// The position of the first field of that name; -1 when none.
int64_t field_named(const std::unordered_map<std::string_view, uint32_t>& positions,
                    std::string_view name) {
  // The result is wider than a position, so -1 cannot be mistaken for one.
  auto found = positions.find(name);
  if (found == positions.end()) return -1;
  return found->second;
}

// The struct's field of that name, or null after "C++ object has no fields" or the message
// for a missing one.
debug_field* struct_field(ieee_reader& r, const uint8_t* at, debug_field** fields,
                          const std::unordered_map<std::string_view, uint32_t>& positions,
                          std::string_view name, const char* missing) {
  // A null result means that the message is already printed, so callers just fail. `positions`
  // must have been built from this same `fields` array, as its values index it directly.
  if (fields == nullptr) {
    ieee_report(r, at, "C++ object has no fields");
    return nullptr;
  }
  int64_t i = field_named(positions, name);
  if (i < 0) {
    ieee_report(r, at, missing);
    return nullptr;
  }
  return fields[i];
}

// The overloads that share one name; each group becomes one debug_method when the class is built.
struct method_group {
  const char* name;
  std::vector<debug_method_variant*> variants;
};

// The type of a method: that of the function variable of its physical name, made a method
// of the class, or a function returning void when there is no such variable.
bool method_type(ieee_reader& r, const uint8_t* at, ieee_tag* tag, const char* physname,
                 size_t physlen, debug_type* type) {
  debug_info_handle* h = r.dhandle;
  // The lookup accepts a variable of any kind, since a method may be known as a function, a global
  // or merely an external.
  ieee_var* var = ieee_find_variable(r, ieee_name_view(physname, physlen), ieee_any_var_kind,
                                     false);
  if (var == nullptr || var->type == nullptr) {
    *type = debug_make_function_type(h, debug_make_void_type(h), nullptr, false);
    return true;
  }
  // A variable that has a type must have a function type; falling back to void is reserved for
  // names about which nothing is known.
  if (debug_get_type_kind(h, var->type) != DEBUG_KIND_FUNCTION) {
    ieee_report(r, at, "bad type for C++ method function");
    return false;
  }
  bool varargs = false;
  debug_type return_type = debug_get_return_type(h, var->type);
  const debug_type* args = debug_get_parameter_types(h, var->type, &varargs);
  if (return_type == nullptr || args == nullptr) {
    ieee_report(r, at, "no type information for C++ method function");
    return false;
  }
  *type = debug_make_method_type(h, return_type, tag->type, const_cast<debug_type*>(args),
                                 varargs);
  return true;
}

// Reads the 'T' description: a kind, the name of a struct already defined, then specifications
// until the announced records run out. Bases, data members and methods are collected in vectors,
// and the class built from them replaces the struct in the tag's slot. On failure the slot keeps
// the struct.
bool read_cxx_class(ieee_reader& r, misc_count& count) {
  debug_info_handle* h = r.dhandle;
  uint32_t kind;
  const char* name;
  size_t namlen;
  if (!count.asn(r, &kind)) return false;
  const uint8_t* name_at = r.p;
  if (!count.atn65(r, &name, &namlen)) return false;
  ieee_tag* tag = ieee_find_tag(r, ieee_name_view(name, namlen));
  if (tag == nullptr) {
    ieee_report(r, name_at, "undefined C++ object");
    return false;
  }
  // A struct without members has no fields to find.
  debug_field** struct_fields = debug_get_fields(h, *tag->slot);
  // An empty list is treated like a missing one, so that struct_field reports an object without
  // fields.
  if (struct_fields != nullptr && struct_fields[0] == nullptr) struct_fields = nullptr;
  std::unordered_map<std::string_view, uint32_t> struct_positions;
  if (struct_fields != nullptr) struct_positions = ieee_field_positions(h, struct_fields);

  std::vector<debug_field*> fields;
  // Parallel to `fields`: entry i is the slot of field i, or null when that field is static or not
  // a pointer.
  std::vector<debug_type*> fslots;
  std::vector<debug_baseclass*> bases;
  std::vector<method_group> methods;
  // Maps a method name to its position in `methods`.
  std::unordered_map<std::string_view, size_t> method_positions;
  debug_type vptrbase = nullptr;
  bool ownvptr = false;

  while (count.left > 0) {
    const uint8_t* spec_at = r.p;
    uint32_t letter, flags;
    if (!count.asn(r, &letter)) return false;
    switch (letter) {
      case 'b': {
        const char* base_name;
        const char* field_name;
        size_t base_length, field_length;
        uint32_t inline_number;
        if (!count.asn(r, &flags) || !count.atn65(r, &base_name, &base_length) ||
            !count.asn(r, &inline_number) || !count.atn65(r, &field_name, &field_length))
          return false;
        // Tested after the four records are read, so that a skipped friend still leaves the reader
        // at the next specification.
        if (flags & 0x10) break;  // a friend
        // Just one of the two may be given: a field name, or a nonzero inline number. Both or
        // neither is refused. With the inline number alone, the base is placed at bit position 0.
        if ((field_length == 0) == (inline_number == 0)) {
          ieee_report(r, spec_at, "unsupported C++ object type");
          return false;
        }
        ieee_tag* base = ieee_find_tag(r, ieee_name_view(base_name, base_length));
        if (base == nullptr) {
          ieee_report(r, spec_at, "C++ base class not defined");
          return false;
        }
        mox_vma bitpos = 0;
        if (field_length != 0) {
          debug_field* field = struct_field(r, spec_at, struct_fields, struct_positions,
                                            ieee_name_view(field_name, field_length),
                                            "C++ base class not found in container");
          if (field == nullptr) return false;
          bitpos = debug_get_field_bitpos(h, field);
        }
        // Bases use the flags differently from members: bit 0 alone chooses between private and
        // public, and there is no protected.
        bases.push_back(debug_make_baseclass(
            h, base->type, bitpos, (flags & 2) != 0,
            (flags & 1) ? DEBUG_VISIBILITY_PRIVATE : DEBUG_VISIBILITY_PUBLIC));
        break;
      }
      case 'd': {
        const char* field_name;
        const char* physname;
        size_t field_length, physlen;
        // Two names arrive: the first becomes the name of the class field, the second finds the
        // struct's field or, for a static member, the variable that holds it.
        if (!count.asn(r, &flags) || !count.atn65(r, &field_name, &field_length) ||
            !count.atn65(r, &physname, &physlen))
          return false;
        debug_visibility visibility;
        if (!visibility_of(r, spec_at, flags, &visibility)) return false;
        debug_field* field;
        debug_type* slot = nullptr;
        // A static member has no place in the struct, so its type comes from the variable, or is
        // void if the variable or its type is unknown.
        if (flags & 4) {
          ieee_var* var = ieee_find_variable(r, ieee_name_view(physname, physlen),
                                             ieee_any_var_kind, false);
          debug_type type = var != nullptr && var->type != nullptr ? var->type
                                                                   : debug_make_void_type(h);
          field = debug_make_static_member(h, field_name, type, physname, visibility);
        } else {
          debug_field* member = struct_field(r, spec_at, struct_fields, struct_positions,
                                             ieee_name_view(physname, physlen),
                                             "C++ data member not found in container");
          if (member == nullptr) return false;
          debug_type type = debug_get_field_type(h, member);
          mox_vma bitpos = debug_get_field_bitpos(h, member);
          mox_vma bitsize = debug_get_field_bitsize(h, member);
          // An all-ones position or size counts as having none, and the field is refused.
          if (type == nullptr || bitpos == debug_all_ones || bitsize == debug_all_ones) {
            ieee_report(r, spec_at, "bad C++ field bit pos or size");
            return false;
          }
          // The field is made with the wrapped type, so that a later 'R' record with code 3 can
          // turn it into a reference through the slot.
          if (ieee_is_pointer(r, type)) type = ieee_wrap_in_slot(r, type, &slot);
          field = debug_make_field(h, field_name, type, bitpos, bitsize, visibility);
        }
        // Both vectors grow together, with a null slot where none was made, to keep their indexes
        // equal.
        fields.push_back(field);
        fslots.push_back(slot);
        break;
      }
      case 'm':
      case 'v': {
        const char* method_name;
        const char* physname;
        size_t method_length, physlen;
        uint32_t voffset = 0, control;
        if (!count.asn(r, &flags) || !count.atn65(r, &method_name, &method_length) ||
            !count.atn65(r, &physname, &physlen))
          return false;
        // The offset stands between the physical name and the control number and exists for 'v'
        // alone, so the order of these reads matters.
        if (letter == 'v' && !count.asn(r, &voffset)) return false;
        if (!count.asn(r, &control)) return false;
        // As for bases, the entry is dropped after its records have been consumed.
        if (flags & 0x10) break;
        debug_type type;
        debug_visibility visibility;
        if (!method_type(r, spec_at, tag, physname, physlen, &type) ||
            !visibility_of(r, spec_at, flags, &visibility))
          return false;
        bool constp = (flags & 0x20) != 0;
        bool volatilep = (flags & 0x40) != 0;
        debug_method_variant* variant;
        if (flags & 4) {
          // Bit 2 means static, which contradicts a virtual method.
          if (letter == 'v') {
            ieee_report(r, spec_at, "C++ static virtual method");
            return false;
          }
          variant = debug_make_static_method_variant(h, physname, type, visibility, constp,
                                                     volatilep);
        } else {
          // A plain method passes offset 0 and a null class; a virtual one passes the offset just
          // read and the class itself.
          variant = debug_make_method_variant(h, physname, type, visibility, constp, volatilep,
                                              voffset, letter == 'v' ? tag->type : nullptr);
        }
        // Variants are grouped by method name, in the order the names first appear.
        auto [it, added] = method_positions.try_emplace(
            ieee_name_view(method_name, method_length), methods.size());
        // The position given to try_emplace is the one this push fills, so map and vector agree.
        // For the names f, g, f the groups are f with two variants and g with one.
        if (added) methods.push_back(method_group{method_name, {}});
        methods[it->second].variants.push_back(variant);
        break;
      }
      case 'o': {
        const char* ignored;
        size_t ignored_length;
        uint32_t number;
        if (!count.asn(r, &flags)) return false;
        // The flags tell how many records follow: with bit 2 set a name and a number, otherwise
        // with bit 3 set a name alone. They are consumed and not kept; other flags are refused
        // because the length would be unknown.
        if (flags & 4) {
          if (!count.atn65(r, &ignored, &ignored_length) || !count.asn(r, &number)) return false;
        } else if (flags & 8) {
          if (!count.atn65(r, &ignored, &ignored_length)) return false;
        } else {
          ieee_report(r, spec_at, "unrecognized C++ object overhead spec");
          return false;
        }
        break;
      }
      case 'z': {
        const char* ignored;
        const char* holder;
        size_t ignored_length, holder_length;
        uint32_t number;
        if (!count.atn65(r, &ignored, &ignored_length) || !count.asn(r, &number) ||
            !count.atn65(r, &holder, &holder_length) || !count.asn(r, &number))
          return false;
        // An empty holder name means that the class has its own virtual table pointer; otherwise
        // the name is that of the class that holds it, which must already be defined.
        if (holder_length == 0) {
          ownvptr = true;
        } else {
          ieee_tag* holder_tag = ieee_find_tag(r, ieee_name_view(holder, holder_length));
          if (holder_tag == nullptr) {
            ieee_report(r, spec_at, "undefined C++ vtable");
            return false;
          }
          vptrbase = holder_tag->type;
        }
        break;
      }
      default:
        ieee_report(r, spec_at, "unrecognized C++ object spec");
        return false;
    }
  }

  // The vectors end with this function, so the record is given arrays made by debug_copy_array.
  std::vector<debug_method*> method_list;
  for (method_group& g : methods)
    method_list.push_back(debug_make_method(h, g.name, debug_copy_array(h, g.variants)));
  // The size is read from the struct, which is still in the slot here; the next statement
  // overwrites it. A kind of 'u' makes a union, and empty lists are passed as null.
  debug_type class_type = debug_make_class_type(
      h, kind != 'u', debug_get_type_size(h, *tag->slot),
      fields.empty() ? nullptr : debug_copy_array(h, fields),
      bases.empty() ? nullptr : debug_copy_array(h, bases),
      method_list.empty() ? nullptr : debug_copy_array(h, method_list), vptrbase, ownvptr);
  *tag->slot = class_type;
  // These are kept for 'R' records with code 3, which look a field up by name and take the slot at
  // the same position.
  tag->fslots = debug_copy_array(h, fslots);
  tag->fslot_count = static_cast<uint32_t>(fslots.size());
  // Rebuilt from the new class, because its fields carry other names and positions than the
  // struct's; struct_positions would not match fslots.
  tag->field_positions = ieee_field_positions(h, class_type->u.kclass->fields);
  return true;
}

// 'B': default values of a function's arguments, then the positions of the arguments that
// are references.
bool read_cxx_defaults(ieee_reader& r, const uint8_t* at, misc_count& count) {
  debug_info_handle* h = r.dhandle;
  // The innermost block itself must be a named function. A plain block nested in one, or the block
  // of C++ records, has an fnindx of -1 and is refused.
  if (r.blocks.empty() || r.blocks.back().fnindx < 0) {
    ieee_report(r, at, "C++ default values not in a function");
    return false;
  }
  uint32_t fnindx = static_cast<uint32_t>(r.blocks.back().fnindx);
  const char* ignored;
  size_t ignored_length;
  uint32_t defaults, value;
  if (!count.atn65(r, &ignored, &ignored_length) || !count.asn(r, &defaults)) return false;
  // The values are read and dropped, but their layout must be followed to reach the reference
  // positions. Two defaults of types 0 and 1 take three ASN records: 0, 1 and the value of the
  // second.
  for (uint32_t i = 0; i < defaults && count.left > 0; ++i) {
    const uint8_t* type_at = r.p;
    uint32_t type;
    if (!count.asn(r, &type)) return false;
    switch (type) {
      // These types carry no value record.
      case 0:
      case 4:
        break;
      case 1:
      case 2:
        if (!count.asn(r, &value)) return false;
        break;
      case 3:
      case 7:
        if (!count.atn65(r, &ignored, &ignored_length)) return false;
        break;
      default:
        ieee_report(r, type_at, "unrecognized C++ default type");
        return false;
    }
  }
  // A builtin index has no table entry and so no argument slots. That is an error only if
  // reference positions follow.
  ieee_type_entry* entry =
      fnindx >= ieee_first_type_index ? &ieee_type_table_entry(r, fnindx) : nullptr;
  // What is left of the announced records is one argument position each.
  while (count.left > 0) {
    const uint8_t* position_at = r.p;
    uint32_t position;
    if (!count.asn(r, &position)) return false;
    debug_type* slot = nullptr;
    // Positions count from 1, so position 1 is arg_slots[0]. Position 0, or one above arg_count,
    // leaves the slot null and is reported below.
    if (entry != nullptr && entry->arg_slots != nullptr && position >= 1 &&
        position <= entry->arg_count)
      slot = entry->arg_slots[position - 1];
    // The argument must still be a pointer: the reference is made to the pointer's target and
    // written to the slot, which changes the function type in place.
    if (slot == nullptr || !ieee_is_pointer(r, *slot)) {
      ieee_report(r, position_at, "reference parameter is not a pointer");
      return false;
    }
    *slot = debug_make_reference_type(h, debug_get_target_type(h, *slot));
  }
  return true;
}

// 'R': a variable or a class field that is a reference.
bool read_cxx_reference(ieee_reader& r, const uint8_t* at, misc_count& count) {
  debug_info_handle* h = r.dhandle;
  uint32_t code;
  if (!count.asn(r, &code)) return false;
  if (code > 3) {
    ieee_report(r, at, "unrecognized C++ reference type");
    return false;
  }
  const char* class_name = nullptr;
  const char* name;
  size_t class_length = 0, namlen;
  // The class name comes before the field name and is present for code 3 alone.
  if (code == 3 && !count.atn65(r, &class_name, &class_length)) return false;
  if (!count.atn65(r, &name, &namlen)) return false;

  debug_type* slot = nullptr;
  if (code < 3) {
    // Indexed by the code, as sets of variable kinds: 0 for external or global names, 1 for static
    // ones, 2 for locals, which include register variables. Functions are accepted under both 0
    // and 1.
    static const unsigned kinds[3] = {
        (1u << ieee_var_external) | (1u << ieee_var_global) | (1u << ieee_var_function),
        (1u << ieee_var_static) | (1u << ieee_var_function),
        1u << ieee_var_local,
    };
    ieee_var* var = ieee_find_variable(r, ieee_name_view(name, namlen), kinds[code], true);
    // A variable that was not a pointer has no slot from ieee_read_atn and ends as "not found"
    // below.
    if (var != nullptr) slot = var->pslot;
  } else {
    ieee_tag* tag = ieee_find_tag(r, ieee_name_view(class_name, class_length));
    if (tag != nullptr) {
      debug_field** fields = debug_get_fields(h, *tag->slot);
      // The slots are those that read_cxx_class stores, so the description of a class must come
      // before the references to its fields.
      if (fields == nullptr || fields[0] == nullptr || tag->fslots == nullptr) {
        ieee_report(r, at, "C++ reference in class with no fields");
        return false;
      }
      int64_t i = field_named(tag->field_positions, ieee_name_view(name, namlen));
      // The position is checked against the slot count before use. A field without a slot gives
      // null and is reported like an unknown name.
      if (i >= 0 && static_cast<uint64_t>(i) < tag->fslot_count) slot = tag->fslots[i];
    }
  }
  if (slot == nullptr) {
    ieee_report(r, at, "C++ reference not found");
    return false;
  }
  // The target type is taken from the pointer, so anything else in the slot is refused. Writing to
  // the slot changes the variable or field although it has already been recorded.
  if (!ieee_is_pointer(r, *slot)) {
    ieee_report(r, at, "C++ reference is not pointer");
    return false;
  }
  *slot = debug_make_reference_type(h, debug_get_target_type(h, *slot));
  return true;
}

}  // namespace

// Maps field names to positions in a null-terminated array; a null array gives an empty map. The
// keys are views of the fields' own names and are valid as long as those names are.
std::unordered_map<std::string_view, uint32_t> ieee_field_positions(debug_info_handle* h,
                                                                    debug_field** fields) {
  std::unordered_map<std::string_view, uint32_t> positions;
  for (uint32_t i = 0; fields != nullptr && fields[i] != nullptr; ++i) {
    const char* name = debug_get_field_name(h, fields[i]);
    // try_emplace keeps the first of several fields with one name. A field without a name is left
    // out, but its position still counts.
    if (name != nullptr) positions.try_emplace(name, i);
  }
  return positions;
}

// Reads the records announced by an ATN 62. The first is an ASN whose value is a letter naming the
// description, and it is itself part of the count.
bool ieee_read_cxx_misc(ieee_reader& r, uint32_t count_in) {
  misc_count count{static_cast<int64_t>(count_in)};
  const uint8_t* at = r.p;
  uint32_t code;
  if (!count.asn(r, &code)) return false;
  const char* ignored;
  size_t ignored_length;
  uint32_t value;
  switch (code) {
    case 'T':
      return read_cxx_class(r, count);
    case 'B':
      return read_cxx_defaults(r, at, count);
    case 'M':
      if (!count.asn(r, &value)) return false;
      // The name after the number is optional, so the next byte tells whether it is there.
      if (r.p < r.end && *r.p == ieee_atn_record) return count.atn65(r, &ignored, &ignored_length);
      return true;
    case 'R':
      return read_cxx_reference(r, at, count);
    case 'z':
      // Three names and a number are consumed to keep the reader in step; nothing is recorded from
      // them.
      for (int i = 0; i < 3; ++i)
        if (!count.atn65(r, &ignored, &ignored_length)) return false;
      return count.asn(r, &value);
    default:
      ieee_report(r, at, "unrecognized C++ misc record");
      return false;
  }
}
