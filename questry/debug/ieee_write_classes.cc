// The IEEE-695 writer's structs and classes: the struct definition ('S' or 'U' with its
// members) and, for a class, the C++ class record (data members, base classes, methods and
// the virtual table) with the reference records of its reference members.
#include <algorithm>
#include <string>

#include "mox/error.h"
#include "questry/debug/ieee_write_internal.h"

namespace {

// The struct or class being defined, on top of the stack.
ieee_struct_def* open_definition(ieee_writer& w) {
  // Valid only while the definition is on top. The types of members must be popped first.
  ieee_stack_entry* top = ieee_top(w);
  MOX_ASSERT(top != nullptr && top->def != nullptr);
  return top != nullptr ? top->def.get() : nullptr;
}

// Pops the type of a member; answers the definition the member goes to, or null.
ieee_struct_def* pop_member_type(ieee_writer& w, ieee_type_info* type) {
  // The member's type lies above the struct, so popping it brings the struct back to the top. The
  // pop also writes the member's pending definition, which thus precedes the struct's own bytes.
  if (!ieee_pop_type(w, type)) return nullptr;
  return open_definition(w);
}

// Opens a definition and pushes its type. The bytes gather in the definition, not in a type list,
// because a later member can still turn the struct local. An ignored definition is pushed too: its
// members must still be popped in step, and its users need the index.
bool start_struct(ieee_writer& w, const char* tag, unsigned id, bool structp, unsigned size,
                  bool is_class) {
  ieee_tag_entry* entry = ieee_tag_entry_of(w, tag, id, DEBUG_KIND_ILLEGAL);
  // Set outside the lookup, since the entry may exist already from an earlier reference and would
  // then keep its old kind.
  entry->kind = is_class ? (structp ? DEBUG_KIND_CLASS : DEBUG_KIND_UNION_CLASS)
                         : (structp ? DEBUG_KIND_STRUCT : DEBUG_KIND_UNION);
  auto def = std::make_unique<ieee_struct_def>();
  def->tag = entry;
  def->is_class = is_class;
  // A tag defined before among the global types keeps that definition.
  def->ignorep = entry->defined && !entry->localp;
  if (!def->ignorep) {
    entry->defined = true;
    entry->size = size;
    // The reserved index is passed in, so references written before this point lead to this
    // definition.
    uint32_t indx = entry->indx;
    // A class record names its class, so a class always carries a name.
    const char* name = is_class ? entry->name.c_str() : tag;
    if (ieee_write_type_definition(w, name, &indx, entry->localp, &def->bytes) == nullptr)
      return false;
    ieee_put_number(def->bytes, structp ? 'S' : 'U');
    ieee_put_number(def->bytes, size);
  }
  ieee_type_info t;
  t.indx = entry->indx;
  t.size = size;
  t.localp = entry->localp;
  t.name = entry->name.c_str();
  ieee_push_type(w, t);
  w.stack.back().def = std::move(def);
  return true;
}

// A member of the definition: name, type index and offset.
bool put_member(ieee_struct_def& def, const char* name, uint32_t indx, uint32_t offset) {
  if (!ieee_put_id(def.bytes, name)) return false;
  ieee_put_number(def.bytes, indx);
  ieee_put_number(def.bytes, offset);
  return true;
}

// Moves the gathered bytes to a type list and closes the definition. The type stays on the stack
// for whatever uses it next.
bool end_struct(ieee_writer& w) {
  ieee_stack_entry* top = ieee_top(w);
  MOX_ASSERT(top != nullptr && top->def != nullptr);
  if (top == nullptr || top->def == nullptr) return false;
  ieee_struct_def& def = *top->def;
  if (!def.ignorep) {
    // The locality is read only now, after ieee_struct_field had its chance to change it.
    ieee_buffer* list = ieee_type_list(w, top->type.localp);
    if (list == nullptr) return false;
    list->append(def.bytes);
  }
  top->def.reset();
  return true;
}

// Adds one method variant to the class record. The method's type is on top of the stack, above the
// context type if there is one, with the class below them. Both are popped even for an ignored
// class, so that the stack stays in step.
bool method_variant(ieee_writer& w, const char* physname, debug_visibility visibility,
                    bool constp, bool volatilep, mox_vma voffset, bool context, bool is_static) {
  ieee_type_info ignored;
  if (!ieee_pop_type(w, &ignored)) return false;
  if (context && !ieee_pop_type(w, &ignored)) return false;
  ieee_struct_def* def = open_definition(w);
  if (def == nullptr) return false;
  MOX_ASSERT(def->method != nullptr);
  if (def->ignorep) return true;
  // The visibility takes the low two bits and the others are added: a private static method gives
  // 5, a protected const one 0x22.
  uint32_t flags = ieee_visibility_code(visibility);
  if (is_static) flags |= 4;
  if (constp) flags |= 0x20;
  if (volatilep) flags |= 0x40;
  // An offset of 0 is valid for a virtual method, so a context type alone is enough to make it
  // one.
  bool is_virtual = !is_static && (context || voffset != 0);
  uint32_t c = def->class_indx;
  ieee_put_asn(def->record, c, is_virtual ? 'v' : 'm');
  ieee_put_asn(def->record, c, flags);
  if (!ieee_put_atn65(def->record, c, def->method) || !ieee_put_atn65(def->record, c, physname))
    return false;
  if (is_virtual) {
    ieee_put_asn(def->record, c, voffset);
    // ieee_end_class_type writes the highest offset into the virtual table's entry.
    def->max_voffset = std::max(def->max_voffset, static_cast<uint32_t>(voffset));
  }
  ieee_put_asn(def->record, c, 0);
  // The count must match the entries written above: code, flags, two names and the closing 0, plus
  // the offset for a virtual method.
  def->record_count += is_virtual ? 6 : 5;
  return true;
}

}  // namespace

bool ieee_put_reference_record(ieee_writer& w, ieee_buffer& b, uint32_t code,
                               const char* class_name, const char* name) {
  uint32_t nindx = w.name_indx++;
  ieee_put_nn(b, nindx, "");
  ieee_put_atn(b, nindx, 0, ieee_atn_misc);
  ieee_put_number(b, ieee_cxx_misc_code);
  // The number of entries that follow. Code 3 adds the class name to the 'R', the code and the
  // name, which makes four instead of three.
  ieee_put_number(b, code == 3 ? 4 : 3);
  ieee_put_asn(b, nindx, 'R');
  ieee_put_asn(b, nindx, code);
  if (code == 3 && !ieee_put_atn65(b, nindx, class_name)) return false;
  return ieee_put_atn65(b, nindx, name);
}

bool ieee_start_struct_type(void* p, const char* tag, unsigned id, bool structp,
                            unsigned size) {
  return start_struct(ieee_state(p), tag, id, structp, size, false);
}

bool ieee_struct_field(void* p, const char* name, mox_vma bitpos, mox_vma bitsize,
                       debug_visibility visibility) {
  ieee_writer& w = ieee_state(p);
  ieee_type_info field;
  ieee_struct_def* def = pop_member_type(w, &field);
  if (def == nullptr) return false;
  if (def->ignorep) return true;
  // A struct built from a local type is local itself.
  if (field.localp) {
    // Both places need the change: the stack entry decides which list receives the struct, and the
    // tag decides for later references to it.
    w.stack.back().type.localp = true;
    ieee_make_tag_local(w, def->tag);
  }
  if (def->is_class) {
    uint32_t c = def->class_indx;
    ieee_put_asn(def->record, c, 'd');
    ieee_put_asn(def->record, c, ieee_visibility_code(visibility));
    // The second name is the physical one, which for an ordinary data member is the same.
    if (!ieee_put_atn65(def->record, c, name) || !ieee_put_atn65(def->record, c, name))
      return false;
    def->record_count += 4;
    // The record goes to a separate buffer, because placing it among the class's entries would
    // break their count. It is appended after the class record.
    if (field.referencep &&
        !ieee_put_reference_record(w, def->references, 3, def->tag->name.c_str(), name))
      return false;
  }
  // A member that fills its type is placed by bytes; a bit field gets a 'g' type and is
  // placed by bits.
  if (field.size == 0 || bitsize == 0 || bitsize == 8 * field.size)
    return put_member(*def, name, field.indx, bitpos / 8);
  // With 4-byte types, a member of 32 bits at bit 64 has been placed at byte 8 above. One of 3
  // bits at bit 67 comes here and keeps 67 as its offset. The 0 asks for a new type index.
  uint32_t indx = 0;
  ieee_buffer* b = ieee_write_type_definition(w, nullptr, &indx, field.localp);
  if (b == nullptr) return false;
  // The definition goes straight to its type list while the struct's bytes are still held back, so
  // the width is known before the member that needs it is read.
  ieee_put_number(*b, 'g');
  ieee_put_number(*b, field.unsignedp ? 0 : 1);
  ieee_put_number(*b, bitsize);
  ieee_put_number(*b, field.indx);
  return put_member(*def, name, indx, bitpos);
}

bool ieee_end_struct_type(void* p) { return end_struct(ieee_state(p)); }

// Opens a class as a struct definition plus a C++ class record, which is gathered apart and
// written by ieee_end_class_type.
bool ieee_start_class_type(void* p, const char* tag, unsigned id, bool structp, unsigned size,
                           bool vptr, bool ownvptr) {
  ieee_writer& w = ieee_state(p);
  const char* holder = nullptr;
  // When another class holds the virtual table pointer, its type is on top of the stack. It must
  // be popped before the new class is pushed, and only its name is kept.
  if (vptr && !ownvptr) {
    ieee_type_info t;
    if (!ieee_pop_type(w, &t)) return false;
    holder = t.name;
  }
  if (!start_struct(w, tag, id, structp, size, true)) return false;
  ieee_struct_def& def = *w.stack.back().def;
  def.vptr = vptr;
  def.ownvptr = ownvptr;
  def.vptr_holder = holder;
  // An ignored class gets no name index and no record, so the later callbacks also stop at
  // `ignorep`.
  if (def.ignorep) return true;
  def.class_indx = w.name_indx++;
  ieee_put_asn(def.record, def.class_indx, 'T');
  ieee_put_asn(def.record, def.class_indx, structp ? 'o' : 'u');
  if (!ieee_put_atn65(def.record, def.class_indx, def.tag->name.c_str())) return false;
  // Counts the three entries just written. Each callback that adds entries must raise it by the
  // same number.
  def.record_count = 3;
  return true;
}

// Adds a static member to the class record only. It takes no room in an object, so the struct gets
// no member for it.
bool ieee_class_static_member(void* p, const char* name, const char* physname,
                              debug_visibility visibility) {
  ieee_type_info ignored;
  ieee_struct_def* def = pop_member_type(ieee_state(p), &ignored);
  if (def == nullptr) return false;
  if (def->ignorep) return true;
  uint32_t c = def->class_indx;
  ieee_put_asn(def->record, c, 'd');
  // Adding 4 marks the member as static: a protected one gives 6.
  ieee_put_asn(def->record, c, ieee_visibility_code(visibility) + 4);
  if (!ieee_put_atn65(def->record, c, name) || !ieee_put_atn65(def->record, c, physname))
    return false;
  def->record_count += 4;
  return true;
}

bool ieee_class_baseclass(void* p, mox_vma bitpos, bool is_virtual,
                          debug_visibility visibility) {
  ieee_type_info base;
  ieee_struct_def* def = pop_member_type(ieee_state(p), &base);
  if (def == nullptr) return false;
  if (def->ignorep) return true;
  const char* base_name = base.name != nullptr ? base.name : "";
  // A base named A appears as "_b$A", or "_vb$A" when it is virtual.
  std::string member = (is_virtual ? "_vb$" : "_b$") + std::string(base_name);
  // A base that is not virtual is also a member of the struct.
  if (!is_virtual && !put_member(*def, member.c_str(), base.indx, bitpos / 8)) return false;
  // Bit 1 stands for virtual and bit 0 for private, so a private virtual base gives 3 and a public
  // plain one 0.
  uint32_t flags = (is_virtual ? 2 : 0) | (visibility == DEBUG_VISIBILITY_PRIVATE ? 1 : 0);
  uint32_t c = def->class_indx;
  ieee_put_asn(def->record, c, 'b');
  ieee_put_asn(def->record, c, flags);
  if (!ieee_put_atn65(def->record, c, base_name)) return false;
  ieee_put_asn(def->record, c, 0);
  if (!ieee_put_atn65(def->record, c, member.c_str())) return false;
  def->record_count += 5;
  return true;
}

// Opens a method whose variants follow. Only the pointer is kept, so the name must live until
// ieee_class_end_method.
bool ieee_class_start_method(void* p, const char* name) {
  ieee_struct_def* def = open_definition(ieee_state(p));
  if (def == nullptr) return false;
  MOX_ASSERT(def->method == nullptr);
  def->method = name != nullptr ? name : "";
  return true;
}

bool ieee_class_method_variant(void* p, const char* physname, debug_visibility visibility,
                               bool constp, bool volatilep, mox_vma voffset, bool context) {
  return method_variant(ieee_state(p), physname, visibility, constp, volatilep, voffset, context,
                        false);
}

// There is no context type or table offset, so a single type is popped and the variant is never
// virtual.
bool ieee_class_static_method_variant(void* p, const char* physname,
                                      debug_visibility visibility, bool constp,
                                      bool volatilep) {
  return method_variant(ieee_state(p), physname, visibility, constp, volatilep, 0, false, true);
}

bool ieee_class_end_method(void* p) {
  ieee_struct_def* def = open_definition(ieee_state(p));
  if (def == nullptr) return false;
  MOX_ASSERT(def->method != nullptr);
  // A null `method` means that none is open, which the next ieee_class_start_method asserts.
  def->method = nullptr;
  return true;
}

// Completes the class record, appends it to the C++ records and then ends the struct part as for a
// plain struct.
bool ieee_end_class_type(void* p) {
  ieee_writer& w = ieee_state(p);
  ieee_struct_def* def = open_definition(w);
  if (def == nullptr) return false;
  if (!def->ignorep) {
    uint32_t c = def->class_indx;
    // The five entries for the virtual table are added before the header is written, since the
    // header carries the final count.
    if (def->vptr || def->ownvptr) {
      ieee_put_asn(def->record, c, 'z');
      if (!ieee_put_atn65(def->record, c, "")) return false;
      ieee_put_asn(def->record, c, def->max_voffset);
      // The name is empty when the class has its own table pointer; otherwise it is the holder
      // popped by ieee_start_class_type.
      if (!ieee_put_atn65(def->record, c, def->ownvptr ? "" : def->vptr_holder)) return false;
      ieee_put_asn(def->record, c, 0);
      def->record_count += 5;
    }
    ieee_put_nn(w.cxx, c, "");
    ieee_put_atn(w.cxx, c, 0, ieee_atn_misc);
    ieee_put_number(w.cxx, ieee_cxx_misc_code);
    // The count precedes the entries, which is why they were gathered in `record` and not written
    // directly.
    ieee_put_number(w.cxx, def->record_count);
    w.cxx.append(def->record);
    w.cxx.append(def->references);
  }
  return end_struct(w);
}
