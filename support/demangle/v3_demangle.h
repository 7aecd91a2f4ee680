// The new-ABI ("V3") demangler: the component tree that the parser builds and the printer
// walks, the tables the tree points into, and the entries of both passes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/demangle/demangle.h"

// The numbers are fixed: consumers of the tree switch on them and print them.
enum v3_component_kind : int32_t {
  V3_NAME = 0,
  V3_QUALIFIED_NAME = 1,
  V3_LOCAL_NAME = 2,
  V3_TYPED_NAME = 3,
  V3_TEMPLATE = 4,
  V3_TEMPLATE_PARAM = 5,
  V3_CTOR = 6,
  V3_DTOR = 7,
  V3_VTABLE = 8,
  V3_VTT = 9,
  V3_CONSTRUCTION_VTABLE = 10,
  V3_TYPEINFO = 11,
  V3_TYPEINFO_NAME = 12,
  V3_TYPEINFO_FN = 13,
  V3_NONVIRTUAL_THUNK = 14,
  V3_VIRTUAL_THUNK = 15,
  V3_COVARIANT_THUNK = 16,
  V3_JAVA_CLASS = 17,
  V3_GUARD_VARIABLE = 18,
  V3_REFERENCE_TEMPORARY = 19,
  V3_HIDDEN_ALIAS = 20,
  V3_STANDARD_SUB = 21,
  V3_RESTRICT = 22,
  V3_VOLATILE = 23,
  V3_CONST = 24,
  V3_RESTRICT_THIS = 25,
  V3_VOLATILE_THIS = 26,
  V3_CONST_THIS = 27,
  V3_VENDOR_QUALIFIER = 28,
  V3_POINTER = 29,
  V3_REFERENCE = 30,
  V3_COMPLEX = 31,
  V3_IMAGINARY = 32,
  V3_BUILTIN_TYPE = 33,
  V3_VENDOR_TYPE = 34,
  V3_FUNCTION_TYPE = 35,
  V3_ARRAY_TYPE = 36,
  V3_MEMBER_POINTER_TYPE = 37,
  V3_ARGUMENT_LIST = 38,
  V3_TEMPLATE_ARGUMENT_LIST = 39,
  V3_OPERATOR = 40,
  V3_EXTENDED_OPERATOR = 41,
  V3_CAST = 42,
  V3_UNARY = 43,
  V3_BINARY = 44,
  V3_BINARY_ARGUMENTS = 45,
  V3_TRINARY = 46,
  V3_TRINARY_FIRST = 47,
  V3_TRINARY_REST = 48,
  V3_LITERAL = 49,
  V3_NEGATIVE_LITERAL = 50,
};

inline constexpr int v3_last_kind = V3_NEGATIVE_LITERAL;

struct v3_builtin_type {
  const char* name;
  int name_length;
  const char* java_name;
  int java_name_length;
  int print_kind;  // 0 default, 1 int ... 6 unsigned long long, 7 bool, 8 floating, 9 void
};

struct v3_operator {
  const char* code;
  const char* text;
  int text_length;
  int arity;
};

struct v3_standard_sub {
  char code;
  const char* short_expansion;
  int short_length;
  const char* full_expansion;
  int full_length;
  const char* last_name;
  int last_name_length;
};

extern const v3_builtin_type v3_builtin_types[26];
extern const v3_operator v3_operators[50];  // 49 rows sorted by code, then a null row
inline constexpr int v3_operator_count = 49;
extern const v3_standard_sub v3_standard_subs[7];

// One tree node. Which member of each operand is meaningful depends on the kind.
struct v3_component {
  v3_component_kind kind;
  union {
    v3_component* left;
    const char* text;                 // V3_NAME, V3_STANDARD_SUB
    const v3_builtin_type* builtin;   // V3_BUILTIN_TYPE
    const v3_operator* op;            // V3_OPERATOR
    intptr_t number;                  // arity, ctor/dtor kind, template parameter number
  };
  union {
    v3_component* right;
    intptr_t length;                  // V3_NAME, V3_STANDARD_SUB
  };
};

struct v3_parser {
  const char* start;
  const char* end;
  demangle_options options;
  const char* cursor;
  v3_component* components;
  int components_used;
  int component_capacity;
  v3_component** subs;
  int subs_used;
  int sub_capacity;
  int referenced;          // substitutions and template parameters referenced
  v3_component* last_name; // for constructor and destructor names
  int estimate;            // characters the printed text has beyond the input length
  int depth;               // nesting of productions, bounded by demangle_depth_limit
};

// Arrays are the caller's: 2 * length components and length substitution slots.
void v3_parser_init(v3_parser* parser, const char* mangled, demangle_options options, size_t length);
// The top-level productions: a mangled name ("_Z" ...) or, for bare types, a type.
v3_component* v3_parse_mangled_name(v3_parser* parser);
v3_component* v3_parse_type(v3_parser* parser);
v3_component* v3_make_component(v3_parser* parser, v3_component_kind kind, v3_component* left,
                                v3_component* right);

char* v3_demangle(const char* mangled, demangle_options options);
char* v3_demangle_to_text(const char* mangled, demangle_options options, int* failed);
// The component array is handed back through `array_out`; the caller frees it with free().
v3_component* v3_parse_components(const char* mangled, demangle_options options,
                                  v3_component** array_out);

int v3_fill_component(v3_component* node, v3_component_kind kind, v3_component* left,
                      v3_component* right);
int v3_fill_builtin_type(v3_component* node, const char* type_name);
int v3_fill_operator(v3_component* node, const char* operator_text, int arity);

int v3_ctor_dtor_kinds(const char* mangled, int* ctor_kind, int* dtor_kind);
int v3_constructor_kind_of(const char* mangled);
int v3_destructor_kind_of(const char* mangled);

// The printer.
char* v3_print(demangle_options options, const v3_component* tree, int estimate, size_t* result);
char* v3_demangle_java(const char* mangled);
