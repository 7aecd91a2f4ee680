// The new-ABI parser: reads a mangled name into a tree of components held in one array.
// Every production returns a node or null; null means the name is not demangled and travels
// up unchanged. Nesting is bounded so that no input can exhaust the stack.
#include <climits>
#include <cstring>

#include "support/char_class.h"
#include "support/demangle/v3_demangle.h"

namespace {

// Reads a mangled name by recursive descent, moving one cursor from left to right without going
// back. The productions share the parser state: nodes handed out from one array, a table of
// earlier pieces for back references, the last class name for constructors, and a size estimate
// for the printer. v3_parser_init must run first, then the caller sets both arrays, then
// v3_parse_mangled_name or v3_parse_type starts the descent. Encodings, names, types and
// expressions call one another, and v3_make_component turns a failed operand into a null parent.
bool is_digit(char c) { return char_has_class(c, CHAR_DIGIT); }
bool is_lower(char c) { return char_has_class(c, CHAR_LOWER); }
bool is_upper(char c) { return char_has_class(c, CHAR_UPPER); }
bool is_this_qualifier(const v3_component* node) {
  return node && (node->kind == V3_RESTRICT_THIS || node->kind == V3_VOLATILE_THIS ||
                  node->kind == V3_CONST_THIS);
}

// Gives '\0' at the end of the input, so lookahead tests fail there by themselves and callers need
// no bounds check.
char peek(const v3_parser* p) { return p->cursor < p->end ? *p->cursor : '\0'; }
char peek_next(const v3_parser* p) { return p->cursor + 1 < p->end ? p->cursor[1] : '\0'; }
char next_char(v3_parser* p) { return p->cursor < p->end ? *p->cursor++ : '\0'; }
// Moves the cursor only on a match, so a failed test leaves the character for the next
// alternative.
bool check_char(v3_parser* p, char c) {
  if (peek(p) != c) return false;
  ++p->cursor;
  return true;
}

// Counts the recursion of one production; every exit of a guarded production leaves.
struct depth_guard {
  v3_parser* p;
  bool ok;
  // The count goes up even when the limit is passed, because the destructor takes one off in both
  // cases.
  explicit depth_guard(v3_parser* parser) : p(parser), ok(++parser->depth <= demangle_depth_limit) {}
  ~depth_guard() { --p->depth; }
};

// Hands out the next slot with a defined state. Slots are not given back when a production fails,
// and a full array gives null, which refuses the name.
v3_component* next_component(v3_parser* p) {
  if (p->components_used >= p->component_capacity) return nullptr;
  v3_component* node = &p->components[p->components_used++];
  node->kind = V3_NAME;
  node->left = nullptr;
  node->right = nullptr;
  return node;
}

// The text is not copied or terminated: it points into the input or at a static literal, and the
// length marks its end.
v3_component* make_name(v3_parser* p, const char* text, size_t length) {
  if (!text) return nullptr;
  v3_component* node = next_component(p);
  if (!node) return nullptr;
  node->kind = V3_NAME;
  node->text = text;
  node->length = static_cast<intptr_t>(length);
  return node;
}

// The number shares storage with the left pointer, so the kind alone tells a reader which of the
// two is valid.
v3_component* make_number_node(v3_parser* p, v3_component_kind kind, intptr_t number,
                               v3_component* right) {
  v3_component* node = next_component(p);
  if (!node) return nullptr;
  node->kind = kind;
  node->number = number;
  node->right = right;
  return node;
}

// Entries are numbered in the order they are added, and back references count on that order. A
// null node is refused, so callers can pass the result of a production without testing it first.
bool add_substitution(v3_parser* p, v3_component* node) {
  if (!node || p->subs_used >= p->sub_capacity) return false;
  p->subs[p->subs_used++] = node;
  return true;
}

// Reads an optional "n" and decimal digits; no digit gives 0. False on overflow.
bool parse_number(v3_parser* p, long* value) {
  bool negative = check_char(p, 'n');
  long result = 0;
  while (is_digit(peek(p))) {
    int digit = next_char(p) - '0';
    // Tests before multiplying, so the value stays within int. After 214748364 a digit 7 is
    // accepted and gives 2147483647, while an 8 is refused.
    if (result > (INT_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  *value = negative ? -result : result;
  return true;
}

// The sum is held to half the int range, so a long run of additions cannot overflow the field.
void add_estimate(v3_parser* p, long amount) {
  long sum = static_cast<long>(p->estimate) + amount;
  if (sum > INT_MAX / 2) sum = INT_MAX / 2;
  if (sum < INT_MIN / 2) sum = INT_MIN / 2;
  p->estimate = static_cast<int>(sum);
}

v3_component* parse_encoding(v3_parser* p, bool top_level);
v3_component* parse_name(v3_parser* p);
v3_component* parse_type(v3_parser* p);
v3_component* parse_expression(v3_parser* p);
v3_component* parse_template_args(v3_parser* p);
v3_component* parse_bare_function_type(v3_parser* p, bool has_return_type);

// Reads a length and that many characters: "3foo" gives a name of length 3 that points at "foo". A
// length below 1 or beyond the remaining input is refused before the text is touched.
v3_component* parse_source_name(v3_parser* p) {
  long length;
  if (!parse_number(p, &length) || length < 1 || length > p->end - p->cursor) return nullptr;
  const char* text = p->cursor;
  p->cursor += length;
  if ((p->options & DEMANGLE_JAVA) && peek(p) == '$') ++p->cursor;
  v3_component* name;
  // The length test comes first so that text[9] is known to lie inside the name.
  if (length >= 10 && std::memcmp(text, "_GLOBAL_", 8) == 0 &&
      (text[8] == '.' || text[8] == '_' || text[8] == '$') && text[9] == 'N') {
    static const char anonymous[] = "(anonymous namespace)";
    name = make_name(p, anonymous, sizeof anonymous - 1);
    add_estimate(p, 22 - length);
  } else {
    name = make_name(p, text, static_cast<size_t>(length));
  }
  // Remembered because a later C1 or D1 carries no class name of its own.
  p->last_name = name;
  return name;
}

// Binary search over rows sorted by their two code characters, with at most 6 probes for 49 rows.
// A new row must keep that order or lookups will miss. Characters are compared as unsigned so that
// the order does not depend on the sign of char.
const v3_operator* find_operator(char first, char second) {
  int low = 0, high = v3_operator_count;
  while (low < high) {
    int middle = low + (high - low) / 2;
    const v3_operator* row = &v3_operators[middle];
    unsigned char a = static_cast<unsigned char>(row->code[0]);
    unsigned char b = static_cast<unsigned char>(row->code[1]);
    unsigned char x = static_cast<unsigned char>(first), y = static_cast<unsigned char>(second);
    if (a == x && b == y) return row;
    if (a < x || (a == x && b < y)) low = middle + 1;
    else high = middle;
  }
  return nullptr;
}

v3_component* parse_operator_name(v3_parser* p) {
  char first = next_char(p);
  char second = next_char(p);
  if (first == '\0' || second == '\0') return nullptr;
  // The digit after v is the operand count and a source name follows: "v23foo" is an operator foo
  // with 2 operands.
  if (first == 'v' && is_digit(second)) {
    v3_component* name = parse_source_name(p);
    if (!name) return nullptr;
    return make_number_node(p, V3_EXTENDED_OPERATOR, second - '0', name);
  }
  // A conversion operator is named by its target type, so a type follows instead of a table
  // lookup.
  if (first == 'c' && second == 'v') return v3_make_component(p, V3_CAST, parse_type(p), nullptr);
  const v3_operator* row = find_operator(first, second);
  if (!row) return nullptr;
  v3_component* node = next_component(p);
  if (!node) return nullptr;
  node->kind = V3_OPERATOR;
  node->op = row;
  return node;
}

v3_component* parse_ctor_dtor_name(v3_parser* p) {
  // A constructor or destructor names the class read last; without one it names nothing.
  v3_component* class_name = p->last_name;
  if (!class_name) return nullptr;
  // The class name is printed a second time for the constructor or destructor, so its length is
  // added to the estimate.
  if (class_name->kind == V3_NAME || class_name->kind == V3_STANDARD_SUB)
    add_estimate(p, class_name->length);
  char letter = next_char(p);
  char digit = next_char(p);
  if (letter == 'C') {
    if (digit < '1' || digit > '3') return nullptr;
    return make_number_node(p, V3_CTOR, digit - '0', class_name);
  }
  // The caller comes here on C or D alone, so the letter is D at this point.
  if (digit < '0' || digit > '2') return nullptr;
  // Destructor digits start at 0 and are shifted by one, D0 to 1 and D2 to 3, which leaves 0 free
  // to mean no destructor in v3_ctor_dtor_kinds.
  return make_number_node(p, V3_DTOR, digit - '0' + 1, class_name);
}

v3_component* parse_unqualified_name(v3_parser* p) {
  char c = peek(p);
  if (is_digit(c)) return parse_source_name(p);
  if (is_lower(c)) {
    v3_component* node = parse_operator_name(p);
    if (node && node->kind == V3_OPERATOR) add_estimate(p, node->op->text_length + 7);
    return node;
  }
  if (c == 'C' || c == 'D') return parse_ctor_dtor_name(p);
  return nullptr;
}

// The first parameter has no digits and the numbered ones follow it: "T_" is 0, "T0_" is 1, "T1_"
// is 2.
v3_component* parse_template_param(v3_parser* p) {
  if (!check_char(p, 'T')) return nullptr;
  long number = 0;
  if (!check_char(p, '_')) {
    if (!parse_number(p, &number) || number < 0 || !check_char(p, '_')) return nullptr;
    ++number;
  }
  // The count goes into the printer's size estimate, since a short reference can expand to a long
  // text.
  ++p->referenced;
  return make_number_node(p, V3_TEMPLATE_PARAM, number, nullptr);
}

v3_component* make_standard_sub(v3_parser* p, const char* text, int length) {
  v3_component* node = next_component(p);
  if (!node) return nullptr;
  node->kind = V3_STANDARD_SUB;
  node->text = text;
  node->length = length;
  return node;
}

// "S" references: numbered entries of the table, or the standard abbreviations. At a
// nested-name prefix a constructor or destructor needs the full class name.
v3_component* parse_substitution(v3_parser* p, bool at_prefix) {
  if (!check_char(p, 'S')) return nullptr;
  char c = peek(p);
  if (c == '_' || is_digit(c) || is_upper(c)) {
    // "S_" is entry 0, and a base-36 number with digits 0-9 and A-Z gives the later ones plus one:
    // "S0_" is 1, "SA_" is 11 and "S10_" is 37.
    long id = 0;
    if (!check_char(p, '_')) {
      long number = 0;
      for (;;) {
        char d = next_char(p);
        int value;
        if (is_digit(d)) value = d - '0';
        else if (is_upper(d)) value = d - 'A' + 10;
        else if (d == '_') break;
        else return nullptr;
        if (number > (INT_MAX - value) / 36) return nullptr;
        number = number * 36 + value;
      }
      id = number + 1;
    }
    // A reference can name just what has been entered so far; a forward one refuses the name.
    if (id >= p->subs_used) return nullptr;
    ++p->referenced;
    // The stored node itself is returned, not a copy, so one node may hang at several places in
    // the tree and a change to it shows at each of them.
    return p->subs[id];
  }
  for (const v3_standard_sub& row : v3_standard_subs) {
    if (row.code != c) continue;
    ++p->cursor;
    bool full = (p->options & DEMANGLE_VERBOSE) != 0;
    // The next letter decides here, after the cursor has moved past the code: C or D means a
    // constructor or destructor follows.
    if (at_prefix && (peek(p) == 'C' || peek(p) == 'D')) full = true;
    if (row.last_name) {
      // A constructor that follows takes its name from last_name, so the abbreviation supplies the
      // class name as a separate node.
      p->last_name = make_standard_sub(p, row.last_name, row.last_name_length);
      if (!p->last_name) return nullptr;
    }
    const char* text = full ? row.full_expansion : row.short_expansion;
    int length = full ? row.full_length : row.short_length;
    add_estimate(p, length);
    return make_standard_sub(p, text, length);
  }
  return nullptr;
}

v3_component* parse_nested_name(v3_parser* p) {
  depth_guard guard(p);
  if (!guard.ok || !check_char(p, 'N')) return nullptr;
  // This-qualifiers wrap everything that follows, the first letter outermost.
  v3_component* outer = nullptr;
  // New qualifier nodes start with a null left side; this points at the one still waiting for its
  // operand. "NK3foo3barE" ends as a const-this node above the qualified name foo::bar.
  v3_component* innermost = nullptr;
  for (;;) {
    char c = peek(p);
    v3_component_kind kind;
    if (c == 'r') kind = V3_RESTRICT_THIS, add_estimate(p, 9);
    else if (c == 'V') kind = V3_VOLATILE_THIS, add_estimate(p, 9);
    else if (c == 'K') kind = V3_CONST_THIS, add_estimate(p, 6);
    else break;
    ++p->cursor;
    v3_component* node = v3_make_component(p, kind, nullptr, nullptr);
    if (!node) return nullptr;
    if (innermost) innermost->left = node;
    else outer = node;
    innermost = node;
  }

  v3_component* prefix = nullptr;
  // Grows the prefix to the left. For "N3foo3barE", foo becomes the prefix and is entered in the
  // table, then bar makes a qualified name of both, and E ends the loop. End of input matches no
  // branch and returns null.
  for (;;) {
    char c = peek(p);
    if (c == 'E') break;
    v3_component* component;
    bool substitution = false;
    if (is_digit(c) || is_lower(c) || c == 'C' || c == 'D') {
      component = parse_unqualified_name(p);
    } else if (c == 'S') {
      component = parse_substitution(p, true);
      substitution = true;
    } else if (c == 'T') {
      component = parse_template_param(p);
    } else if (c == 'I') {
      // Template arguments need something to apply to, so they cannot come first.
      if (!prefix) return nullptr;
      component = parse_template_args(p);
    } else {
      return nullptr;
    }
    if (!component) return nullptr;
    if (c == 'I') prefix = v3_make_component(p, V3_TEMPLATE, prefix, component);
    else if (prefix) prefix = v3_make_component(p, V3_QUALIFIED_NAME, prefix, component);
    else prefix = component;
    if (!prefix) return nullptr;
    // A back reference is already in the table and is not entered again. The complete name before
    // E is left out too, because parse_type_inner enters it when the name is used as a type.
    if (!substitution && peek(p) != 'E' && !add_substitution(p, prefix)) return nullptr;
  }
  ++p->cursor;
  if (!prefix) return nullptr;
  if (!innermost) return prefix;
  innermost->left = prefix;
  return outer;
}

v3_component* parse_local_name(v3_parser* p) {
  if (!check_char(p, 'Z')) return nullptr;
  // Not top level: the enclosing function must be read with its parameters so that the cursor
  // arrives at the E.
  v3_component* encoding = parse_encoding(p, false);
  if (!encoding || !check_char(p, 'E')) return nullptr;
  v3_component* entity;
  // A lone s stands for a string literal inside the function, which has no name of its own, so a
  // fixed text takes its place.
  if (check_char(p, 's')) {
    static const char literal[] = "string literal";
    entity = make_name(p, literal, sizeof literal - 1);
  } else {
    entity = parse_name(p);
  }
  if (!entity) return nullptr;
  if (check_char(p, '_')) {
    // The discriminator is checked and dropped, so local entities that differ in it alone give the
    // same tree.
    long discriminator;
    if (!parse_number(p, &discriminator) || discriminator < 0) return nullptr;
  }
  return v3_make_component(p, V3_LOCAL_NAME, encoding, entity);
}

v3_component* parse_name(v3_parser* p) {
  depth_guard guard(p);
  if (!guard.ok) return nullptr;
  char c = peek(p);
  if (c == 'N') return parse_nested_name(p);
  if (c == 'Z') return parse_local_name(p);
  v3_component* name;
  bool substitution = false;
  if (c == 'S' && peek_next(p) == 't') {
    // "St" is a prefix here and not a whole name: "St6vector" becomes a qualified name of std and
    // vector.
    p->cursor += 2;
    static const char std_text[] = "std";
    v3_component* scope = make_name(p, std_text, 3);
    name = v3_make_component(p, V3_QUALIFIED_NAME, scope, parse_unqualified_name(p));
    add_estimate(p, 3);
  } else if (c == 'S') {
    name = parse_substitution(p, false);
    substitution = true;
  } else {
    name = parse_unqualified_name(p);
  }
  if (!name) return nullptr;
  if (peek(p) == 'I') {
    // The template name is entered before its arguments are read, because entries made by the
    // arguments must get later numbers. A name that came from a back reference is not entered
    // again.
    if (!substitution && !add_substitution(p, name)) return nullptr;
    name = v3_make_component(p, V3_TEMPLATE, name, parse_template_args(p));
  }
  return name;
}

// Checks the form of a thunk's offsets and drops their values: h has one number, v has two, each
// closed by "_". A '\0' letter means the letter is still in the input, as in the covariant case,
// where two offsets follow one another.
bool parse_call_offset(v3_parser* p, char letter) {
  if (letter == '\0') letter = next_char(p);
  long ignored;
  if (letter == 'h') return parse_number(p, &ignored) && check_char(p, '_');
  if (letter == 'v')
    return parse_number(p, &ignored) && check_char(p, '_') && parse_number(p, &ignored) &&
           check_char(p, '_');
  return false;
}

v3_component* parse_special_name(v3_parser* p) {
  // Allows for the descriptive words printed before the name; some cases below correct the amount.
  add_estimate(p, 20);
  char first = next_char(p);
  char second = next_char(p);
  if (first == 'T') {
    switch (second) {
      case 'V':
        add_estimate(p, -5);
        return v3_make_component(p, V3_VTABLE, parse_type(p), nullptr);
      case 'T':
        add_estimate(p, -10);
        return v3_make_component(p, V3_VTT, parse_type(p), nullptr);
      case 'I': return v3_make_component(p, V3_TYPEINFO, parse_type(p), nullptr);
      case 'S': return v3_make_component(p, V3_TYPEINFO_NAME, parse_type(p), nullptr);
      case 'F': return v3_make_component(p, V3_TYPEINFO_FN, parse_type(p), nullptr);
      case 'J': return v3_make_component(p, V3_JAVA_CLASS, parse_type(p), nullptr);
      case 'h':
        if (!parse_call_offset(p, 'h')) return nullptr;
        return v3_make_component(p, V3_NONVIRTUAL_THUNK, parse_encoding(p, false), nullptr);
      case 'v':
        if (!parse_call_offset(p, 'v')) return nullptr;
        return v3_make_component(p, V3_VIRTUAL_THUNK, parse_encoding(p, false), nullptr);
      case 'c':
        if (!parse_call_offset(p, '\0') || !parse_call_offset(p, '\0')) return nullptr;
        return v3_make_component(p, V3_COVARIANT_THUNK, parse_encoding(p, false), nullptr);
      case 'C': {
        // The derived type comes first in the input but goes to the right side of the node, so
        // both types are read in separate steps before the node is made.
        v3_component* derived = parse_type(p);
        long offset;
        if (!derived || !parse_number(p, &offset) || offset < 0 || !check_char(p, '_'))
          return nullptr;
        v3_component* base = parse_type(p);
        add_estimate(p, 5);
        return v3_make_component(p, V3_CONSTRUCTION_VTABLE, base, derived);
      }
      default: return nullptr;
    }
  }
  if (first == 'G') {
    switch (second) {
      case 'V': return v3_make_component(p, V3_GUARD_VARIABLE, parse_name(p), nullptr);
      case 'R': return v3_make_component(p, V3_REFERENCE_TEMPORARY, parse_name(p), nullptr);
      case 'A': return v3_make_component(p, V3_HIDDEN_ALIAS, parse_encoding(p, false), nullptr);
      default: return nullptr;
    }
  }
  return nullptr;
}

// Template instances other than constructors, destructors and conversions mangle their
// return type; this-qualifiers above the template are looked through.
bool has_return_type(const v3_component* name) {
  while (is_this_qualifier(name)) name = name->left;
  // Only a template at the top counts. In "_Z1fIiEvT_" the name is the template f<int>, so v is
  // its return type and T_ its one parameter; a plain member of a class template has a qualified
  // name on top and gives false.
  if (!name || name->kind != V3_TEMPLATE) return false;
  const v3_component* inner = name->left;
  // Goes to the last part of the name, where a constructor, destructor or conversion would be.
  while (inner && (inner->kind == V3_QUALIFIED_NAME || inner->kind == V3_LOCAL_NAME))
    inner = inner->right;
  return !(inner && (inner->kind == V3_CTOR || inner->kind == V3_DTOR || inner->kind == V3_CAST));
}

v3_component* parse_encoding(v3_parser* p, bool top_level) {
  depth_guard guard(p);
  if (!guard.ok) return nullptr;
  char c = peek(p);
  // Special names start with T or G, letters that parse_name does not accept, so one character
  // decides.
  if (c == 'G' || c == 'T') return parse_special_name(p);
  v3_component* name = parse_name(p);
  if (!name) return nullptr;
  // Without parameters the parse ends after the name and leaves the signature unread. The
  // this-qualifiers belong to that signature, so they are removed as well.
  if (top_level && !(p->options & DEMANGLE_PARAMS)) {
    while (is_this_qualifier(name)) name = name->left;
    // In a local name the qualifiers sit on the entity at the right, out of reach of the loop
    // above, so the node is relinked past them.
    if (name->kind == V3_LOCAL_NAME) {
      v3_component* entity = name->right;
      while (is_this_qualifier(entity)) entity = entity->left;
      name->right = entity;
    }
    return name;
  }
  c = peek(p);
  // Nothing after the name means a variable or other data, which has no signature. E closes an
  // enclosing production and is left for it to consume.
  if (c == '\0' || c == 'E') return name;
  return v3_make_component(p, V3_TYPED_NAME, name,
                           parse_bare_function_type(p, has_return_type(name)));
}

v3_component* parse_bare_function_type(v3_parser* p, bool has_return_type) {
  depth_guard guard(p);
  if (!guard.ok) return nullptr;
  // A J in front says that the return type is written out, whatever the caller worked out from the
  // name.
  if (check_char(p, 'J')) has_return_type = true;
  v3_component* return_type = nullptr;
  v3_component* list = nullptr;
  v3_component* last = nullptr;
  bool first = true;
  for (;;) {
    char c = peek(p);
    if (c == '\0' || c == 'E') break;
    v3_component* type = parse_type(p);
    if (!type) return nullptr;
    // Just the first type can be the return type; the later ones are appended to the parameter
    // list in order.
    if (first && has_return_type) {
      return_type = type;
    } else {
      v3_component* element = v3_make_component(p, V3_ARGUMENT_LIST, type, nullptr);
      if (!element) return nullptr;
      if (last) last->right = element;
      else list = element;
      last = element;
    }
    first = false;
  }
  // A function without parameters is written with a single v, so an empty list is an error.
  if (!list) return nullptr;
  // A lone void means no parameters. The list becomes null, and the 4 characters counted for
  // "void" are taken back from the estimate.
  if (!list->right && list->left->kind == V3_BUILTIN_TYPE && list->left->builtin->print_kind == 9) {
    add_estimate(p, -4);
    list = nullptr;
  }
  return v3_make_component(p, V3_FUNCTION_TYPE, return_type, list);
}

v3_component* parse_template_args(v3_parser* p) {
  depth_guard guard(p);
  if (!guard.ok || !check_char(p, 'I')) return nullptr;
  // Arguments may read class names and overwrite last_name. In "N3FooI3BarEC1Ev" the constructor
  // must be named Foo and not Bar, so the old value is put back at the end.
  v3_component* saved_last_name = p->last_name;
  v3_component* list = nullptr;
  v3_component* last = nullptr;
  // Runs at least once, so "IE" fails when E is read as a type. A null argument is caught when the
  // list element is made, which also ends the loop at the end of the input.
  do {
    v3_component* argument;
    char c = peek(p);
    if (c == 'L') {
      argument = parse_expression(p);
    } else if (c == 'X') {
      // An expression is enclosed in X and E, while a literal consumes its own closing E.
      ++p->cursor;
      argument = parse_expression(p);
      if (!check_char(p, 'E')) return nullptr;
    } else {
      argument = parse_type(p);
    }
    v3_component* element = v3_make_component(p, V3_TEMPLATE_ARGUMENT_LIST, argument, nullptr);
    if (!element) return nullptr;
    if (last) last->right = element;
    else list = element;
    last = element;
  } while (peek(p) != 'E');
  ++p->cursor;
  p->last_name = saved_last_name;
  return list;
}

v3_component* parse_literal(v3_parser* p) {
  if (!check_char(p, 'L')) return nullptr;
  v3_component* result;
  // A literal can name a function or object: after "_Z" comes a full encoding instead of a type
  // and a value.
  if (peek(p) == '_' && peek_next(p) == 'Z') {
    p->cursor += 2;
    result = parse_encoding(p, false);
  } else {
    v3_component* type = parse_type(p);
    if (!type) return nullptr;
    // The sign goes into the node kind and the digits stay as text: "Li5E" is a literal with value
    // 5 and "Lin5E" a negative literal with the same value text.
    bool negative = check_char(p, 'n');
    const char* value = p->cursor;
    while (peek(p) != 'E') {
      // Without this test a missing E would keep the loop at the end of the input for ever.
      if (peek(p) == '\0') return nullptr;
      ++p->cursor;
    }
    // parse_type has added the length of the type name to the estimate; for builtin types with a
    // print kind other than 0 it is taken off again.
    if (type->kind == V3_BUILTIN_TYPE && type->builtin->print_kind != 0)
      add_estimate(p, -type->builtin->name_length);
    result = v3_make_component(p, negative ? V3_NEGATIVE_LITERAL : V3_LITERAL, type,
                               make_name(p, value, static_cast<size_t>(p->cursor - value)));
  }
  if (!result || !check_char(p, 'E')) return nullptr;
  return result;
}

// Operators come before their operands, so the operator is read first and its arity says how many
// expressions follow.
v3_component* parse_expression(v3_parser* p) {
  depth_guard guard(p);
  if (!guard.ok) return nullptr;
  char c = peek(p);
  if (c == 'L') return parse_literal(p);
  if (c == 'T') return parse_template_param(p);
  if (c == 's' && peek_next(p) == 'r') {
    // "sr" is a scope reference: a type, then a member name that may have template arguments,
    // joined as a qualified name.
    p->cursor += 2;
    v3_component* type = parse_type(p);
    v3_component* name = parse_unqualified_name(p);
    if (!type || !name) return nullptr;
    if (peek(p) == 'I') name = v3_make_component(p, V3_TEMPLATE, name, parse_template_args(p));
    return v3_make_component(p, V3_QUALIFIED_NAME, type, name);
  }
  v3_component* op = parse_operator_name(p);
  if (!op) return nullptr;
  int arity;
  if (op->kind == V3_OPERATOR) {
    // The operator text replaces a code of two characters, so the difference is what the output
    // gains.
    add_estimate(p, op->op->text_length - 2);
    // This operator takes a type as its operand, so the general expression path below would
    // misread it.
    if (std::strcmp(op->op->code, "st") == 0)
      return v3_make_component(p, V3_UNARY, op, parse_type(p));
    arity = op->op->arity;
  } else if (op->kind == V3_EXTENDED_OPERATOR) {
    // The count comes from the digit in the name, and a count outside 1 to 3 is refused by the
    // switch below.
    arity = static_cast<int>(op->number);
  } else {
    // What remains is a conversion, which takes one operand.
    arity = 1;
  }
  switch (arity) {
    case 1: return v3_make_component(p, V3_UNARY, op, parse_expression(p));
    case 2: {
      // Operands are read in separate statements because C++ does not fix the order in which call
      // arguments are evaluated, and the cursor must pass the first one before the second.
      v3_component* first = parse_expression(p);
      v3_component* second = first ? parse_expression(p) : nullptr;
      return v3_make_component(p, V3_BINARY, op,
                               v3_make_component(p, V3_BINARY_ARGUMENTS, first, second));
    }
    case 3: {
      v3_component* first = parse_expression(p);
      v3_component* second = first ? parse_expression(p) : nullptr;
      v3_component* third = second ? parse_expression(p) : nullptr;
      // A node has two operands, so three are chained: the first one beside a node that holds the
      // second and third. A missing operand makes the inner node null, and the outer nodes follow.
      return v3_make_component(
          p, V3_TRINARY, op,
          v3_make_component(p, V3_TRINARY_FIRST, first,
                            v3_make_component(p, V3_TRINARY_REST, second, third)));
    }
    default: return nullptr;
  }
}

v3_component* parse_array_type(v3_parser* p) {
  if (!check_char(p, 'A')) return nullptr;
  // Stays null for an array without a bound: "A_i" has none, while "A10_i" has a name node "10".
  // Digits are kept as text, so a large bound cannot overflow.
  v3_component* dimension = nullptr;
  if (peek(p) != '_') {
    if (is_digit(peek(p))) {
      const char* digits = p->cursor;
      while (is_digit(peek(p))) ++p->cursor;
      dimension = make_name(p, digits, static_cast<size_t>(p->cursor - digits));
    } else {
      // A bound that is not a plain number is an expression, for example one that uses a template
      // parameter.
      dimension = parse_expression(p);
    }
    if (!dimension) return nullptr;
  }
  if (!check_char(p, '_')) return nullptr;
  return v3_make_component(p, V3_ARRAY_TYPE, dimension, parse_type(p));
}

// Reads "r", "V", "K" and wraps the type after them; this_form selects the kinds that
// qualify member functions.
v3_component* parse_qualified_type(v3_parser* p, bool this_form) {
  // The first letter read ends up outermost: "VKi" gives volatile over const over int. The chain
  // is returned as one result, so the caller enters it in the table once, not once for each
  // letter.
  v3_component* outer = nullptr;
  v3_component* innermost = nullptr;
  for (;;) {
    char c = peek(p);
    v3_component_kind kind;
    if (c == 'r') kind = this_form ? V3_RESTRICT_THIS : V3_RESTRICT, add_estimate(p, 9);
    else if (c == 'V') kind = this_form ? V3_VOLATILE_THIS : V3_VOLATILE, add_estimate(p, 9);
    else if (c == 'K') kind = this_form ? V3_CONST_THIS : V3_CONST, add_estimate(p, 6);
    else break;
    ++p->cursor;
    v3_component* node = v3_make_component(p, kind, nullptr, nullptr);
    if (!node) return nullptr;
    if (innermost) innermost->left = node;
    else outer = node;
    innermost = node;
  }
  v3_component* type = parse_type(p);
  if (!type) return nullptr;
  // With no qualifier the plain type is returned, which the member pointer case needs because its
  // qualifiers are optional.
  if (!innermost) return type;
  innermost->left = type;
  return outer;
}

v3_component* parse_type_inner(v3_parser* p) {
  char c = peek(p);
  // The letter is the row index, so i takes row 8. The letters u and r start a vendor type and a
  // restrict qualifier and go to the switch.
  if (is_lower(c) && c != 'u' && c != 'r') {
    const v3_builtin_type* row = &v3_builtin_types[c - 'a'];
    // A row without a name marks a letter that is no builtin type.
    if (!row->name) return nullptr;
    ++p->cursor;
    add_estimate(p, row->name_length);
    v3_component* node = next_component(p);
    if (!node) return nullptr;
    node->kind = V3_BUILTIN_TYPE;
    node->builtin = row;
    return node;  // never a substitution candidate
  }
  v3_component* result;
  switch (c) {
    case 'u':
      ++p->cursor;
      result = v3_make_component(p, V3_VENDOR_TYPE, parse_source_name(p), nullptr);
      break;
    case 'U': {
      ++p->cursor;
      // The qualifier is written before the type but stored on the right, so it is read in its own
      // statement first.
      v3_component* qualifier = parse_source_name(p);
      result = v3_make_component(p, V3_VENDOR_QUALIFIER, parse_type(p), qualifier);
      break;
    }
    case 'r': case 'V': case 'K':
      result = parse_qualified_type(p, false);
      break;
    case 'F':
      ++p->cursor;
      // The Y marker is optional and leaves no trace in the tree.
      check_char(p, 'Y');
      // A function type spells out its return type, unlike the encoding of an ordinary function,
      // so the flag is true.
      result = parse_bare_function_type(p, true);
      if (!check_char(p, 'E')) return nullptr;
      break;
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
    case 'N': case 'Z':
      result = parse_name(p);
      break;
    case 'A':
      result = parse_array_type(p);
      break;
    case 'M': {
      ++p->cursor;
      v3_component* class_type = parse_type(p);
      if (!class_type) return nullptr;
      // Qualifiers after the class belong to the member function, so the this forms are chosen.
      result = v3_make_component(p, V3_MEMBER_POINTER_TYPE, class_type, parse_qualified_type(p, true));
      break;
    }
    case 'T':
      result = parse_template_param(p);
      if (result && peek(p) == 'I') {
        // A template parameter followed by arguments is a candidate twice: the parameter here,
        // then the whole instance at the end.
        if (!add_substitution(p, result)) return nullptr;
        result = v3_make_component(p, V3_TEMPLATE, result, parse_template_args(p));
      }
      break;
    case 'S': {
      char n = peek_next(p);
      if (n == '_' || is_digit(n) || is_upper(n)) {
        result = parse_substitution(p, false);
        // A back reference by itself is already in the table and returns at once; with arguments
        // it forms a new type, which is entered below.
        if (!result || peek(p) != 'I') return result;
        result = v3_make_component(p, V3_TEMPLATE, result, parse_template_args(p));
      } else {
        result = parse_name(p);
        // A standard abbreviation alone has a code of its own and takes no table entry. With
        // template arguments the kind is V3_TEMPLATE, so it falls through and is entered.
        if (result && result->kind == V3_STANDARD_SUB) return result;
      }
      break;
    }
    case 'P':
      ++p->cursor;
      result = v3_make_component(p, V3_POINTER, parse_type(p), nullptr);
      break;
    case 'R':
      ++p->cursor;
      result = v3_make_component(p, V3_REFERENCE, parse_type(p), nullptr);
      break;
    case 'C':
      ++p->cursor;
      result = v3_make_component(p, V3_COMPLEX, parse_type(p), nullptr);
      break;
    case 'G':
      ++p->cursor;
      result = v3_make_component(p, V3_IMAGINARY, parse_type(p), nullptr);
      break;
    default:
      return nullptr;
  }
  // The shared exit enters the finished type after its parts: in "PKc" the const char is entry 0
  // and the pointer to it entry 1. It also refuses a null left by a case above.
  if (!add_substitution(p, result)) return nullptr;
  return result;
}

// Nested types pass through this guard, so a long run such as "PPPP" counts against the depth
// limit.
v3_component* parse_type(v3_parser* p) {
  depth_guard guard(p);
  if (!guard.ok) return nullptr;
  return parse_type_inner(p);
}

}  // namespace

// Sets the capacities from the length but leaves both arrays null; the caller must supply arrays
// of those sizes before parsing. The length has to be small enough for 2 * length to fit an int.
void v3_parser_init(v3_parser* p, const char* mangled, demangle_options options, size_t length) {
  p->start = mangled;
  p->end = mangled + length;
  p->options = options;
  p->cursor = mangled;
  p->components = nullptr;
  p->components_used = 0;
  p->component_capacity = static_cast<int>(2 * length);
  p->subs = nullptr;
  p->subs_used = 0;
  p->sub_capacity = static_cast<int>(length);
  p->referenced = 0;
  p->last_name = nullptr;
  p->estimate = 0;
  p->depth = 0;
}

// Checks the operands that a kind requires before taking a slot, so productions can pass results
// straight in and a null from below refuses the parent.
v3_component* v3_make_component(v3_parser* p, v3_component_kind kind, v3_component* left,
                                v3_component* right) {
  switch (kind) {
    case V3_QUALIFIED_NAME: case V3_LOCAL_NAME: case V3_TYPED_NAME: case V3_TEMPLATE:
    case V3_CONSTRUCTION_VTABLE: case V3_VENDOR_QUALIFIER: case V3_MEMBER_POINTER_TYPE:
    case V3_UNARY: case V3_BINARY: case V3_BINARY_ARGUMENTS: case V3_TRINARY:
    case V3_TRINARY_FIRST: case V3_TRINARY_REST: case V3_LITERAL: case V3_NEGATIVE_LITERAL:
      if (!left || !right) return nullptr;
      break;
    case V3_ARRAY_TYPE:
      // The left side may be null, for an array without a bound.
      if (!right) return nullptr;
      break;
    case V3_VTABLE: case V3_VTT: case V3_TYPEINFO: case V3_TYPEINFO_NAME: case V3_TYPEINFO_FN:
    case V3_NONVIRTUAL_THUNK: case V3_VIRTUAL_THUNK: case V3_COVARIANT_THUNK:
    case V3_JAVA_CLASS: case V3_GUARD_VARIABLE: case V3_REFERENCE_TEMPORARY:
    case V3_HIDDEN_ALIAS: case V3_POINTER: case V3_REFERENCE: case V3_COMPLEX:
    case V3_IMAGINARY: case V3_VENDOR_TYPE: case V3_ARGUMENT_LIST:
    case V3_TEMPLATE_ARGUMENT_LIST: case V3_CAST:
      if (!left) return nullptr;
      break;
    case V3_RESTRICT: case V3_VOLATILE: case V3_CONST: case V3_RESTRICT_THIS:
    case V3_VOLATILE_THIS: case V3_CONST_THIS: case V3_FUNCTION_TYPE:
      // Qualifiers get their operand after creation, and a function type may lack a return type,
      // parameters or both, so null is accepted.
      break;
    default:
      // Kinds that hold text, numbers or table rows are filled in by their own productions and are
      // refused here.
      return nullptr;
  }
  v3_component* node = next_component(p);
  if (!node) return nullptr;
  node->kind = kind;
  node->left = left;
  node->right = right;
  return node;
}

v3_component* v3_parse_mangled_name(v3_parser* p) {
  if (!check_char(p, '_') || !check_char(p, 'Z')) return nullptr;
  return parse_encoding(p, true);
}

v3_component* v3_parse_type(v3_parser* p) { return parse_type(p); }
