// The stabs writer's structs, unions and classes: the body of a struct type ('s' or 'u', the
// size, the fields), and for a class its base classes, static members, methods and the holder
// of its virtual-table pointer.
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "questry/common/messages.h"
#include "questry/debug/stab_codes.h"
#include "questry/debug/stabs_write_internal.h"

namespace {

const char* visibility_text(debug_visibility visibility) {
  switch (visibility) {
    case DEBUG_VISIBILITY_PUBLIC:
    case DEBUG_VISIBILITY_IGNORE:  // written as public: stabs has no text for it
      return "";
    case DEBUG_VISIBILITY_PROTECTED: return "/1";
    case DEBUG_VISIBILITY_PRIVATE: return "/0";
  }
  MOX_ABORT();
}

char visibility_digit(debug_visibility visibility) {
  switch (visibility) {
    case DEBUG_VISIBILITY_PUBLIC:
    case DEBUG_VISIBILITY_IGNORE:
      return '2';
    case DEBUG_VISIBILITY_PROTECTED: return '1';
    case DEBUG_VISIBILITY_PRIVATE: return '0';
  }
  MOX_ABORT();
}

// A tag never defined keeps its cross reference as its whole text.
bool ends_undefined_tag(stab_type_stack_entry& st) {
  MOX_ASSERT(st.is_struct);
  if (!st.undefined_tag) return false;
  st.is_struct = false;
  return true;
}

// Whether the reader, meeting a name among a struct's fields, takes it for the end of the
// fields or an abbreviation ("$" or "." without "_" after it).
bool ends_fields_or_abbreviates(const char* name) {
  return name[0] == ';' || ((name[0] == '$' || name[0] == '.') && name[1] != '_');
}

// Whether the reader, meeting a name first in a struct's body, takes it for a list of base
// classes or more of the struct's size.
bool reads_as_body_start(const char* name) {
  const char c = name[0];
  return c == '!' || c == '+' || c == '-' || (c >= '0' && c <= '9') ||
         std::isspace(static_cast<unsigned char>(c)) ||
         ((c == 'x' || c == 'X') && std::isxdigit(static_cast<unsigned char>(name[1])));
}

// Whether a field's or static member's name reads back as that name; otherwise refuses it.
bool writable_field_name(stab_writer_state& info, const char* name) {
  // The reader names a virtual base pointer after the base's type, whose name may hold a ':'.
  if (!stab_writable_name(info, "field name", name, ':')) return false;
  // Whether base classes come before the field is known only at the class's end.
  if (ends_fields_or_abbreviates(name) || reads_as_body_start(name))
    return stab_refuse_name(info, "field name", name);
  return true;
}

// Whether a method's name reads back as that name; otherwise refuses it. The first method is
// read where the fields are, and first in the body when no field or base class precedes it;
// a later one follows the ';' that ends the one before.
bool writable_method_name(stab_writer_state& info, const stab_type_stack_entry& st,
                          const char* name) {
  // An operator's name ("op$::NAME.") may hold a ':'.
  if (!stab_writable_name(info, "method name", name, ':')) return false;
  bool first = st.methods.empty();
  if (name[0] == ';' || (first && ends_fields_or_abbreviates(name)) ||
      (first && st.fields.empty() && st.baseclasses.empty() && reads_as_body_start(name)))
    return stab_refuse_name(info, "method name", name);
  return true;
}

bool stab_class_method_var(stab_writer_state& info, const char* physname,
                           debug_visibility visibility, bool staticp, bool constp,
                           bool volatilep, mox_vma voffset, bool contextp) {
  // The reader makes a stub's physical name from the method's and the class's names, which
  // may hold a ';'.
  if (!stab_writable_name(info, "physical name", physname, ';')) return false;
  bool definition = stab_top_type(info).definition;
  std::string type = stab_pop_type(info);
  std::string context;
  if (contextp) {
    definition = definition || stab_top_type(info).definition;
    context = stab_pop_type(info);
  }
  stab_type_stack_entry& st = stab_top_type(info);
  MOX_ASSERT(st.is_struct && st.has_methods);
  char qualifier = constp ? (volatilep ? 'D' : 'B') : (volatilep ? 'C' : 'A');
  char kind = staticp ? '?' : !contextp ? '.' : '*';
  st.methods.append(type).append(":").append(physname).append(";");
  st.methods += visibility_digit(visibility);
  st.methods += qualifier;
  st.methods += kind;
  if (contextp) st.methods.append(stab_decimal(voffset)).append(";").append(context).append(";");
  if (definition) st.definition = true;
  return true;
}

}  // namespace

long stab_struct_index(stab_writer_state& info, const char* tag, unsigned id, debug_kind kind,
                       unsigned* size) {
  if (id >= info.struct_types.size()) {
    size_t grown = info.struct_types.empty() ? 10 : info.struct_types.size();
    while (grown <= id) grown *= 2;
    info.struct_types.resize(grown,
                             stab_struct_id_entry{0, nullptr, DEBUG_KIND_ILLEGAL, 0, false, {}});
  }
  stab_struct_id_entry& e = info.struct_types[id];
  if (e.index == 0) {
    e.index = info.type_index++;
    e.tag = tag;
    e.kind = kind;
    stab_number_facts& noted = stab_note(info, e.index);
    noted.taggable = true;
    if (tag != nullptr && noted.referenced_tag == nullptr) noted.referenced_tag = tag;
  }
  if (kind == DEBUG_KIND_ILLEGAL) {
    // The definition records the size.
    e.kind = kind;
    e.size = *size;
  } else {
    *size = e.size;
  }
  return e.index;
}

bool stab_start_struct_type(void* p, const char* tag, unsigned id, bool structp, unsigned size) {
  stab_writer_state& info = stab_state(p);
  // Only a tag never defined has no class identifier. Written as a cross reference it reads
  // back as a tag never defined; "s0;" would read back as a defined empty struct.
  if (id == 0 && tag != nullptr) {
    std::string text;
    if (!stab_cross_reference(info, structp ? 's' : 'u', tag, &text)) return false;
    stab_push_type_string(info, text, 0, false, size);
    info.type_stack.back().is_struct = true;
    info.type_stack.back().undefined_tag = true;
    return true;
  }
  std::string s;
  long index = 0;
  bool definition = false;
  if (id != 0) {
    index = stab_struct_index(info, tag, id, DEBUG_KIND_ILLEGAL, &size);
    // A struct equal to one written before shares its identifier, whose number that one's
    // body defined. Defined twice, the number would read back as two types, references to it
    // inside the second body meaning the first and those inside the first the second: this
    // body takes a number of its own. References by the identifier still name the first.
    if (info.struct_types[id].defined) {
      index = info.type_index++;
      stab_note(info, index).taggable = true;
      info.struct_types[id].other_bodies.push_back(index);
      info.later_bodies[info.record->current_class] = index;
    }
    info.struct_types[id].defined = true;
    s = stab_decimal(index) + "=";
    definition = true;
  }
  s += (structp ? 's' : 'u') + stab_unsigned_decimal(size);
  stab_push_type_string(info, s, index, definition, size);
  info.type_stack.back().is_struct = true;
  return true;
}

bool stab_struct_field(void* p, const char* name, mox_vma bitpos, mox_vma bitsize,
                       debug_visibility visibility) {
  stab_writer_state& info = stab_state(p);
  if (!writable_field_name(info, name)) return false;
  bool definition = stab_top_type(info).definition;
  unsigned size = stab_top_type(info).size;
  std::string s = stab_pop_type(info);
  stab_type_stack_entry& st = stab_top_type(info);
  MOX_ASSERT(st.is_struct);
  if (bitsize == 0) {
    if (size == 0)
      nonfatal_message("%s: warning: unknown size for field `%s' in struct",
                       info.abfd->file_name, name);
    // A field at 0 of no bits is one the reader ignores (one optimised away): it keeps its
    // nothing, which is what tells the reader so.
    if (visibility != DEBUG_VISIBILITY_IGNORE || bitpos != 0) bitsize = mox_vma{size} * 8;
  }
  st.fields.append(name).append(":").append(visibility_text(visibility)).append(s).append(",")
      .append(stab_decimal(bitpos)).append(",").append(stab_decimal(bitsize)).append(";");
  if (definition) st.definition = true;
  return true;
}

bool stab_end_struct_type(void* p) {
  stab_writer_state& info = stab_state(p);
  stab_type_stack_entry& st = stab_top_type(info);
  if (ends_undefined_tag(st)) return true;
  bool definition = st.definition;
  long index = st.index;
  unsigned size = st.size;
  std::string s = st.string + st.fields + ";";
  stab_pop_type(info);
  return stab_push_type_string(info, s, index, definition, size);
}

bool stab_start_class_type(void* p, const char* tag, unsigned id, bool structp, unsigned size,
                           bool vptr, bool ownvptr) {
  stab_writer_state& info = stab_state(p);
  std::string vstring;
  if (vptr && !ownvptr) {
    // The holder is written before the class but stands at its end: the types it defines go
    // out first, in a typedef without a name, so that the class's body, which may use them
    // (a method's closing void), does not meet them before their definition.
    stab_number_top_type(info);
    bool definition = stab_top_type(info).definition;
    long index = stab_top_type(info).index;
    vstring = stab_pop_type(info);
    if (definition && !stab_emit_symbol(info, N_LSYM, 0, 0, (":t" + vstring).c_str()))
      return false;
    vstring = stab_decimal(index);
  }
  if (!stab_start_struct_type(p, tag, id, structp, size)) return false;
  stab_type_stack_entry& st = info.type_stack.back();
  if (vptr) {
    st.has_vtable = true;
    // The virtual-table part ends with ';' whoever holds the pointer; readers of the class
    // look for it.
    if (ownvptr) MOX_ASSERT(st.index > 0);
    st.vtable = "~%" + (ownvptr ? stab_decimal(st.index) : vstring) + ";";
  }
  return true;
}

bool stab_class_static_member(void* p, const char* name, const char* physname,
                              debug_visibility visibility) {
  stab_writer_state& info = stab_state(p);
  if (!writable_field_name(info, name) ||
      !stab_writable_name(info, "physical name", physname, ';'))
    return false;
  bool definition = stab_top_type(info).definition;
  std::string s = stab_pop_type(info);
  stab_type_stack_entry& st = stab_top_type(info);
  MOX_ASSERT(st.is_struct);
  st.fields.append(name).append(":").append(visibility_text(visibility)).append(s).append(":")
      .append(physname).append(";");
  if (definition) st.definition = true;
  return true;
}

bool stab_class_baseclass(void* p, mox_vma bitpos, bool is_virtual, debug_visibility visibility) {
  stab_writer_state& info = stab_state(p);
  bool definition = stab_top_type(info).definition;
  std::string s = stab_pop_type(info);
  stab_type_stack_entry& st = stab_top_type(info);
  MOX_ASSERT(st.is_struct);
  std::string base;
  base += is_virtual ? '1' : '0';
  base += visibility_digit(visibility);
  base += stab_decimal(bitpos) + "," + s + ";";
  st.baseclasses.push_back(std::move(base));
  if (definition) st.definition = true;
  return true;
}

bool stab_class_start_method(void* p, const char* name) {
  stab_type_stack_entry& st = stab_top_type(stab_state(p));
  MOX_ASSERT(st.is_struct);
  if (!writable_method_name(stab_state(p), st, name)) return false;
  st.has_methods = true;
  st.methods.append(name).append("::");
  return true;
}

bool stab_class_method_variant(void* p, const char* physname, debug_visibility visibility,
                               bool constp, bool volatilep, mox_vma voffset, bool contextp) {
  return stab_class_method_var(stab_state(p), physname, visibility, false, constp, volatilep,
                               voffset, contextp);
}

bool stab_class_static_method_variant(void* p, const char* physname,
                                      debug_visibility visibility, bool constp, bool volatilep) {
  return stab_class_method_var(stab_state(p), physname, visibility, true, constp, volatilep, 0,
                               false);
}

bool stab_class_end_method(void* p) {
  stab_type_stack_entry& st = stab_top_type(stab_state(p));
  MOX_ASSERT(st.is_struct && st.has_methods);
  st.methods += ";";
  return true;
}

bool stab_end_class_type(void* p) {
  stab_writer_state& info = stab_state(p);
  stab_type_stack_entry& st = stab_top_type(info);
  if (ends_undefined_tag(st)) return true;
  std::string s = st.string;
  if (!st.baseclasses.empty()) {
    s += "!" + stab_unsigned_decimal(st.baseclasses.size()) + ",";
    for (const std::string& base : st.baseclasses) s += base;
  }
  s += st.fields;
  if (st.has_methods) s += st.methods;
  s += ";";
  if (st.has_vtable) s += st.vtable;
  st.string = std::move(s);
  st.is_struct = false;
  return true;
}
