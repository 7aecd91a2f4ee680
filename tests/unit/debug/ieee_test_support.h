// Helpers of the IEEE-695 reader and writer tests: a builder of IEEE-695 record bytes, an
// input descriptor with sections, the reader and the writer run as the copy tool runs them
// (the writer into an ELF output that is read back), and a summary of a debugging record
// that says what it describes without the details the format may renumber.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mox/mox.h"
#include "questry/debug/debug.h"
#include "questry/debug/debug_read.h"
#include "questry/debug/debug_writers.h"

namespace ieee_test {

// IEEE-695 record bytes, built as the format spells them.
struct bytes {
  // Grows at the end only. The methods append and return the same object, so a chain of calls
  // spells a record from left to right.
  std::vector<uint8_t> b;

  bytes& byte(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  bytes& raw(std::initializer_list<uint8_t> list) {
    b.insert(b.end(), list);
    return *this;
  }
  // Values below 0x80 are their own single byte. Larger ones get a byte of 0x80 plus the number of
  // value bytes, then those bytes, highest first: 0x80 becomes 81 80, and 0x1234 becomes 82 12 34.
  bytes& num(uint32_t v) {
    if (v < 0x80) return byte(static_cast<uint8_t>(v));
    // Finds the fewest bytes that hold v. For 0x10000 the shifts by 8 and 16 leave something and
    // the one by 24 does not, so n is 3. Testing n < 4 first prevents a shift by 32, which is
    // undefined for a 32-bit value.
    int n = 1;
    while (n < 4 && (v >> (8 * n)) != 0) ++n;
    byte(static_cast<uint8_t>(0x80 + n));
    for (int i = n - 1; i >= 0; --i) byte(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  // The length prefix has three forms: one plain byte up to 127, 0xde and one byte up to 255, and
  // 0xdf and two bytes, high byte first, above that. 300 characters start with df 01 2c. The
  // string must be shorter than 65536, as the length has 16 bits at most.
  bytes& id(const std::string& s) {
    if (s.size() < 0x80) {
      byte(static_cast<uint8_t>(s.size()));
    } else if (s.size() < 0x100) {
      byte(0xde).byte(static_cast<uint8_t>(s.size()));
    } else {
      byte(0xdf).byte(static_cast<uint8_t>(s.size() >> 8)).byte(static_cast<uint8_t>(s.size()));
    }
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  bytes& nn(uint32_t index, const std::string& name) { return byte(0xf0).num(index).id(name); }
  // Ends after the variable index; what the type consists of is for the caller to append.
  bytes& ty(uint32_t type_index, uint32_t var_index) {
    return byte(0xf2).num(type_index).byte(0xce).num(var_index);
  }
  // BB with size 0 and a name.
  bytes& bb(uint8_t kind, const std::string& name) { return byte(0xf8).byte(kind).num(0).id(name); }
  bytes& be() { return byte(0xf9); }
  bytes& asn(uint32_t index, uint32_t value) { return raw({0xe2, 0xce}).num(index).num(value); }
  // Stops after the attribute number, so operands that belong to the attribute are chained on, as
  // atn65 does with its name. The parameter `atn` hides the method of that name inside the body.
  bytes& atn(uint32_t index, uint32_t type_index, uint32_t atn) {
    return raw({0xf1, 0xce}).num(index).num(type_index).num(atn);
  }
  // For index 33 and "ab" this gives f1 ce 21 00 41 02 61 62.
  bytes& atn65(uint32_t index, const std::string& name) { return atn(index, 0, 65).id(name); }
  // ATN 62 announcing a C++ record of `count` ASN and ATN65 records.
  bytes& cxx(uint32_t index, uint32_t count) { return atn(index, 0, 62).num('P').num(count); }
  // `other` must be a different object: inserting a vector's own range into itself is undefined.
  bytes& append(const bytes& other) {
    b.insert(b.end(), other.b.begin(), other.b.end());
    return *this;
  }
  // Also the offset at which the next appended byte will land.
  size_t size() const { return b.size(); }
};

// unique_ptr does not call its deleter for null, so a handle_ptr can hold the null result of a
// failed read.
struct handle_deleter {
  void operator()(debug_info_handle* h) const { debug_free_handle(h); }
};
using handle_ptr = std::unique_ptr<debug_info_handle, handle_deleter>;

inline handle_ptr new_handle() { return handle_ptr(debug_create_handle()); }

// An input named "in.o" with the sections its expressions may refer to.
struct input_file {
  mox_descriptor* d;
  // No file is opened. The descriptor is filled in by hand with what opening and recognizing an
  // object would have set, and the name is the prefix seen in messages such as "in.o: blocks left
  // on stack at end".
  input_file() {
    d = _mox_new_descriptor();
    d->target = mox_find_target_by_name("elf32-big");
    d->direction = MOX_DIRECTION_READ;
    d->format = MOX_FORMAT_OBJECT;
    d->file_name = "in.o";
  }
  ~input_file() { mox_close_without_writing(d); }
  // A copy would close the same descriptor a second time.
  input_file(const input_file&) = delete;
  input_file& operator=(const input_file&) = delete;
  void add_section(const char* name, int32_t target_index, mox_vma vma) {
    mox_section* s = mox_make_section_anyway_with_flags(d, name, SEC_ALLOC);
    s->target_index = target_index;
    s->vma = vma;
  }
};

// The order of the members matters to code that fills the struct with a braced list. After a
// failed parse the handle is still set and may hold part of a record, so `ok` and not the handle
// tells success.
struct parse_result {
  handle_ptr handle;
  bool ok;
  std::string messages;  // standard error
};

inline parse_result parse(const std::vector<uint8_t>& data, input_file* input = nullptr) {
  // Serves when the caller passes no input. It is closed on return, while the handle in the result
  // lives on.
  input_file own;
  input_file& in = input != nullptr ? *input : own;
  parse_result r{new_handle(), false, {}};
  testing::internal::CaptureStderr();
  r.ok = ieee_parse_debugging(r.handle.get(), in.d, data.data(),
                              static_cast<mox_size>(data.size()));
  r.messages = testing::internal::GetCapturedStderr();
  return r;
}

// A section of the output the writer describes.
struct output_section {
  const char* name;
  mox_flags flags;
  mox_vma vma;
  mox_size size;
};

// The defaults describe a failure, so the early returns in write() need to set nothing. `ok` is
// the writer's answer and has_section what the file read back contained; the two are set
// independently.
struct write_result {
  // The file is gone when write() returns normally, so this serves for comparing text and not for
  // opening.
  std::string path;  // the output's name
  bool ok = false;
  bool has_section = false;
  std::vector<uint8_t> data;  // contents of ".debug"
  std::string messages;
};

// Writes the record into a new ELF output named "<dir>/out.o" with the given sections, as
// the copy tool does, and reads ".debug" back from the file.
inline write_result write(debug_info_handle* handle, const std::vector<output_section>& sections,
                          const char* target = "elf32-big", bool with_debug_section = false) {
  write_result r;
  // mkdtemp replaces the six X in place, which needs the writable buffer of a string. The
  // directory is new for each call, so tests running at the same time do not share an out.o.
  std::string dir = (std::filesystem::temp_directory_path() / "ieeewXXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return r;
  std::string path = dir + "/out.o";
  r.path = path;
  mox_descriptor* out = mox_open_for_writing(path.c_str(), target);
  EXPECT_NE(out, nullptr);
  if (out == nullptr) return r;
  // The order of the steps counts: format, sections, the debugging writer, close, and then the
  // second opening that reads the result.
  EXPECT_TRUE(mox_init_format(out, MOX_FORMAT_OBJECT));
  for (const output_section& os : sections) {
    mox_section* s = mox_make_section_with_flags(out, os.name, os.flags);
    s->vma = s->lma = os.vma;
    // The sections get addresses and sizes but no contents; they are here for the addresses in the
    // record.
    mox_set_section_size(out, s, os.size);
  }
  // Created before the writer runs, so that it meets an output that already has a section of this
  // name.
  if (with_debug_section) mox_make_section_with_flags(out, ".debug", SEC_DEBUG);
  // Captures the writer alone; messages from closing or reading the output do not get into the
  // result.
  testing::internal::CaptureStderr();
  r.ok = write_ieee_debugging_section(out, handle);
  r.messages = testing::internal::GetCapturedStderr();
  // Closing is what completes the file on disk, so it must come before the output is opened for
  // reading.
  EXPECT_TRUE(mox_close(out));
  mox_descriptor* in = mox_open_for_reading(path.c_str(), target);
  // An output that can't be opened or recognized is no failure at this point: has_section just
  // stays false, and the test decides what that means.
  if (in != nullptr && mox_recognize(in, MOX_FORMAT_OBJECT)) {
    mox_section* s = mox_get_section_by_name(in, ".debug");
    if (s != nullptr) {
      r.has_section = true;
      EXPECT_EQ(s->flags & (SEC_CONTENTS | SEC_DEBUG), SEC_CONTENTS | SEC_DEBUG);
      r.data.resize(s->size);
      EXPECT_TRUE(mox_get_section_contents(in, s, r.data.data(), 0, s->size));
    }
  }
  if (in != nullptr) mox_close(in);
  // What the caller needs has been copied into the result by now, and the descriptor is closed.
  std::filesystem::remove_all(dir);
  return r;
}

// ---- a summary of what a record describes ----

// Names of the builtin types: typedefs of these names stand for the type they name.
inline bool is_builtin_name(const std::string& name) {
  // A name listed here vanishes from the summary in favour of its type, so "int" prints as int4s
  // whatever the reader calls it. One that is missing appears as a typedef line and is compared by
  // name. A name given twice is stored once.
  static const std::set<std::string> names = {
      "void", "signed char", "unsigned char", "signed short int", "unsigned short int",
      "signed long", "unsigned long", "signed long long", "unsigned long long", "float",
      "double", "long double", "long long double", "QUOTED STRING", "instruction address",
      "int", "unsigned", "unsigned int", "char", "long", "short", "unsigned short",
      "short int", "signed short", "short unsigned int", "long int", "long unsigned int",
      "long long int", "long long unsigned int", "unsigned char"};
  return names.count(name) != 0;
}

inline std::string num(int64_t v) { return std::to_string(v); }

inline debug_type follow(debug_type t) {
  // An indirect type refers to its target through a slot that may be filled later. The limit of
  // 100 steps ends a chain that loops; describe() then prints "(empty)", and "(none)" if the slot
  // holds null.
  for (int i = 0; i < 100 && t != nullptr && t->kind == DEBUG_KIND_INDIRECT; ++i)
    t = *t->u.kindirect->slot;
  return t;
}

// Declared early because describe, describe_args and describe_body call one another. The default
// depth stands here and must not be repeated at the definition.
inline std::string describe(debug_info_handle* h, debug_type t, int depth = 0);

inline std::string describe_args(debug_info_handle* h, const debug_type* args, bool varargs,
                                 int depth) {
  // A null list prints as "?" and an empty one as nothing, so unknown arguments stay distinct from
  // no arguments.
  if (args == nullptr) return "?";
  std::string s;
  for (; *args != nullptr; ++args) s += describe(h, *args, depth + 1) + ",";
  if (varargs) s += "...";
  return s;
}

// The body of a struct, union, class or enumeration.
inline std::string describe_body(debug_info_handle* h, debug_type t, int depth) {
  std::string s;
  // Expects a type that is not null and already resolved, since it does not follow indirect types
  // itself.
  switch (t->kind) {
    case DEBUG_KIND_ENUM:
      s = "enum{";
      if (t->u.kenum != nullptr)
        for (int i = 0; t->u.kenum->names[i] != nullptr; ++i)
          s += std::string(t->u.kenum->names[i]) + "=" + num(t->u.kenum->values[i]) + ",";
      return s + "}";
    case DEBUG_KIND_STRUCT:
    case DEBUG_KIND_UNION:
    case DEBUG_KIND_CLASS:
    case DEBUG_KIND_UNION_CLASS: {
      static const char* const kinds[] = {"struct", "union", "class", "unionclass"};
      // The index relies on the four kinds having consecutive values in the order of the table.
      s = std::string(kinds[t->kind - DEBUG_KIND_STRUCT]) + " size=" + num(t->size) + "{";
      debug_class_record* c = t->u.kclass;
      if (c == nullptr) return s + "}";
      // A null list and a list with no entries print alike, here and for base classes and methods,
      // so the reader may return either.
      for (debug_field** f = c->fields; f != nullptr && *f != nullptr; ++f) {
        s += std::string((*f)->name) + ":" + describe(h, (*f)->type, depth + 1);
        // static_member tells which half of the union is in use: the mangled name for a static
        // member, position and size in bits otherwise.
        if ((*f)->static_member) s += " static " + std::string((*f)->u.s.physname);
        else s += "@" + num((*f)->u.f.bitpos) + "/" + num((*f)->u.f.bitsize);
        s += " v" + num((*f)->visibility) + ";";
      }
      for (debug_baseclass** b = c->baseclasses; b != nullptr && *b != nullptr; ++b)
        s += "base " + describe(h, (*b)->type, depth + 1) + "@" + num((*b)->bitpos) +
             ((*b)->is_virtual ? " virtual" : "") + " v" + num((*b)->visibility) + ";";
      for (debug_method** m = c->methods; m != nullptr && *m != nullptr; ++m) {
        s += "method " + std::string((*m)->name) + "(";
        for (debug_method_variant** v = (*m)->variants; v != nullptr && *v != nullptr; ++v)
          s += std::string((*v)->physname) + ":" + describe(h, (*v)->type, depth + 1) + " v" +
               num((*v)->visibility) + ((*v)->constp ? " const" : "") +
               ((*v)->volatilep ? " volatile" : "") + " off=" + num((*v)->voffset) +
               ((*v)->context ? " ctx=" + describe(h, (*v)->context, depth + 1) : "") + ";";
        s += ");";
      }
      // A class that holds its own table pointer refers to itself here; printing "own" avoids
      // describing the class inside its own description.
      if (c->vptrbase != nullptr)
        s += c->vptrbase == t ? "vptr=own;" : "vptr=" + describe(h, c->vptrbase, depth + 1) + ";";
      return s + "}";
    }
    default:
      // describe() sends the kinds it has no case for to this function, and this default sends the
      // rest back with the depth unchanged. A new kind therefore needs a case in one of the two.
      return describe(h, t, depth);
  }
}

inline std::string describe(debug_info_handle* h, debug_type t, int depth) {
  t = follow(t);
  if (t == nullptr) return "(none)";
  // Ends the recursion for types that reach themselves without passing through a name or tag.
  if (depth > 20) return "...";
  switch (t->kind) {
    case DEBUG_KIND_INDIRECT: return "(empty)";
    case DEBUG_KIND_VOID: return "void";
    case DEBUG_KIND_INT: return "int" + num(t->size) + (t->u.kint ? "u" : "s");
    case DEBUG_KIND_FLOAT: return "float" + num(t->size);
    case DEBUG_KIND_COMPLEX: return "complex" + num(t->size);
    case DEBUG_KIND_BOOL: return "bool" + num(t->size);
    case DEBUG_KIND_POINTER: return "*" + describe(h, t->u.kpointer, depth + 1);
    case DEBUG_KIND_REFERENCE: return "&" + describe(h, t->u.kreference, depth + 1);
    case DEBUG_KIND_CONST: return "const " + describe(h, t->u.kconst, depth + 1);
    case DEBUG_KIND_VOLATILE: return "volatile " + describe(h, t->u.kvolatile, depth + 1);
    case DEBUG_KIND_FUNCTION:
      return "fn(" + describe(h, t->u.kfunction->return_type, depth + 1) + ";" +
             describe_args(h, t->u.kfunction->arg_types, t->u.kfunction->varargs, depth) + ")";
    case DEBUG_KIND_METHOD:
      return "method(" + describe(h, t->u.kmethod->domain_type, depth + 1) + ";" +
             describe(h, t->u.kmethod->return_type, depth + 1) + ";" +
             describe_args(h, t->u.kmethod->arg_types, t->u.kmethod->varargs, depth) + ")";
    case DEBUG_KIND_RANGE:
      return "range(" + describe(h, t->u.krange->type, depth + 1) + " " +
             num(t->u.krange->lower) + ".." + num(t->u.krange->upper) + ")";
    // Prints the array's own bounds; the separate range type it also carries is left out and so is
    // not compared.
    case DEBUG_KIND_ARRAY:
      return "array(" + describe(h, t->u.karray->element_type, depth + 1) + " " +
             num(t->u.karray->lower) + ".." + num(t->u.karray->upper) +
             (t->u.karray->stringp ? " string" : "") + ")";
    case DEBUG_KIND_SET: return "set(" + describe(h, t->u.kset->type, depth + 1) + ")";
    case DEBUG_KIND_OFFSET:
      return "offset(" + describe(h, t->u.koffset->base_type, depth + 1) + "," +
             describe(h, t->u.koffset->target_type, depth + 1) + ")";
    // Prints the name alone, as summary() gives each definition on a line of its own. For tags the
    // same rule ends the cycle of a struct S with a pointer to S, which prints as "*tag S".
    case DEBUG_KIND_NAMED: {
      std::string name = t->u.knamed->name->name;
      return is_builtin_name(name) ? describe(h, t->u.knamed->type, depth + 1) : name;
    }
    case DEBUG_KIND_TAGGED: return "tag " + std::string(t->u.knamed->name->name);
    default: return describe_body(h, t, depth);
  }
}

inline std::string describe_block(debug_info_handle* h, debug_block* b, const std::string& indent);

inline void describe_names(debug_info_handle* h, debug_namespace* ns, const std::string& indent,
                           std::vector<std::string>& out) {
  if (ns == nullptr) return;
  // Keeps the order of the list, so two records that declare the same names in a different order
  // do not compare equal.
  for (debug_name_entry* n = ns->list; n != nullptr; n = n->next) {
    std::string name = n->name;
    switch (n->kind) {
      case DEBUG_OBJECT_VARIABLE:
        out.push_back(indent + "var " + name + " kind=" + num(n->u.variable->kind) + " val=" +
                      num(n->u.variable->val) + " : " + describe(h, n->u.variable->type));
        break;
      case DEBUG_OBJECT_FUNCTION: {
        debug_function* f = n->u.function;
        std::string s = indent + "function " + name +
                        (n->linkage == DEBUG_LINKAGE_GLOBAL ? " global" : " static") +
                        " returns " + describe(h, f->return_type);
        for (debug_parameter* p = f->parameters; p != nullptr; p = p->next)
          s += " parm " + std::string(p->name) + " kind=" + num(p->kind) + " val=" + num(p->val) +
               " : " + describe(h, p->type);
        out.push_back(s);
        // The outermost block with everything nested in it goes in as one entry with line breaks
        // inside. A function must have a block, because describe_block does not test for null.
        out.push_back(describe_block(h, f->blocks, indent + "  "));
        break;
      }
      // Types and tags are left to summary(), which collects them for the whole record.
      default:
        break;
    }
  }
}

inline std::string describe_block(debug_info_handle* h, debug_block* b, const std::string& indent) {
  std::string s = indent + "block " + num(b->start) + ".." + num(b->end);
  std::vector<std::string> lines;
  describe_names(h, b->locals, indent + "  ", lines);
  for (const std::string& l : lines) s += "\n" + l;
  // Nested blocks follow the variables of their parent, two spaces deeper. The text has no final
  // line break, which the caller adds.
  for (debug_block* c = b->children; c != nullptr; c = c->next)
    s += "\n" + describe_block(h, c, indent + "  ");
  return s;
}

// What the record describes: its typedefs and tags (sorted: the format moves them between
// units), then each unit that holds variables, functions or lines, with those in order.
// Typedefs of builtin names stand for their types.
inline std::string summary(debug_info_handle* h) {
  // Sorts the lines and merges equal ones, so a tag repeated in two units with the same body
  // counts once.
  std::set<std::string> types;
  std::string units;
  for (debug_unit* u = h->units; u != nullptr; u = u->next) {
    std::vector<std::string> lines;
    for (debug_file* f = u->files; f != nullptr; f = f->next) {
      if (f->globals == nullptr) continue;
      for (debug_name_entry* n = f->globals->list; n != nullptr; n = n->next) {
        if (n->kind == DEBUG_OBJECT_TYPE && !is_builtin_name(n->name))
          types.insert("typedef " + std::string(n->name) + " = " +
                       describe(h, n->u.type->u.knamed->type));
        if (n->kind == DEBUG_OBJECT_TAG)
          types.insert("tag " + std::string(n->name) + " = " +
                       describe_body(h, debug_get_real_type(h, n->u.tag), 0));
      }
      describe_names(h, f->globals, "  ", lines);
    }
    for (debug_lineno* l = u->linenos; l != nullptr; l = l->next)
      for (int i = 0; i < debug_lineno_count && l->linenos[i] != debug_all_ones; ++i)
        lines.push_back("  line " + std::string(l->file->filename) + ":" + num(l->linenos[i]) +
                        " @" + num(l->addrs[i]));
    // Leaves out a unit that has types alone; those are already in the set, so moving them to
    // another unit changes nothing.
    if (lines.empty()) continue;
    // The format keeps a unit's name without directory and extension.
    std::string name = u->files->filename;
    // The directory goes first, so that a dot in its name is not taken for the start of an
    // extension: "src/unit.c" becomes "unit.c" and then "unit".
    name = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    if (name.rfind('.') != std::string::npos) name.erase(name.rfind('.'));
    units += "unit " + name + "\n";
    for (const std::string& l : lines) units += l + "\n";
  }
  std::string s;
  for (const std::string& t : types) s += t + "\n";
  return s + units;
}

}  // namespace ieee_test
