// The new-ABI printer: walks a component tree into one growing text. Declarators are built
// "inside out": a type pushes its modifiers (pointers, qualifiers, the name being declared)
// on a pending list, and whoever reaches the innermost point prints them in C order.
#include <cstdlib>
#include <cstring>

#include "support/char_class.h"
#include "support/demangle/v3_demangle.h"

namespace {

// Links live in the stack frames of print_cast and print_typed_name, so each must be popped before
// its frame returns. The head is the template whose arguments resolve the parameters being
// printed; previous leads to the enclosing one.
struct template_context {
  template_context* previous;
  const v3_component* template_node;
};

// One entry of the pending list, held in the frame that pushed it. The head was pushed last and
// lies closest to the type being printed; next leads outwards. Whoever prints the entry sets
// printed, and the pushing frame tests that flag afterwards to learn whether it still has to print
// the modifier itself.
struct pending_modifier {
  pending_modifier* next;
  const v3_component* mod;
  int printed;
  // The template context at the time of the push. It is put back while the modifier prints, so
  // parameters inside the modifier resolve against the right arguments however deep the printing
  // has gone.
  template_context* templates;
};

struct v3_printer {
  demangle_options options;
  char* buffer;  // null once printing has failed
  size_t length;
  size_t allocated;
  template_context* templates;
  pending_modifier* modifiers;
  int allocation_failed;
  int depth;
  // Appends that end below this need no check: min(allocated, output limit), 0 once failed.
  size_t room_below;
};

// Enough for a name with its three this-qualifiers, or an array with its three plain qualifiers. A
// longer chain makes printing fail instead of writing past the array.
constexpr int max_pushed_modifiers = 4;

bool java_mode(const v3_printer* pr) { return (pr->options & DEMANGLE_JAVA) != 0; }
const char* scope_text(const v3_printer* pr) { return java_mode(pr) ? "." : "::"; }

bool is_this_qualifier(const v3_component* node) {
  return node && (node->kind == V3_RESTRICT_THIS || node->kind == V3_VOLATILE_THIS ||
                  node->kind == V3_CONST_THIS);
}

bool is_plain_qualifier(v3_component_kind kind) {
  return kind == V3_RESTRICT || kind == V3_VOLATILE || kind == V3_CONST;
}

// A malformed tree (or one beyond the limits) ends printing without the allocation flag.
void fail(v3_printer* pr) {
  // Freeing null does nothing, so failing twice is harmless. With room_below at 0 the quick path
  // in append is never taken, and append_growing returns at once on the null buffer, so callers
  // can go on appending without checks.
  std::free(pr->buffer);
  pr->buffer = nullptr;
  pr->room_below = 0;
}

// Has to run after every change of allocated, or the quick path would compare against a stale
// bound.
void set_room(v3_printer* pr) {
  pr->room_below = pr->allocated < demangle_output_limit ? pr->allocated : demangle_output_limit;
}

void append_growing(v3_printer* pr, const char* text, size_t n) {
  if (!pr->buffer) return;
  // The test of n alone comes first so that the sum in the second test cannot wrap around.
  if (n > demangle_output_limit || pr->length + n > demangle_output_limit) {
    fail(pr);
    return;
  }
  if (pr->length + n > pr->allocated) {
    // Capacity doubles until the text fits: with 10 bytes allocated, 8 used and 15 to add, 23 are
    // needed, so the size goes 10, 20, 40.
    size_t size = pr->allocated ? pr->allocated : 1;
    while (size < pr->length + n) size *= 2;  // bounded by twice the output limit
    char* grown = static_cast<char*>(std::realloc(pr->buffer, size));
    if (!grown) {
      // When realloc fails the old block is still owned here, and fail frees it. The flag is what
      // lets v3_print report lack of memory apart from a bad tree.
      fail(pr);
      pr->allocation_failed = 1;
      return;
    }
    pr->buffer = grown;
    pr->allocated = size;
    set_room(pr);
  }
  std::memcpy(pr->buffer + pr->length, text, n);
  pr->length += n;
}

// Nearly every append fits the buffer; only the others take the checks of growth.
inline void append(v3_printer* pr, const char* text, size_t n) {
  // The comparison is strict, so an append that ends exactly at the bound takes the slow path,
  // which copies it without growing if it still fits.
  if (pr->length + n < pr->room_below) {
    std::memcpy(pr->buffer + pr->length, text, n);
    pr->length += n;
  } else {
    append_growing(pr, text, n);
  }
}

inline void append(v3_printer* pr, char c) {
  if (pr->length + 1 < pr->room_below) pr->buffer[pr->length++] = c;
  else append_growing(pr, &c, 1);
}

// Literal texts: their length is known without a scan.
template <size_t N>
inline void append(v3_printer* pr, const char (&text)[N]) {
  // N counts the terminating NUL of the literal, which must not go into the text.
  append(pr, text, N - 1);
}

void append_text(v3_printer* pr, const char* text) { append(pr, text, std::strlen(text)); }


// Gives NUL for an empty or failed buffer, so callers can compare the result with a character
// without checking first.
char last_char(const v3_printer* pr) {
  return pr->buffer && pr->length > 0 ? pr->buffer[pr->length - 1] : '\0';
}

void print_node(v3_printer* pr, const v3_component* dc);
void print_modifier_list(v3_printer* pr, pending_modifier* mods, bool this_qualifiers);

// Java names carry "__U<hex>_" escapes for characters outside identifiers.
void print_java_name(v3_printer* pr, const char* text, size_t length) {
  const char* end = text + length;
  const char* p = text;
  while (p < end) {
    // An escape such as "__U2e_" yields code 0x2e and prints as ".". The length test keeps the
    // reads of p[1] and p[2] inside the name, which is bounded by its length and not by a NUL.
    if (end - p > 3 && p[0] == '_' && p[1] == '_' && p[2] == 'U') {
      const char* q = p + 3;
      unsigned long code = 0;
      bool overflow = false;
      while (q < end && hex_digit_values[static_cast<unsigned char>(*q)] < 16) {
        code = code * 16 + hex_digit_values[static_cast<unsigned char>(*q)];
        // Holding the code at 0xffff keeps the next multiplication small however many digits
        // follow; the overflow flag remembers that the value is no longer real.
        if (code > 0xffff) overflow = true, code = 0xffff;
        ++q;
      }
      // Code 0 would cut the text short; it is copied as written, like codes above 255.
      if (q < end && *q == '_' && !overflow && code != 0 && code <= 255) {
        append(pr, static_cast<char>(code));
        p = q + 1;
        continue;
      }
    }
    // An escape that was not accepted loses only its first character here, and scanning resumes at
    // the next one, so the rest is copied or examined again.
    append(pr, *p++);
  }
}

void print_template_arguments(v3_printer* pr, const v3_component* arguments) {
  // Keeps "operator<" followed by arguments from reading as a shift: it prints "operator< <int>".
  if (last_char(pr) == '<') append(pr, ' ');
  append(pr, '<');
  print_node(pr, arguments);
  // Nested closings come out as "> >", so that they do not form a ">>" token. v3_demangle_java
  // relies on being able to drop this space again.
  if (last_char(pr) == '>') append(pr, ' ');
  append(pr, '>');
}

// Prints the target type of a conversion. For a template, its own arguments become the context
// while its name prints, and the context is popped before the argument list, whose parameters
// belong to the enclosing template. Pending modifiers are hidden meanwhile so that nothing inside
// the type picks them up.
void print_cast(v3_printer* pr, const v3_component* type) {
  if (!type || type->kind != V3_TEMPLATE) {
    print_node(pr, type);
    return;
  }
  pending_modifier* saved_modifiers = pr->modifiers;
  pr->modifiers = nullptr;
  template_context context = {pr->templates, type};
  pr->templates = &context;
  print_node(pr, type->left);
  pr->templates = context.previous;
  print_template_arguments(pr, type->right);
  pr->modifiers = saved_modifiers;
}

// Prints the modifier's own text only, not the type it applies to. Kinds without a case, such as a
// plain name pushed by print_typed_name, are printed as whole nodes.
void print_modifier(v3_printer* pr, const v3_component* mod) {
  switch (mod->kind) {
    case V3_TYPED_NAME: print_node(pr, mod->left); return;
    case V3_RESTRICT: case V3_RESTRICT_THIS: append(pr, " restrict"); return;
    case V3_VOLATILE: case V3_VOLATILE_THIS: append(pr, " volatile"); return;
    case V3_CONST: case V3_CONST_THIS: append(pr, " const"); return;
    case V3_VENDOR_QUALIFIER:
      append(pr, ' ');
      print_node(pr, mod->right);
      return;
    case V3_POINTER:
      // Java output shows no pointer mark, so the type stands alone.
      if (!java_mode(pr)) append(pr, '*');
      return;
    case V3_REFERENCE: append(pr, '&'); return;
    case V3_COMPLEX: append(pr, "complex "); return;
    case V3_IMAGINARY: append(pr, "imaginary "); return;
    case V3_MEMBER_POINTER_TYPE:
      // Directly after an opening parenthesis no space is wanted: "int (A::*)(char)".
      if (last_char(pr) != '(') append(pr, ' ');
      print_node(pr, mod->left);
      append(pr, "::*");
      return;
    default: print_node(pr, mod); return;
  }
}

// Prints everything of a function type except its return type: the pending modifiers, among them
// the function's name, then the parameters, then the this-qualifiers. A pointer or reference needs
// parentheses to bind before the parameter list, as in "int (*)(char)", while a plain name gives
// "f(char)".
void print_function_params(v3_printer* pr, const v3_component* function,
                           pending_modifier* mods) {
  bool need_paren = false, need_space = false;
  for (pending_modifier* m = mods; m && !m->printed; m = m->next) {
    v3_component_kind kind = m->mod->kind;
    if (is_plain_qualifier(kind) || kind == V3_VENDOR_QUALIFIER || kind == V3_COMPLEX ||
        kind == V3_IMAGINARY || kind == V3_MEMBER_POINTER_TYPE) {
      need_paren = need_space = true;
      break;
    }
    if (kind == V3_POINTER || kind == V3_REFERENCE) {
      need_paren = true;
      break;
    }
  }
  // A function type with a return type but nothing pending gets an empty pair: "int ()(char)".
  if (function->left && (!mods || mods->printed)) need_paren = true;
  if (need_paren) {
    char last = last_char(pr);
    if (need_space) {
      if (last != ' ') append(pr, ' ');
    } else if (last != '(' && last != '*' && last != ' ') {
      append(pr, ' ');
    }
    append(pr, '(');
  }
  // The parameters are types of their own; with the list left in place they would print the
  // modifiers of the surrounding declarator.
  pending_modifier* saved = pr->modifiers;
  pr->modifiers = nullptr;
  print_modifier_list(pr, mods, false);
  if (need_paren) append(pr, ')');
  append(pr, '(');
  if (function->right) print_node(pr, function->right);
  append(pr, ')');
  // The first pass skipped the this-qualifiers without marking them printed, so this second pass
  // finds them and puts them after the parameters: "f(int) const".
  print_modifier_list(pr, mods, true);
  pr->modifiers = saved;
}

// Prints the bounds, with any pending modifiers before them. A pointer to an array of three int
// gives "int (*) [3]"; the parentheses show that the pointer applies to the array and not to its
// elements.
void print_array_part(v3_printer* pr, const v3_component* array, pending_modifier* mods) {
  bool need_space = true;
  pending_modifier* first = mods;
  while (first && first->printed) first = first->next;
  if (first) {
    if (first->mod->kind == V3_ARRAY_TYPE) {
      // An outer array prints its own bounds first: int (*) [3][4].
      need_space = false;
      // For int [3][4] the inner array arrives here with the outer one pending. The outer prints "
      // [3]" including its space, then this call adds "[4]" without another.
      print_modifier_list(pr, mods, false);
    } else {
      append(pr, " (");
      print_modifier_list(pr, mods, false);
      append(pr, ')');
    }
  }
  if (need_space) append(pr, ' ');
  append(pr, '[');
  if (array->left) print_node(pr, array->left);
  append(pr, ']');
}

// Prints pending modifiers from the innermost outwards, skipping those already printed. With
// this_qualifiers false, the this-qualifiers are passed over and stay pending for a later call.
void print_modifier_list(v3_printer* pr, pending_modifier* mods, bool this_qualifiers) {
  for (pending_modifier* m = mods; m && pr->buffer; m = m->next) {
    if (m->printed) continue;
    if (!this_qualifiers && is_this_qualifier(m->mod)) continue;
    // Set before printing, because printing the modifier may walk the same list again and must not
    // meet this entry as unprinted.
    m->printed = 1;
    template_context* saved_templates = pr->templates;
    pr->templates = m->templates;
    const v3_component* mod = m->mod;
    if (mod->kind == V3_FUNCTION_TYPE) {
      // A function or array has to place the remaining modifiers inside its own syntax, so it
      // takes over the rest of the list and the loop ends here.
      print_function_params(pr, mod, m->next);
      pr->templates = saved_templates;
      return;
    }
    if (mod->kind == V3_ARRAY_TYPE) {
      print_array_part(pr, mod, m->next);
      pr->templates = saved_templates;
      return;
    }
    if (mod->kind == V3_LOCAL_NAME) {
      pending_modifier* saved_modifiers = pr->modifiers;
      pr->modifiers = nullptr;
      print_node(pr, mod->left);
      append_text(pr, scope_text(pr));
      // print_typed_name pushed these qualifiers as separate entries, so they are stripped here;
      // otherwise they would print both with the name and after the parameters.
      const v3_component* entity = mod->right;
      while (is_this_qualifier(entity)) entity = entity->left;
      print_node(pr, entity);
      pr->modifiers = saved_modifiers;
      pr->templates = saved_templates;
      return;
    }
    print_modifier(pr, mod);
    pr->templates = saved_templates;
  }
}

// Pushes the name and its this-qualifiers, then prints the type, which pulls them in where they
// belong. The name is pushed last and so is the head of the list, with its qualifiers behind it.
void print_typed_name(v3_printer* pr, const v3_component* dc) {
  pending_modifier entries[max_pushed_modifiers];
  pending_modifier* saved_modifiers = pr->modifiers;
  int pushed = 0;
  const v3_component* typed = dc->left;
  while (typed) {
    if (pushed == max_pushed_modifiers) {
      // The entries live in this frame, so each early exit puts the caller's list back; otherwise
      // pr->modifiers would point into a dead frame.
      pr->modifiers = saved_modifiers;
      return fail(pr);
    }
    entries[pushed] = {pr->modifiers, typed, 0, pr->templates};
    pr->modifiers = &entries[pushed++];
    if (!is_this_qualifier(typed)) break;
    typed = typed->left;
  }
  if (!typed) {
    pr->modifiers = saved_modifiers;
    return fail(pr);
  }

  template_context context;
  bool template_pushed = false;
  if (typed->kind == V3_TEMPLATE) {
    // A template function's signature refers to parameters of that function, so its arguments must
    // be the context while the type prints. The name entry was pushed earlier and keeps the outer
    // context.
    context = {pr->templates, typed};
    pr->templates = &context;
    template_pushed = true;
  }
  // A local entity's own this-qualifiers go just below the name, so they print after it.
  if (typed->kind == V3_LOCAL_NAME) {
    for (const v3_component* local = typed->right; is_this_qualifier(local); local = local->left) {
      if (pushed == max_pushed_modifiers) {
        pr->modifiers = saved_modifiers;
        if (template_pushed) pr->templates = context.previous;
        return fail(pr);
      }
      // The name moves up one slot and the qualifier takes its old place and link: with the name
      // in slot 0, the list becomes slot 1 (name), slot 0 (qualifier), then the caller's list. The
      // name therefore stays at the head.
      entries[pushed] = entries[pushed - 1];
      entries[pushed].next = &entries[pushed - 1];
      entries[pushed - 1] = {entries[pushed - 1].next, local, 0, pr->templates};
      pr->modifiers = &entries[pushed++];
    }
  }

  print_node(pr, dc->right);
  if (template_pushed) pr->templates = context.previous;
  // A type that is not a function may leave the entries unprinted. Walking back from the last slot
  // puts the name first and then its qualifiers.
  while (pushed > 0) {
    --pushed;
    if (!entries[pushed].printed) {
      append(pr, ' ');
      print_modifier(pr, entries[pushed].mod);
    }
  }
  pr->modifiers = saved_modifiers;
}

// Makes the array itself a pending modifier while its element type prints. If the element holds a
// function pointer, the array is printed within that declarator, as in "void (* [3])(int)";
// otherwise the bounds follow the element type here.
void print_array_type(v3_printer* pr, const v3_component* dc) {
  pending_modifier entries[max_pushed_modifiers];
  pending_modifier* saved_modifiers = pr->modifiers;
  entries[0] = {pr->modifiers, dc, 0, pr->templates};
  pr->modifiers = &entries[0];
  int pushed = 1;
  // Qualifiers that apply to the array belong with its element type when printed.
  for (pending_modifier* m = saved_modifiers; m && is_plain_qualifier(m->mod->kind); m = m->next) {
    if (m->printed) continue;
    if (pushed == max_pushed_modifiers) {
      pr->modifiers = saved_modifiers;
      return fail(pr);
    }
    entries[pushed] = *m;
    entries[pushed].next = pr->modifiers;
    pr->modifiers = &entries[pushed++];
    // The copy in this frame now stands for the qualifier. Marking the original keeps the frame
    // that pushed it from printing it a second time.
    m->printed = 1;
  }
  print_node(pr, dc->right);
  pr->modifiers = saved_modifiers;
  // The element type already printed the bounds through the modifier list, and the hoisted
  // qualifiers, being nearer the head, were handled on the way.
  if (entries[0].printed) return;
  while (--pushed > 0) print_modifier(pr, entries[pushed].mod);
  // The array entry is off the list by now, so pr->modifiers holds only what surrounds the array.
  // A const array of three int ends as "int const [3]".
  print_array_part(pr, dc, pr->modifiers);
}

// Operators inside expressions print bare: "+", not "operator+".
void print_expression_operator(v3_printer* pr, const v3_component* op) {
  if (op->kind == V3_OPERATOR) append(pr, op->op->text, static_cast<size_t>(op->op->text_length));
  else if (op->kind == V3_EXTENDED_OPERATOR) print_node(pr, op->right);
  else print_node(pr, op);
}

// Picks the shortest form the type allows: a number with a suffix, "true" or "false", or else a
// cast such as "(T)5".
void print_literal(v3_printer* pr, const v3_component* dc) {
  bool negative = dc->kind == V3_NEGATIVE_LITERAL;
  const v3_component* type = dc->left;
  const v3_component* value = dc->right;
  int print_kind = type->kind == V3_BUILTIN_TYPE ? type->builtin->print_kind : 0;
  if (print_kind >= 1 && print_kind <= 6 && value->kind == V3_NAME) {
    // Indexed by print_kind, with slot 0 only as filler: value 5 prints as "5" for kind 1, "5u"
    // for kind 2 and "5ull" for kind 6.
    static const char* const suffixes[] = {"", "", "u", "l", "ul", "ll", "ull"};
    if (negative) append(pr, '-');
    print_node(pr, value);
    append_text(pr, suffixes[print_kind]);
    return;
  }
  // Only an exact "0" or "1" becomes a word; a negative or other value falls through to the cast
  // form, so nothing is lost.
  if (print_kind == 7 && !negative && value->kind == V3_NAME && value->length == 1 &&
      (value->text[0] == '0' || value->text[0] == '1')) {
    if (value->text[0] == '0') append(pr, "false");
    else append(pr, "true");
    return;
  }
  append(pr, '(');
  print_node(pr, type);
  append(pr, ')');
  if (negative) append(pr, '-');
  if (print_kind == 8) append(pr, '[');
  print_node(pr, value);
  if (print_kind == 8) append(pr, ']');
}

// Must cover every kind in the matching case group of print_node_inner, which passes the result
// straight to strlen; null is only for kinds outside that group.
const char* special_name_text(v3_component_kind kind) {
  switch (kind) {
    case V3_VTABLE: return "vtable for ";
    case V3_VTT: return "VTT for ";
    case V3_TYPEINFO: return "typeinfo for ";
    case V3_TYPEINFO_NAME: return "typeinfo name for ";
    case V3_TYPEINFO_FN: return "typeinfo fn for ";
    case V3_NONVIRTUAL_THUNK: return "non-virtual thunk to ";
    case V3_VIRTUAL_THUNK: return "virtual thunk to ";
    case V3_COVARIANT_THUNK: return "covariant return thunk to ";
    case V3_JAVA_CLASS: return "java Class for ";
    case V3_GUARD_VARIABLE: return "guard variable for ";
    case V3_REFERENCE_TEMPORARY: return "reference temporary for ";
    case V3_HIDDEN_ALIAS: return "hidden alias for ";
    default: return nullptr;
  }
}

void print_node_inner(v3_printer* pr, const v3_component* dc) {
  switch (dc->kind) {
    case V3_NAME:
      if (java_mode(pr)) print_java_name(pr, dc->text, static_cast<size_t>(dc->length));
      else append(pr, dc->text, static_cast<size_t>(dc->length));
      return;
    case V3_QUALIFIED_NAME: case V3_LOCAL_NAME:
      print_node(pr, dc->left);
      append_text(pr, scope_text(pr));
      print_node(pr, dc->right);
      return;
    case V3_TYPED_NAME: print_typed_name(pr, dc); return;
    case V3_TEMPLATE: {
      // The name and arguments must not absorb modifiers that apply to the whole template type, so
      // the list is hidden and then restored for the caller.
      pending_modifier* saved = pr->modifiers;
      pr->modifiers = nullptr;
      print_node(pr, dc->left);
      print_template_arguments(pr, dc->right);
      pr->modifiers = saved;
      return;
    }
    case V3_TEMPLATE_PARAM: {
      if (!pr->templates) return fail(pr);
      const v3_component* argument = pr->templates->template_node->right;
      // Counts down along the argument list: number 0 stops at the first argument, number 1 at the
      // second. Running off the end leaves argument null, which fails below.
      for (intptr_t i = dc->number; argument; argument = argument->right, --i) {
        if (argument->kind != V3_TEMPLATE_ARGUMENT_LIST) return fail(pr);
        if (i <= 0) break;
      }
      if (!argument) return fail(pr);
      template_context* saved = pr->templates;
      // The argument was written outside this template, so its own parameters belong to the
      // enclosing context. With the current context kept, an argument that is itself parameter 0
      // would resolve to itself until the depth limit.
      pr->templates = saved->previous;
      print_node(pr, argument->left);
      pr->templates = saved;
      return;
    }
    case V3_CTOR: print_node(pr, dc->right); return;
    case V3_DTOR:
      append(pr, '~');
      print_node(pr, dc->right);
      return;
    case V3_VTABLE: case V3_VTT: case V3_TYPEINFO: case V3_TYPEINFO_NAME: case V3_TYPEINFO_FN:
    case V3_NONVIRTUAL_THUNK: case V3_VIRTUAL_THUNK: case V3_COVARIANT_THUNK:
    case V3_JAVA_CLASS: case V3_GUARD_VARIABLE: case V3_REFERENCE_TEMPORARY:
    case V3_HIDDEN_ALIAS:
      append_text(pr, special_name_text(dc->kind));
      print_node(pr, dc->left);
      return;
    case V3_CONSTRUCTION_VTABLE:
      append(pr, "construction vtable for ");
      print_node(pr, dc->left);
      append(pr, "-in-");
      print_node(pr, dc->right);
      return;
    case V3_STANDARD_SUB: append(pr, dc->text, static_cast<size_t>(dc->length)); return;
    case V3_RESTRICT: case V3_VOLATILE: case V3_CONST:
      // The same qualifier already pending (a typedef'd qualified type) prints once.
      for (pending_modifier* m = pr->modifiers; m; m = m->next) {
        if (m->printed) continue;
        if (!is_plain_qualifier(m->mod->kind)) break;
        if (m->mod->kind == dc->kind) {
          print_node(pr, dc->left);
          return;
        }
      }
      [[fallthrough]];
    case V3_RESTRICT_THIS: case V3_VOLATILE_THIS: case V3_CONST_THIS:
    case V3_VENDOR_QUALIFIER: case V3_POINTER: case V3_REFERENCE: case V3_COMPLEX:
    case V3_IMAGINARY: {
      // The modifier waits here while the inner type prints. For a pointer to const int, "int"
      // prints first, nothing consumes the entries, and the frames unwind as " const" and then
      // "*", giving "int const*".
      pending_modifier entry = {pr->modifiers, dc, 0, pr->templates};
      pr->modifiers = &entry;
      print_node(pr, dc->left);
      if (!entry.printed) print_modifier(pr, dc);
      pr->modifiers = entry.next;
      return;
    }
    case V3_BUILTIN_TYPE:
      if (java_mode(pr))
        append(pr, dc->builtin->java_name, static_cast<size_t>(dc->builtin->java_name_length));
      else
        append(pr, dc->builtin->name, static_cast<size_t>(dc->builtin->name_length));
      return;
    case V3_VENDOR_TYPE: print_node(pr, dc->left); return;
    case V3_FUNCTION_TYPE: {
      bool return_after = (pr->options & DEMANGLE_RETURN_AFTER) != 0;
      // In this mode the name and parameters come first and the return type follows without a
      // space: "f(int)void".
      if (return_after) print_function_params(pr, dc, pr->modifiers);
      if (dc->left) {
        // The function waits on the list while its return type prints. If that type is a function
        // pointer, the whole function lands inside its declarator, as in "void (*f(int))(char)",
        // and entry.printed shows that nothing is left to do.
        pending_modifier entry = {pr->modifiers, dc, 0, pr->templates};
        pr->modifiers = &entry;
        print_node(pr, dc->left);
        pr->modifiers = entry.next;
        if (entry.printed || return_after) return;
        append(pr, ' ');
      }
      if (!return_after) print_function_params(pr, dc, pr->modifiers);
      return;
    }
    case V3_ARRAY_TYPE: print_array_type(pr, dc); return;
    case V3_MEMBER_POINTER_TYPE: {
      pending_modifier entry = {pr->modifiers, dc, 0, pr->templates};
      pr->modifiers = &entry;
      // The right child is the member's type and the left one its class. A member function type
      // prints the entry within its parentheses; for a data member it is still pending, and the
      // result is "int A::*".
      print_node(pr, dc->right);
      pr->modifiers = entry.next;
      if (!entry.printed) {
        append(pr, ' ');
        print_node(pr, dc->left);
        append(pr, "::*");
      }
      return;
    }
    case V3_ARGUMENT_LIST: case V3_TEMPLATE_ARGUMENT_LIST:
      // Long lists are walked, not recursed, so only nesting counts against the depth.
      for (const v3_component* element = dc; element && pr->buffer; element = element->right) {
        if (element != dc) {
          if (element->kind != dc->kind) return fail(pr);
          append(pr, ", ");
        }
        print_node(pr, element->left);
      }
      return;
    case V3_OPERATOR: {
      append(pr, "operator");
      // Operators spelled as words need the space: "operator new" but "operator+".
      if (char_has_class(dc->op->text[0], CHAR_LOWER)) append(pr, ' ');
      append(pr, dc->op->text, static_cast<size_t>(dc->op->text_length));
      return;
    }
    case V3_EXTENDED_OPERATOR:
      append(pr, "operator ");
      print_node(pr, dc->right);
      return;
    case V3_CAST:
      append(pr, "operator ");
      print_cast(pr, dc->left);
      return;
    case V3_UNARY: {
      const v3_component* op = dc->left;
      if (op->kind == V3_CAST) {
        append(pr, '(');
        print_cast(pr, op->left);
        append(pr, ')');
      } else {
        print_expression_operator(pr, op);
      }
      append(pr, '(');
      print_node(pr, dc->right);
      append(pr, ')');
      return;
    }
    case V3_BINARY: {
      const v3_component* arguments = dc->right;
      // The two operands hang under a separate arguments node; any other shape is malformed.
      if (!arguments || arguments->kind != V3_BINARY_ARGUMENTS) return fail(pr);
      const v3_component* op = dc->left;
      // A ">" inside template arguments would close them; the extra parentheses keep it in.
      bool greater = op->kind == V3_OPERATOR && op->op->text_length == 1 && op->op->text[0] == '>';
      if (greater) append(pr, '(');
      append(pr, '(');
      print_node(pr, arguments->left);
      append(pr, ") ");
      print_expression_operator(pr, op);
      append(pr, " (");
      print_node(pr, arguments->right);
      append(pr, ')');
      if (greater) append(pr, ')');
      return;
    }
    case V3_TRINARY: {
      // The three operands are split over two nodes: the condition on the left of the first, and
      // the two alternatives in the node on its right.
      const v3_component* first = dc->right;
      if (!first || first->kind != V3_TRINARY_FIRST || !first->right ||
          first->right->kind != V3_TRINARY_REST)
        return fail(pr);
      append(pr, '(');
      print_node(pr, first->left);
      append(pr, ") ");
      print_expression_operator(pr, dc->left);
      append(pr, " (");
      print_node(pr, first->right->left);
      append(pr, ") : (");
      print_node(pr, first->right->right);
      append(pr, ')');
      return;
    }
    case V3_LITERAL: case V3_NEGATIVE_LITERAL: print_literal(pr, dc); return;
    default: return fail(pr);
  }
}

// Every descent into the tree goes through here, which bounds recursion on deep or cyclic input
// and makes a missing child fail the whole print. After a failure it returns at once, so callers
// need no check between steps.
void print_node(v3_printer* pr, const v3_component* dc) {
  if (!pr->buffer) return;
  if (!dc || ++pr->depth > 2 * demangle_depth_limit) {
    fail(pr);
    // A null node stops the test before the increment, so only the other path has a count to take
    // back.
    if (dc) --pr->depth;
    return;
  }
  print_node_inner(pr, dc);
  --pr->depth;
}

}  // namespace

// Returns a NUL-terminated text from malloc that the caller must free, with the allocated size,
// not the text length, in result. On failure it returns null, and result is 1 for lack of memory
// or 0 for a malformed tree or too much output.
char* v3_print(demangle_options options, const v3_component* tree, int estimate, size_t* result) {
  v3_printer pr{};
  pr.options = options;
  // The extra byte is for the final NUL, so a correct estimate avoids any regrowth. The estimate
  // is only a hint; zero or less starts with one byte.
  size_t size = estimate > 0 ? static_cast<size_t>(estimate) + 1 : 1;
  if (size > demangle_output_limit) size = demangle_output_limit;
  pr.buffer = static_cast<char*>(std::malloc(size));
  if (!pr.buffer) {
    *result = 1;
    return nullptr;
  }
  pr.allocated = size;
  set_room(&pr);
  print_node(&pr, tree);
  // The terminator goes through append as well, so it may still grow the buffer or fail; the null
  // check has to come after it.
  append(&pr, '\0');
  if (!pr.buffer) {
    *result = static_cast<size_t>(pr.allocation_failed);
    return nullptr;
  }
  *result = pr.allocated;
  return pr.buffer;
}

// Demangles with Java conventions and rewrites array types. Returns null on any failure without
// telling the reasons apart; otherwise the caller gets the buffer from v3_demangle_to_text.
char* v3_demangle_java(const char* mangled) {
  int failed;
  char* text = v3_demangle_to_text(mangled, DEMANGLE_PARAMS | DEMANGLE_JAVA | DEMANGLE_RETURN_AFTER,
                                   &failed);
  if (!text) return nullptr;
  // JArray<T> prints as T[]; the rewrite only shortens, so it runs in place.
  char* read = text;
  char* write = text;
  // Number of arrays still open. "JArray<JArray<int> >" raises it to 2, and each ">" then writes
  // "[]" after dropping the space before it, giving "int[][]".
  int nesting = 0;
  while (*read) {
    if (std::strncmp(read, "JArray<", 7) == 0) {
      read += 7;
      ++nesting;
    } else if (nesting > 0 && *read == '>') {
      while (write > text && write[-1] == ' ') --write;
      *write++ = '[';
      *write++ = ']';
      --nesting;
      ++read;
    } else {
      *write++ = *read++;
    }
  }
  *write = '\0';
  return text;
}
