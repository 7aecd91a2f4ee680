// What a debugging record says, as lines that compare equal for records that say the same
// thing however a writer numbered it: for each source file its variables, constants and
// functions in order (with parameters, blocks and their names) and its typedefs and tags once
// each (a repeat says nothing more); then the line numbers. Types are written out through
// their typedefs, with the tags they go through unfolded a few names deep: types that refer
// to each other compare by what they are, not by which of several equal records a reference
// reaches. A type that holds itself through typedefs is written out to a fixed depth, like any
// other: where a record enters such a circle, and through which typedef, is the writer's
// choice, not a meaning.
#pragma once

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "questry/debug/debug.h"
#include "questry/debug/stabs_read.h"

namespace debug_fuzz {

class meaning_writer {
 public:
  std::vector<std::string> lines;

  void record(debug_info_handle* handle) {
    for (debug_unit* u = handle->units; u != nullptr; u = u->next) {
      for (debug_file* f = u->files; f != nullptr; f = f->next) {
        lines.push_back("file " + text(f->filename));
        if (f->globals != nullptr) names(f->globals);
      }
      for (debug_lineno* l = u->linenos; l != nullptr; l = l->next)
        for (int i = 0; i < debug_lineno_count && l->linenos[i] != debug_all_ones; ++i)
          lines.push_back("line " + text(l->file->filename) + " " + number(l->linenos[i]) +
                          " " + number(l->addrs[i]));
    }
  }

 private:
  // How many tags and struct bodies deep a type is written out: a tag's own definition, and
  // the tags it refers to by their kind and name.
  static constexpr int depth_limit = 1;
  // A line stops growing here: both records stop at the same place when they say the same.
  static constexpr size_t line_limit = size_t{1} << 14;

  // How many types other than typedefs deep a type is written out: a typedef stands for its
  // type, so only those count, and records that say the same stop at the same place.
  static constexpr int nesting_limit = 24;
  // How many typedefs deep, which keeps the walk's own stack bounded on a long chain of them.
  static constexpr size_t typedef_limit = 2048;

  // The typedefs the type being written goes through, each with the nesting it was met at.
  std::vector<std::pair<debug_type, int>> typedefs_written;
  // The types other than typedefs the type being written goes through.
  int nesting = 0;

  static std::string text(const char* s) { return s != nullptr ? s : "-"; }
  static std::string number(long long v) { return std::to_string(v); }

  // Variables, constants and functions in order; then the typedefs and tags, as a set.
  void names(debug_namespace* ns) {
    std::set<std::string> types;
    for (debug_name_entry* n = ns->list; n != nullptr; n = n->next) {
      std::string name = text(n->name);
      switch (n->kind) {
        case DEBUG_OBJECT_TYPE:
          if (!builtin_name(n)) types.insert("typedef " + name + " = " + body(n->u.type));
          break;
        case DEBUG_OBJECT_TAG:
          types.insert("tag " + name + " = " + body(n->u.tag));
          break;
        case DEBUG_OBJECT_VARIABLE:
          lines.push_back("variable " + name + " " + number(n->u.variable->kind) + " " +
                          number(n->u.variable->val) + " " + type_text(n->u.variable->type));
          break;
        case DEBUG_OBJECT_FUNCTION:
          function(name, n);
          break;
        case DEBUG_OBJECT_INT_CONSTANT:
          lines.push_back("constant " + name + " " + number(n->u.int_constant));
          break;
        case DEBUG_OBJECT_FLOAT_CONSTANT: {
          char value[32];
          std::snprintf(value, sizeof value, "%g", n->u.float_constant);
          lines.push_back("constant " + name + " " + value);
          break;
        }
        case DEBUG_OBJECT_TYPED_CONSTANT:
          lines.push_back("constant " + name + " " + number(n->u.typed_constant->val) + " " +
                          type_text(n->u.typed_constant->type));
          break;
      }
    }
    lines.insert(lines.end(), types.begin(), types.end());
  }

  // The stabs reader names a builtin type number at its first use, in whatever file that
  // is: such a name of a base type says nothing the type does not.
  static bool builtin_name(const debug_name_entry* n) {
    debug_type t = n->u.type;
    for (int i = 0; i < 64 && t != nullptr && t->kind == DEBUG_KIND_NAMED; ++i)
      t = follow(t->u.knamed->type);
    if (t == nullptr || t->kind < DEBUG_KIND_VOID || t->kind > DEBUG_KIND_BOOL) return false;
    for (long number = -1; number >= -34; --number)
      if (std::strcmp(stab_builtin_type_name(number), text(n->name).c_str()) == 0) return true;
    return false;
  }

  void function(const std::string& name, debug_name_entry* n) {
    debug_function* f = n->u.function;
    lines.push_back("function " + name + " " + number(n->linkage) + " returns " +
                    type_text(f->return_type));
    for (debug_parameter* p = f->parameters; p != nullptr; p = p->next)
      lines.push_back("parameter " + text(p->name) + " " + number(p->kind) + " " +
                      number(p->val) + " " + type_text(p->type));
    for (debug_block* b = f->blocks; b != nullptr; b = b->next) block(b);
    lines.push_back("end function " + name);
  }

  void block(debug_block* b) {
    lines.push_back("block " + number(b->start) + " " + number(b->end));
    if (b->locals != nullptr) names(b->locals);
    for (debug_block* c = b->children; c != nullptr; c = c->next) block(c);
    lines.push_back("end block");
  }

  // A type as a name entry gives it: a typedef's or tag's own definition is written out.
  std::string body(debug_type t) {
    if (t != nullptr && (t->kind == DEBUG_KIND_NAMED || t->kind == DEBUG_KIND_TAGGED))
      t = t->u.knamed->type;
    return type_text(t);
  }

  std::string type_text(debug_type t) {
    std::string out;
    write(t, 0, &out);
    return out;
  }

  // The type an indirect type stands for; none for an empty slot or a circle of slots.
  static debug_type follow(debug_type t) {
    for (int i = 0; i < 64 && t != nullptr && t->kind == DEBUG_KIND_INDIRECT; ++i)
      t = *t->u.kindirect->slot;
    return t != nullptr && t->kind == DEBUG_KIND_INDIRECT ? nullptr : t;
  }

  // What a tag stands for, through typedefs and tags: a cross reference's kind.
  static const char* kind_word(debug_type t) {
    for (int i = 0; i < 64; ++i) {
      t = follow(t);
      if (t == nullptr) break;
      switch (t->kind) {
        case DEBUG_KIND_STRUCT: return "struct";
        case DEBUG_KIND_UNION: return "union";
        case DEBUG_KIND_CLASS: return "class";
        case DEBUG_KIND_UNION_CLASS: return "union class";
        case DEBUG_KIND_ENUM: return "enum";
        case DEBUG_KIND_NAMED:
        case DEBUG_KIND_TAGGED: t = t->u.knamed->type; break;
        default: return "tag of another type";
      }
    }
    return "tag of nothing";
  }

  // What a function or method returns and takes ("?" for arguments not given).
  void signature(debug_type returns, debug_type* args, bool varargs, int depth,
                 std::string* out) {
    *out += " returning ";
    write(returns, depth, out);
    if (args == nullptr) {
      *out += "?";
      return;
    }
    *out += "(";
    for (; *args != nullptr && out->size() < line_limit; ++args) {
      write(*args, depth, out);
      *out += ",";
    }
    *out += varargs ? "...)" : ")";
  }

  void write(debug_type t, int depth, std::string* out) {
    if (out->size() >= line_limit) return;
    t = follow(t);
    if (t == nullptr) {
      *out += "none";
      return;
    }
    if (t->kind == DEBUG_KIND_NAMED) {
      named(t, depth, out);
      return;
    }
    if (nesting >= nesting_limit) {
      *out += "...";
      return;
    }
    ++nesting;
    write_type(t, depth, out);
    --nesting;
  }

  // A typedef stands for its type, as every reader of the stabs takes it. Typedefs that stand
  // for one another with no other type between them hold no type at all: met again, such a
  // typedef is a circle. One met again past other types is written out once more.
  void named(debug_type t, int depth, std::string* out) {
    for (const auto& [on, nesting_then] : typedefs_written)
      if (on == t && nesting_then == nesting) {
        *out += "circle through typedef " + text(t->u.knamed->name->name);
        return;
      }
    if (typedefs_written.size() >= typedef_limit) {
      *out += "...";
      return;
    }
    typedefs_written.emplace_back(t, nesting);
    write(t->u.knamed->type, depth, out);
    typedefs_written.pop_back();
  }

  void write_type(debug_type t, int depth, std::string* out) {
    switch (t->kind) {
      case DEBUG_KIND_ILLEGAL:
      case DEBUG_KIND_INDIRECT: *out += "illegal"; return;
      case DEBUG_KIND_VOID: *out += "void"; return;
      case DEBUG_KIND_INT: *out += (t->u.kint ? "uint" : "int") + number(t->size); return;
      case DEBUG_KIND_FLOAT: *out += "float" + number(t->size); return;
      case DEBUG_KIND_COMPLEX: *out += "complex" + number(t->size); return;
      case DEBUG_KIND_BOOL: *out += "bool" + number(t->size); return;
      case DEBUG_KIND_POINTER: *out += "*"; write(t->u.kpointer, depth, out); return;
      case DEBUG_KIND_REFERENCE: *out += "&"; write(t->u.kreference, depth, out); return;
      case DEBUG_KIND_CONST: *out += "const "; write(t->u.kconst, depth, out); return;
      case DEBUG_KIND_VOLATILE: *out += "volatile "; write(t->u.kvolatile, depth, out); return;
      case DEBUG_KIND_FUNCTION:
        *out += "function";
        signature(t->u.kfunction->return_type, t->u.kfunction->arg_types,
                  t->u.kfunction->varargs, depth, out);
        return;
      case DEBUG_KIND_METHOD:
        *out += "method of ";
        write(t->u.kmethod->domain_type, depth, out);
        signature(t->u.kmethod->return_type, t->u.kmethod->arg_types, t->u.kmethod->varargs,
                  depth, out);
        return;
      case DEBUG_KIND_RANGE:
        *out += "range " + number(t->u.krange->lower) + " " + number(t->u.krange->upper) + " of ";
        write(t->u.krange->type, depth, out);
        return;
      case DEBUG_KIND_ARRAY:
        *out += "array " + number(t->u.karray->lower) + " " + number(t->u.karray->upper) +
                (t->u.karray->stringp ? " string" : "") + " by ";
        write(t->u.karray->range_type, depth, out);
        *out += " of ";
        write(t->u.karray->element_type, depth, out);
        return;
      case DEBUG_KIND_SET:
        *out += t->u.kset->bitstringp ? "bit string set of " : "set of ";
        write(t->u.kset->type, depth, out);
        return;
      case DEBUG_KIND_OFFSET:
        *out += "offset in ";
        write(t->u.koffset->base_type, depth, out);
        *out += " to ";
        write(t->u.koffset->target_type, depth, out);
        return;
      case DEBUG_KIND_ENUM:
        enumeration(t, out);
        return;
      case DEBUG_KIND_TAGGED:
        *out += std::string(kind_word(t)) + " " + text(t->u.knamed->name->name);
        if (depth < depth_limit) {
          *out += "{";
          write(t->u.knamed->type, depth + 1, out);
          *out += "}";
        }
        return;
      default:
        structure(t, depth, out);
        return;
    }
  }

  void enumeration(debug_type t, std::string* out) {
    *out += "enum{";
    if (t->u.kenum == nullptr) {
      *out += "?}";
      return;
    }
    for (size_t i = 0; t->u.kenum->names[i] != nullptr && out->size() < line_limit; ++i)
      *out += text(t->u.kenum->names[i]) + "=" + number(t->u.kenum->values[i]) + ",";
    *out += "}";
  }

  static const char* visibility(debug_visibility v) {
    switch (v) {
      case DEBUG_VISIBILITY_PUBLIC: return "public ";
      case DEBUG_VISIBILITY_PROTECTED: return "protected ";
      case DEBUG_VISIBILITY_PRIVATE: return "private ";
      default: return "";
    }
  }

  // A struct, union, class or union class (the kinds that remain).
  void structure(debug_type t, int depth, std::string* out) {
    static const char* const words[] = {"struct", "union", "class", "union class"};
    *out += words[t->kind - DEBUG_KIND_STRUCT] + number(t->size);
    const debug_class_record* c = t->u.kclass;
    if (c == nullptr) {
      *out += "{?}";
      return;
    }
    if (depth >= depth_limit) return;
    *out += "{";
    for (debug_baseclass** b = c->baseclasses; b != nullptr && *b != nullptr; ++b) {
      *out += std::string("base ") + visibility((*b)->visibility) +
              ((*b)->is_virtual ? "virtual " : "") + number((*b)->bitpos) + " ";
      write((*b)->type, depth + 1, out);
      *out += ";";
    }
    for (debug_field** f = c->fields; f != nullptr && *f != nullptr; ++f) {
      *out += text((*f)->name) + ":" + visibility((*f)->visibility);
      write((*f)->type, depth + 1, out);
      *out += (*f)->static_member
                  ? " static " + text((*f)->u.s.physname)
                  : " at " + number((*f)->u.f.bitpos) + " " + number((*f)->u.f.bitsize);
      *out += ";";
    }
    for (debug_method** m = c->methods; m != nullptr && *m != nullptr; ++m) {
      *out += text((*m)->name) + "::";
      for (debug_method_variant** v = (*m)->variants; v != nullptr && *v != nullptr; ++v) {
        *out += text((*v)->physname) + " " + visibility((*v)->visibility) +
                ((*v)->constp ? "const " : "") + ((*v)->volatilep ? "volatile " : "") +
                number((*v)->voffset) + " ";
        if ((*v)->context != nullptr) {
          *out += "in ";
          write((*v)->context, depth + 1, out);
          *out += " ";
        }
        write((*v)->type, depth + 1, out);
        *out += ",";
      }
      *out += ";";
    }
    if (c->vptrbase == t) {
      *out += "own vptr";
    } else if (c->vptrbase != nullptr) {
      *out += "vptr in ";
      write(c->vptrbase, depth + 1, out);
    }
    *out += "}";
  }
};

// The lines of what the record says.
inline std::vector<std::string> meaning(debug_info_handle* handle) {
  meaning_writer w;
  w.record(handle);
  return w.lines;
}

}  // namespace debug_fuzz
