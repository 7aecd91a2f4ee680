// Entries of the new-ABI demangler: whole names to text, names to a component tree for
// callers that walk it, the component fillers and the constructor/destructor kind queries.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/demangle/text_prefix.h"
#include "support/demangle/v3_demangle.h"

namespace {

// Names longer than this are not demangled: their work arrays alone would take gigabytes.
constexpr size_t v3_input_limit = size_t{1} << 24;

// One heap work area for the process, grown when a longer name arrives; the parser's
// capacities stay exactly 2 * length nodes and length substitutions.
std::vector<v3_component> work_components;
// Shared with the node array by successive calls, so two calls must not overlap and a tree built
// here lasts until the next one.
std::vector<v3_component*> work_subs;

bool global_key(const char* mangled, const char** rest, bool* constructors) {
  if (!has_prefix(mangled, "_GLOBAL_")) return false;
  char mark = mangled[8];
  if (mark != '.' && mark != '_' && mark != '$') return false;
  if (mangled[9] != 'I' && mangled[9] != 'D') return false;
  if (mangled[10] != '_') return false;
  *constructors = mangled[9] == 'I';
  *rest = mangled + 11;
  return true;
}

// Leftover input is an error when parameters were asked for. Without DEMANGLE_PARAMS the parser
// stops before the signature on purpose, so the rest is ignored.
v3_component* parse_top(v3_parser* p, bool as_mangled_name) {
  v3_component* root = as_mangled_name ? v3_parse_mangled_name(p) : v3_parse_type(p);
  if (root && (p->options & DEMANGLE_PARAMS) && p->cursor != p->end) return nullptr;
  return root;
}

}  // namespace

// A null result with *failed at 0 means the name was not demangled; a non-zero value tells a
// failure to produce the text apart from that.
char* v3_demangle_to_text(const char* mangled, demangle_options options, int* failed) {
  *failed = 0;
  size_t length = std::strlen(mangled);
  bool as_mangled_name = mangled[0] == '_' && mangled[1] == 'Z';
  if (!as_mangled_name) {
    const char* rest;
    bool constructors;
    if (global_key(mangled, &rest, &constructors)) {
      const char* prefix =
          constructors ? "global constructors keyed to " : "global destructors keyed to ";
      size_t prefix_length = std::strlen(prefix), rest_length = std::strlen(rest);
      // The longer prefix has 29 characters and replaces 11 of the input, so the block is large
      // enough: for "_GLOBAL__I_foo" it has 14 + 29 = 43 bytes and the text with its terminator
      // takes 33.
      char* text = static_cast<char*>(std::malloc(length + 29));
      if (!text) {
        *failed = 1;
        return nullptr;
      }
      std::memcpy(text, prefix, prefix_length);
      std::memcpy(text + prefix_length, rest, rest_length + 1);
      return text;
    }
    // A plain identifier can also read as a type, as "i" reads as int, so bare types are tried
    // just when the caller asks for them.
    if (!(options & DEMANGLE_TYPES)) return nullptr;
  }
  if (length == 0 || length > v3_input_limit) return nullptr;

  // The arrays grow before their data pointers are taken, since a resize may move the storage.
  if (work_components.size() < 2 * length) work_components.resize(2 * length);
  if (work_subs.size() < length) work_subs.resize(length);
  v3_parser parser;
  v3_parser_init(&parser, mangled, options, length);
  parser.components = work_components.data();
  parser.subs = work_subs.data();
  v3_component* root = parse_top(&parser, as_mangled_name);
  if (!root) return nullptr;

  // The estimate is a first size for the printer: length 20, parser estimate 30 and 2 references
  // give 70, and the added eighth makes 78. The sum can be negative because productions also
  // subtract, hence the clamp.
  long estimate = static_cast<long>(length) + parser.estimate + 10L * parser.referenced;
  if (estimate < 0) estimate = 0;
  estimate += estimate / 8;
  if (estimate > static_cast<long>(demangle_output_limit)) estimate = demangle_output_limit;
  size_t result;
  char* text = v3_print(options, root, static_cast<int>(estimate), &result);
  if (!text) *failed = static_cast<int>(result);
  return text;
}

char* v3_demangle(const char* mangled, demangle_options options) {
  int failed;
  return v3_demangle_to_text(mangled, options, &failed);
}

// Uses its own heap array, so the tree survives later calls. Name nodes point into the mangled
// text, which must therefore outlive the tree.
v3_component* v3_parse_components(const char* mangled, demangle_options options,
                                  v3_component** array_out) {
  *array_out = nullptr;
  size_t length = std::strlen(mangled);
  if (length == 0 || length > v3_input_limit) return nullptr;
  bool as_mangled_name = mangled[0] == '_' && mangled[1] == 'Z';
  if (!as_mangled_name && !(options & DEMANGLE_TYPES)) return nullptr;
  auto* components = static_cast<v3_component*>(std::malloc(2 * length * sizeof(v3_component)));
  auto* subs = static_cast<v3_component**>(std::malloc(length * sizeof(v3_component*)));
  if (!components || !subs) {
    std::free(components);
    std::free(subs);
    return nullptr;
  }
  v3_parser parser;
  v3_parser_init(&parser, mangled, options, length);
  parser.components = components;
  parser.subs = subs;
  v3_component* root = parse_top(&parser, as_mangled_name);
  // The substitution table serves the parse alone; the nodes it points to live in the other array.
  std::free(subs);
  if (!root) {
    std::free(components);
    return nullptr;
  }
  *array_out = components;
  // The root need not be the first slot, since operands are usually made before their parent, so
  // the caller must free the array pointer and not the root.
  return root;
}

// Returns 0 and leaves the node untouched for kinds whose members are not two node pointers, and
// for one-operand kinds given a right operand.
int v3_fill_component(v3_component* node, v3_component_kind kind, v3_component* left,
                      v3_component* right) {
  if (!node || kind < 0 || kind > v3_last_kind) return 0;
  switch (kind) {
    case V3_NAME: case V3_TEMPLATE_PARAM: case V3_CTOR: case V3_DTOR: case V3_HIDDEN_ALIAS:
    case V3_STANDARD_SUB: case V3_BUILTIN_TYPE: case V3_OPERATOR: case V3_EXTENDED_OPERATOR:
      return 0;
    case V3_VTABLE: case V3_VTT: case V3_TYPEINFO: case V3_TYPEINFO_NAME: case V3_TYPEINFO_FN:
    case V3_NONVIRTUAL_THUNK: case V3_VIRTUAL_THUNK: case V3_COVARIANT_THUNK:
    case V3_JAVA_CLASS: case V3_GUARD_VARIABLE: case V3_REFERENCE_TEMPORARY:
    case V3_RESTRICT: case V3_VOLATILE: case V3_CONST: case V3_RESTRICT_THIS:
    case V3_VOLATILE_THIS: case V3_CONST_THIS: case V3_POINTER: case V3_REFERENCE:
    case V3_COMPLEX: case V3_IMAGINARY: case V3_VENDOR_TYPE: case V3_CAST:
      if (right) return 0;
      break;
    default:
      break;
  }
  node->kind = kind;
  node->left = left;
  node->right = right;
  return 1;
}

// On success the node points into the static table, so the caller's type_name need not be kept.
int v3_fill_builtin_type(v3_component* node, const char* type_name) {
  if (!node || !type_name) return 0;
  size_t length = std::strlen(type_name);
  for (const v3_builtin_type& row : v3_builtin_types) {
    if (row.name && static_cast<size_t>(row.name_length) == length &&
        std::memcmp(row.name, type_name, length) == 0) {
      node->kind = V3_BUILTIN_TYPE;
      node->builtin = &row;
      node->right = nullptr;
      return 1;
    }
  }
  return 0;
}

// Arity is part of the match because the same spelling can stand for two operators, as with unary
// and binary minus.
int v3_fill_operator(v3_component* node, const char* operator_text, int arity) {
  if (!node || !operator_text) return 0;
  size_t length = std::strlen(operator_text);
  for (int i = 0; i < v3_operator_count; ++i) {
    const v3_operator& row = v3_operators[i];
    if (static_cast<size_t>(row.text_length) == length &&
        std::memcmp(row.text, operator_text, length) == 0 && row.arity == arity) {
      node->kind = V3_OPERATOR;
      node->op = &row;
      node->right = nullptr;
      return 1;
    }
  }
  return 0;
}

// Parses without parameters and walks down to the last name. For "_ZN3FooC1Ev" the root is a
// qualified name, its right side is the constructor node, and *ctor_kind becomes 1.
int v3_ctor_dtor_kinds(const char* mangled, int* ctor_kind, int* dtor_kind) {
  *ctor_kind = 0;
  *dtor_kind = 0;
  v3_component* array;
  v3_component* node = v3_parse_components(mangled, DEMANGLE_STYLE_OXA_V3, &array);
  if (!node) return 0;
  int found = 0;
  while (node) {
    switch (node->kind) {
      case V3_QUALIFIED_NAME: case V3_LOCAL_NAME:
        // The last part of a qualified or local name is on the right; the wrappers below keep
        // their name on the left.
        node = node->right;
        continue;
      case V3_TYPED_NAME: case V3_TEMPLATE: case V3_RESTRICT_THIS: case V3_VOLATILE_THIS:
      case V3_CONST_THIS:
        node = node->left;
        continue;
      case V3_CTOR:
        *ctor_kind = static_cast<int>(node->number);
        found = 1;
        break;
      case V3_DTOR:
        *dtor_kind = static_cast<int>(node->number);
        found = 1;
        break;
      default:
        break;
    }
    // Reached when the switch ends with break; the wrapper cases use continue to go one node
    // deeper.
    break;
  }
  // The kinds were copied out above, so the nodes can go now.
  std::free(array);
  return found;
}

// Gives 0 for a destructor too: the parse then succeeds, but the constructor kind keeps its
// initial 0.
int v3_constructor_kind_of(const char* mangled) {
  int ctor, dtor;
  return v3_ctor_dtor_kinds(mangled, &ctor, &dtor) ? ctor : 0;
}

int v3_destructor_kind_of(const char* mangled) {
  int ctor, dtor;
  return v3_ctor_dtor_kinds(mangled, &ctor, &dtor) ? dtor : 0;
}
